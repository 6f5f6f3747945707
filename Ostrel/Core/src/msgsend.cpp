// QFOstrel_MsgSend: the one road from a scripting language into the runtime. It finds the
// method and its encoding, lets the hooks take the send over, converts every argument into
// an argument frame through the language's C type table, calls under an exception handler,
// and converts the result back. Failures come back as text; nothing raised escapes.
//
// A send reads as its steps: entry checks, method lookup, language hooks, frame, arguments,
// message hook 2, call, result. A message to an object whose own class has the method is
// remembered per (class, selector, table) with its plan and the proxy flag, so that the next
// such send goes from its entry checks straight to the frame; the memo is stale once method
// lists change. When such a message calls in integer registers and no hook or trace is on,
// QFOstrel_MsgSend takes it from its entry to the handlers and the call without a frame
// (fastRoad, fastSend); every other send goes the full road (fullSend).
//
// Frame layout on this host: eight words (block address, struct-return address, six register
// words holding an image of the block's first 48 bytes); 8-byte argument slots; a structure
// argument's slot holds the address of a buffer with the value.
#include <alloca.h>
#include <inttypes.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "DirtyPriv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFMethod.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/addresses.h"
#include "runtime/exceptions.h"
#include "runtime/ffisig.h"
#include "runtime/send.h"
#include "runtime/typewalk.h"

namespace {

QFOstrelMessageHook2 messageHook2 = nullptr;

// Upper bound of a frame built for one send: encodings may come from scripts.
constexpr int kMaxFrameSize = 64 * 1024;
constexpr int kMaxArguments = 256;

alignas(16) const unsigned char kZeroArea[64] = {};

enum { kCoreErrorFirst = 136661300, kCoreErrorLast = 136661500, kCoreSuccess = 136661308 };

bool isLiveObject(const void *address) {
    const enum ort_object_state state = ort_object_state(address);
    return state == ORT_INSTANCE || state == ORT_CLASS || state == ORT_METACLASS;
}

bool isInstance(id self) { return self && self->isa && ORT_CLASS_IS_CLASS(self->isa); }
const char *classNameOf(id self) { return self && self->isa && self->isa->name ? self->isa->name : "Nil"; }

// "-[<Foo:0x55d0c3a0> bar])", "+[Super::<Foo:0x…> bar])" or "function 0x…)".
std::string callDescription(int kind, id self, Class superClass, SEL sel, IMP function) {
    char address[32];
    if (kind == QFOSTREL_SEND_FUNCTION) {
        std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(function));
        return std::string("function ") + address + ")";
    }
    std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(self));
    std::string text = isInstance(self) ? "-[" : "+[";
    if (kind == QFOSTREL_SEND_SUPER) text += std::string(superClass && superClass->name ? superClass->name : "Nil") + "::";
    text += std::string("<") + classNameOf(self) + ":" + address + "> " + sel_getName(sel) + "])";
    return text;
}

// The C string of an NSString (or NULL).
const char *cStringOf(id string) {
    if (!string) return nullptr;
    return ort::send<const char *>(string, ORT_SEL("cString"));
}

// Turns a raised value into text (appended to error); answers 0 only for the core's code that
// counts as success.
int exceptionToText(const NXHandler &raised, const char *context, Tcl_DString *error) {
    int code = raised.code;
    const void *data = raised.data1;
    std::string text;
    char buf[64];
    if (code >= 100600 && code <= 100800 && ostrel::option(QFOstrel_Ctl_use_ns_exceptions)) {
        code += 136560700;
        const char *reason = cStringOf(ort::send<id>(static_cast<id>(const_cast<void *>(data)), ORT_SEL("exceptionReason")));
        text = reason ? reason : "";
    } else if (code >= kCoreErrorFirst && code <= kCoreErrorLast) {
        if (data) {
            text = static_cast<const char *>(data);
        } else {
            std::snprintf(buf, sizeof buf, "NXException %d", code);
            text = buf;
        }
    } else if (code >= 100000 && code <= 100999 && data) {
        id exception = static_cast<id>(const_cast<void *>(data));
        const char *name = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionName")));
        const char *reason = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionReason")));
        id info = ort::send<id>(exception, ORT_SEL("exceptionUserInfo"));
        const char *infoText = info ? cStringOf(ort::send<id>(info, ORT_SEL("description"))) : nullptr;
        std::string tail;
        if (infoText) tail += std::string("\n") + infoText;
        if (code == 100000) {
            text = std::string("[NSException ") + (name ? name : "") + "]: " + (reason ? reason : "") + tail;
        } else {
            std::snprintf(buf, sizeof buf, "[NSException %d]: ", code);
            text = std::string(buf) + (name ? name : "") + ": " + (reason ? reason : "") + tail;
            if (context) text += std::string("\n") + context;
        }
    } else {
        std::snprintf(buf, sizeof buf, "NXException %d", code);
        text = buf;
        // data that is a live object is not text: the code alone shows it. Anything else is
        // text, an address where an object once was included (malloc hands it out again).
        if (data && !isLiveObject(data)) text += std::string(": ") + static_cast<const char *>(data);
        if (context) text += std::string("\n") + context;
    }
    QFTcl_DStringApp(error, text.c_str(), nullptr);
    return code == kCoreSuccess ? 0 : 1;
}

