// Autorelease pools. Pools nest per thread: autorelease puts an object in the innermost pool,
// and releasing (or draining) a pool releases its objects in the order they were added, after
// first draining every pool made inside it that is still open.
//
//   { ns::Pool pool; id s = ns::str("temporary"); ... }   // s is released here
//
//   id pool = ort::send<id>(ort::send<id>(asId(NSAutoreleasePool_class()), ORT_SEL("alloc")),
//                           ORT_SEL("init"));
//   ...
//   ort::send<void>(pool, ORT_SEL("release"));             // or "drain"
//
// An object autoreleased with no pool in place is reported with NSLog and kept (leaked).
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSAutoreleasePool_class(void);
}

namespace ns {

// An autorelease pool for the lifetime of this object.
class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    // Releases the objects autoreleased so far; the pool stays in place.
    void drain();

private:
    id pool_;
};

// Number of objects waiting in the current thread's open pools (all of them).
NSUInteger pendingAutoreleased();

}  // namespace ns
