// Certifier and authenticator stand-ins named by "Class" in configuration tests, and a summary
// text of a built configuration.
#pragma once

#include <string>

#include "foundation/Foundation.h"

namespace ptest {

// Registers TestCertifier (PortcullCertifier), TestAuthenticator (PortcullAuthenticator) and
// TestPlain (neither). Their initWithConfiguration: answers nil when the section has "Fail".
void registerSchemeStandIns();

// "default=<code> order=<names> flags=<n> cert=<class> auth=<class> users=<names>
// groups=<names> usersFirst=<0|1>"; "-" for an unset part. With reference configurations
// given, each object is tagged "@G" when it is one of global's, "@E" when one of entry's, and
// "*" otherwise.
std::string summary(id config, id global = nil, id entry = nil);

}  // namespace ptest
