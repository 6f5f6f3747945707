// Lists in a configuration may be arrays or texts that hold a property-list array.
#pragma once

#include "foundation/NSObject.h"

namespace portcull {

// The value when it is an array; otherwise its description parsed as a property list when
// that gives an array; otherwise nil. *raised tells whether the parse raised (may be null).
id lenientArray(id value, bool *raised = nullptr);

}  // namespace portcull
