// Answers that abandon a request: the response goes out instead of the page.
#pragma once

#include "foundation/NSObject.h"

namespace portcull {

// Marks the response as one no cache may keep (401, 403 and login answers carry credentials'
// fate, not content).
void setNoStore(id response);

// Raises PortcullException, reason "Access denied", user information { response = ... }.
[[noreturn]] void raiseWithResponse(id response);

// The framework's current session, or nil outside a request.
id currentSession();

// The running application's access manager, or nil.
id accessManager();

// The refusal (403) of the access manager; without a manager, a plain 403 answer.
[[noreturn]] void deny();

}  // namespace portcull
