// NSEnumerator over a snapshot of retained objects.
#include <cstdlib>
#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSEnumerator.h"
#include "internal.h"

namespace nsi {
namespace {

using E = EnumObj;

// The object stays owned by the enumerator. Once next reaches count, every further call returns
// nil.
id nextObject(E *self, SEL) {
    if (self->next >= self->count) return nil;
    return self->items[self->next++];
}
// Returns only what is left and uses it up: after 2 of 5 objects were taken, the array holds 3 and
// nextObject then gives nil.
id allObjects(E *self, SEL) {
    id result = ns::mutableArray(self->count - self->next);
    while (self->next < self->count) ort::send<void>(result, ORT_SEL("addObject:"), self->items[self->next++]);
    return result;
}
void dealloc(E *self, SEL) {
    // Covers all count items, since handing one out does not give up its reference.
    releaseMembers(self->items, self->count);
    std::free(self->items);
    ns::superDealloc(asId(self), NSEnumeratorC);
}

}  // namespace

void registerEnumerator() {
    NSEnumeratorC = ort::ClassBuilder("NSEnumerator", NSObjectC, sizeof(E))
                        .method("nextObject", nextObject)
                        .method("allObjects", allObjects)
                        .method("dealloc", dealloc)
                        .build();
}

}  // namespace nsi

extern "C" Class NSEnumerator_class(void) { return nsi::NSEnumeratorC; }

namespace ns {

id enumeratorOver(const id *objects, NSUInteger count, bool reverse) {
    auto *e = nsi::as<nsi::EnumObj>(nsi::allocate(nsi::NSEnumeratorC));
    // Room for at least one pointer is requested, so an empty enumerator does not depend on what
    // malloc(0) returns.
    e->items = static_cast<id *>(std::malloc((count ? count : 1) * sizeof(id)));
    // In reverse, a count of 3 reads the indexes 2, 1, 0.
    for (NSUInteger i = 0; i < count; i++) e->items[i] = retain(objects[reverse ? count - 1 - i : i]);
    e->count = count;
    return autorelease(asId(e));
}

}  // namespace ns
