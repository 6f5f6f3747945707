// What a value kept in a session costs, roughly: the bytes of strings and data, a few words
// per element of a collection and the elements themselves, an object's own size otherwise.
// Each object counts once, so that shared and cyclic values end; the walk keeps its own list
// (no recursion).
#include <unordered_set>
#include <vector>

#include "foundation/BridgeSupport.h"
#include "internal.h"

namespace veltrane {

namespace {

constexpr std::size_t kObjectBytes = 32;   // header and allocation overhead of any object
constexpr std::size_t kElementBytes = 16;  // a collection's slot for one element (key and value: two)

}  // namespace

std::size_t storedValueBytes(id root) {
    std::size_t bytes = 0;
    std::unordered_set<id> seen;
    std::vector<id> todo{root};
    auto add = [&](id o) {
        if (o && seen.insert(o).second) todo.push_back(o);
    };
    while (!todo.empty()) {
        id o = todo.back();
        todo.pop_back();
        if (!o) continue;
        bytes += kObjectBytes;
        if (ns::isString(o)) {
            bytes += ns::view(o).size();
        } else if (ns::isKindOf(o, NSData_class())) {
            bytes += ns::bytes(o).size();
        } else if (ns::isKindOf(o, NSDictionary_class())) {
            NSUInteger position = 0;
            id key = nil, value = nil;
            while (NSDictionary_nextEntry(o, &position, &key, &value)) {
                bytes += 2 * kElementBytes;
                add(key);
                add(value);
            }
        } else if (ns::isKindOf(o, NSArray_class())) {
            NSUInteger n = ns::count(o);
            bytes += n * kElementBytes;
            for (NSUInteger i = 0; i < n; ++i) add(ns::at(o, i));
        } else if (ns::isKindOf(o, NSSet_class())) {
            id all = ort::send<id>(o, ORT_SEL("allObjects"));
            NSUInteger n = ns::count(all);
            bytes += n * kElementBytes;
            for (NSUInteger i = 0; i < n; ++i) add(ns::at(all, i));
        } else {
            bytes += std::size_t(o->isa->instance_size);
        }
    }
    return bytes;
}

}  // namespace veltrane
