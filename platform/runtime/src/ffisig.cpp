// Type layouts and libffi call interfaces from encodings. Structures are laid out as C lays
// them out on this host; a union passes as its largest member and an array argument as a
// pointer (libffi has neither). Every scan stops at the terminating NUL.
#include "runtime/ffisig.h"

#include <cctype>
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

// A libffi structure type with these elements, kept for the rest of the process.
ffi_type *structType(std::vector<ffi_type *> elements) {
    elements.push_back(nullptr);
    auto &stored = elementArena().emplace_back(std::move(elements));
    ffi_type &t = typeArena().emplace_back();
    t.size = 0;
    t.alignment = 0;
    t.type = FFI_TYPE_STRUCT;
    t.elements = stored.data();
    return &t;
}

std::size_t roundUp(std::size_t n, std::size_t a) { return a <= 1 ? n : (n + a - 1) / a * a; }

const char *skipDigits(const char *p) {
    if (*p == '+' || *p == '-') p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) p++;
    return p;
}

const char *skipQuoted(const char *p) {
    // p at the opening quote; answers the character after the closing one, or nullptr
    const char *close = std::strchr(p + 1, '"');
    return close ? close + 1 : nullptr;
}

bool parse(const char *&p, TypeLayout &out, int depth);

bool parseMembers(const char *&p, char close, bool isUnion, TypeLayout &out, int depth) {
    // p just after '{' or '(': a name up to '=' or the closing character
    while (*p && *p != '=' && *p != close) p++;
    if (!*p) return false;
    std::vector<ffi_type *> elements;
    std::size_t size = 0, align = 1;
    ffi_type *largest = nullptr;
    std::size_t largestSize = 0;
    if (*p == '=') {
        p++;
        while (*p && *p != close) {
            if (*p == '"') {
                p = skipQuoted(p);
                if (!p) return false;
                continue;
            }
            TypeLayout m;
            if (!parse(p, m, depth + 1)) return false;
            if (m.align > align) align = m.align;
            if (isUnion) {
                if (m.size > size) size = m.size;
                if (m.size > largestSize || !largest) {
                    largestSize = m.size;
                    largest = m.ffi;
                }
            } else {
                size = roundUp(size, m.align) + m.size;
                // empty members take no room; an array member is its elements one after another
                if (m.size > 0 && m.ffi) elements.push_back(m.ffi);
            }
        }
        if (*p != close) return false;
    }
    p++;
    out.size = roundUp(size, align);
    out.align = align;
    if (isUnion) {
        out.ffi = largest ? largest : &ffi_type_uint8;
        return true;
    }
    if (elements.empty()) {
        out.ffi = &ffi_type_uint8;  // an empty structure; never passed in practice
        return true;
    }
    out.ffi = structType(std::move(elements));
    return true;
}

