// Forwarding. A receiver whose class has no method for a selector is asked for its signature
// through the signature hook; the send then reaches a libffi closure built for that signature,
// which hands every argument and the return buffer to the forward handler. Foundation installs
// both hooks. Without a signature the receiver is sent doesNotRecognize: (Object) or
// doesNotRecognizeSelector: (NSObject); if that returns, the runtime raises NX_OBJECT_ERROR.
#pragma once

#include "runtime/types.h"

extern "C" {

// Answers the receiver's type encoding for the selector, or NULL.
typedef const char *(*ort_signature_hook_t)(id receiver, SEL sel);
// args[i] points at argument i (0 the receiver, 1 the selector), result at a zeroed buffer of
// at least the return type's size and 16 bytes, which the handler fills.
typedef void (*ort_forward_hook_t)(id receiver, SEL sel, const char *types, void **args, void *result);

extern ort_signature_hook_t ort_forward_signature;
extern ort_forward_hook_t ort_forward_handler;

// The implementation that forwards sends of this signature (memoised per encoding text).
IMP ort_forwarding_imp(const char *types);

}  // extern "C"
