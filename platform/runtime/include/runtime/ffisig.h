// Call interfaces for libffi built from method encodings, memoised per encoding text.
#pragma once

#include <ffi.h>

#include <cstddef>
#include <vector>

#include "runtime/typewalk.h"

namespace ort {

struct Signature {
    const char *types;  // the unique encoding text
    ffi_cif cif;
    ffi_type *returnType;
    std::vector<ffi_type *> argTypes;
    std::vector<const char *> argEncodings;  // each argument's encoding (qualifiers skipped)
    std::vector<std::size_t> argSizes;       // bytes of each argument's value as libffi passes it
    const char *returnEncoding;
    std::size_t returnSize;
    unsigned argCount() const { return static_cast<unsigned>(argTypes.size()); }
};

// The memoised signature of a method or function encoding, or nullptr when the text is
// malformed. The result lives for the rest of the process.
const Signature *signatureFor(const char *types);

}  // namespace ort
