// Finding an HTTP authentication scheme by its name, at start-up.
#pragma once

#include "foundation/NSObject.h"

namespace portcull {

// The shared scheme object for a scheme name ("Basic" -> PortcullHTTPBasicScheme): through the
// running application's access manager (authenticationSchemeNamed:), or, when none runs, a
// new instance of the linked class of that name. Nil when there is none.
id schemeNamed(id name);

}  // namespace portcull
