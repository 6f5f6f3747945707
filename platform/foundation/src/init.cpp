// Registers the Foundation classes, in dependency order, when the library is loaded.
#include "extras.h"
#include "internal.h"
#include "plist.h"

namespace {

__attribute__((constructor)) void registerFoundation() {
    using namespace nsi;
    if (NSObjectC) return;
    registerNSObject();
    registerPool();
    registerString();
    registerNumber();
    registerEnumerator();
    registerArray();
    registerDictionary();
    registerSet();
    registerException();
    registerMethodSignature();
    registerInvocation();
    registerData();
    registerDate();
    registerStringEncodings();
    installForwarding();
    registerPropertyList();
    registerBundle();
    registerCoding();
}

}  // namespace
