// While on, the manager decides a request's access from its head alone: an Authenticate
// decision lets the request go on without asking the authenticator (credentials may be in
// the session, which a head check does not have); Allow and Deny stand as they are.
#pragma once

namespace portcull {

void setHeadOnlyChecks(bool on);

}  // namespace portcull