bool parse(const char *&p, TypeLayout &out, int depth) {
    if (depth > 64) return false;
    p = skipQualifiers(p);
    char c = *p;
    if (!c) return false;
    p++;
    switch (c) {
    case 'c': out = {1, 1, &ffi_type_sint8}; break;
    case 'C': out = {1, 1, &ffi_type_uint8}; break;
    case 'B': out = {1, 1, &ffi_type_uint8}; break;
    case 's': out = {2, 2, &ffi_type_sint16}; break;
    case 'S': out = {2, 2, &ffi_type_uint16}; break;
    case 'i': out = {4, 4, &ffi_type_sint32}; break;
    case 'I': out = {4, 4, &ffi_type_uint32}; break;
    case 'l': out = {4, 4, &ffi_type_sint32}; break;
    case 'L': out = {4, 4, &ffi_type_uint32}; break;
    case 'q': out = {8, 8, &ffi_type_sint64}; break;
    case 'Q': out = {8, 8, &ffi_type_uint64}; break;
    case 'f': out = {4, 4, &ffi_type_float}; break;
    case 'd': out = {8, 8, &ffi_type_double}; break;
    case 'v':
    case 'V': out = {0, 1, &ffi_type_void}; break;
    case 'b':
        p = skipDigits(p);
        out = {4, 4, &ffi_type_uint32};
        break;
    case '@':
        if (*p == '"') {
            p = skipQuoted(p);
            if (!p) return false;
        }
        out = {8, 8, &ffi_type_pointer};
        break;
    case '#':
    case ':':
    case '*':
    case '%':
    case '?': out = {8, 8, &ffi_type_pointer}; break;
    case '^': {
        TypeLayout pointee;
        if (*p == '?') {
            p++;
        } else if (!parse(p, pointee, depth + 1)) {
            return false;
        }
        out = {8, 8, &ffi_type_pointer};
        return true;  // a pointee's offset digits are never present
    }
    case '[': {
        std::size_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) n = n * 10 + static_cast<std::size_t>(*p++ - '0');
        TypeLayout elem;
        if (!parse(p, elem, depth + 1)) return false;
        if (*p != ']') return false;
        p++;
        out.size = n * roundUp(elem.size, elem.align);
        out.align = elem.align;
        // as a structure member the elements are laid out one by one
        if (n > 0 && elem.ffi) {
            out.ffi = structType(std::vector<ffi_type *>(n, elem.ffi));
        } else {
            out.ffi = &ffi_type_pointer;
        }
        out.end = p;
        return true;
    }
    case '{':
        if (!parseMembers(p, '}', false, out, depth)) return false;
        break;
    case '(':
        if (!parseMembers(p, ')', true, out, depth)) return false;
        break;
    default: return false;
    }
    out.end = p;
    return true;
}

}  // namespace

const char *skipQualifiers(const char *type) {
    for (;;) {
        switch (*type) {
        case 'r':
        case 'n':
        case 'N':
        case 'o':
        case 'O':
        case 'R':
            type++;
            continue;
        case 'V':
            // oneway before a type; a lone "V" is the type oneway void
            if (type[1] && !std::isdigit(static_cast<unsigned char>(type[1])) && type[1] != '+' &&
                type[1] != '-') {
                type++;
                continue;
            }
            return type;
        default: return type;
        }
    }
}

bool layoutOf(const char *text, TypeLayout &out) {
    if (!text) return false;
    const char *p = text;
    if (!parse(p, out, 0)) return false;
    out.end = skipDigits(p);
    return true;
}

const Signature *signatureFor(const char *types) {
    if (!types) return nullptr;
    static auto *memo = new std::unordered_map<std::string, std::unique_ptr<Signature>>;
    auto it = memo->find(types);
    if (it != memo->end()) return it->second.get();

    auto sig = std::make_unique<Signature>();
    sig->types = NXUniqueString(types);
    const char *p = sig->types;
    TypeLayout ret;
    const char *retStart = skipQualifiers(p);
    if (!parse(p, ret, 0)) return nullptr;
    sig->returnEncoding = retStart;
    sig->returnSize = ret.size;
    // an array result is not possible in C; refuse it
    if (*retStart == '[') return nullptr;
    sig->returnType = ret.ffi;
    p = skipDigits(p);  // frame size
    while (*p) {
        const char *argStart = skipQualifiers(p);
        TypeLayout arg;
        if (!parse(p, arg, 0)) return nullptr;
        p = skipDigits(p);
        if (arg.ffi == &ffi_type_void) return nullptr;
        // arrays travel as the address of their first element
        sig->argTypes.push_back(*argStart == '[' ? &ffi_type_pointer : arg.ffi);
        sig->argEncodings.push_back(argStart);
        sig->argSizes.push_back(*argStart == '[' ? sizeof(void *) : arg.size);
    }
    if (ffi_prep_cif(&sig->cif, FFI_DEFAULT_ABI, sig->argCount(), sig->returnType, sig->argTypes.data()) != FFI_OK)
        return nullptr;
    const Signature *result = sig.get();
    memo->emplace(types, std::move(sig));
    return result;
}

}  // namespace ort
