// The single pass over one type encoding that skipping, sizing, aligning and validity share.
// Layout is C's on this host: members at offsets rounded up to their alignment, aggregates
// aligned to their largest member and padded to a multiple of it.
#include <cstring>

#include "DirtyPriv.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTypeSpec.h"

namespace ostrel::typespec {

namespace {

// Deeper nesting than this is refused rather than risking the stack on hostile text; no real
// type comes near it.
constexpr int kMaxDepth = 256;

// A decimal count, held at kSizeLimit.
long long readCount(const char *&t) {
    long long n = 0;
    for (; *t >= '0' && *t <= '9'; t++) n = clampSize(n * 10 + (*t - '0'));
    return n;
}

class Walker {
public:
    explicit Walker(unsigned report) : report_(report) {}

    // needSize: whether this type's size counts (not so for a pointee), which decides
    // whether an illegal character is reported as a sizing problem.
    TypeInfo walk(const char *t, bool needSize, int depth) {
        TypeInfo r{t, 0, 1, true, true};
        if (depth > kMaxDepth) {
            r.end = t + std::strlen(t);
            r.valid = r.complete = false;
            return r;
        }
        t = QFTypeSpec_SkipTypeQualifiers(t);
        const char c = *t;
        switch (c) {
        case 'c': case 'C':
            return leaf(r, t, 1, 1);
        case 's': case 'S':
            return leaf(r, t, 2, 2);
        case 'i': case 'I': case 'l': case 'L': case 'f':
            return leaf(r, t, 4, 4);
        case 'q': case 'Q': case 'd':
            return leaf(r, t, 8, 8);
        case 'v': case 'V':
            return leaf(r, t, 0, 1);
        case '#': case ':': case '*': case '%':
            return leaf(r, t, 8, 8);
        case '?':
            r.valid = false;
            return leaf(r, t, 8, 8);
        case '@':
            leaf(r, t, 8, 8);
            if (*r.end == '"') quoted(r, r.end);
            return r;
        case 'b':
            leaf(r, t, 4, 4);
            r.end = skipDigits(r.end);
            if (*r.end == '"') quoted(r, r.end);
            return r;
        case '^': {
            // A pointer is a word whatever it points to; the pointee is walked for its end
            // and its validity only.
            TypeInfo p = walk(t + 1, false, depth + 1);
            r.end = p.end;
            r.size = r.align = 8;
            r.valid = t[1] == '?' || p.valid;
            r.complete = p.complete;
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
            if (needSize) illegal(kReportSize, c);
            r.end = t;
            r.size = r.align = 8;
            r.valid = false;
            return r;
        default:
            illegal(kReportSkip, c);
            if (needSize) illegal(kReportSize, c);
            r.valid = false;
            return leaf(r, t, 8, 8);
        }
    }

private:
    unsigned report_;

    static TypeInfo &leaf(TypeInfo &r, const char *t, long long size, long long align) {
        r.end = t + 1;
        r.size = size;
        r.align = align;
        return r;
    }

    static void quoted(TypeInfo &r, const char *t) {
        r.end = skipQuoted(t);
        if (r.end[-1] != '"' || r.end == t + 1) r.complete = false;
    }

    void illegal(unsigned kind, char c) const {
        if (!(report_ & kind)) return;
        if (kind == kReportSkip)
            QFOstrelLogError("Ostrel: (skip) illegal type: %c\n", c);
        else
            QFOstrelLogError("Ostrel: (size) illegal type: %c\n", c);
    }

    TypeInfo array(TypeInfo &r, const char *t, bool needSize, int depth) {
        const long long count = readCount(t);
        TypeInfo e = walk(t, needSize, depth + 1);
        t = e.end;
        if (*t == ']')
            t++;
        else
            r.complete = false;
        r.end = t;
        r.size = clampSize(count * roundUp(e.size, e.align));
        r.align = e.align;
        r.valid = e.valid;
        r.complete = r.complete && e.complete;
        return r;
    }

    // "{tag=members}" or "{tag}"; each member may carry a quoted name.
    TypeInfo structure(TypeInfo &r, const char *t, bool needSize, int depth) {
        while (*t && *t != '=' && *t != '}') t++;
        if (*t == '=') t++;
        long long offset = 0, align = 1;
        for (;;) {
            if (*t == '}') {
                t++;
                break;
            }
            if (*t == '"') {
                const char *name = t;
                t = skipQuoted(t);
                if (t[-1] != '"' || t == name + 1) r.complete = false;
            }
            if (!*t) {
                r.complete = false;
                break;
            }
            TypeInfo m = walk(t, needSize, depth + 1);
            t = m.end;
            offset = clampSize(roundUp(offset, m.align) + m.size);
            if (m.align > align) align = m.align;
            r.valid = r.valid && m.valid;
            r.complete = r.complete && m.complete;
        }
        r.end = t;
        r.size = roundUp(offset, align);
        r.align = align;
        return r;
    }

    // "(members)" or "(_tag=members)". A union's members are not examined for validity.
    TypeInfo unionType(TypeInfo &r, const char *t, bool needSize, int depth) {
        if (*t == '_') {
            while (*t && *t != '=' && *t != ')') t++;
            if (*t == '=') t++;
        }
        long long size = 0, align = 1;
        for (;;) {
            if (*t == ')') {
                t++;
                break;
            }
            if (!*t) {
                r.complete = false;
                break;
            }
            TypeInfo m = walk(t, needSize, depth + 1);
            t = m.end;
            if (m.size > size) size = m.size;
            if (m.align > align) align = m.align;
            r.complete = r.complete && m.complete;
        }
        r.end = t;
        r.size = roundUp(size, align);
        r.align = align;
        return r;
    }
};

}  // namespace

TypeInfo walkType(const char *text, unsigned report) { return Walker(report).walk(text, true, 0); }

const char *skipQuoted(const char *t) {
    if (*t != '"') return t;
    t++;
    while (*t && *t != '"') t++;
    return *t ? t + 1 : t;
}

const char *skipDigits(const char *t) {
    while (*t >= '0' && *t <= '9') t++;
    return t;
}

long long roundUp(long long value, long long align) {
    if (align < 1) align = 1;
    // Alignments are powers of two (1, 2, 4, 8); a mask spares a division per member.
    if ((align & (align - 1)) == 0) return clampSize((value + align - 1) & ~(align - 1));
    return clampSize((value + align - 1) / align * align);
}

}  // namespace ostrel::typespec
