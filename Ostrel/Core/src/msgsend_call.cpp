// The direct call of a method in registers.
#include "msgsend_call.h"

#include <bit>

namespace ostrel::msgsend {

namespace {

// Types are told apart by the address of libffi's own type objects, so a structure matches none
// and answers false. The 64-bit integers and pointers share W64 because they need no widening.
bool wordOf(const ffi_type *type, Word &word) {
    if (type == &ffi_type_float) word = Word::F32;
    else if (type == &ffi_type_double) word = Word::F64;
    else if (type == &ffi_type_sint8) word = Word::S8;
    else if (type == &ffi_type_uint8) word = Word::U8;
    else if (type == &ffi_type_sint16) word = Word::S16;
    else if (type == &ffi_type_uint16) word = Word::U16;
    else if (type == &ffi_type_sint32) word = Word::S32;
    else if (type == &ffi_type_uint32) word = Word::U32;
    else if (type == &ffi_type_sint64 || type == &ffi_type_uint64 || type == &ffi_type_pointer) word = Word::W64;
    else return false;
    return true;
}

}  // namespace

DirectCall directCallFor(const ort::Signature *signature) {
    DirectCall d;
    // Also keeps the loop below within d.args. Each early return leaves both usable flags false,
    // even when some words are already filled in.
    if (!signature || signature->argCount() > kMixedWords) return d;
    if (signature->returnType != &ffi_type_void && !wordOf(signature->returnType, d.result)) return d;
    int integers = 0, vectors = 0;
    for (unsigned i = 0; i < signature->argCount(); i++) {
        if (!wordOf(signature->argTypes[i], d.args[i])) return d;
        ++(isSse(d.args[i]) ? vectors : integers);
    }
    // Each register class has its own limit: seven integer arguments are refused although seven is
    // below kMixedWords.
    if (integers > kDirectWords || vectors > kSseWords) return d;
    d.mixedUsable = true;
    d.usable = vectors == 0 && !isSse(d.result);
    return d;
}

// Needs a direct whose mixedUsable is set and n no larger than its signature's argument count;
// otherwise w and v could be overrun.
uint64_t callMixed(IMP function, const DirectCall &direct, int n, const uint64_t *block) {
    uint64_t w[kDirectWords] = {};
    double v[kSseWords] = {};
    // The two classes fill their registers independently. For self, selector, a double and an int,
    // the words go to w[0], w[1], v[0] and w[2].
    int integers = 0, vectors = 0;
    for (int i = 0; i < n; i++) {
        // The callee reads a float from the low 32 bits of its vector register, so the bits are
        // moved there unchanged; converting the value to double would alter them.
        if (direct.args[i] == Word::F32)
            v[vectors++] = std::bit_cast<double>(uint64_t(loadWord(Word::U32, block + i)));  // in the low half
        else if (direct.args[i] == Word::F64)
            v[vectors++] = std::bit_cast<double>(block[i]);
        else
            w[integers++] = loadWord(direct.args[i], block + i);
    }
    // The return type of the cast decides which register is read back: a vector register for
    // double, an integer register for uint64_t. Both casts name all fourteen registers, and the
    // unused ones carry zero.
    if (isSse(direct.result)) {
        using Function = double (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                                    double, double, double, double, double);
        auto r = std::bit_cast<uint64_t>(reinterpret_cast<Function>(function)(w[0], w[1], w[2], w[3], w[4], w[5], v[0], v[1],
                                                                             v[2], v[3], v[4], v[5], v[6], v[7]));
        // A float result defines only the low 32 bits, so the rest is cleared.
        return direct.result == Word::F32 ? r & 0xffffffffu : r;
    }
    using Function = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                                  double, double, double, double, double);
    uint64_t r = reinterpret_cast<Function>(function)(w[0], w[1], w[2], w[3], w[4], w[5], v[0], v[1], v[2], v[3], v[4], v[5],
                                                      v[6], v[7]);
    // A void method leaves its result register undefined, so 0 is answered instead.
    return direct.result == Word::None ? 0 : widenResult(direct.result, r);
}

}  // namespace ostrel::msgsend
