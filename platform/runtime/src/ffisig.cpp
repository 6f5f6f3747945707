// libffi types and call interfaces from encodings, through the one walk over encodings.
// Structures are laid out as C lays them out on this host. libffi has neither unions nor array
// arguments: a union passes as a structure of its size, alignment and register classes, and an
// array argument as the address of its first element.
#include "runtime/ffisig.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/runtime.h"

namespace ort {
namespace {

std::deque<ffi_type> &typeArena() {
    static auto *arena = new std::deque<ffi_type>;
    return *arena;
}
std::deque<std::vector<ffi_type *>> &elementArena() {
    static auto *arena = new std::deque<std::vector<ffi_type *>>;
    return *arena;
}

// A libffi structure type with these elements, kept for the rest of the process; libffi lays
// it out from its elements.
ffi_type *newStruct(std::vector<ffi_type *> elements) {
    elements.push_back(nullptr);
    auto &stored = elementArena().emplace_back(std::move(elements));
    ffi_type &t = typeArena().emplace_back();
    t.size = 0;
    t.alignment = 0;
    t.type = FFI_TYPE_STRUCT;
    t.elements = stored.data();
    return &t;
}

// count elements one after another, as a structure of at most 15 pieces per power of 16 (a
// structure of 16 elements, of 16 of those, ...), so that a long array costs a few types
// rather than one pointer per element. The layout is the same: every piece is a whole number
// of elements.
ffi_type *repeated(ffi_type *element, long long count) {
    std::vector<ffi_type *> pieces;
    ffi_type *power = element;
    while (count > 0) {
        pieces.insert(pieces.end(), static_cast<std::size_t>(count % 16), power);
        count /= 16;
        if (count) power = newStruct(std::vector<ffi_type *>(16, power));
    }
    return newStruct(std::move(pieces));
}

ffi_type *unsignedOfSize(long long bytes) {
    switch (bytes) {
    case 1: return &ffi_type_uint8;
    case 2: return &ffi_type_uint16;
    case 4: return &ffi_type_uint32;
    default: return &ffi_type_uint64;
    }
}

// Bytes 0..15 of a value that hold integers or pointers (ints) and floating-point numbers (sses).
struct ByteClasses {
    uint32_t ints = 0, sses = 0;
};

void classify(ffi_type *t, std::size_t offset, ByteClasses &classes) {
    if (offset >= 16) return;
    if (t->type == FFI_TYPE_STRUCT) {
        std::size_t n = 0;
        while (t->elements[n]) n++;
        std::vector<std::size_t> offsets(n);
        if (ffi_get_struct_offsets(FFI_DEFAULT_ABI, t, offsets.data()) != FFI_OK) return;
        for (std::size_t i = 0; i < n; i++) classify(t->elements[i], offset + offsets[i], classes);
        return;
    }
    if (t->type == FFI_TYPE_VOID) return;
    const std::size_t end = offset + t->size < 16 ? offset + t->size : 16;
    const uint32_t bits = ((1u << end) - 1) & ~((1u << offset) - 1);
    if (t->type == FFI_TYPE_FLOAT || t->type == FFI_TYPE_DOUBLE)
        classes.sses |= bits;
    else
        classes.ints |= bits;
}

struct FfiOptions {
    static constexpr bool kFfi = true;
    void illegal(char, bool) const {}

    ffi_type *structType(ffi_type **elements, int count) const {
        if (count == 0) return &ffi_type_uint8;  // an empty structure; never passed in practice
        return newStruct(std::vector<ffi_type *>(elements, elements + count));
    }

    // As a structure member the elements are laid out one by one.
    ffi_type *arrayType(ffi_type *element, long long count) const {
        if (count == 0) return &ffi_type_pointer;
        return repeated(element, count);
    }

    // Above 16 bytes a union travels in memory: its size and alignment are all that count.
    // Up to 16 bytes each eightbyte goes in an integer register when any member has an
    // integer there, else in a floating-point register; the structure built here has the
    // union's size and alignment and those classes.
    ffi_type *unionType(ffi_type **members, int count, long long size, long long align) const {
        if (size == 0) return &ffi_type_uint8;
        if (size > 16) return repeated(unsignedOfSize(align), size / align);
        ByteClasses classes;
        for (int i = 0; i < count; i++) classify(members[i], 0, classes);
        std::vector<ffi_type *> elements;
        for (long long word = 0; word < size; word += 8) {
            const long long bytes = size - word < 8 ? size - word : 8;
            const uint32_t mask = ((1u << bytes) - 1) << word;
            const bool floating = !(classes.ints & mask) && (classes.sses & mask) && align >= 4;
            ffi_type *piece = floating ? (align == 4 ? &ffi_type_float : &ffi_type_double) : unsignedOfSize(align);
            for (long long at = 0; at < bytes; at += align) elements.push_back(piece);
        }
        return newStruct(std::move(elements));
    }
};

}  // namespace

TypeInfo ffiTypeInfo(const char *text) {
    FfiOptions options;
    return walkType(text, options);
}

const Signature *signatureFor(const char *types) {
    if (!types) return nullptr;
    static auto *memo = new std::unordered_map<std::string, std::unique_ptr<Signature>>;
    auto it = memo->find(types);
    if (it != memo->end()) return it->second.get();

    auto sig = std::make_unique<Signature>();
    sig->types = NXUniqueString(types);
    const TypeInfo ret = ffiTypeInfo(sig->types);
    // an array result is not possible in C; refuse it
    if (!wellFormed(ret) || !ret.ffi || *ret.type == '[') return nullptr;
    sig->returnEncoding = ret.type;
    sig->returnSize = static_cast<std::size_t>(ret.size);
    sig->returnType = ret.ffi;
    const char *p = skipOffset(ret.end);  // the frame size
    while (*p) {
        const TypeInfo arg = ffiTypeInfo(p);
        if (!wellFormed(arg) || !arg.ffi || arg.ffi == &ffi_type_void) return nullptr;
        p = skipOffset(arg.end);
        // arrays travel as the address of their first element
        const bool array = *arg.type == '[';
        sig->argTypes.push_back(array ? &ffi_type_pointer : arg.ffi);
        sig->argEncodings.push_back(arg.type);
        sig->argSizes.push_back(array ? sizeof(void *) : static_cast<std::size_t>(arg.size));
    }
    if (ffi_prep_cif(&sig->cif, FFI_DEFAULT_ABI, sig->argCount(), sig->returnType, sig->argTypes.data()) != FFI_OK)
        return nullptr;
    const Signature *result = sig.get();
    memo->emplace(types, std::move(sig));
    return result;
}

}  // namespace ort
