// HTTP authentication: PortcullHTTPAuthenticator reads the "authorization" request header,
// decodes it with an authentication scheme (PortcullHTTPBasicScheme for Basic), keeps the
// credentials in the session under "PortcullCredentials", has the configuration's certifier
// check them, and answers every failure with a 401 challenge.
//
// Keys of its "Authenticator" section (besides "Class" and "AllowsOverride"):
//   Realm   the realm named in the challenge (default "access this page")
//   Scheme  a scheme name; the class PortcullHTTP<Scheme>Scheme is looked up once, at
//           start-up (default: none; the challenge names "Basic")
//
// The challenge reads: WWW-Authenticate: Basic realm="access this page". The scheme word of a
// client's header is matched, in any case, against the schemes known at start-up (Basic and
// the configured one); a header never makes the library look a class up or load a bundle.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"

struct PortcullHTTPAuthenticator : NSObjectBase {
    id realm;          // NSString or nil: the realm of the challenge
    id scheme;         // PortcullHTTPAuthenticationScheme or nil: the configured scheme
    id configuration;  // NSDictionary: a copy of the "Authenticator" section
    id knownSchemes;   // NSArray of the schemes a header may name (Basic, the configured one)
};

extern "C" {
Class PortcullHTTPAuthenticator_class(void);
Class PortcullHTTPAuthenticationScheme_class(void);  // name "", credentialsForHeader: nil
Class PortcullHTTPBasicScheme_class(void);           // name "Basic"

// The value of each byte in the base64 alphabet (0..63), 64 for every other byte.
extern const int32_t pr2six[256];
}
