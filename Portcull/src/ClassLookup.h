// Finding the classes that a configuration names under "Class".
#pragma once

#include "foundation/NSObject.h"

namespace portcull {

// The class of that name: through the application's access manager (classNamed:) when one
// is running, otherwise among the classes of the process. Nil when there is none.
Class classNamed(id name);

}  // namespace portcull
