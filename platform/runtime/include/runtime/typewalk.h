// The one walk over a type encoding ("i", "{?=cd}", "(_u=d[3d])", "^{_objc_class}"). A single
// pass answers where the type ends, its size and alignment as C lays the type out on this host
// (LP64), whether it is valid and complete, and on request the libffi type that passes it.
// Every layer that reads encodings asks this walk, so none can disagree with another about a
// size, an end or an argument slot. The walk is constexpr: compile-time encodings are checked
// with it against sizeof and alignof.
//
// Layout: members at offsets rounded up to their alignment; a structure or union is aligned to
// its largest member and padded to a multiple of it; an array is its count times the aligned
// size of its element; an empty aggregate has size 0 and alignment 1. An illegal character
// counts as 8 bytes. Every text is NUL-terminated and the walk never reads past that NUL: a
// missing "]", "}", ")" or closing quote ends it at the end of the text (incomplete).
#pragma once

#include <ffi.h>

#include <type_traits>

namespace ort {

// Sizes are held at this bound (INT_MAX rounded down to 8), so that rounding one up to any
// alignment still fits an int. A type whose size would pass it is not sized (below): its size
// is no size of anything, and no buffer may be made or walked by it.
constexpr long long kTypeSizeLimit = 0x7ffffff8;
// Deeper nesting than this is refused rather than risking the stack on hostile text.
constexpr int kTypeDepthLimit = 256;

// What one pass over a type found.
struct TypeInfo {
    const char *type;  // the type character (after the qualifier run)
    const char *end;   // first character after the type; an offset after it is not part of it
    long long size;    // bytes, at most kTypeSizeLimit
    long long align;   // bytes, at least 1
    bool valid;        // no "?" except as a pointee, no illegal character in structure members,
                       // arrays or pointees (a union's members are not examined), sized, and
                       // a pointee valid in the same way
    bool complete;     // closers and closing quotes all present, nesting within bounds
    bool legal;        // no illegal character anywhere, the end of the text never taken for a type
    bool sized;        // the size fits kTypeSizeLimit (a pointer is sized whatever it points to)
    ffi_type *ffi;     // the libffi type (from ffiTypeInfo only; else nullptr)
};

// A type from which a call can be built: complete, with type characters only, and sized.
constexpr bool wellFormed(const TypeInfo &info) { return info.complete && info.legal && info.sized; }

constexpr long long clampTypeSize(long long value) { return value > kTypeSizeLimit ? kTypeSizeLimit : value; }

// value rounded up to a multiple of align (below 1 counts as 1), at most kTypeSizeLimit.
constexpr long long roundUpTo(long long value, long long align) {
    if (align < 1) align = 1;
    // Alignments are powers of two (1, 2, 4, 8); a mask spares a division per member.
    if ((align & (align - 1)) == 0) return clampTypeSize((value + align - 1) & ~(align - 1));
    return clampTypeSize((value + align - 1) / align * align);
}

constexpr const char *skipDigits(const char *t) {
    while (*t >= '0' && *t <= '9') t++;
    return t;
}

// From a double quote to after the next one, or to the NUL when there is none; a text not
// starting with a quote is answered unchanged.
constexpr const char *skipQuotedName(const char *t) {
    if (*t != '"') return t;
    t++;
    while (*t && *t != '"') t++;
    return *t ? t + 1 : t;
}

// An offset: "+" (a second "+" is passed over too), then an optional "-", then digits.
constexpr const char *skipOffset(const char *t) {
    if (*t == '+') {
        t++;
        if (*t == '+') t++;
    }
    if (*t == '-') t++;
    return skipDigits(t);
}

constexpr bool isQualifier(char c) {
    return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R';
}

// The first character after the qualifier run (r n N o O R, and V when a type can follow it:
// not at the end, not before an offset's digits or a quoted name; otherwise V is the type
// oneway void).
constexpr const char *skipTypeQualifiers(const char *t) {
    for (;;) {
        if (isQualifier(*t)) {
            t++;
        } else if (*t == 'V' && t[1] && !(t[1] >= '0' && t[1] <= '9') && t[1] != '"') {
            t++;
        } else {
            return t;
        }
    }
}

// The slot rule of method encodings and argument frames. A structure, union or array argument
// travels as the address of a buffer holding the value, in one 8-byte slot; every other
// argument takes its size rounded up to 8 bytes.
constexpr bool passesByAddress(const char *type) {
    const char c = *skipTypeQualifiers(type);
    return c == '{' || c == '(' || c == '[';
}
constexpr bool passesByAddress(const TypeInfo &info) { return passesByAddress(info.type); }
constexpr long long argumentSlot(const TypeInfo &info) {
    return passesByAddress(info) ? 8 : roundUpTo(info.size, 8);
}

// What a walk does besides measuring. Options supply:
//   static constexpr bool kFfi;            whether libffi types are built
//   void illegal(char c, bool sizeNeeded); an illegal character (0: the end of the text met
//                                          where a type was expected); sizeNeeded when the
//                                          type's size counts (not so inside a pointee)
// and, when kFfi, ffi_type *structType(ffi_type **elements, int count),
// arrayType(ffi_type *element, long long count) and
// unionType(ffi_type **members, int count, size, align).
struct MeasureOnly {
    static constexpr bool kFfi = false;
    constexpr void illegal(char, bool) const {}
};

namespace walk_detail {

constexpr const char *textEnd(const char *t) {
    while (*t) t++;
    return t;
}

inline ffi_type *scalarFfi(char c) {
    switch (c) {
    case 'c': return &ffi_type_sint8;
    case 'C': return &ffi_type_uint8;
    case 's': return &ffi_type_sint16;
    case 'S': return &ffi_type_uint16;
    case 'i': case 'l': return &ffi_type_sint32;
    case 'I': case 'L': case 'b': return &ffi_type_uint32;
    case 'q': return &ffi_type_sint64;
    case 'Q': return &ffi_type_uint64;
    case 'f': return &ffi_type_float;
    case 'd': return &ffi_type_double;
    case 'v': case 'V': return &ffi_type_void;
    default: return &ffi_type_pointer;  // @ # : * % ? ^
    }
}

// Members of one aggregate as the walk collects them for libffi: a few inline, more on demand.
class MemberList {
public:
    MemberList() = default;
    MemberList(const MemberList &) = delete;
    MemberList &operator=(const MemberList &) = delete;
    ~MemberList() { delete[] heap_; }
    void add(ffi_type *t) {
        if (count_ == capacity_) grow();
        data()[count_++] = t;
    }
    ffi_type **data() { return heap_ ? heap_ : inline_; }
    int count() const { return count_; }

private:
    void grow() {
        auto *bigger = new ffi_type *[capacity_ * 2];
        for (int i = 0; i < count_; i++) bigger[i] = data()[i];
        delete[] heap_;
        heap_ = bigger;
        capacity_ *= 2;
    }
    ffi_type *inline_[16] = {};
    ffi_type **heap_ = nullptr;
    int count_ = 0;
    int capacity_ = 16;
};

// An empty stand-in for MemberList where no libffi types are built (usable in constexpr).
struct NoMembers {
    constexpr void add(ffi_type *) {}
};

template <class Options>
class Walker {
public:
    constexpr explicit Walker(Options &options) : options_(options) {}

