// QFOstrel_MsgSend: the one road from a scripting language into the runtime. It finds the
// method and its encoding, lets the hooks take the send over, converts every argument into
// an argument frame through the language's C type table, calls through libffi under an
// exception handler, and converts the result back. Failures come back as text.
//
// Frame layout on this host: eight words (block address, struct-return address, six register
// words holding an image of the block's first 48 bytes); 8-byte argument slots; a structure
// argument's slot holds the address of a buffer with the value.
#include <alloca.h>
#include <inttypes.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirtyPriv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFMethod.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/exceptions.h"
#include "runtime/ffisig.h"
#include "runtime/send.h"

namespace {

QFOstrelMessageHook2 messageHook2 = nullptr;

// Upper bound of a frame built for one send: encodings may come from scripts.
constexpr int kMaxFrameSize = 64 * 1024;
constexpr int kMaxArguments = 256;

alignas(16) const unsigned char kZeroArea[64] = {};

enum { kCoreErrorFirst = 136661300, kCoreErrorLast = 136661500, kCoreSuccess = 136661308 };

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
        // data that the runtime knows as an object is not text: the code alone shows it
        if (data && ort_object_state(data) == ORT_UNKNOWN) text += std::string(": ") + static_cast<const char *>(data);
        if (context) text += std::string("\n") + context;
    }
    QFTcl_DStringApp(error, text.c_str(), nullptr);
    return code == kCoreSuccess ? 0 : 1;
}