// Inside a catch block: the text of the exception being handled, appended to error. Answers as
// exceptionToText (1 for anything but a raise of the core's success code).
int caughtToText(const char *context, Tcl_DString *error) {
    try {
        throw;
    } catch (const ort::Raised &raised) {
        return exceptionToText(raised.frame, context, error);
    } catch (const std::exception &e) {
        QFTcl_DStringApp(error, "C++ exception: ", e.what(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(error, "C++ exception of an unknown type", nullptr);
    }
    return 1;
}

// caughtToText for the outermost catch of a send: when even reporting raises, says so.
int reportCaught(Tcl_DString *error) noexcept {
    try {
        return caughtToText(nullptr, error);
    } catch (...) {
        QFTcl_DStringApp(error, "exception while reporting an exception", nullptr);
        return 1;
    }
}

// Runs f under the exception frames; on a raise, or any other exception, appends its text,
// sets *answer and answers false.
template <class F>
bool guarded(const F &f, const char *context, Tcl_DString *error, int *answer) {
    try {
        f();
        return true;
    } catch (...) {
        *answer = caughtToText(context, error);
    }
    return false;
}

int fail(Tcl_DString *error, const std::string &text) {
    QFTcl_DStringApp(error, text.c_str(), nullptr);
    return 1;
}

// Hook answers: 0 go on (answers -1 here), 2 handled (0), anything else is the answer.
int hookAnswer(int answer) { return answer == 0 ? -1 : answer == 2 ? 0 : answer; }

// The type text of an NSMethodSignature.
const char *signatureTypes(id signature) {
    return ort::send<const char *>(signature, ORT_SEL("types"));
}

// A remembered T-table lookup of one type for one table; stale once anything new is filed.
struct EntryMemo {
    QFOstrelCTypeTable *table = nullptr;
    unsigned generation = 0;
    QFOstrelCType *entry = nullptr;
};

QFOstrelCType *entryFor(EntryMemo &memo, QFOstrelCTypeTable *table, const char *encoding) {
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

// Calls whose arguments all travel in the six integer registers and whose result comes back
// in the integer register (or not at all) go without libffi: each argument is widened to a
// register word as its type says, and the result word narrowed and widened back the way
// libffi hands it over.
enum class Word : unsigned char { S8, U8, S16, U16, S32, U32, W64, None, F32, F64 };
constexpr int kDirectWords = 6;
// Calls whose integer arguments fit the six integer registers and whose float and double
// arguments fit the eight vector registers (at most this many arguments in all) can be made
// directly too; the full road leaves those to libffi, the remembered road calls them.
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

bool isSse(Word word) { return word == Word::F32 || word == Word::F64; }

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

uint64_t loadWord(Word word, const void *value) {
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

uint64_t widenResult(Word word, uint64_t r) {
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
    bool mixedUsable = false;  // integer and vector words: the remembered road calls it directly
    Word result = Word::None;
    Word args[kMixedWords] = {};
    // Argument i lies in the block's word i for every argument and the block fits the send's
    // fixed area: the register words are read from the block itself.
    bool fromBlock = false;
};

DirectCall directCallFor(const ort::Signature *signature) {
    DirectCall d;
    if (!signature || signature->argCount() > kMixedWords) return d;
    if (signature->returnType != &ffi_type_void && !wordOf(signature->returnType, d.result)) return d;
    int integers = 0, vectors = 0;
    for (unsigned i = 0; i < signature->argCount(); i++) {
        if (!wordOf(signature->argTypes[i], d.args[i])) return d;
        ++(isSse(d.args[i]) ? vectors : integers);
    }
    if (integers > kDirectWords || vectors > kSseWords) return d;
    d.mixedUsable = true;
    d.usable = vectors == 0 && !isSse(d.result);
    return d;
}

// The call of a function whose arguments lie in the block's words 0 to n-1 and go in integer
// and vector registers as direct's words say; the result word as the result image holds it
// (a float in its low half, an integer widened as its type says).
uint64_t callMixed(IMP function, const DirectCall &direct, int n, const uint64_t *block) {
    uint64_t w[kDirectWords] = {};
    double v[kSseWords] = {};
    int integers = 0, vectors = 0;
    for (int i = 0; i < n; i++) {
        if (direct.args[i] == Word::F32)
            v[vectors++] = std::bit_cast<double>(uint64_t(loadWord(Word::U32, block + i)));  // in the low half
        else if (direct.args[i] == Word::F64)
            v[vectors++] = std::bit_cast<double>(block[i]);
        else
            w[integers++] = loadWord(direct.args[i], block + i);
    }
    if (isSse(direct.result)) {
        using Function = double (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                                    double, double, double, double, double);
        auto r = std::bit_cast<uint64_t>(reinterpret_cast<Function>(function)(w[0], w[1], w[2], w[3], w[4], w[5], v[0], v[1],
                                                                             v[2], v[3], v[4], v[5], v[6], v[7]));
        return direct.result == Word::F32 ? r & 0xffffffffu : r;
    }
    using Function = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                                  double, double, double, double, double);
    uint64_t r = reinterpret_cast<Function>(function)(w[0], w[1], w[2], w[3], w[4], w[5], v[0], v[1], v[2], v[3], v[4], v[5],
                                                      v[6], v[7]);
    return direct.result == Word::None ? 0 : widenResult(direct.result, r);
}


// A value converted by its handler alone, and the register word it fills (or comes from):
// the low bytes of the word (mask), sign-extended from its top bit (sign) when signed. An
// unused word has mask 0 and reads as 0.
struct FastValue {
    QFOstrelConvHandler handler = nullptr;
    QFOstrelCType *entry = nullptr;
    int qualifiers = 0;
    uint64_t mask = 0;
    uint64_t sign = 0;
};

inline uint64_t widened(const FastValue &v, uint64_t word) { return ((word & v.mask) ^ v.sign) - v.sign; }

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

// A block of up to this many bytes comes from a fixed area of the send's stack.
constexpr int kSmallBlock = 64;
// The block of a send on the remembered road with vector words.
constexpr int kMixedBlock = (kMixedWords + 2) * 8;

using DirectFunction = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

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

std::unique_ptr<Plan> buildPlan(const char *types) {
    auto plan = std::make_unique<Plan>();
    plan->text = types;
    const char *text = plan->text.c_str();
    QFMethodDesc record = {nullptr, text, nullptr};
    plan->n = QFMethod_GetNumberOfArguments(&record);
    plan->frameSize = QFMethod_GetSizeOfArguments(&record);
    const char *returnType = QFTypeSpec_SkipTypeQualifiers(text);
    plan->returnOffset = static_cast<int>(returnType - text);
    plan->returnQualifiers = QFTypeSpec_GetTypeQualifiers(returnType);
    // a structure, union or array result comes in the struct-return buffer
    plan->returnAggregate = ort::passesByAddress(returnType);
    plan->returnFloating = *returnType == 'd' || *returnType == 'f';
    if (plan->returnAggregate) plan->returnSize = static_cast<int>(ort::typeInfo(returnType).size);
    if (plan->n < 0 || plan->n > kMaxArguments || plan->frameSize < 0 || plan->frameSize > kMaxFrameSize) return plan;
    // walk a frame whose block is a real buffer of the encoding's size, and note offsets
    std::vector<char> block(static_cast<size_t>(plan->frameSize) + 16);
    QFMethodArgFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.arg_block = block.data();
    auto *frameStart = reinterpret_cast<char *>(&frame);
    const char *cursor = nullptr;
    size_t aggregateBytes = 0;  // as the bound counts them: the values' sizes
    for (int i = 0; i < plan->n; i++) {
        auto *address = static_cast<char *>(i == 0 ? QFMethod_GetFirstArgument(&record, &frame, &cursor)
                                                   : QFMethod_GetNextArgument(&frame, &cursor));
        ArgPlan a{};
        a.cursorOffset = cursor ? static_cast<int>(cursor - text) : static_cast<int>(plan->text.size());
        const ort::TypeInfo info = ort::typeInfo(text + a.cursorOffset);
        a.type = *info.type;
        a.qualifiers = QFTypeSpec_GetTypeQualifiers(text + a.cursorOffset);
        a.aggregate = ort::passesByAddress(info);
        a.byBuffer = a.aggregate && a.type != '[';  // libffi takes an array as its address
        if (a.aggregate) {
            a.aggregateSize = static_cast<int>(info.size);
            aggregateBytes += static_cast<size_t>(a.aggregateSize);
            if (plan->tooLargeAt >= 0) {
                // never reached: the send fails at the first one too large
            } else if (aggregateBytes > kMaxFrameSize) {
                plan->tooLargeAt = i;
            } else {
                a.bufferOffset = plan->bufferBytes;
                plan->bufferBytes += (a.aggregateSize + 8 + 15) / 16 * 16;
            }
        }
        size_t slot = static_cast<size_t>(ort::argumentSlot(info));
        // compare as integers: the address may lie anywhere the offset says
        auto p = reinterpret_cast<uintptr_t>(address);
        auto b = reinterpret_cast<uintptr_t>(block.data());
        auto f = reinterpret_cast<uintptr_t>(frameStart);
        if (address && p >= b && p + slot <= b + block.size()) {
            a.inFrame = true;
            a.offset = static_cast<long>(p - b);
        } else if (address && p >= f && p + slot <= f + sizeof frame) {
            a.inFrame = a.frameRelative = true;
            a.offset = static_cast<long>(p - f);
        }
        plan->args.push_back(a);
    }
    plan->signature = ort::signatureFor(text);
    plan->direct = directCallFor(plan->signature);
    plan->selfAndSelector = plan->n >= 2;
    for (int i = 0; i < 2 && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.type != (i == 0 ? '@' : ':')) plan->selfAndSelector = false;
    }
    plan->plainValues = plan->selfAndSelector;
    for (int i = 2; plan->plainValues && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate) plan->plainValues = false;
    }
    DirectCall &d = plan->direct;
    d.fromBlock = d.usable && plan->frameSize + 16 <= kSmallBlock;
    for (int i = 0; d.fromBlock && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate || a.offset != 8L * i) d.fromBlock = false;
    }
    plan->registerWords = plan->plainValues && d.fromBlock && !plan->returnAggregate && !plan->returnFloating &&
                          static_cast<int>(plan->signature->argCount()) == plan->n;
    bool inBlockWords = d.mixedUsable && plan->frameSize + 16 <= kMixedBlock;
    for (int i = 0; inBlockWords && i < plan->n; i++) {
        const ArgPlan &a = plan->args[static_cast<size_t>(i)];
        if (!a.inFrame || a.frameRelative || a.aggregate || a.offset != 8L * i) inBlockWords = false;
    }
    plan->mixedWords = !plan->registerWords && plan->plainValues && inBlockWords && !plan->returnAggregate &&
                       static_cast<int>(plan->signature->argCount()) == plan->n;
    return plan;
}

