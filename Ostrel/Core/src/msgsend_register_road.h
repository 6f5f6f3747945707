// The register road: a remembered message whose plan calls in registers, with no language
// msgSend hook, no message hook 2 and message_trace off, goes from its entry checks through
// the handlers straight to the call, without the send's record or frame. The same checks and
// steps as the full road takes for it (bad_object_check as the control bytes say, the
// argument count, conversions through the plan's entries, the direct call, the result).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <utility>

#include "msgsend_full_road.h"
#include "msgsend_text.h"
#include "ostrel/QFOstrel.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

// Makes a lookup's register road for its table (argc -1 when a value has no handler of its
// own, so that the full road takes its table's fallback, or when the plan does not call in
// registers).
[[gnu::noinline]] void prepareFast(Lookup &l, id self);

// The rest of a fast send as the full road takes it (a conversion set message hook 2), or the
// text of a failed conversion (caught: inside the catch block of a raise).
enum class FastTail { Hook2, ArgumentFailed, ArgumentRaised, ResultFailed, ResultRaised };

[[gnu::cold, gnu::noinline]] int fastSendTail(FastTail tail, const Lookup &l, void *interp, Tcl_DString *error, id self,
                                              void **argv, void *result, uint64_t *block) noexcept;

// The register road of a message with float or double values or result (the plan's
// mixedWords), any argument count: as fastSend, with the call made by callMixed.
[[gnu::noinline]] int fastSendMixed(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv,
                                    void *result) noexcept;

// The register word of value i in the block, read as two 4-byte halves: a handler wrote a
// 32-bit value as 4 bytes into a zeroed word, and one 8-byte read of it would wait for that
// write to reach the cache instead of being served from it (the two reads are kept apart, or
// the compiler would merge them). The callee reads only the low half of a 32-bit word.
inline uint64_t blockWord(const uint64_t *block, size_t i) {
    if (i < 2) return block[i];
    uint32_t low, high;
    std::memcpy(&low, block + i, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char *>(block + i) + sizeof low, sizeof high);
    asm("" : "+r"(low), "+r"(high));
    return uint64_t(high) << 32 | low;
}

// The call of a function taking N register words, all of them.
template <size_t... I>
uint64_t callWords(IMP function, const uint64_t *block, std::index_sequence<I...>) {
    using Function = uint64_t (*)(decltype(I, uint64_t())...);
    return reinterpret_cast<Function>(function)(blockWord(block, I)...);
}

// Converts the values 2 to N-1 into the block through their handlers: the first that failed,
// or 0.
template <size_t... I>
inline int convertFast(const FastRoad &road, [[maybe_unused]] void *interp, [[maybe_unused]] Tcl_DString *error,
                       void **argv, uint64_t *block, std::index_sequence<I...>) {
    int failed = 0;
    (void)((road.values[I + 2].handler(interp, error, argv[I + 2], block + I + 2, 0, road.values[I + 2].entry,
                                        road.values[I + 2].qualifiers) == 1
                ? (failed = static_cast<int>(I + 2), false)
                : true) &&
           ...);
    return failed;
}

// The end of a fast send: the result word, as the result image holds it, converted by the
// result handler.
inline int convertFastResult(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv, void *result,
                             uint64_t *block, uint64_t word) noexcept {
    uint64_t image[2] = {word, 0};
    const FastValue &r = l.fast.values[0];
    try {
        if (r.handler(interp, error, result, image, 0, r.entry, l.fast.resultFlags) == 1)
            return fastSendTail(FastTail::ResultFailed, l, interp, error, self, argv, result, block);
    } catch (...) {
        return fastSendTail(FastTail::ResultRaised, l, interp, error, self, argv, result, block);
    }
    return 0;
}

// The shortest road of a message with N arguments (self and selector included) once fastRoad
// has found its lookup: converts the values into the block, calls with the block's words
// (widened from 8- and 16-bit values when the road says some are) and converts the result.
template <int N>
[[gnu::always_inline]] inline int fastSend(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv,
                                          void *result) noexcept {
    const FastRoad &road = l.fast;
    ActiveSend active;
    uint64_t block[kSmallBlock / 8] = {reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(l.sel)};
    try {
        if (convertFast(road, interp, error, argv, block, std::make_index_sequence<N - 2>()))
            return fastSendTail(FastTail::ArgumentFailed, l, interp, error, self, argv, result, block);
    } catch (...) {
        return fastSendTail(FastTail::ArgumentRaised, l, interp, error, self, argv, result, block);
    }
    if (messageHook2) return fastSendTail(FastTail::Hook2, l, interp, error, self, argv, result, block);
    if (road.widen) [[unlikely]] {
        for (int i = 2; i < N; i++) block[i] = loadWord(l.plan->direct.args[i], block + i);
    }
    uint64_t word;
    try {
        word = widened(road.values[0], callWords(road.function, block, std::make_index_sequence<N>()));
    } catch (...) {
        return reportCaught(error);
    }
    return convertFastResult(l, interp, error, self, argv, result, block, word);
}

// The remembered message in its shortest form: a message to an object whose lookup is
// remembered for this table, whose plan calls in registers, with no language msgSend hook,
// no message hook 2 and message_trace off. The same checks and steps as sendMessage takes for
// it (bad_object_check as the control bytes say, the argument count, conversions through the
// plan's entries, the direct call, the result), without building the send's record or frame.
// Answers the lookup whose fast road to take, or nullptr for the full road (nothing was done
// then). A lookup not in the direct-mapped table or a road not prepared yet goes the full
// road, which also makes the next such send fast.
[[gnu::always_inline]] inline const Lookup *fastRoad(QFOstrelCTypeTable *table, id self, SEL sel, int argc) {
    const char *control = QFOstrel_ControlBase;
    if (!self || !table || !control || reinterpret_cast<uintptr_t>(self) % 4 != 0) return nullptr;
    if (control[QFOstrel_Ctl_message_trace] || messageHook2 || table->msgSendHook || table->msgSendHook2) return nullptr;
    if (control[QFOstrel_Ctl_bad_object_check] && !plainlyValid(self)) return nullptr;
    const Lookup *l = lookupMemo().findRecent(self->isa, sel, table);
    if (!l || l->fast.ctypeGeneration != ostrel::ctypeGeneration || l->fast.argc != argc) return nullptr;
    return l;
}

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
