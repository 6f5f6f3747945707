// The exported exception name.
#include "Objects.h"
#include "Registration.h"
#include "portcull/Exception.h"

extern "C" {
id PortcullException = nil;
}

namespace portcull {

void registerExceptionName() { PortcullException = ns::constantString("PortcullException"); }

}  // namespace portcull
