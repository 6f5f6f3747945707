// The direct call of a method in registers, made without libffi where the System V AMD64
// convention puts every value in a register: the words a signature calls with, how a word is
// loaded and widened, and the calls themselves.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/ffisig.h"
#include "runtime/runtime.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

// Calls whose arguments all travel in the six integer registers and whose result comes back
// in the integer register (or not at all) go without libffi: each argument is widened to a
// register word as its type says, and the result word narrowed and widened back the way
// libffi hands it over.
enum class Word : unsigned char { S8, U8, S16, U16, S32, U32, W64, None, F32, F64 };
constexpr int kDirectWords = 6;
// Calls whose integer arguments fit the six integer registers and whose float and double
// arguments fit the eight vector registers (at most this many arguments in all) can be made
// directly too; the full road leaves those to libffi, the register road calls them.
constexpr int kSseWords = 8;
constexpr int kMixedWords = kDirectWords + kSseWords;

// The direct call relies on the System V AMD64 calling convention: the first six integer or
// pointer arguments in six 64-bit registers whatever their C types once widened, an integer
// result in one 64-bit register, and calling a function through a type that names six words
// when it takes fewer being harmless. Another host must send every call through libffi.
#if defined(__x86_64__) && defined(__ELF__) && !defined(_WIN32)
constexpr bool kSystemVAmd64 = true;
#else
constexpr bool kSystemVAmd64 = false;
#endif
static_assert(kSystemVAmd64 && sizeof(void *) == 8 && sizeof(long) == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the direct call assumes the System V AMD64 ABI");

inline bool isSse(Word word) { return word == Word::F32 || word == Word::F64; }

// A value at its type's width, widened to a register word.
inline uint64_t loadWord(Word word, const void *value) {
    switch (word) {
    case Word::S8: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int8_t *>(value)));
    case Word::U8: return *static_cast<const uint8_t *>(value);
    case Word::S16: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int16_t *>(value)));
    case Word::U16: return *static_cast<const uint16_t *>(value);
    case Word::S32: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int32_t *>(value)));
    case Word::U32: return *static_cast<const uint32_t *>(value);
    default: {
        uint64_t w;
        std::memcpy(&w, value, sizeof w);
        return w;
    }
    }
}

// An integer result register narrowed to its type and widened back, as libffi hands it over.
inline uint64_t widenResult(Word word, uint64_t r) {
    switch (word) {
    case Word::S8: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(r)));
    case Word::U8: return static_cast<uint8_t>(r);
    case Word::S16: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(r)));
    case Word::U16: return static_cast<uint16_t>(r);
    case Word::S32: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r)));
    case Word::U32: return static_cast<uint32_t>(r);
    default: return r;
    }
}

struct DirectCall {
    bool usable = false;  // integer words only: the full road calls it directly
    bool mixedUsable = false;  // integer and vector words: the register road calls it directly
    Word result = Word::None;
    Word args[kMixedWords] = {};
    // Argument i lies in the block's word i for every argument and the block fits the send's
    // fixed area: the register words are read from the block itself.
    bool fromBlock = false;
};

// The direct call of a signature: usable when every value has a register word.
DirectCall directCallFor(const ort::Signature *signature);

// The call of a function whose arguments lie in the block's words 0 to n-1 and go in integer
// and vector registers as direct's words say; the result word as the result image holds it
// (a float in its low half, an integer widened as its type says).
uint64_t callMixed(IMP function, const DirectCall &direct, int n, const uint64_t *block);

using DirectFunction = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
