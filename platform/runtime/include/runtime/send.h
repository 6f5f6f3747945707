// Typed message sends from C++. A send looks the implementation up in the receiver's class
// cache (inline, a few instructions on a hit) and calls it through the exact function-pointer
// type. Misses go to the runtime's lookup, which also runs +initialize and builds forwarding
// implementations, so typed sends, libffi sends and forwarding all meet in one lookup.
//
//   int n = ort::send<int>(obj, ORT_SEL("count"));
//   ort::send<void>(obj, ORT_SEL("setValue:at:"), 3.5, 2);
//
// The argument types are the caller's: they must be the method's own (an int where the method
// takes a long long leaves half the value to chance). A C-variadic method is reached only
// through a variadic call type, naming the fixed arguments' types:
//   id s = ort::sendVariadic<id(id)>(NSString, ORT_SEL("stringWithFormat:"), fmt, 3.5);
// With ORT_CHECK_SENDS (the sanitizer build) every typed send checks its types against the
// encoding of the method it reaches and aborts with a message on a mismatch.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/runtime.h"
#include "runtime/sendcheck.h"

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

// A selector's first bucket in a cache. Selectors are addresses of allocated names, so their
// low bits hardly differ (names of like length even lie at a fixed stride): the address is
// multiplied out and bits from the middle of the product used, which every address bit moves.
inline uintptr_t cacheHome(SEL sel, uintptr_t mask) {
    return uintptr_t((uint64_t(reinterpret_cast<uintptr_t>(sel)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

inline IMP cacheProbe(Class cls, SEL sel) {
    const ort_cache *c = cls->cache;
    uintptr_t i = cacheHome(sel, c->mask);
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

// The answer of a send to nil: nothing, or the result type's zero.
template <class R>
inline R nilAnswer() {
    if constexpr (!std::is_void_v<R>) return R{};
}

template <class R = id, class Recv, class... A>
inline R send(Recv *receiverPtr, SEL sel, A... args) {
    id receiver = reinterpret_cast<id>(receiverPtr);
    if (!receiver) return nilAnswer<R>();
    IMP imp = lookup(receiver, sel);
#ifdef ORT_CHECK_SENDS
    checkSend(receiver->isa, sel, imp, CallTypes<R, A...>::value, CallTypes<R, A...>::count, false);
#endif
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(receiver, sel, args...);
}

template <class Signature>
struct VariadicCall;
template <class R, class... Fixed>
struct VariadicCall<R(Fixed...)> {
    using Result = R;
    using Function = R (*)(id, SEL, Fixed..., ...);
    static constexpr std::size_t fixedCount = sizeof...(Fixed);
};

// A send to a C-variadic method R m(self, _cmd, Fixed..., ...); Signature is R(Fixed...). The
// arguments after the fixed ones undergo C's default promotions (a float travels as a double).
template <class Signature, class Recv, class... A>
inline typename VariadicCall<Signature>::Result sendVariadic(Recv *receiverPtr, SEL sel, A... args) {
    using Call = VariadicCall<Signature>;
    using R = typename Call::Result;
    static_assert(sizeof...(A) >= Call::fixedCount, "fewer arguments than the fixed ones");
    id receiver = reinterpret_cast<id>(receiverPtr);
    if (!receiver) return nilAnswer<R>();
    IMP imp = lookup(receiver, sel);
#ifdef ORT_CHECK_SENDS
    using Types = typename CallTypesOf<Signature>::type;
    checkSend(receiver->isa, sel, imp, Types::value, Types::count, true);
#endif
    return reinterpret_cast<typename Call::Function>(imp)(receiver, sel, args...);
}

// A send to super: the lookup starts at sup.super_class, the receiver is sup.receiver.
template <class R = id, class... A>
inline R sendSuper(ort_super sup, SEL sel, A... args) {
    if (!sup.receiver) return nilAnswer<R>();
    IMP imp = ort_msg_lookup_super(&sup, sel);
#ifdef ORT_CHECK_SENDS
    checkSend(sup.super_class, sel, imp, CallTypes<R, A...>::value, CallTypes<R, A...>::count, false);
#endif
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(sup.receiver, sel, args...);
}

// A selector registered once per call site.
#define ORT_SEL(name)                                   \
    ([]() -> SEL {                                      \
        static const SEL ort_sel_ = sel_registerName(name); \
        return ort_sel_;                                \
    }())

}  // namespace ort
