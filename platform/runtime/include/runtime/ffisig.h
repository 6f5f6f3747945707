// Call interfaces for libffi built from method encodings, memoised per encoding text.
#pragma once

#include <ffi.h>

#include <cstddef>
#include <vector>

namespace ort {

// Size and alignment of one encoded type on this host, and the libffi type that passes it.
struct TypeLayout {
    std::size_t size = 0;
    std::size_t align = 1;
    ffi_type *ffi = nullptr;  // owned by the memo
    const char *end = nullptr;  // first character after the type (after its offset digits too)
};

// Parses one type (qualifiers skipped) at text; answers false on a malformed text.
bool layoutOf(const char *text, TypeLayout &out);

struct Signature {
    const char *types;  // the unique encoding text
    ffi_cif cif;
    ffi_type *returnType;
    std::vector<ffi_type *> argTypes;
    std::vector<const char *> argEncodings;  // each argument's encoding (qualifiers skipped)
    std::vector<std::size_t> argSizes;
    const char *returnEncoding;
    std::size_t returnSize;
    unsigned argCount() const { return static_cast<unsigned>(argTypes.size()); }
};

// The memoised signature of a method or function encoding, or nullptr when the text is
// malformed. The result lives for the rest of the process.
const Signature *signatureFor(const char *types);

// Skips type qualifiers (r n N o O R V when followed by a type).
const char *skipQualifiers(const char *type);

}  // namespace ort