    // needSize: whether this type's size counts (not so for a pointee): it decides whether an
    // illegal character is reported as a sizing problem and whether a libffi type is built.
    constexpr TypeInfo walk(const char *t, bool needSize, int depth) {
        TypeInfo r{t, t, 0, 1, true, true, true, true, nullptr};
        if (depth > kTypeDepthLimit) {
            r.end = textEnd(t);
            r.valid = r.complete = false;
            return r;
        }
        t = skipTypeQualifiers(t);
        r.type = t;
        const char c = *t;
        switch (c) {
        case 'c': case 'C':
            return leaf(r, t, 1, 1, needSize);
        case 's': case 'S':
            return leaf(r, t, 2, 2, needSize);
        case 'i': case 'I': case 'l': case 'L': case 'f':
            return leaf(r, t, 4, 4, needSize);
        case 'q': case 'Q': case 'd':
            return leaf(r, t, 8, 8, needSize);
        case 'v': case 'V':
            return leaf(r, t, 0, 1, needSize);
        case '#': case ':': case '*': case '%':
            return leaf(r, t, 8, 8, needSize);
        case '?':
            r.valid = false;
            return leaf(r, t, 8, 8, needSize);
        case '@':
            leaf(r, t, 8, 8, needSize);
            if (*r.end == '"') quoted(r, r.end);
            return r;
        case 'b':
            leaf(r, t, 4, 4, needSize);
            r.end = skipDigits(r.end);
            if (*r.end == '"') quoted(r, r.end);
            return r;
        case '^': {
            // A pointer is a word whatever it points to; the pointee is walked for its end
            // and its validity only.
            const TypeInfo p = walk(t + 1, false, depth + 1);
            leaf(r, t, 8, 8, needSize);
            r.end = p.end;
            r.valid = t[1] == '?' || p.valid;
            r.complete = p.complete;
            r.legal = p.legal;
            return r;
        }
        case '[':
            return array(r, t + 1, needSize, depth);
        case '{':
            return structure(r, t + 1, needSize, depth);
        case '(':
            return unionType(r, t + 1, needSize, depth);
        case '\0':
            // The end of the text is never passed; where a size is wanted it is an error.
            options_.illegal(c, needSize);
            r.end = t;
            r.size = r.align = 8;
            r.valid = r.legal = false;
            return r;
        default:
            options_.illegal(c, needSize);
            r.valid = r.legal = false;
            r.end = t + 1;
            r.size = r.align = 8;
            return r;
        }
    }

private:
    Options &options_;

    constexpr TypeInfo &leaf(TypeInfo &r, const char *t, long long size, long long align, bool needSize) {
        r.end = t + 1;
        r.size = size;
        r.align = align;
        if constexpr (Options::kFfi) {
            if (needSize) r.ffi = scalarFfi(*t);
        }
        return r;
    }

