// PortcullHTTPAuthenticationScheme, the abstract scheme (name "", no credentials), and
// PortcullHTTPBasicScheme, which decodes Basic credentials.
#include "Authorization.h"
#include "Base64.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/HTTPAuthentication.h"

namespace portcull {
namespace {

// Supplies the schemes that turn the text after an authorization header's scheme word into a
// credentials dictionary. The base class answers an empty name and no credentials, and the Basic
// subclass overrides both methods. Neither keeps state, so the instances need no fields of their
// own.
Class SchemeC, BasicC;

id schemeName(id, SEL) { return ns::str(""); }
id schemeCredentials(id, SEL, id) { return nil; }

id basicName(id, SEL) { return ns::str("Basic"); }

// The text after the scheme word: base64 of "user:password".
id basicCredentials(id, SEL, id header) {
    if (!ns::isString(header)) return nil;
    std::optional<std::string> decoded = decodeBasicCredentials(ns::string(header));
    if (!decoded) return nil;
    std::optional<UserAndPassword> parts = splitUserAndPassword(*decoded);
    if (!parts) return nil;
    // An absent password leaves out the Password key, which PortcullFileCertifier refuses as "No
    // user name/password"; a password that is present but empty keeps its key.
    if (!parts->password) return ns::dict({{ns::str("User"), ns::str(parts->user)}});
    return ns::dict({{ns::str("User"), ns::str(parts->user)}, {ns::str("Password"), ns::str(*parts->password)}});
}

}  // namespace

void registerHTTPSchemes() {
    SchemeC = ort::ClassBuilder("PortcullHTTPAuthenticationScheme", NSObject_class(), sizeof(NSObjectBase))
                  .method("name", schemeName)
                  .method("credentialsForHeader:", schemeCredentials)
                  .build();
    // The base class must be built first, because SchemeC is passed here as the superclass.
    BasicC = ort::ClassBuilder("PortcullHTTPBasicScheme", SchemeC, sizeof(NSObjectBase))
                 .method("name", basicName)
                 .method("credentialsForHeader:", basicCredentials)
                 .build();
}

}  // namespace portcull

extern "C" {
Class PortcullHTTPAuthenticationScheme_class(void) { return portcull::SchemeC; }
Class PortcullHTTPBasicScheme_class(void) { return portcull::BasicC; }
}
