// Reading the request headers that the access checks use.
#pragma once

#include "foundation/NSObject.h"

namespace portcull {

// The value of the request header of that name, or nil when it is missing.
id requestHeader(id request, const char *name);

}  // namespace portcull
