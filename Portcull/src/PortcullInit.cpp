// Registers the library's classes, protocols and categories when the library is loaded
// (Foundation, which it builds on, is loaded and registered first).
#include "Registration.h"

namespace {

__attribute__((constructor)) void registerPortcull() {
    using namespace portcull;
    registerExceptionName();
    registerProtocols();
    registerDictionaryExtensions();
    registerIPAddress();
    registerDomainTree();
    registerModes();
    registerAuthModes();
    registerConfig();
    registerPageConfig();
    registerResponseSupport();
    registerBase64();
    registerHTTPSchemes();
    registerHTTPAuthenticator();
    registerVLAuthenticator();
    registerLogin();
    registerError();
    registerFileCertifier();
    registerAccessControl();
    registerContext();
    registerManager();
    registerResourceHandling();
    registerApplication();
}

}  // namespace