// Sends under way: a send's method may send again, and the outer send keeps using its plan
// until it has converted its result.
int activeSends = 0;

struct ActiveSend {
    ActiveSend() { ++activeSends; }
    ~ActiveSend() { --activeSends; }
    ActiveSend(const ActiveSend &) = delete;
    ActiveSend &operator=(const ActiveSend &) = delete;
};

// Whether a plan was made from this very text (compared up to its NUL, never past it).
bool sameText(const std::string &planned, const char *text) {
    const char *p = planned.c_str();
    while (*p && *p == *text) {
        ++p;
        ++text;
    }
    return *p == *text;
}

// Plans by encoding pointer, checked against the text (a caller's buffer may change), with a
// small direct-mapped table in front of the map: the road of sends whose method was not
// remembered (signatures reported by a receiver, proxies, super sends, function calls). A
// plan is freed only while no other send is under way: until then a replaced one is kept aside.
class PlanCache {
public:
    const Plan &find(const char *types) {
        Recent &recent = recent_[recentSlot(types)];
        if (recent.types == types && sameText(recent.plan->text, types)) return *recent.plan;
        auto it = plans_.find(types);
        if (it == plans_.end() || !sameText(it->second->text, types)) {
            if (activeSends <= 1) {
                retired_.clear();
                if (plans_.size() > 4096) plans_.clear();  // texts from transient buffers
                forgetRecent();
            }
            auto &slot = plans_[types];
            if (slot) retired_.push_back(std::move(slot));
            slot = buildPlan(types);
            it = plans_.find(types);
        }
        recent = Recent{types, it->second.get()};
        return *recent.plan;
    }

private:
    struct Recent {
        const char *types = nullptr;
        const Plan *plan = nullptr;
    };
    static constexpr unsigned kRecentBits = 8;

    static size_t recentSlot(const char *types) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(types) * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits));
    }
    void forgetRecent() {
        for (Recent &r : recent_) r = Recent{};
    }

    std::unordered_map<const char *, std::unique_ptr<Plan>> plans_;
    std::vector<std::unique_ptr<Plan>> retired_;
    Recent recent_[size_t(1) << kRecentBits];
};

const Plan &planFor(const char *types) {
    static auto *cache = new PlanCache;
    return cache->find(types);
}

// The shortest road of a remembered send (see fastRoad and fastSend): each value's handler, entry and
// register width resolved for the lookup's table, valid while ctypeGeneration is the C type
// tables' generation. argc is -1 when the plan cannot take it.
struct FastRoad {
    int argc = -1;
    unsigned ctypeGeneration = ~0u;  // never a generation yet: prepared on the first send
    bool widen = false;              // some value is 8 or 16 bits wide: its word is widened
    bool mixed = false;              // the plan's mixedWords: called by callMixed
    int resultFlags = 0;
    IMP function = nullptr;
    FastValue values[kMixedWords];   // [0] the result, [2..argc-1] the arguments
};

// What the lookup of a message to an object found in the object's own class: the method, the
// proxy test's answer and the plan of the method's encoding, made for this table (the plan's
// conversion entries are this table's). Valid while ort_method_lists_generation is unchanged.
struct Lookup {
    Class cls = Nil;
    SEL sel = nullptr;
    QFOstrelCTypeTable *table = nullptr;
    unsigned long generation = 0;
    QFMethodDesc *method = nullptr;
    bool proxy = false;
    IMP function = nullptr;  // the runtime's answer, once a call has asked it
    std::unique_ptr<Plan> plan;
    FastRoad fast;
};

// Lookups by (class, selector, table): a direct-mapped table of the latest in front of a map
// that keeps them. A replaced lookup is freed only while no other send is under way.
class LookupMemo {
public:
    Lookup *find(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
        if (Lookup *l = findRecent(cls, sel, table)) return l;
        return findKept(cls, sel, table);
    }