// Runs f under the exception frames; on a raise appends its text, sets *answer and answers
// false. Foreign C++ exceptions are reported by their message instead of escaping.
template <class F>
bool guarded(const F &f, const char *context, Tcl_DString *error, int *answer) {
    try {
        f();
        return true;
    } catch (const ort::Raised &raised) {
        *answer = exceptionToText(raised.frame, context, error);
    } catch (const std::exception &e) {
        QFTcl_DStringApp(error, "C++ exception: ", e.what(), nullptr);
        *answer = 1;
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

bool startsAggregate(const char *type) { return *type == '{' || *type == '['; }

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

// QFOstrel_I2C / QFOstrel_C2I of a planned type, with its lookup and qualifiers remembered.
int convertPlanned(bool toC, EntryMemo &memo, int qualifiers, void *interp, Tcl_DString *error,
                   QFOstrelCTypeTable *table, void *value, void *location, const char *encoding, int flags) {
    if (!table) {
        return toC ? QFOstrel_I2C(interp, error, table, value, location, 0, encoding, flags)
                   : QFOstrel_C2I(interp, error, table, value, location, 0, encoding, flags);
    }
    return ostrel::convertWithEntry(toC, interp, error, table, value, location, 0, encoding,
                                    entryFor(memo, table, encoding), flags | qualifiers);
}

// What a send needs to know of a method encoding, worked out once per encoding text with the
// frame walker itself (so it cannot differ from it): the argument count, the frame size and
// where each argument lies.
struct ArgPlan {
    int cursorOffset;    // the argument's encoding within the plan's text
    bool frameRelative;  // "+N": from the frame record; else from the argument block
    long offset;
    bool inFrame;        // the argument's slot lies inside the block or the frame record
    bool aggregate;      // a structure or array: its slot holds a buffer's address
    int aggregateSize;
    char type;           // the first type character after the qualifiers
    int qualifiers;      // the qualifier flags of the argument's type
    mutable EntryMemo memo;
};

// Calls whose arguments all travel in the six integer registers and whose result comes back
// in the integer register (or not at all) go without libffi: each argument is widened to a
// register word as its type says, and the result word narrowed and widened back the way
// libffi hands it over.
enum class Word : unsigned char { S8, U8, S16, U16, S32, U32, W64, None };
constexpr int kDirectWords = 6;

bool wordOf(const ffi_type *type, Word &word) {
    if (type == &ffi_type_sint8) word = Word::S8;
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
    bool usable = false;
    Word result = Word::None;
    Word args[kDirectWords] = {};
};

DirectCall directCallFor(const ort::Signature *signature) {
    DirectCall d;
    if (!signature || signature->argCount() > kDirectWords) return d;
    if (signature->returnType != &ffi_type_void && !wordOf(signature->returnType, d.result)) return d;
    for (unsigned i = 0; i < signature->argCount(); i++)
        if (!wordOf(signature->argTypes[i], d.args[i])) return d;
    d.usable = true;
    return d;
}

using DirectFunction = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

struct Plan {
    std::string text;
    int n = 0;
    int frameSize = 0;
    int returnOffset = 0;
    int returnSize = 0;
    int returnQualifiers = 0;
    mutable EntryMemo returnMemo;
    std::vector<ArgPlan> args;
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
    if (startsAggregate(returnType)) plan->returnSize = QFTypeSpec_SizeOfType(returnType);
    if (plan->n < 0 || plan->n > kMaxArguments || plan->frameSize < 0 || plan->frameSize > kMaxFrameSize) return plan;
    // walk a frame whose block is a real buffer of the encoding's size, and note offsets
    std::vector<char> block(static_cast<size_t>(plan->frameSize) + 16);
    QFMethodArgFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.arg_block = block.data();
    auto *frameStart = reinterpret_cast<char *>(&frame);
    const char *cursor = nullptr;
    for (int i = 0; i < plan->n; i++) {
        auto *address = static_cast<char *>(i == 0 ? QFMethod_GetFirstArgument(&record, &frame, &cursor)
                                                   : QFMethod_GetNextArgument(&frame, &cursor));
        ArgPlan a{};
        a.cursorOffset = cursor ? static_cast<int>(cursor - text) : static_cast<int>(plan->text.size());
        const char *argType = QFTypeSpec_SkipTypeQualifiers(text + a.cursorOffset);
        a.type = *argType;
        a.qualifiers = QFTypeSpec_GetTypeQualifiers(text + a.cursorOffset);
        a.aggregate = startsAggregate(text + a.cursorOffset);
        if (a.aggregate) a.aggregateSize = QFTypeSpec_SizeOfType(text + a.cursorOffset);
        size_t slot = a.aggregate ? sizeof(void *) : static_cast<size_t>(QFTypeSpec_SizeOfType(argType));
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
// small direct-mapped table in front of the map. A plan is freed only while no other send is
// under way: until then a replaced one is kept aside.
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

}  // namespace

extern "C" {

QFOstrelMessageHook2 QFOstrel_SetMessageHook2(QFOstrelMessageHook2 hook) {
    messageHook2 = hook;
    return hook;
}

QFOstrelMessageHook2 QFOstrel_GetMessageHook2(void) { return messageHook2; }

int QFOstrel_MsgSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver,
                     SEL sel, QFMethodDesc *method, int argc, void **argv, void *result) {
    ActiveSend active;
    id self = nil;
    Class superClass = Nil;
    ort_super *sup = nullptr;
    int answer = 0;

    // 1. entry checks
    if (kind == QFOSTREL_SEND_SUPER) {
        sup = static_cast<ort_super *>(receiver);
        if (!sup || !sup->super_class) return fail(error, "msg_send_super: no superclass");
        if (argc <= 1) return fail(error, "msg_send_super with no arguments");
        self = sup->receiver;
        superClass = sup->super_class;
    } else if (kind == QFOSTREL_SEND_MESSAGE) {
        self = static_cast<id>(receiver);
        if (argc <= 1) {
            id word = self;
            return QFOstrel_C2I(interp, error, table, result, &word, 0, "@", QFOSTREL_FLAG_WHOLE_WORD);
        }
    } else if (kind != QFOSTREL_SEND_FUNCTION) {
        // any other kind behaves as a message to nil
        id word = nil;
        return QFOstrel_C2I(interp, error, table, result, &word, 0, "@", QFOSTREL_FLAG_WHOLE_WORD);
    }

    QFMethodDesc local = {sel, nullptr, nullptr};
    bool noMethod = false;
    bool proxy = false;
    std::string builtTypes;  // a full encoding built for a signature without a frame size

    if (kind != QFOSTREL_SEND_FUNCTION) {
        // 2. receiver check
        if (self == reinterpret_cast<id>(intptr_t(-1))) return fail(error, "illegal object");
        if (self && ostrel::option(QFOstrel_Ctl_bad_object_check)) {
            if (const char *why = QFOstrel_IsIdInvalid(self)) return fail(error, why);
        }
        // 3. nil shortcut
        if (!self) {
            id word = nil;
            return QFOstrel_C2I(interp, error, table, result, &word, 0, "@", QFOSTREL_FLAG_WHOLE_WORD);
        }
        bool instance = isInstance(self);
        bool selfIsMeta = !instance && ORT_CLASS_IS_META(reinterpret_cast<Class>(self));

        // 4. method lookup
        if (kind == QFOSTREL_SEND_SUPER) {
            method = class_getInstanceMethod(superClass, sel);
            if (!method) {
                noMethod = true;
                BOOL responds = ort::send<BOOL>(reinterpret_cast<id>(superClass), ORT_SEL("instancesRespondTo:"), sel);
                if (!responds)
                    return fail(error, std::string("message to super: ") + (instance ? "instances of " : "class ") +
                                           (superClass->name ? superClass->name : "Nil") +
                                           (instance ? " do" : " does") + " not respond to \"" + sel_getName(sel) +
                                           "\"");
            }
        } else if ((method = class_getInstanceMethod(self->isa, sel))) {
            // found in the receiver's class record (class methods for a class object)
        } else if (class_getInstanceMethod(self->isa, ORT_SEL("methodSignatureForSelector:"))) {
            id signature = nil;
            if (!guarded([&] { signature = ort::send<id>(self, ORT_SEL("methodSignatureForSelector:"), sel); },
                         "(exception in -methodSignatureForSelector: invoked from QFOstrel_MsgSend)", error, &answer))
                return answer;
            if (!signature) {
                if (instance)
                    return fail(error, std::string(classNameOf(self)) + " does not respond to -" + sel_getName(sel) +
                                           " (no method signature)");
                return fail(error, std::string(selfIsMeta ? "metaclass " : "class ") +
                                       reinterpret_cast<Class>(self)->name + " does not respond to " +
                                       sel_getName(sel) + " (no method signature)");
            }
            const char *types = signatureTypes(signature);
            local.method_types = types ? types : "";
            if (QFMethod_GetSizeOfArguments(&local) == 0) {
                Tcl_DString built;
                Tcl_DStringInit(&built);
                if (QFMethod_SignatureForSignature(&local, &built) == 0)
                    builtTypes = Tcl_DStringValue(&built);
                Tcl_DStringFree(&built);
                local.method_types = builtTypes.c_str();  // empty when the build failed
            }
            method = &local;
        } else {
            Class proxyClass = reinterpret_cast<Class>(objc_lookUpClass("NXProxy"));
            void *proto = nullptr;
            if (proxyClass && self->isa == proxyClass && object_getInstanceVariable(self, "proto", &proto) && proto &&
                ort_object_state(proto) == ORT_INSTANCE &&
                static_cast<id>(proto)->isa ==
                    ort::send<Class>(objc_getClass("Protocol"), ORT_SEL("class"))) {
                auto *description = ort::send<ort_method_description *>(static_cast<id>(proto),
                                                                       ORT_SEL("descriptionForInstanceMethod:"), sel);
                if (description) {
                    local.method_types = description->types;
                    method = &local;
                }
            }
            if (!method) {
                noMethod = true;
                BOOL responds = NO;
                if (!guarded([&] { responds = ort::send<BOOL>(self, ORT_SEL("respondsTo:"), sel); },
                             "(exception in -respondsTo: invoked from QFOstrel_MsgSend)", error, &answer))
                    return answer;
                if (!responds) {
                    if (instance)
                        return fail(error, std::string("instances of ") + classNameOf(self) +
                                               " do not respond to \"" + sel_getName(sel) + "\"");
                    return fail(error, std::string(selfIsMeta ? "meta" : "") + "class " +
                                           reinterpret_cast<Class>(self)->name + " does not respond to \"" +
                                           sel_getName(sel) + "\"");
                }
            }
        }

        // 5. proxy test
        proxy = ort::send<BOOL>(self, ORT_SEL("isProxy")) != NO;

        // 6. description fallback
        if (!method && noMethod) {
            auto *description = ort::send<ort_method_description *>(self, ORT_SEL("descriptionForMethod:"), sel);
            if (description) {
                local.method_name = description->name;
                local.method_types = description->types;
                method = &local;
            }
        }
        if (!method) return fail(error, std::string("method ") + sel_getName(sel) + " description is not known");
    } else if (!method) {
        return fail(error, "no function description");
    }

    // 7. msgSend hooks of the language
    if (table && table->msgSendHook) {
        int a = hookAnswer(table->msgSendHook(error, kind, receiver, method, argc, argv, result, table));
        if (a >= 0) return a;
    }
    if (table && table->msgSendHook2) {
        int a = hookAnswer(table->msgSendHook2(error, kind, receiver, method, argc, argv, result, table));
        if (a >= 0) return a;
    }

    // 8. the frame
    const char *types = method->method_types ? method->method_types : "";
    const Plan &plan = planFor(types);
    int n = plan.n;
    int frameSize = plan.frameSize;
    const char *returnType = plan.text.c_str() + plan.returnOffset;
    if (frameSize < 0 || frameSize > kMaxFrameSize || n > kMaxArguments)
        return fail(error, std::string("msg_send*: frame of ") + sel_getName(sel) + " out of range: \"" + types + "\"");
    QFMethodArgFrame frame;
    std::memset(&frame, 0, sizeof frame);
    size_t blockSize = static_cast<size_t>(frameSize) + 16;
    frame.arg_block = static_cast<char *>(alloca(blockSize));
    std::memset(frame.arg_block, 0, blockSize);
    if (startsAggregate(returnType)) {
        size_t size = static_cast<size_t>(plan.returnSize) + 8;
        if (size > kMaxFrameSize) return fail(error, std::string("msg_send*: result of ") + sel_getName(sel) + " too large");
        frame.struct_return = alloca(size);
        std::memset(frame.struct_return, 0, size);
    }
    if (n != argc) return fail(error, std::string("msg_send*: wrong number of arguments for ") + sel_getName(sel));

    // 9. the arguments
    void **values = static_cast<void **>(alloca(sizeof(void *) * static_cast<size_t>(n > 0 ? n : 1)));
    size_t aggregateBytes = 0;  // structure buffers taken from the stack so far
    for (int i = 0; i < n; i++) {
        const ArgPlan &a = plan.args[static_cast<size_t>(i)];
        if (!a.inFrame)
            return fail(error, std::string("msg_send*: argument ") + std::to_string(i) + " of " + sel_getName(sel) +
                                   " lies outside the frame: \"" + types + "\"");
        void *address = a.frameRelative ? reinterpret_cast<char *>(&frame) + a.offset : frame.arg_block + a.offset;
        const char *cursor = plan.text.c_str() + a.cursorOffset;
        if (kind != QFOSTREL_SEND_FUNCTION && i < 2) {
            if ((i == 0 && a.type != '@') || (i == 1 && a.type != ':'))
                return fail(error, std::string("msg_send*: encoding of ") + sel_getName(sel) +
                                       " does not begin with an object and a selector: \"" + types + "\"");
            if (i == 0)
                *static_cast<void **>(address) = kind == QFOSTREL_SEND_SUPER ? static_cast<void *>(sup) : static_cast<void *>(self);
            else
                *static_cast<SEL *>(address) = sel;
            values[i] = address;
            continue;
        }
        void *location = address;
        if (a.aggregate) {
            aggregateBytes += static_cast<size_t>(a.aggregateSize);
            if (aggregateBytes > kMaxFrameSize)
                return fail(error, std::string("msg_send*: argument of ") + sel_getName(sel) + " too large");
            location = alloca(static_cast<size_t>(a.aggregateSize) + 8);
            std::memset(location, 0, static_cast<size_t>(a.aggregateSize) + 8);
            *static_cast<void **>(address) = location;
        }
        if (convertPlanned(true, a.memo, a.qualifiers, interp, error, table, argv[i], location, cursor, 0) == 1) {
            std::string d = callDescription(kind, self, superClass, sel, method->method_imp);
            QFTcl_DStringApp(error, " (while converting arguments for ", d.c_str(), nullptr);
            return 1;
        }
        // libffi reads a structure from its buffer, everything else from its slot
        values[i] = *cursor == '{' ? location : address;
    }

    // 10. the register image (only message hook 2 reads it)
    int stackBytes = frameSize <= 47 ? 0 : (frameSize + 15) / 16 * 16;

    // 11. message hook 2
    if (messageHook2) {
        // a block shorter than the six words leaves the rest of the image zero
        std::memcpy(frame.registers, frame.arg_block,
                    blockSize < sizeof frame.registers ? blockSize : sizeof frame.registers);
        int a = hookAnswer(messageHook2(interp, error, table, kind, receiver, method, argc, argv, &frame, stackBytes, result));
        if (a >= 0) return a;
    }

    // 12. the call
    const ort::Signature *signature = plan.signature;
    if (!signature || static_cast<int>(signature->argCount()) != n)
        return fail(error, std::string("msg_send*: cannot call ") + sel_getName(sel) + " with the encoding \"" + types + "\"");
    IMP function;
    if (kind == QFOSTREL_SEND_FUNCTION) {
        function = method->method_imp;
        if (!function) return fail(error, "no function description");
    } else if (kind == QFOSTREL_SEND_SUPER) {
        function = ort_msg_lookup_super(sup, sel);
        values[0] = &sup->receiver;  // the method runs with the receiver itself
    } else {
        function = ort_msg_lookup(self, sel);
    }
    alignas(16) unsigned char intImage[16] = {};
    alignas(16) unsigned char fpImage[16] = {};
    bool floating = *returnType == 'd' || *returnType == 'f';
    void *returnBuffer = startsAggregate(returnType) ? frame.struct_return : floating ? fpImage : intImage;
    const DirectCall &direct = plan.direct;
    if (direct.usable && returnBuffer == intImage) {
        uint64_t words[kDirectWords];
        for (int i = 0; i < kDirectWords; i++) words[i] = i < n ? loadWord(direct.args[i], values[i]) : 0;
        auto call = reinterpret_cast<DirectFunction>(function);
        if (!guarded(
                [&] {
                    uint64_t r = call(words[0], words[1], words[2], words[3], words[4], words[5]);
                    if (direct.result != Word::None) {
                        r = widenResult(direct.result, r);
                        std::memcpy(intImage, &r, sizeof r);
                    }
                },
                nullptr, error, &answer))
            return answer;
    } else if (!guarded([&] { ffi_call(const_cast<ffi_cif *>(&signature->cif), function, returnBuffer, values); },
                        nullptr, error, &answer)) {
        return answer;
    }

    // 14. the result
    const void *location = returnBuffer;
    if (!location) location = kZeroArea;
    int flags = proxy ? (QFOSTREL_FLAG_WHOLE_WORD | QFOSTREL_FLAG_OWNED_STRING) : QFOSTREL_FLAG_WHOLE_WORD;
    if (convertPlanned(false, plan.returnMemo, plan.returnQualifiers, interp, error, table, result,
                       const_cast<void *>(location), returnType, flags) == 1) {
        std::string d = callDescription(kind, self, superClass, sel, method->method_imp);
        QFTcl_DStringApp(error, " (while value returned from ", d.c_str(), nullptr);
        return 1;
    }
    return 0;
}

}  // extern "C"
