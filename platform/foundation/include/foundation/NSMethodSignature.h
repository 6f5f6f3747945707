// NSMethodSignature: the return and argument types of a method, made from a type-encoding
// text with or without offsets ("i@:id" or "i28@0:8i16d20"). Signatures are shared: one
// object per text, never freed, so they can be compared by identity and need no counting.
//
//   id sig = ns::signature("d@:{Pair=id}");
//   NSUInteger n = ort::send<NSUInteger>(sig, ORT_SEL("numberOfArguments"));      // 3
//   const char *t = ort::send<const char *>(sig, ORT_SEL("getArgumentTypeAtIndex:"), NSUInteger(2));
//
// types answers the full method encoding with the frame size and offsets of this host
// (each argument in a slot of its size rounded up to 8; a structure or array in an 8-byte
// slot), whatever form the signature was made from.
#pragma once

#include "foundation/NSObject.h"

namespace ort {
struct Signature;
}

extern "C" {
Class NSMethodSignature_class(void);
}

namespace ns {

// The shared signature for a type text, or nil when the text is not a valid method encoding.
id signature(const char *types);
// The full method encoding of a signature.
const char *signatureTypes(id signature);
// The libffi call interface of a signature.
const ort::Signature *signatureCall(id signature);

}  // namespace ns
