// The code of a class bundle for the class lookup tests: one certifier class, named by
// BUNDLED_CLASS, that admits nobody.
#include "foundation/Foundation.h"
#include "portcull/Protocols.h"

namespace {

id initWithConfiguration(id self, SEL, id config) { return config ? self : nil; }
id certify(id, SEL, id, id) { return nil; }
BOOL isUserMemberOf(id, SEL, id, id) { return NO; }
id configuration(id, SEL) { return nil; }

__attribute__((constructor)) void registerBundledClass() {
    if (objc_lookUpClass(BUNDLED_CLASS)) return;
    ort::ClassBuilder(BUNDLED_CLASS, NSObject_class(), sizeof(NSObjectBase))
        .protocol(PortcullCertifier_protocol())
        .method("initWithConfiguration:", initWithConfiguration)
        .method("certifyAccessForCredentials:inContext:", certify)
        .method("isUser:memberOf:", isUserMemberOf)
        .method("configuration", configuration)
        .build();
}

}  // namespace
