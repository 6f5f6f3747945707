// Autorelease pools: one stack of waiting objects per thread, and a stack of open pools each
// remembering where its objects begin. Draining a pool first drains the pools opened inside it.
#include <cstdio>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSException.h"
#include "foundation/NSLog.h"
#include "internal.h"

namespace nsi {
namespace {

struct PoolObj : NSObjectBase {
    NSUInteger start;  // index of this pool's first object in the thread's stack
    NSUInteger depth;  // position in the thread's pool stack
};

struct ThreadPools {
    std::vector<id> objects;  // autoreleased, oldest first
    std::vector<PoolObj *> pools;
};

ThreadPools &pools() {
    static thread_local ThreadPools t;
    return t;
}

// Releases the objects from index start on, oldest first. Objects autoreleased while this
// runs (by a dealloc) join the end and are released in the same pass. The objects a few
// places on are fetched into the cache meanwhile (a large pool's objects are mostly out of it).
#ifdef __clang__
[[gnu::noinline]]  // clang has no noipa; out of line is the part it can keep
#else
[[gnu::noipa]]
#endif
void releaseFrom(ThreadPools &t, NSUInteger start) {
    constexpr NSUInteger kAhead = 16;
    ReleaseMemo memo;
    for (NSUInteger i = start; i < t.objects.size(); i++) {
        if (i + kAhead < t.objects.size()) __builtin_prefetch(t.objects[i + kAhead]);
        id obj = t.objects[i];
        t.objects[i] = nil;
        releaseObject(obj, memo);
    }
    t.objects.resize(start);
}

void addObject(id obj) {
    ThreadPools &t = pools();
    if (t.pools.empty()) {
        ns::log("*** %s %p autoreleased with no pool in place - just leaking", obj ? obj->isa->name : "nil",
                static_cast<void *>(obj));
        return;
    }
    t.objects.push_back(obj);
}

id poolInit(PoolObj *self, SEL) {
    ThreadPools &t = pools();
    self->start = t.objects.size();
    self->depth = t.pools.size();
    t.pools.push_back(self);
    return asId(self);
}

// Closes this pool and every pool opened inside it, innermost first.
void poolRelease(PoolObj *self, SEL) {
    ThreadPools &t = pools();
    if (self->depth >= t.pools.size() || t.pools[self->depth] != self) {
        ns::log("*** release of an autorelease pool that is not open: %p", static_cast<void *>(self));
        return;
    }
    NSUInteger depth = self->depth;  // self is freed by the last turn
    while (t.pools.size() > depth) {
        PoolObj *inner = t.pools.back();
        releaseFrom(t, inner->start);
        t.pools.pop_back();
        _dealloc(asId(inner));
    }
}

void poolDrainKeepOpen(PoolObj *self) {
    ThreadPools &t = pools();
    // inner pools are closed; this one stays open
    while (t.pools.size() > self->depth + 1) poolRelease(t.pools.back(), nullptr);
    releaseFrom(t, self->start);
}

id poolRetain(id, SEL) { raiseName(NSInvalidArgumentException, "an autorelease pool cannot be retained"); }
id poolAutorelease(id, SEL) { raiseName(NSInvalidArgumentException, "an autorelease pool cannot be autoreleased"); }
void poolAddObject(id, SEL, id obj) { addObject(obj); }
void classAddObject(id, SEL, id obj) { addObject(obj); }

id objAutorelease(NSObjectBase *self, SEL) {
    if (!(self->ns_flags & NS_FLAG_IMMORTAL)) addObject(asId(self));
    return asId(self);
}

}  // namespace

IMP objectAutoreleaseImp() { return reinterpret_cast<IMP>(objAutorelease); }

void autoreleaseNew(const id *objects, NSUInteger count) {
    ThreadPools &t = pools();
    if (t.pools.empty()) {
        for (NSUInteger i = 0; i < count; i++) addObject(objects[i]);  // each reported
        return;
    }
    t.objects.insert(t.objects.end(), objects, objects + count);
}

void registerPool() {
    NSAutoreleasePoolC = ort::ClassBuilder("NSAutoreleasePool", NSObjectC, sizeof(PoolObj))
                             .classMethod("addObject:", classAddObject)
                             .method("init", poolInit)
                             .method("release", poolRelease)
                             .method("drain", poolRelease)
                             .method("retain", poolRetain)
                             .method("autorelease", poolAutorelease)
                             .method("addObject:", poolAddObject)
                             .build();
    ort::CategoryBuilder("NSAutoreleasePool", NSObjectC).method("autorelease", objAutorelease).build();
}

}  // namespace nsi

extern "C" Class NSAutoreleasePool_class(void) { return nsi::NSAutoreleasePoolC; }

namespace ns {

Pool::Pool() {
    pool_ = ort::send<id>(ort::send<id>(asId(nsi::NSAutoreleasePoolC), ORT_SEL("alloc")), ORT_SEL("init"));
}
Pool::~Pool() { ort::send<void>(pool_, ORT_SEL("release")); }
void Pool::drain() { nsi::poolDrainKeepOpen(reinterpret_cast<nsi::PoolObj *>(pool_)); }

NSUInteger pendingAutoreleased() { return nsi::pools().objects.size(); }

}  // namespace ns
