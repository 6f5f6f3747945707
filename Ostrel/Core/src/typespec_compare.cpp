// Loose comparison of type encodings, pointer compatibility, and stripping quoted names.
#include "DirtyPriv.h"
#include "ostrel/QFTypeSpec.h"

using namespace ostrel::typespec;

namespace {

// From the first character of a structure tag past its "=", or up to its "}".
const char *skipTag(const char *t) {
    while (*t && *t != '=' && *t != '}') t++;
    return *t == '=' ? t + 1 : t;
}

}  // namespace

extern "C" {

char QFTypeSpec_EqTypes(const char *a, const char *b) noexcept {
    if (!a || !b) return 0;
    if (!*a || !*b) return 1;
    while (*a && *b) {
        // Offsets and qualifiers do not count.
        if (*a == '+') a++;
        if (*b == '+') b++;
        a = QFTypeSpec_SkipTypeQualifiers(skipDigits(a));
        b = QFTypeSpec_SkipTypeQualifiers(skipDigits(b));
        if (*a == '@' && *b == '@') {
            a++;
            b++;
            if (*a == '"' && *b == '"') {
                // Both objects name a class: the names must be the same.
                for (a++, b++;; a++, b++) {
                    if (!*a || !*b) return 1;  // a text ends inside: a leading part
                    if (*a == '"' && *b == '"') break;
                    if (*a != *b) return 0;
                }
                a++;
                b++;
            } else {
                // An object with a class name equals one without.
                a = skipQuoted(a);
                b = skipQuoted(b);
            }
            continue;
        }
        a = skipQuoted(a);
        b = skipQuoted(b);
        if (!*a && !*b) return 1;
        if (*a != *b) return 0;
        if (*a == '{') {
            if (a[1] == b[1]) {
                // Same first tag character: the rest of the tags is compared like the rest.
                const int step = a[1] ? 2 : 1;
                a += step;
                b += step;
            } else {
                // Tags that differ from their first character on are ignored.
                a = skipTag(a + 1);
                b = skipTag(b + 1);
            }
            continue;
        }
        a++;
        b++;
    }
    return 1;
}

char QFTypeSpec_CompatiblePtrTypes(const char *a, const char *b) noexcept {
    if (!a || !b || *a != '^' || *b != '^') return 0;
    if (a[1] == 'v' || b[1] == 'v') return 1;
    return QFTypeSpec_EqTypes(a + 1, b + 1);
}

char QFTypeSpec_StripCTypeQuote(const char *type, char *buffer) noexcept {
    char met = 0;
    while (*type) {
        if (*type == '"') {
            met = 1;
            type = skipQuoted(type);
        } else {
            *buffer++ = *type++;
        }
    }
    *buffer = 0;
    return met;
}

}  // extern "C"
