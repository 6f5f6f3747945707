// Typed message sends from C++. A send looks the implementation up in the receiver's class
// cache (inline, a few instructions on a hit) and calls it through the exact function-pointer
// type. Misses go to the runtime's lookup, which also runs +initialize and builds forwarding
// implementations, so typed sends, libffi sends and forwarding all meet in one lookup.
//
//   int n = ort::send<int>(obj, ORT_SEL("count"));
//   ort::send<void>(obj, ORT_SEL("setValue:at:"), 3.5, 2);
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/runtime.h"

extern "C" {
struct ort_cache_bucket {
    SEL sel;
    IMP imp;
};
struct ort_cache {
    uintptr_t mask;  // bucket count - 1 (a power of two minus one)
    uintptr_t occupied;
    struct ort_cache_bucket buckets[1];
};
}

namespace ort {

inline IMP cacheProbe(Class cls, SEL sel) {
    const ort_cache *c = cls->cache;
    uintptr_t i = (reinterpret_cast<uintptr_t>(sel) >> 3) & c->mask;
    for (;;) {
        const ort_cache_bucket &b = c->buckets[i];
        if (b.sel == sel) return b.imp;
        if (!b.sel) return nullptr;
        i = (i + 1) & c->mask;
    }
}

inline IMP lookup(id receiver, SEL sel) {
    Class cls = receiver->isa;
    if (IMP imp = cacheProbe(cls, sel)) return imp;
    return ort_lookup_slow(cls, receiver, sel);
}

template <class T>
inline id asId(T *p) {
    return reinterpret_cast<id>(p);
}

template <class R = id, class Recv, class... A>
inline R send(Recv *receiverPtr, SEL sel, A... args) {
    id receiver = reinterpret_cast<id>(receiverPtr);
    if (!receiver) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    IMP imp = lookup(receiver, sel);
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(receiver, sel, args...);
}

// A send to super: the lookup starts at sup.super_class, the receiver is sup.receiver.
template <class R = id, class... A>
inline R sendSuper(ort_super sup, SEL sel, A... args) {
    if (!sup.receiver) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    IMP imp = ort_msg_lookup_super(&sup, sel);
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(sup.receiver, sel, args...);
}

// A selector registered once per call site.
#define ORT_SEL(name)                                   \
    ([]() -> SEL {                                      \
        static const SEL ort_sel_ = sel_registerName(name); \
        return ort_sel_;                                \
    }())

}  // namespace ort