    // The direct-mapped table's answer alone (no call): nullptr when find has to look further.
    Lookup *findRecent(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
        Lookup *l = recent_[slot(cls, sel, table)];
        if (l && l->cls == cls && l->sel == sel && l->table == table && l->generation == ort_method_lists_generation)
            return l;
        return nullptr;
    }

    // Remembers what a lookup made under generation found; nullptr when method lists changed
    // since (the lookup itself may have changed them).
    Lookup *remember(Class cls, SEL sel, QFOstrelCTypeTable *table, unsigned long generation, QFMethodDesc *method,
                     bool proxy) {
        if (generation != ort_method_lists_generation) return nullptr;
        if (activeSends <= 1) {
            retired_.clear();
            if (kept_.size() > 4096) {
                kept_.clear();
                for (Lookup *&r : recent_) r = nullptr;
            }
        }
        auto l = std::make_unique<Lookup>();
        l->cls = cls;
        l->sel = sel;
        l->table = table;
        l->generation = generation;
        l->method = method;
        l->proxy = proxy;
        l->plan = buildPlan(method->method_types ? method->method_types : "");
        auto &kept = kept_[Key{cls, sel, table}];
        if (kept) retired_.push_back(std::move(kept));
        kept = std::move(l);
        recent_[slot(cls, sel, table)] = kept.get();
        return kept.get();
    }

private:
    struct Key {
        Class cls;
        SEL sel;
        QFOstrelCTypeTable *table;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const { return hash(k.cls, k.sel, k.table); }
    };
    static constexpr unsigned kRecentBits = 10;

    // One multiply: the slot comes from the product's top bits, which every key bit reaches.
    static size_t hash(Class cls, SEL sel, QFOstrelCTypeTable *table) {
        uint64_t k = reinterpret_cast<uintptr_t>(cls) ^ (reinterpret_cast<uintptr_t>(sel) << 1) ^
                     (reinterpret_cast<uintptr_t>(table) >> 3);
        return static_cast<size_t>(k * 0x9E3779B97F4A7C15ull);
    }
    static size_t slot(Class cls, SEL sel, QFOstrelCTypeTable *table) { return hash(cls, sel, table) >> (64 - kRecentBits); }

    [[gnu::noinline]] Lookup *findKept(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
        auto it = kept_.find(Key{cls, sel, table});
        if (it == kept_.end() || it->second->generation != ort_method_lists_generation) return nullptr;
        recent_[slot(cls, sel, table)] = it->second.get();
        return it->second.get();
    }

    std::unordered_map<Key, std::unique_ptr<Lookup>, KeyHash> kept_;
    std::vector<std::unique_ptr<Lookup>> retired_;
    mutable Lookup *recent_[size_t(1) << kRecentBits] = {};
};

// Made when the library is loaded; never destroyed, so that sends during exit still find it.
LookupMemo &theLookupMemo = *new LookupMemo;

inline LookupMemo &lookupMemo() { return theLookupMemo; }

// One send: the caller's arguments and what the steps find on the way.
struct Send {
    Send(void *interp_, Tcl_DString *error_, QFOstrelCTypeTable *table_, int kind_, void *receiver_, SEL sel_,
         QFMethodDesc *method_, int argc_, void **argv_, void *result_)
        : interp(interp_), error(error_), table(table_), kind(kind_), receiver(receiver_), sel(sel_), method(method_),
          argc(argc_), argv(argv_), result(result_) {}

    void *interp;
    Tcl_DString *error;
    QFOstrelCTypeTable *table;
    int kind;
    void *receiver;
    SEL sel;
    QFMethodDesc *method;
    int argc;
    void **argv;
    void *result;

    id self = nil;
    Class superClass = Nil;
    ort_super *sup = nullptr;
    bool proxy = false;
    const Plan *plan = nullptr;
    Lookup *remembered = nullptr;  // the lookup this send used or made, when it is remembered
    QFMethodDesc local = {nullptr, nullptr, nullptr};
};

// The option bad_object_check as the control bytes hold it now.
bool badObjectCheck() {
    return QFOstrel_ControlBase ? QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check] != 0
                                : ostrel::option(QFOstrel_Ctl_bad_object_check);
}

// The common answer of QFOstrel_IsIdInvalid, from one state query: a live object or a class
// (found inline in its home slot of the runtime's table, else asked). Anything else goes to
// QFOstrel_IsIdInvalid for its text.
inline bool plainlyValid(id object) {
    if (reinterpret_cast<uintptr_t>(object) % 4 != 0) return false;
    if (ort::AddressKind kind = ort::homeSlotKind(object))
        return kind == ort::kAddressLive || kind == ort::kAddressClass;
    enum ort_object_state state = ort_object_state(object);
    return state == ORT_INSTANCE || state == ORT_CLASS || state == ORT_METACLASS;
}

// Converts a word holding obj as the result ("@", the whole word).
int answerObject(Send &s, id obj) {
    id word = obj;
    return QFOstrel_C2I(s.interp, s.error, s.table, s.result, &word, 0, "@", QFOSTREL_FLAG_WHOLE_WORD);
}

// Entry checks: the kind, the argument count, the receiver's validity and the nil shortcut.
// Answers the send's answer, or -1 to go on.
int checkEntry(Send &s) {
    if (s.kind == QFOSTREL_SEND_SUPER) {
        s.sup = static_cast<ort_super *>(s.receiver);
        if (!s.sup || !s.sup->super_class) return fail(s.error, "msg_send_super: no superclass");
        if (s.argc <= 1) return fail(s.error, "msg_send_super with no arguments");
        s.self = s.sup->receiver;
        s.superClass = s.sup->super_class;
    } else if (s.kind == QFOSTREL_SEND_MESSAGE) {
        s.self = static_cast<id>(s.receiver);
        if (s.argc <= 1) return answerObject(s, s.self);
    } else if (s.kind == QFOSTREL_SEND_FUNCTION) {
        return -1;
    } else {
        return answerObject(s, nil);  // any other kind behaves as a message to nil
    }
    if (s.self == reinterpret_cast<id>(intptr_t(-1))) return fail(s.error, "illegal object");
    if (s.self && badObjectCheck() && !plainlyValid(s.self)) {
        if (const char *why = QFOstrel_IsIdInvalid(s.self)) return fail(s.error, why);
    }
    if (!s.self) return answerObject(s, nil);
    return -1;
}

