// The register road's preparation and its ways out to the full road.
#include "msgsend_register_road.h"

#include "runtime/sendcheck.h"

namespace ostrel::msgsend {

namespace {

// prepareFast copies a plan's handlers, entries and value widths into the lookup's road once, so
// that later sends can run from that copy. fastSendMixed is such a send: it fills a block of words
// through the handlers, makes the call and has the result word converted. When a send cannot end
// that way, fastSendTail builds the full Send record from the same lookup and carries on from the
// point reached. setWidth describes a narrow value by a mask and a sign bit: S8 gives 0xff and
// 0x80, U16 gives 0xffff and 0, and a word not listed keeps all 64 bits.
void setWidth(FastValue &v, Word word) {
    int bits = 64;
    bool isSigned = false;
    switch (word) {
    case Word::S8: isSigned = true; [[fallthrough]];
    case Word::U8: bits = 8; break;
    case Word::S16: isSigned = true; [[fallthrough]];
    case Word::U16: bits = 16; break;
    case Word::S32: isSigned = true; [[fallthrough]];
    case Word::U32: bits = 32; break;
    default: break;
    }
    v.mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    v.sign = isSigned ? uint64_t(1) << (bits - 1) : 0;
}

}  // namespace

int fastSendTail(FastTail tail, const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv, void *result,
                 uint64_t *block) noexcept {
    try {
        auto &kept = const_cast<Lookup &>(l);
        Send s(interp, error, l.table, QFOSTREL_SEND_MESSAGE, self, l.sel, l.method, l.fast.argc, argv, result);
        s.self = self;
        s.proxy = l.proxy;
        s.plan = l.plan.get();
        s.remembered = &kept;
        switch (tail) {
        // The block passed on already holds the converted arguments.
        case FastTail::Hook2: return callInRegisters(s, *s.plan, block);
        // caughtToText rethrows the current exception, so both Raised tails must be taken inside a
        // catch block. Its answer is dropped, and the raise then ends like a handler that answered
        // 1.
        case FastTail::ArgumentRaised: caughtToText(nullptr, error); [[fallthrough]];
        case FastTail::ArgumentFailed: return conversionFailed(s, " (while converting arguments for ");
        case FastTail::ResultRaised: caughtToText(nullptr, error); [[fallthrough]];
        case FastTail::ResultFailed: return conversionFailed(s, " (while value returned from ");
        }
        return 1;
    } catch (...) {
        return reportCaught(error);
    }
}

int fastSendMixed(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv, void *result) noexcept {
    const FastRoad &road = l.fast;
    const int n = road.argc;
    ActiveSend active;
    // The words after self and the selector start as zero, so a handler that writes only 4 bytes
    // leaves the rest of its word zero.
    uint64_t block[kMixedBlock / 8] = {reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(l.sel)};
    try {
        for (int i = 2; i < n; i++) {
            const FastValue &v = road.values[i];
            if (v.handler(interp, error, argv[i], block + i, 0, v.entry, v.qualifiers) == 1)
                return fastSendTail(FastTail::ArgumentFailed, l, interp, error, self, argv, result, block);
        }
    } catch (...) {
        return fastSendTail(FastTail::ArgumentRaised, l, interp, error, self, argv, result, block);
    }
    // fastRoad found no hook, but a handler run since then may have set one.
    if (messageHook2) return fastSendTail(FastTail::Hook2, l, interp, error, self, argv, result, block);
    uint64_t word;
    try {
        word = callMixed(road.function, l.plan->direct, n, block);
    } catch (...) {
        return reportCaught(error);
    }
    return convertFastResult(l, interp, error, self, argv, result, block, word);
}

void prepareFast(Lookup &l, id self) {
    FastRoad &road = l.fast;
    // The old road is cleared first, so a return below leaves no handler from an earlier
    // preparation behind.
    road = FastRoad{};
    road.ctypeGeneration = ostrel::ctypeGeneration;
    const Plan &plan = *l.plan;
    if (!(plan.registerWords || plan.mixedWords) || plan.n < 2 || plan.n > kMixedWords) return;
    // a method with a variable argument list is refused by the full road
    if (IMP imp = rememberedFunction(&l, self, l.sel); !imp || ort_imp_is_variadic(imp)) return;
    const char *text = plan.text.c_str();
    bool widen = false;
    for (int i = 2; i < plan.n; i++) {
        const ArgPlan &a = plan.args[static_cast<size_t>(i)];
        QFOstrelCType *entry = entryFor(a.memo, l.table, text + a.cursorOffset);
        if (!entry || !entry->i2c) return;
        FastValue &v = road.values[i];
        v.handler = entry->i2c;
        v.entry = entry;
        v.qualifiers = a.qualifiers;
        setWidth(v, plan.direct.args[i]);
        // 32- and 64-bit values need no widening: the callee reads the low half of a 32-bit word
        if (v.mask != ~uint64_t(0) && v.mask != 0xffffffffu) widen = true;
    }
    QFOstrelCType *entry = entryFor(plan.returnMemo, l.table, text + plan.returnOffset);
    if (!entry || !entry->c2i) return;
    FastValue &r = road.values[0];
    r.handler = entry->c2i;
    r.entry = entry;
    r.qualifiers = plan.returnQualifiers;
    setWidth(r, plan.direct.result);
    // setWidth gives Word::None a full mask by default; with no result there are no bits to keep.
    if (plan.direct.result == Word::None) r.mask = r.sign = 0;
    road.resultFlags = (l.proxy ? (QFOSTREL_FLAG_WHOLE_WORD | QFOSTREL_FLAG_OWNED_STRING) : QFOSTREL_FLAG_WHOLE_WORD) |
                       plan.returnQualifiers;
    road.widen = widen;
    road.mixed = plan.mixedWords;
    road.function = rememberedFunction(&l, self, l.sel);
    // Set only once every handler is in place: fastRoad compares argc with the send's count, so a
    // preparation given up earlier is not taken for a usable road.
    road.argc = plan.n;
}

}  // namespace ostrel::msgsend
