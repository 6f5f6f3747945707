// Request headers through the web framework's request.
#include "RequestHeaders.h"

#include "Objects.h"

namespace portcull {

id requestHeader(id request, const char *name) {
    if (!request) return nil;
    return ort::send<id>(request, ORT_SEL("headerForKey:"), ns::str(name));
}

}  // namespace portcull