// The method lookup of a message or a super send, as the runtime and the receiver answer it:
// the method record (or none, when the receiver responds anyway), the proxy test and the
// description fallback. Answers the send's answer, or -1 to go on.
[[gnu::noinline]] int lookUpAndAsk(Send &s) {
    id self = s.self;
    SEL sel = s.sel;
    Tcl_DString *error = s.error;
    int answer = 0;
    bool instance = isInstance(self);
    bool selfIsMeta = !instance && ORT_CLASS_IS_META(reinterpret_cast<Class>(self));
    bool noMethod = false;
    bool inClass = false;  // found in the receiver's own class record: the lookup can be remembered
    Class cls = self->isa;
    unsigned long generation = ort_method_lists_generation;
    QFMethodDesc *method = nullptr;

    if (s.kind == QFOSTREL_SEND_SUPER) {
        method = class_getInstanceMethod(s.superClass, sel);
        if (!method) {
            noMethod = true;
            BOOL responds = NO;
            if (!guarded([&] { responds = ort::send<BOOL>(reinterpret_cast<id>(s.superClass), ORT_SEL("instancesRespondTo:"), sel); },
                         "(exception in +instancesRespondTo: invoked from QFOstrel_MsgSend)", error, &answer))
                return answer;
            if (!responds)
                return fail(error, std::string("message to super: ") + (instance ? "instances of " : "class ") +
                                       (s.superClass->name ? s.superClass->name : "Nil") + (instance ? " do" : " does") +
                                       " not respond to \"" + sel_getName(sel) + "\"");
        }
    } else if ((method = class_getInstanceMethod(cls, sel))) {
        inClass = true;  // class methods too: a class object's class record is its metaclass
    } else if (class_getInstanceMethod(cls, ORT_SEL("methodSignatureForSelector:"))) {
        const char *types = nullptr;
        id signature = nil;
        if (!guarded(
                [&] {
                    signature = ort::send<id>(self, ORT_SEL("methodSignatureForSelector:"), sel);
                    if (signature) types = signatureTypes(signature);
                },
                "(exception in -methodSignatureForSelector: invoked from QFOstrel_MsgSend)", error, &answer))
            return answer;
        if (!signature) {
            if (instance)
                return fail(error, std::string(classNameOf(self)) + " does not respond to -" + sel_getName(sel) +
                                       " (no method signature)");
            return fail(error, std::string(selfIsMeta ? "metaclass " : "class ") + reinterpret_cast<Class>(self)->name +
                                   " does not respond to " + sel_getName(sel) + " (no method signature)");
        }
        s.local.method_name = sel;
        s.local.method_types = types ? types : "";
        if (QFMethod_GetSizeOfArguments(&s.local) == 0) {
            Tcl_DString built;
            Tcl_DStringInit(&built);
            // a built encoding is kept for good, once per text, like the signatures built from it
            const char *builtTypes = "";  // when the build failed
            if (QFMethod_SignatureForSignature(&s.local, &built) == 0) builtTypes = NXUniqueString(Tcl_DStringValue(&built));
            Tcl_DStringFree(&built);
            s.local.method_types = builtTypes;
        }
        method = &s.local;
    } else {
        if (!guarded(
                [&] {
                    Class proxyClass = reinterpret_cast<Class>(objc_lookUpClass("NXProxy"));
                    void *proto = nullptr;
                    if (proxyClass && cls == proxyClass && object_getInstanceVariable(self, "proto", &proto) && proto &&
                        ort_object_state(proto) == ORT_INSTANCE &&
                        static_cast<id>(proto)->isa == ort::send<Class>(objc_getClass("Protocol"), ORT_SEL("class"))) {
                        auto *description = ort::send<ort_method_description *>(
                            static_cast<id>(proto), ORT_SEL("descriptionForInstanceMethod:"), sel);
                        if (description) {
                            s.local.method_name = sel;
                            s.local.method_types = description->types;
                            method = &s.local;
                        }
                    }
                },
                "(exception in -descriptionForInstanceMethod: invoked from QFOstrel_MsgSend)", error, &answer))
            return answer;
        if (!method) {
            noMethod = true;
            BOOL responds = NO;
            if (!guarded([&] { responds = ort::send<BOOL>(self, ORT_SEL("respondsTo:"), sel); },
                         "(exception in -respondsTo: invoked from QFOstrel_MsgSend)", error, &answer))
                return answer;
            if (!responds) {
                if (instance)
                    return fail(error, std::string("instances of ") + classNameOf(self) + " do not respond to \"" +
                                           sel_getName(sel) + "\"");
                return fail(error, std::string(selfIsMeta ? "meta" : "") + "class " + reinterpret_cast<Class>(self)->name +
                                       " does not respond to \"" + sel_getName(sel) + "\"");
            }
        }
    }

    // the proxy test
    bool proxy = false;
    if (!guarded([&] { proxy = ort::send<BOOL>(self, ORT_SEL("isProxy")) != NO; },
                 "(exception in -isProxy invoked from QFOstrel_MsgSend)", error, &answer))
        return answer;
    s.proxy = proxy;

    // the description fallback
    if (!method && noMethod) {
        ort_method_description *description = nullptr;
        if (!guarded([&] { description = ort::send<ort_method_description *>(self, ORT_SEL("descriptionForMethod:"), sel); },
                     "(exception in -descriptionForMethod: invoked from QFOstrel_MsgSend)", error, &answer))
            return answer;
        if (description) {
            s.local.method_name = description->name;
            s.local.method_types = description->types;
            method = &s.local;
        }
    }
    if (!method) return fail(error, std::string("method ") + sel_getName(sel) + " description is not known");
    s.method = method;
    if (inClass) s.remembered = lookupMemo().remember(cls, sel, s.table, generation, method, proxy);
    return -1;
}

// Method lookup: the remembered lookup of a message to the receiver's class, else the full
// lookup; for a function call the caller's record. Leaves the method record and its plan in s.
// Answers the send's answer, or -1 to go on.
int lookUpMethod(Send &s) {
    if (s.kind == QFOSTREL_SEND_FUNCTION) {
        if (!s.method) return fail(s.error, "no function description");
    } else if (Lookup *l = s.kind == QFOSTREL_SEND_MESSAGE ? lookupMemo().find(s.self->isa, s.sel, s.table) : nullptr) {
        s.remembered = l;
        s.method = l->method;
        s.proxy = l->proxy;
    } else {
        s.method = nullptr;
        if (int answer = lookUpAndAsk(s); answer >= 0) return answer;
    }
    s.plan = s.remembered ? s.remembered->plan.get() : &planFor(s.method->method_types ? s.method->method_types : "");
    return -1;
}

