// Forwarding: installs the runtime's two forward hooks. A receiver without a method for a
// selector is asked methodSignatureForSelector:; with an answer, the send reaches the
// runtime's forwarding implementation for that signature, which hands the call's arguments
// here: they become an NSInvocation sent to forwardInvocation:, and the invocation's return
// value becomes the call's.
#include "foundation/NSException.h"
#include "foundation/NSInvocation.h"
#include "internal.h"
#include "runtime/forward.h"

namespace nsi {

id newInvocationWithArguments(id signature, void **values);
void copyInvocationResult(id invocation, void *result);

namespace {

const char *signatureHook(id receiver, SEL sel) {
    static const SEL askSel = sel_registerName("methodSignatureForSelector:");
    if (!receiver || sel == askSel) return nullptr;
    // only receivers whose class answers the question (NSObject and classes that add it)
    if (!class_getInstanceMethod(receiver->isa, askSel)) return nullptr;
    id sig = ort::send<id>(receiver, askSel, sel);
    return sig ? ns::signatureTypes(sig) : nullptr;
}

void forwardHook(id receiver, SEL, const char *types, void **args, void *result) {
    id sig = ns::signature(types);
    if (!sig) raiseName(NSInvalidArgumentException, "forwarding: malformed signature %s", types);
    ns::Ref inv = ns::adopt(newInvocationWithArguments(sig, args));
    ort::send<void>(receiver, ORT_SEL("forwardInvocation:"), inv.get());
    copyInvocationResult(inv, result);
}

}  // namespace

void installForwarding() {
    ort_forward_signature = signatureHook;
    ort_forward_handler = forwardHook;
}

}  // namespace nsi
