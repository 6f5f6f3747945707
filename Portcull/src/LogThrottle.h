// Warnings that a client can cause on every request are logged once per client address and
// minute, so that a client cannot fill the log.
#pragma once

#include <string>

namespace portcull {

// True when the warning `kind` has not been logged for the address within the last minute
// (and from now on it has).
bool shouldLogFor(const char *kind, const std::string &address);

// Forgets every warning logged so far (a new application in the same process, tests).
void forgetLoggedWarnings();

}  // namespace portcull
