// NSInvocation: argument and return buffers laid out from a method signature, invoked through
// libffi with the implementation the runtime's lookup answers for the target.
#include <cstdlib>
#include <cstring>

#include "foundation/NSException.h"
#include "foundation/NSInvocation.h"
#include "internal.h"
#include "runtime/ffisig.h"

namespace nsi {

struct InvObj : NSObjectBase {
    id signature;  // shared, never freed
    // The parsed form of signature, which gives argument sizes, encodings and the libffi call
    // description. It is not freed here.
    const ort::Signature *call;
    unsigned char *storage;  // every argument, then the return value
    void **args;             // address of each argument's bytes
    unsigned char *result;
    NSUInteger resultSize;  // at least 16 bytes, as libffi may widen small results
    // Set once the argument slots own what they point to; dealloc and setArgument depend on it to
    // know whether to release.
    BOOL retained;
};

namespace {

constexpr std::size_t kAlign = 16;
// Gives 16 for 1, 16 for 16 and 32 for 17.
std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

char argKind(const InvObj *inv, NSUInteger i) { return *inv->call->argEncodings[i]; }

NSUInteger checkIndex(InvObj *self, NSInteger index, const char *method) {
    // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
    if (index < 0 || static_cast<NSUInteger>(index) >= self->call->argCount())
        raiseName(NSInvalidArgumentException, "%s: index %ld beyond %u arguments", method, index,
                  self->call->argCount());
    return static_cast<NSUInteger>(index);
}

// With retained arguments, an object argument holds a reference and a C string a copy.
void retainSlot(InvObj *self, NSUInteger i) {
    void *slot = self->args[i];
    switch (argKind(self, i)) {
    case '@': ns::retain(*static_cast<id *>(slot)); break;
    case '*': {
        // A reference to the slot itself, so the duplicate replaces the caller's pointer in the
        // storage. A null string stays null.
        char *&s = *static_cast<char **>(slot);
        if (s) s = strdup(s);
        break;
    }
    default: break;
    }
}
// Undoes retainSlot but leaves the old pointer in the slot, so the slot must be overwritten or its
// storage freed afterwards.
void releaseSlot(InvObj *self, NSUInteger i) {
    void *slot = self->args[i];
    switch (argKind(self, i)) {
    case '@': ns::release(*static_cast<id *>(slot)); break;
    case '*': std::free(*static_cast<char **>(slot)); break;
    default: break;
    }
}

// One block holds all arguments and then the result. Arguments of 8, 8 and 4 bytes sit at offsets
// 0, 16 and 32; the result starts at 48, and with a small return type the block is 64 bytes.
id initWithSignature(InvObj *self, id signature) {
    self->signature = signature;
    self->call = ns::signatureCall(signature);
    const ort::Signature *c = self->call;
    std::size_t n = c->argCount(), total = 0;
    // A size of zero counts as 1, so such an argument still gets an address of its own. The loop
    // that assigns addresses must round in the same way, or the result would not fit.
    for (std::size_t i = 0; i < n; i++) total += roundUp(c->argSizes[i] ? c->argSizes[i] : 1);
    self->resultSize = c->returnSize < 16 ? 16 : roundUp(c->returnSize);
    // aligned_alloc wants a size that is a multiple of the alignment, which holds because both
    // parts are already rounded to 16.
    self->storage = static_cast<unsigned char *>(std::aligned_alloc(kAlign, total + self->resultSize));
    // Arguments not set yet read as nil or null, so retaining or releasing their slots does no
    // harm.
    std::memset(self->storage, 0, total + self->resultSize);
    self->args = static_cast<void **>(std::calloc(n ? n : 1, sizeof(void *)));
    std::size_t off = 0;
    for (std::size_t i = 0; i < n; i++) {
        self->args[i] = self->storage + off;
        off += roundUp(c->argSizes[i] ? c->argSizes[i] : 1);
    }
    self->result = self->storage + off;
    return asId(self);
}

id invocationWithSignature_(id cls, SEL, id signature) {
    // Checked before alloc, so a wrong object raises without leaving a half-built invocation
    // behind.
    if (!ns::signatureCall(signature))
        raiseName(NSInvalidArgumentException, "invocationWithMethodSignature: not a method signature");
    id inv = ort::send<id>(cls, ORT_SEL("alloc"));
    return ns::autorelease(initWithSignature(as<InvObj>(inv), signature));
}

void dealloc(InvObj *self, SEL) {
    // References are dropped while the storage is still there to read them from. Index 1 is left
    // out because it holds the selector, which is not owned.
    if (self->retained)
        for (NSUInteger i = 0; i < self->call->argCount(); i++)
            if (i != 1) releaseSlot(self, i);
    std::free(self->storage);
    std::free(self->args);
    ns::superDealloc(asId(self), NSInvocationC);
}

id methodSignature(InvObj *self, SEL) { return self->signature; }
// Copies the raw bytes, so buffer must have room for the argument's size. An object comes out
// without an extra reference.
void getArgument(InvObj *self, SEL, void *buffer, NSInteger index) {
    NSUInteger i = checkIndex(self, index, "getArgument:atIndex:");
    if (buffer) std::memcpy(buffer, self->args[i], self->call->argSizes[i]);
}
// A null buffer clears the argument to zero bytes.
void setArgument(InvObj *self, SEL, void *buffer, NSInteger index) {
    NSUInteger i = checkIndex(self, index, "setArgument:atIndex:");
    char kind = argKind(self, i);
    bool counted = self->retained && i != 1 && (kind == '@' || kind == '*');
    void *old = nullptr;
    // The old pointer has to be saved before the copy below overwrites it; it is released at the
    // end.
    if (counted) std::memcpy(&old, self->args[i], sizeof old);
    if (buffer)
        std::memcpy(self->args[i], buffer, self->call->argSizes[i]);
    else
        std::memset(self->args[i], 0, self->call->argSizes[i]);
    if (counted) {
        // the new value is taken before the old one is dropped (they may be the same object)
        retainSlot(self, i);
        if (kind == '@')
            ns::release(static_cast<id>(old));
        else
            std::free(old);
    }
}
SEL selector(InvObj *self, SEL) { return *static_cast<SEL *>(self->args[1]); }
void setSelector(InvObj *self, SEL, SEL sel) { *static_cast<SEL *>(self->args[1]) = sel; }
id target(InvObj *self, SEL) { return *static_cast<id *>(self->args[0]); }
// Goes through setArgument so that, with retained arguments, the old target is released and the
// new one retained.
void setTarget(InvObj *self, SEL, id target) { setArgument(self, nullptr, &target, 0); }
void getReturnValue(InvObj *self, SEL, void *buffer) {
    if (buffer) std::memcpy(buffer, self->result, self->call->returnSize);
}
// The bytes are stored as they are: an object result is not retained, even when the arguments are.
void setReturnValue(InvObj *self, SEL, void *buffer) {
    if (buffer) std::memcpy(self->result, buffer, self->call->returnSize);
}
void retainArguments(InvObj *self, SEL) {
    // A second call must do nothing, or each slot would take a further reference while dealloc
    // gives back just one.
    if (self->retained) return;
    self->retained = YES;
    for (NSUInteger i = 0; i < self->call->argCount(); i++)
        if (i != 1) retainSlot(self, i);
}
BOOL argumentsRetained(InvObj *self, SEL) { return self->retained; }

void invoke(InvObj *self, SEL) {
    id receiver = target(self, nullptr);
    // Clears the whole result, so a nil target yields zero and not the result of an earlier call.
    std::memset(self->result, 0, self->resultSize);
    if (!receiver) return;
    // The lookup is repeated on each invoke, so a changed target or selector takes effect at the
    // next call.
    IMP imp = ort_msg_lookup(receiver, selector(self, nullptr));
    ffi_call(const_cast<ffi_cif *>(&self->call->cif), FFI_FN(imp), self->result, self->args);
    // libffi widens integer results narrower than a word; keep them at their own size (the
    // low bytes come first on this host, so nothing moves)
}
// The receiver remains the target after the call.
void invokeWithTarget(InvObj *self, SEL, id receiver) {
    setTarget(self, nullptr, receiver);
    invoke(self, nullptr);
}
id description(InvObj *self, SEL) {
    return ns::format("<NSInvocation: %s %s>", sel_getName(selector(self, nullptr)), self->call->types);
}

}  // namespace

void registerInvocation() {
    NSInvocationC = ort::ClassBuilder("NSInvocation", NSObjectC, sizeof(InvObj))
                        .classMethod("invocationWithMethodSignature:", invocationWithSignature_)
                        .method("dealloc", dealloc)
                        .method("methodSignature", methodSignature)
                        .method("getArgument:atIndex:", getArgument)
                        .method("setArgument:atIndex:", setArgument)
                        .method("selector", selector)
                        .method("setSelector:", setSelector)
                        .method("target", target)
                        .method("setTarget:", setTarget)
                        .method("getReturnValue:", getReturnValue)
                        .method("setReturnValue:", setReturnValue)
                        .method("retainArguments", retainArguments)
                        .method("argumentsRetained", argumentsRetained)
                        .method("invoke", invoke)
                        .method("invokeWithTarget:", invokeWithTarget)
                        .method("description", description)
                        .build();
}

// A new invocation (+1) holding the given argument values.
id newInvocationWithArguments(id signature, void **values) {
    auto *inv = as<InvObj>(allocate(NSInvocationC));
    initWithSignature(inv, signature);
    for (NSUInteger i = 0; i < inv->call->argCount(); i++)
        std::memcpy(inv->args[i], values[i], inv->call->argSizes[i]);
    return asId(inv);
}

// Copies returnSize bytes and not the padded buffer size, so result needs no more room than the
// return type.
void copyInvocationResult(id invocation, void *result) {
    auto *inv = as<InvObj>(invocation);
    std::memcpy(result, inv->result, inv->call->returnSize);
}

}  // namespace nsi

extern "C" Class NSInvocation_class(void) { return nsi::NSInvocationC; }

namespace ns {
// A nil signature gives nil here, whereas a non-nil object that is not a signature raises in
// invocationWithSignature_.
id invocation(id signature) {
    if (!signature) return nil;
    return nsi::invocationWithSignature_(asId(nsi::NSInvocationC), nullptr, signature);
}
}  // namespace ns