// The language's two msgSend hooks. Answers the send's answer, or -1 to go on.
int runLanguageHooks(Send &s) {
    QFOstrelCTypeTable *table = s.table;
    if (table && table->msgSendHook) {
        int a = hookAnswer(table->msgSendHook(s.error, s.kind, s.receiver, s.method, s.argc, s.argv, s.result, table));
        if (a >= 0) return a;
    }
    if (table && table->msgSendHook2) {
        int a = hookAnswer(table->msgSendHook2(s.error, s.kind, s.receiver, s.method, s.argc, s.argv, s.result, table));
        if (a >= 0) return a;
    }
    return -1;
}

const char *typesOf(const Send &s) { return s.method->method_types ? s.method->method_types : ""; }

// The frame's checks before any of it is used: its size, the result's size and the argument
// count. Answers the send's answer, or -1 to go on.
[[gnu::cold, gnu::noinline]] int frameRefused(Send &s, const Plan &plan) {
    if (plan.frameSize < 0 || plan.frameSize > kMaxFrameSize || plan.n > kMaxArguments)
        return fail(s.error, std::string("msg_send*: frame of ") + sel_getName(s.sel) + " out of range: \"" + typesOf(s) + "\"");
    if (plan.returnAggregate && static_cast<size_t>(plan.returnSize) + 8 > kMaxFrameSize)
        return fail(s.error, std::string("msg_send*: result of ") + sel_getName(s.sel) + " too large");
    return fail(s.error, std::string("msg_send*: wrong number of arguments for ") + sel_getName(s.sel));
}

inline int checkFrame(Send &s, const Plan &plan) {
    if (plan.frameSize < 0 || plan.frameSize > kMaxFrameSize || plan.n > kMaxArguments ||
        (plan.returnAggregate && static_cast<size_t>(plan.returnSize) + 8 > kMaxFrameSize) || plan.n != s.argc)
        return frameRefused(s, plan);
    return -1;
}

// The memory of one send's frame, allocated by the send itself on its own stack.
struct FrameMemory {
    QFMethodArgFrame frame;
    size_t blockSize;
    const uint64_t *smallBlock;  // the fixed area, when the block lies there
    void **values;  // each argument's value as libffi reads it
    char *buffers;  // the aggregate arguments' buffers
};

[[gnu::cold]] int conversionFailed(Send &s, const char *while_) {
    std::string d = callDescription(s.kind, s.self, s.superClass, s.sel, s.method->method_imp);
    QFTcl_DStringApp(s.error, while_, d.c_str(), nullptr);
    return 1;
}

// The arguments: the receiver and the selector as they are, every other value converted into
// its slot or, for an aggregate, into a zeroed buffer whose address the slot holds.
// Answers the send's answer, or -1 to go on.
int convertArguments(Send &s, const Plan &plan, FrameMemory &m) {
    QFMethodArgFrame &frame = m.frame;
    int i = 0;
    if (s.kind != QFOSTREL_SEND_FUNCTION && plan.selfAndSelector) {
        // checked when the plan was made: both lie in the block with the right types
        void *selfAddress = frame.arg_block + plan.args[0].offset;
        void *selAddress = frame.arg_block + plan.args[1].offset;
        *static_cast<void **>(selfAddress) = s.kind == QFOSTREL_SEND_SUPER ? static_cast<void *>(s.sup) : static_cast<void *>(s.self);
        *static_cast<SEL *>(selAddress) = s.sel;
        m.values[0] = selfAddress;
        m.values[1] = selAddress;
        i = 2;
    }
    try {
        if (i == 2 && plan.plainValues) {
            // values straight into their slots: no checks left to make per argument
            for (; i < plan.n; i++) {
                const ArgPlan &a = plan.args[static_cast<size_t>(i)];
                void *location = frame.arg_block + a.offset;
                if (convertPlanned(true, a.memo, a.qualifiers, s.interp, s.error, s.table, s.argv[i], location,
                                   plan.text.c_str() + a.cursorOffset, 0) == 1)
                    return conversionFailed(s, " (while converting arguments for ");
                m.values[i] = location;
            }
            return -1;
        }
        for (; i < plan.n; i++) {
            const ArgPlan &a = plan.args[static_cast<size_t>(i)];
            if (!a.inFrame)
                return fail(s.error, std::string("msg_send*: argument ") + std::to_string(i) + " of " + sel_getName(s.sel) +
                                         " lies outside the frame: \"" + typesOf(s) + "\"");
            void *address = a.frameRelative ? reinterpret_cast<char *>(&frame) + a.offset : frame.arg_block + a.offset;
            if (s.kind != QFOSTREL_SEND_FUNCTION && i < 2) {
                if ((i == 0 && a.type != '@') || (i == 1 && a.type != ':'))
                    return fail(s.error, std::string("msg_send*: encoding of ") + sel_getName(s.sel) +
                                             " does not begin with an object and a selector: \"" + typesOf(s) + "\"");
                if (i == 0)
                    *static_cast<void **>(address) =
                        s.kind == QFOSTREL_SEND_SUPER ? static_cast<void *>(s.sup) : static_cast<void *>(s.self);
                else
                    *static_cast<SEL *>(address) = s.sel;
                m.values[i] = address;
                continue;
            }
            void *location = address;
            if (a.aggregate) {
                if (i == plan.tooLargeAt)
                    return fail(s.error, std::string("msg_send*: argument of ") + sel_getName(s.sel) + " too large");
                location = m.buffers + a.bufferOffset;
                std::memset(location, 0, static_cast<size_t>(a.aggregateSize) + 8);
                *static_cast<void **>(address) = location;
            }
            if (convertPlanned(true, a.memo, a.qualifiers, s.interp, s.error, s.table, s.argv[i], location,
                               plan.text.c_str() + a.cursorOffset, 0) == 1)
                return conversionFailed(s, " (while converting arguments for ");
            // libffi reads a structure from its buffer, everything else from its slot
            m.values[i] = a.byBuffer ? location : address;
        }
    } catch (...) {
        caughtToText(nullptr, s.error);
        return conversionFailed(s, " (while converting arguments for ");
    }
    return -1;
}

// Message hook 2, with the frame's register image filled for it. Answers the send's answer,
// or -1 to go on.
int runMessageHook2(Send &s, const Plan &plan, FrameMemory &m) {
    QFOstrelMessageHook2 hook = messageHook2;
    if (!hook) return -1;
    int frameSize = plan.frameSize;
    int stackBytes = frameSize <= 47 ? 0 : (frameSize + 15) / 16 * 16;
    // a block shorter than the six words leaves the rest of the image zero
    std::memcpy(m.frame.registers, m.frame.arg_block,
                m.blockSize < sizeof m.frame.registers ? m.blockSize : sizeof m.frame.registers);
    return hookAnswer(hook(s.interp, s.error, s.table, s.kind, s.receiver, s.method, s.argc, s.argv, &m.frame, stackBytes,
                           s.result));
}

