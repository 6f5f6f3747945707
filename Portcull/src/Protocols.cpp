// The certifier and authenticator protocols.
#include "Registration.h"
#include "portcull/Protocols.h"
#include "runtime/builder.h"

namespace portcull {
namespace {

Protocol *certifier, *authenticator;

using IdId = id (*)(id, SEL, id);
using IdIdId = id (*)(id, SEL, id, id);
using BoolIdId = BOOL (*)(id, SEL, id, id);
using IdVoid = id (*)(id, SEL);

}  // namespace

void registerProtocols() {
    certifier = ort::makeProtocol("PortcullCertifier", {},
                                  {ort::describe<IdId>("initWithConfiguration:"),
                                   ort::describe<IdIdId>("certifyAccessForCredentials:inContext:"),
                                   ort::describe<BoolIdId>("isUser:memberOf:"),
                                   ort::describe<IdVoid>("configuration")});
    authenticator = ort::makeProtocol("PortcullAuthenticator", {},
                                      {ort::describe<IdId>("initWithConfiguration:"),
                                       ort::describe<IdId>("authenticateWithContext:"),
                                       ort::describe<IdVoid>("configuration")});
}

}  // namespace portcull

extern "C" {
Protocol *PortcullCertifier_protocol(void) { return portcull::certifier; }
Protocol *PortcullAuthenticator_protocol(void) { return portcull::authenticator; }
}
