// The protocols of the classes that Portcull.conf names under "Class".
//
// PortcullCertifier:
//   - (id)initWithConfiguration:(NSDictionary *)section;   the "Certifier" dictionary
//   - (id)certifyAccessForCredentials:(NSDictionary *)credentials inContext:(PortcullContext *)context;
//   - (BOOL)isUser:(NSString *)user memberOf:(NSString *)group;
//   - (NSDictionary *)configuration;
//
// PortcullAuthenticator:
//   - (id)initWithConfiguration:(NSDictionary *)section;   the "Authenticator" dictionary
//   - (id)authenticateWithContext:(PortcullContext *)context;   nil when authenticated
//   - (NSDictionary *)configuration;
#pragma once

#include "runtime/types.h"

extern "C" {
Protocol *PortcullCertifier_protocol(void);
Protocol *PortcullAuthenticator_protocol(void);
}