// The implementation a call runs: the runtime's lookup for the receiver (remembered with the
// lookup while method lists stay as they are), the super record's, or the caller's function.
// The implementation of a remembered message: the lookup's answer while method lists stay
// as they were (else the runtime's, remembered when still valid).
inline IMP rememberedFunction(Lookup *l, id self, SEL sel) {
    IMP function = l && l->function && l->generation == ort_method_lists_generation ? l->function : nullptr;
    if (!function) {
        function = ort_msg_lookup(self, sel);
        if (l && l->generation == ort_method_lists_generation) l->function = function;
    }
    return function;
}

IMP functionOf(Send &s, FrameMemory &m) {
    if (s.kind == QFOSTREL_SEND_FUNCTION) return s.method->method_imp;
    if (s.kind == QFOSTREL_SEND_SUPER) {
        m.values[0] = &s.sup->receiver;  // the method runs with the receiver itself
        return ort_msg_lookup_super(s.sup, s.sel);
    }
    return rememberedFunction(s.remembered, s.self, s.sel);
}

// The result's images: the integer image is 16 bytes, the floating-point image holds a double
// (or a float at its start); a structure comes in the struct-return buffer.
struct ResultImages {
    alignas(16) unsigned char integer[16];
    alignas(16) unsigned char floating[16];
};

// The call, under the exception handler; the result lands in *returnBuffer. Answers the send's
// answer, or -1 to go on.
int callMethod(Send &s, const Plan &plan, FrameMemory &m, ResultImages &images, void *&returnBuffer) {
    const ort::Signature *signature = plan.signature;
    if (!signature || static_cast<int>(signature->argCount()) != plan.n)
        return fail(s.error, std::string("msg_send*: cannot call ") + sel_getName(s.sel) + " with the encoding \"" +
                                 typesOf(s) + "\"");
    if (s.kind == QFOSTREL_SEND_FUNCTION && !s.method->method_imp) return fail(s.error, "no function description");
    try {
        IMP function = functionOf(s, m);
        const DirectCall &direct = plan.direct;
        if (plan.returnAggregate) {
            returnBuffer = m.frame.struct_return;
        } else if (plan.returnFloating) {
            std::memset(images.floating, 0, sizeof images.floating);
            returnBuffer = images.floating;
        } else {
            std::memset(images.integer, 0, sizeof images.integer);
            returnBuffer = images.integer;
        }
        if (direct.usable && returnBuffer == images.integer) {
            // each word read at its type's width, as the conversion wrote it (from the block
            // itself when the arguments lie in its words one after the other)
            const void *const *values = m.values;
            bool fromBlock = direct.fromBlock && s.kind != QFOSTREL_SEND_SUPER;
            auto word = [&](int i) -> uint64_t {
                if (i >= plan.n) return 0;
                return loadWord(direct.args[i], fromBlock ? static_cast<const void *>(m.smallBlock + i) : values[i]);
            };
            uint64_t r = reinterpret_cast<DirectFunction>(function)(word(0), word(1), word(2), word(3), word(4), word(5));
            if (direct.result != Word::None) {
                r = widenResult(direct.result, r);
                std::memcpy(images.integer, &r, sizeof r);
            }
        } else {
            ffi_call(const_cast<ffi_cif *>(&signature->cif), function, returnBuffer, m.values);
        }
    } catch (...) {
        return caughtToText(nullptr, s.error);
    }
    return -1;
}

// The result converted back: flags 0x300 for a proxy's result (a returned C string is the
// caller's to free), else 0x100. Answers the send's answer.
int convertResult(Send &s, const Plan &plan, const void *location) {
    if (!location) location = kZeroArea;
    int flags = s.proxy ? (QFOSTREL_FLAG_WHOLE_WORD | QFOSTREL_FLAG_OWNED_STRING) : QFOSTREL_FLAG_WHOLE_WORD;
    try {
        if (convertPlanned(false, plan.returnMemo, plan.returnQualifiers, s.interp, s.error, s.table, s.result,
                           const_cast<void *>(location), plan.text.c_str() + plan.returnOffset, flags) == 1)
            return conversionFailed(s, " (while value returned from ");
    } catch (...) {
        caughtToText(nullptr, s.error);
        return conversionFailed(s, " (while value returned from ");
    }
    return 0;
}

// Message hook 2, the call and the result of a send in registers whose arguments are
// converted into block.
int callInRegisters(Send &s, const Plan &plan, uint64_t *block) {
    if (messageHook2) {
        // set by a conversion: the hook sees the frame as the full road would have made it
        FrameMemory m;
        std::memset(&m.frame, 0, sizeof m.frame);
        m.frame.arg_block = reinterpret_cast<char *>(block);
        m.blockSize = static_cast<size_t>(plan.frameSize) + 16;
        if (int a = runMessageHook2(s, plan, m); a >= 0) return a;
    }
    uint64_t image[2] = {0, 0};  // the result image
    try {
        image[0] = callMixed(rememberedFunction(s.remembered, s.self, s.sel), plan.direct, plan.n, block);
    } catch (...) {
        return caughtToText(nullptr, s.error);
    }
    return convertResult(s, plan, image);
}

// Frame, arguments, call and result of a message whose plan has registerWords, when no message
// hook 2 reads the frame: the block's words are the call's register words, and nothing else of
// the frame is made. The same steps as below, for that case alone.
int sendInRegisters(Send &s, const Plan &plan) {
    uint64_t block[kSmallBlock / 8] = {};
    block[0] = reinterpret_cast<uintptr_t>(s.self);
    block[1] = reinterpret_cast<uintptr_t>(s.sel);
    try {
        for (int i = 2; i < plan.n; i++) {
            const ArgPlan &a = plan.args[static_cast<size_t>(i)];
            if (convertPlanned(true, a.memo, a.qualifiers, s.interp, s.error, s.table, s.argv[i], block + i,
                               plan.text.c_str() + a.cursorOffset, 0) == 1)
                return conversionFailed(s, " (while converting arguments for ");
        }
    } catch (...) {
        caughtToText(nullptr, s.error);
        return conversionFailed(s, " (while converting arguments for ");
    }
    return callInRegisters(s, plan, block);
}

// The rest of a fast send as the full road takes it (a conversion set message hook 2), or the
// text of a failed conversion (caught: inside the catch block of a raise).
enum class FastTail { Hook2, ArgumentFailed, ArgumentRaised, ResultFailed, ResultRaised };

