// The plan of a method encoding: what a send needs to know of it (argument count, frame size,
// where each argument lies, how the call is made), worked out once per encoding text, and the
// memo of plans by encoding for the sends whose lookup is not remembered.
#pragma once

#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "DirtyPriv.h"
#include "msgsend_call.h"
#include "ostrel/QFCType.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

// Upper bound of a frame built for one send: encodings may come from scripts.
constexpr int kMaxFrameSize = 64 * 1024;
constexpr int kMaxArguments = 256;

// A block of up to this many bytes comes from a fixed area of the send's stack.
constexpr int kSmallBlock = 64;
// The block of a send on the register road with vector words.
constexpr int kMixedBlock = (kMixedWords + 2) * 8;

// A remembered T-table lookup of one type for one table; stale once anything new is filed.
struct EntryMemo {
    QFOstrelCTypeTable *table = nullptr;
    unsigned generation = 0;
    QFOstrelCType *entry = nullptr;
};

inline QFOstrelCType *entryFor(EntryMemo &memo, QFOstrelCTypeTable *table, const char *encoding) {
    if (memo.table != table || memo.generation != ostrel::ctypeGeneration) {
        memo.entry = QFOstrel__CTypeTFind(table, encoding);
        memo.table = table;
        memo.generation = ostrel::ctypeGeneration;
    }
    return memo.entry;
}

// QFOstrel_I2C / QFOstrel_C2I of a planned type: the entry comes from the plan's memo and its
// handler is called directly; without one the table's fallback or the failure text follows.
inline int convertPlanned(bool toC, EntryMemo &memo, int qualifiers, void *interp, Tcl_DString *error,
                          QFOstrelCTypeTable *table, void *value, void *location, const char *encoding, int flags) {
    if (!table) {
        return toC ? QFOstrel_I2C(interp, error, table, value, location, 0, encoding, flags)
                   : QFOstrel_C2I(interp, error, table, value, location, 0, encoding, flags);
    }
    QFOstrelCType *entry = entryFor(memo, table, encoding);
    if (entry) {
        if (QFOstrelConvHandler handler = toC ? entry->i2c : entry->c2i)
            return handler(interp, error, value, location, 0, entry, flags | qualifiers);
    }
    return ostrel::convertWithEntry(toC, interp, error, table, value, location, 0, encoding, entry, flags | qualifiers);
}

// What a send needs to know of a method encoding, worked out once per encoding text with the
// frame walker itself (so it cannot differ from it): the argument count, the frame size and
// where each argument lies.
struct ArgPlan {
    int cursorOffset;    // the argument's encoding within the plan's text
    bool frameRelative;  // "+N": from the frame record; else from the argument block
    long offset;
    bool inFrame;        // the argument's slot lies inside the block or the frame record
    bool aggregate;      // a structure, union or array: its slot holds a buffer's address
    bool byBuffer;       // a structure or union: libffi reads it from its buffer, not the slot
    int aggregateSize;
    int bufferOffset;    // an aggregate's buffer (size + 8 bytes) within the send's buffer area
    char type;           // the first type character after the qualifiers
    int qualifiers;      // the qualifier flags of the argument's type
    mutable EntryMemo memo;
};

struct Plan {
    std::string text;
    int n = 0;
    int frameSize = 0;
    int returnOffset = 0;
    int returnSize = 0;
    int returnQualifiers = 0;
    bool returnAggregate = false;  // the result comes in the struct-return buffer
    bool returnFloating = false;   // the result comes in the floating-point image
    mutable EntryMemo returnMemo;
    std::vector<ArgPlan> args;
    int bufferBytes = 0;           // the aggregate arguments' buffers, each 16-byte aligned
    int tooLargeAt = -1;           // the argument whose buffer would pass the bound, or -1
    bool selfAndSelector = false;  // arguments 0 and 1 are "@" and ":" in the block
    bool plainValues = false;      // every other argument is a value in its block slot
    bool registerWords = false;    // plain values in words 0 to n-1 of the block, an integer result
    bool mixedWords = false;       // the same with float and double values and results too (not registerWords)
    const ort::Signature *signature = nullptr;
    DirectCall direct;
};

// The plan of an encoding text (never NULL; its checks are left to the send).
std::unique_ptr<Plan> buildPlan(const char *types);

// The plan of a send whose lookup is not remembered, from the memo by encoding.
const Plan &planFor(const char *types);

// Sends under way: a send's method may send again, and the outer send keeps using its plan
// until it has converted its result.
extern int activeSends;

struct ActiveSend {
    ActiveSend() { ++activeSends; }
    ~ActiveSend() { --activeSends; }
    ActiveSend(const ActiveSend &) = delete;
    ActiveSend &operator=(const ActiveSend &) = delete;
};

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