    static constexpr void quoted(TypeInfo &r, const char *t) {
        r.end = skipQuotedName(t);
        if (r.end[-1] != '"' || r.end == t + 1) r.complete = false;
    }

    constexpr TypeInfo array(TypeInfo &r, const char *t, bool needSize, int depth) {
        long long count = 0;
        for (; *t >= '0' && *t <= '9'; t++) {
            count = count * 10 + (*t - '0');
            if (count > kTypeSizeLimit) {
                count = kTypeSizeLimit;
                r.sized = false;
            }
        }
        const TypeInfo e = walk(t, needSize, depth + 1);
        t = e.end;
        if (*t == ']')
            t++;
        else
            r.complete = false;
        r.end = t;
        const long long stride = roundUpTo(e.size, e.align);
        if (!e.sized || (stride > 0 && count > kTypeSizeLimit / stride)) r.sized = false;
        r.size = r.sized ? count * stride : kTypeSizeLimit;
        r.align = e.align;
        r.valid = e.valid && r.sized;
        r.legal = e.legal;
        r.complete = r.complete && e.complete;
        if constexpr (Options::kFfi) {
            if (needSize && r.legal && r.sized && e.ffi) r.ffi = options_.arrayType(e.ffi, count);
        }
        return r;
    }

    using Members = std::conditional_t<Options::kFfi, MemberList, NoMembers>;

    // "{tag=members}" or "{tag}"; each member may carry a quoted name.
    constexpr TypeInfo structure(TypeInfo &r, const char *t, bool needSize, int depth) {
        while (*t && *t != '=' && *t != '}') t++;
        if (*t == '=') t++;
        long long offset = 0, align = 1;
        Members members;
        for (;;) {
            if (*t == '}') {
                t++;
                break;
            }
            if (*t == '"') {
                const char *name = t;
                t = skipQuotedName(t);
                if (t[-1] != '"' || t == name + 1) r.complete = false;
            }
            if (!*t) {
                r.complete = false;
                break;
            }
            const TypeInfo m = walk(t, needSize, depth + 1);
            t = m.end;
            offset = roundUpTo(offset, m.align) + m.size;
            if (!m.sized || offset > kTypeSizeLimit) {
                offset = kTypeSizeLimit;
                r.sized = false;
            }
            if (m.align > align) align = m.align;
            r.valid = r.valid && m.valid;
            r.legal = r.legal && m.legal;
            r.complete = r.complete && m.complete;
            // members without bytes take no room in a libffi structure
            if constexpr (Options::kFfi) {
                if (m.size > 0 && m.ffi) members.add(m.ffi);
            }
        }
        r.end = t;
        r.size = roundUpTo(offset, align);
        r.align = align;
        r.valid = r.valid && r.sized;
        if constexpr (Options::kFfi) {
            if (needSize && r.legal && r.sized) r.ffi = options_.structType(members.data(), members.count());
        }
        return r;
    }

    // "(members)" or "(_tag=members)". A union's members are not examined for validity.
    constexpr TypeInfo unionType(TypeInfo &r, const char *t, bool needSize, int depth) {
        if (*t == '_') {
            while (*t && *t != '=' && *t != ')') t++;
            if (*t == '=') t++;
        }
        long long size = 0, align = 1;
        Members members;
        for (;;) {
            if (*t == ')') {
                t++;
                break;
            }
            if (!*t) {
                r.complete = false;
                break;
            }
            const TypeInfo m = walk(t, needSize, depth + 1);
            t = m.end;
            if (m.size > size) size = m.size;
            if (m.align > align) align = m.align;
            r.sized = r.sized && m.sized;
            r.legal = r.legal && m.legal;
            r.complete = r.complete && m.complete;
            if constexpr (Options::kFfi) {
                if (m.size > 0 && m.ffi) members.add(m.ffi);
            }
        }
        r.end = t;
        r.size = roundUpTo(size, align);
        r.align = align;
        r.valid = r.valid && r.sized;
        if constexpr (Options::kFfi) {
            if (needSize && r.legal && r.sized)
                r.ffi = options_.unionType(members.data(), members.count(), r.size, r.align);
        }
        return r;
    }
};

}  // namespace walk_detail

// One complete type at text, its qualifier run included.
template <class Options>
constexpr TypeInfo walkType(const char *text, Options &options) {
    return walk_detail::Walker<Options>(options).walk(text, true, 0);
}

// The walk without reports and without libffi types; usable at compile time.
constexpr TypeInfo typeInfo(const char *text) {
    MeasureOnly options;
    return walkType(text, options);
}

// The slot of an argument of the type at text (its qualifiers included); only a type passed by
// value is walked, with options' reports.
template <class Options>
constexpr long long argumentSlot(const char *type, Options &options) {
    return passesByAddress(type) ? 8 : roundUpTo(walkType(type, options).size, 8);
}
constexpr long long argumentSlot(const char *type) {
    MeasureOnly options;
    return argumentSlot(type, options);
}

// The walk with the libffi type of the type (built types live for the rest of the process).
TypeInfo ffiTypeInfo(const char *text);

}  // namespace ort