[[gnu::cold, gnu::noinline]] int fastSendTail(FastTail tail, const Lookup &l, void *interp, Tcl_DString *error, id self,
                                              void **argv, void *result, uint64_t *block) noexcept {
    try {
        auto &kept = const_cast<Lookup &>(l);
        Send s(interp, error, l.table, QFOSTREL_SEND_MESSAGE, self, l.sel, l.method, l.fast.argc, argv, result);
        s.self = self;
        s.proxy = l.proxy;
        s.plan = l.plan.get();
        s.remembered = &kept;
        switch (tail) {
        case FastTail::Hook2: return callInRegisters(s, *s.plan, block);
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
inline int fastSend(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv, void *result) noexcept {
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

// The remembered road of a message with float or double values or result (the plan's
// mixedWords), any argument count: as fastSend, with the call made by callMixed.
[[gnu::noinline]] int fastSendMixed(const Lookup &l, void *interp, Tcl_DString *error, id self, void **argv,
                                    void *result) noexcept {
    const FastRoad &road = l.fast;
    const int n = road.argc;
    ActiveSend active;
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
    if (messageHook2) return fastSendTail(FastTail::Hook2, l, interp, error, self, argv, result, block);
    uint64_t word;
    try {
        word = callMixed(road.function, l.plan->direct, n, block);
    } catch (...) {
        return reportCaught(error);
    }
    return convertFastResult(l, interp, error, self, argv, result, block, word);
}

// Makes a lookup's fast road for its table (argc -1 when a value has no handler of its own, so
// that the full road takes its table's fallback, or when the plan does not call in registers).
[[gnu::noinline]] void prepareFast(Lookup &l, id self) {
    FastRoad &road = l.fast;
    road = FastRoad{};
    road.ctypeGeneration = ostrel::ctypeGeneration;
    const Plan &plan = *l.plan;
    if (!(plan.registerWords || plan.mixedWords) || plan.n < 2 || plan.n > kMixedWords) return;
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
    if (plan.direct.result == Word::None) r.mask = r.sign = 0;
    road.resultFlags = (l.proxy ? (QFOSTREL_FLAG_WHOLE_WORD | QFOSTREL_FLAG_OWNED_STRING) : QFOSTREL_FLAG_WHOLE_WORD) |
                       plan.returnQualifiers;
    road.widen = widen;
    road.mixed = plan.mixedWords;
    road.function = rememberedFunction(&l, self, l.sel);
    road.argc = plan.n;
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

// Every send that fastRoad does not take, under one catch-all.
[[gnu::noinline]] int fullSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver,
                               SEL sel, QFMethodDesc *method, int argc, void **argv, void *result) noexcept;


// A send, step by step. The frame's memory comes from this function's stack: a block of up to
// 48 bytes from a fixed area, larger ones from alloca.
[[gnu::noinline]] int sendMessage(Send &s) {
    if (int a = checkEntry(s); a >= 0) return a;
    if (int a = lookUpMethod(s); a >= 0) return a;
    if (s.remembered && s.kind == QFOSTREL_SEND_MESSAGE && s.remembered->fast.ctypeGeneration != ostrel::ctypeGeneration)
        prepareFast(*s.remembered, s.self);
    if (int a = runLanguageHooks(s); a >= 0) return a;

    const Plan &plan = *s.plan;
    if (int a = checkFrame(s, plan); a >= 0) return a;
    if (plan.registerWords && s.kind == QFOSTREL_SEND_MESSAGE && !messageHook2) return sendInRegisters(s, plan);
    constexpr int kSmallValues = 8;
    uint64_t smallBlock[kSmallBlock / 8] = {};
    void *smallValues[kSmallValues];
    FrameMemory m;
    std::memset(&m.frame, 0, sizeof m.frame);
    m.blockSize = static_cast<size_t>(plan.frameSize) + 16;
    m.smallBlock = smallBlock;
    if (m.blockSize <= static_cast<size_t>(kSmallBlock)) {
        m.frame.arg_block = reinterpret_cast<char *>(smallBlock);
    } else {
        m.frame.arg_block = static_cast<char *>(alloca(m.blockSize));
        std::memset(m.frame.arg_block, 0, m.blockSize);
    }
    if (plan.returnAggregate) {
        size_t size = static_cast<size_t>(plan.returnSize) + 8;
        m.frame.struct_return = alloca(size);
        std::memset(m.frame.struct_return, 0, size);
    }
    m.values = plan.n <= kSmallValues ? smallValues : static_cast<void **>(alloca(sizeof(void *) * static_cast<size_t>(plan.n)));
    m.buffers = plan.bufferBytes ? static_cast<char *>(alloca(static_cast<size_t>(plan.bufferBytes))) : nullptr;

    if (int a = convertArguments(s, plan, m); a >= 0) return a;
    if (int a = runMessageHook2(s, plan, m); a >= 0) return a;
    ResultImages images;
    void *returnBuffer = nullptr;
    if (int a = callMethod(s, plan, m, images, returnBuffer); a >= 0) return a;
    return convertResult(s, plan, returnBuffer);
}

}  // namespace

extern "C" {

QFOstrelMessageHook2 QFOstrel_SetMessageHook2(QFOstrelMessageHook2 hook) noexcept {
    messageHook2 = hook;
    return hook;
}

QFOstrelMessageHook2 QFOstrel_GetMessageHook2(void) noexcept { return messageHook2; }

int QFOstrel_MsgSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver, SEL sel,
                     QFMethodDesc *method, int argc, void **argv, void *result) noexcept {
    auto self = static_cast<id>(receiver);
    if (const Lookup *l = kind == QFOSTREL_SEND_MESSAGE ? fastRoad(table, self, sel, argc) : nullptr) {
        if (l->fast.mixed) return fastSendMixed(*l, interp, error, self, argv, result);
        switch (argc) {
        case 2: return fastSend<2>(*l, interp, error, self, argv, result);
        case 3: return fastSend<3>(*l, interp, error, self, argv, result);
        case 4: return fastSend<4>(*l, interp, error, self, argv, result);
        case 5: return fastSend<5>(*l, interp, error, self, argv, result);
        case 6: return fastSend<6>(*l, interp, error, self, argv, result);
        default: break;
        }
    }
    return fullSend(interp, error, table, kind, receiver, sel, method, argc, argv, result);
}

}  // extern "C"

namespace {

int fullSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver, SEL sel,
             QFMethodDesc *method, int argc, void **argv, void *result) noexcept {
    try {
        ActiveSend active;
        Send s(interp, error, table, kind, receiver, sel, method, argc, argv, result);
        return sendMessage(s);
    } catch (...) {
        // a hook, or the text of a raise itself, raised: report what can be said without sending
        return reportCaught(error);
    }
}

}  // namespace
