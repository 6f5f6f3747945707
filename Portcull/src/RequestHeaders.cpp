// Request headers through the web framework's request.
#include "RequestHeaders.h"

#include <unordered_map>

#include "Objects.h"

namespace portcull {

id requestHeader(id request, const char *name) {
    if (!request) return nil;
    // The names are a few literals: one constant string each, not a new string per request.
    static std::unordered_map<const char *, id> names;
    id &key = names[name];
    if (!key) key = ns::constantString(name);
    return ort::send<id>(request, ORT_SEL("headerForKey:"), key);
}

}  // namespace portcull
