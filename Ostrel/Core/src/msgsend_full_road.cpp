// The full road of a send, step by step.
//
// Frame layout on this host: eight words (block address, struct-return address, six register
// words holding an image of the block's first 48 bytes); 8-byte argument slots; a structure
// argument's slot holds the address of a buffer with the value.
#include "msgsend_full_road.h"

#include <alloca.h>

#include <cstring>
#include <string>

#include "msgsend_register_road.h"
#include "msgsend_text.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"
#include "runtime/sendcheck.h"

namespace ostrel::msgsend {

int conversionFailed(Send &s, const char *while_) {
    std::string d = callDescription(s.kind, s.self, s.superClass, s.sel, s.method->method_imp);
    QFTcl_DStringApp(s.error, while_, d.c_str(), nullptr);
    return 1;
}

namespace {

alignas(16) const unsigned char kZeroArea[64] = {};

// The type text of an NSMethodSignature.
const char *signatureTypes(id signature) {
    return ort::send<const char *>(signature, ORT_SEL("types"));
}

// The option bad_object_check as the control bytes hold it now.
bool badObjectCheck() {
    return QFOstrel_ControlBase ? QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check] != 0
                                : ostrel::option(QFOstrel_Ctl_bad_object_check);
}

// Converts a word holding obj as the result ("@", the whole word).
int answerObject(Send &s, id obj) {
    id word = obj;
    return QFOstrel_C2I(s.interp, s.error, s.table, s.result, &word, 0, "@", QFOSTREL_FLAG_WHOLE_WORD);
}

// A method with a variable argument list cannot be called with the fixed list a send builds:
// the send is refused, naming the method.
int refuseVariadic(Tcl_DString *error, SEL sel) {
    return fail(error, std::string("method ") + sel_getName(sel) +
                           " takes a variable argument list, which a send cannot pass (format the text first, e.g. "
                           "with sprintf in Perl, and send it to a method that takes it whole)");
}

// The implementation a message or super send reaches, or nullptr.
IMP reachedFunction(Send &s, SEL sel) {
    if (s.kind == QFOSTREL_SEND_SUPER) {
        ort_method *m = class_getInstanceMethod(s.superClass, sel);
        return m ? m->method_imp : nullptr;
    }
    ort_method *m = class_getInstanceMethod(s.self->isa, sel);
    return m ? m->method_imp : nullptr;
}

// A selector that names no method but ends in extra colons, as a send adds them for extra
// arguments ("stringWithFormat:::"): when its name with one final colon is a variadic method,
// the send is refused as that method's. Answers the send's answer, or -1 to go on.
int refusePaddedVariadic(Send &s) {
    const char *name = sel_getName(s.sel);
    size_t length = name ? std::strlen(name) : 0;
    if (length < 2 || name[length - 1] != ':' || name[length - 2] != ':') return -1;
    while (length > 1 && name[length - 2] == ':') length--;
    SEL base = sel_getUid(std::string(name, length).c_str());
    if (!base) return -1;
    IMP imp = reachedFunction(s, base);
    return imp && ort_imp_is_variadic(imp) ? refuseVariadic(s.error, base) : -1;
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

    if (!class_getInstanceMethod(s.kind == QFOSTREL_SEND_SUPER ? s.superClass : cls, sel))
        if (int a = refusePaddedVariadic(s); a >= 0) return a;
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
            ostrel::DString built;
            // a built encoding is kept for good, once per text, like the signatures built from it
            const char *builtTypes = "";  // when the build failed
            if (QFMethod_SignatureForSignature(&s.local, built) == 0) builtTypes = NXUniqueString(built.text());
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

// Whether the method the send reaches takes a variable argument list (remembered with the
// lookup while method lists stay as they were).
bool isVariadic(Send &s) {
    Lookup *l = s.remembered;
    if (l && l->generation == ort_method_lists_generation && l->variadic >= 0) return l->variadic;
    IMP imp = reachedFunction(s, s.sel);
    bool variadic = imp && ort_imp_is_variadic(imp);
    if (l && l->generation == ort_method_lists_generation) l->variadic = variadic;
    return variadic;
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
    if (s.kind != QFOSTREL_SEND_FUNCTION && isVariadic(s)) return refuseVariadic(s.error, s.sel);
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

}  // namespace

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

namespace {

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

}  // namespace ostrel::msgsend
