// NSInvocation: one message as data: a target, a selector, the arguments and the return
// value, laid out by a method signature. invoke sends it through libffi to whatever
// implementation the target's class has (or to its forwarding); arguments and results are
// copied by value at their own size (a structure as its bytes, an array as its address).
//
//   id inv = ns::invocation(ort::send<id>(target, ORT_SEL("methodSignatureForSelector:"), sel));
//   ort::send<void>(inv, ORT_SEL("setSelector:"), sel);
//   int a = 2;
//   ort::send<void>(inv, ORT_SEL("setArgument:atIndex:"), static_cast<void *>(&a), NSInteger(2));
//   ort::send<void>(inv, ORT_SEL("invokeWithTarget:"), target);
//   int r; ort::send<void>(inv, ORT_SEL("getReturnValue:"), static_cast<void *>(&r));
//
// Forwarding: when a message reaches an NSObject whose class has no method for it, the
// object is asked methodSignatureForSelector:; with a signature it is sent forwardInvocation:
// with an invocation holding the call's own arguments, and the return value the invocation
// holds afterwards is what the caller receives. Without a signature it is sent
// doesNotRecognizeSelector:, which raises NSInvalidArgumentException.
#pragma once

#include "foundation/NSMethodSignature.h"

extern "C" {
Class NSInvocation_class(void);
}

namespace ns {

// An autoreleased invocation for the signature (nil for a nil signature).
id invocation(id signature);

// Typed access for C++ callers.
template <class T>
T argument(id invocation, NSInteger index) {
    T value{};
    ort::send<void>(invocation, ORT_SEL("getArgument:atIndex:"), static_cast<void *>(&value), index);
    return value;
}
template <class T>
void setArgument(id invocation, NSInteger index, T value) {
    ort::send<void>(invocation, ORT_SEL("setArgument:atIndex:"), static_cast<void *>(&value), index);
}
template <class T>
T returnValue(id invocation) {
    T value{};
    ort::send<void>(invocation, ORT_SEL("getReturnValue:"), static_cast<void *>(&value));
    return value;
}
template <class T>
void setReturnValue(id invocation, T value) {
    ort::send<void>(invocation, ORT_SEL("setReturnValue:"), static_cast<void *>(&value));
}

}  // namespace ns
