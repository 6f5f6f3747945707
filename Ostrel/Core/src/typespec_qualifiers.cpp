// Qualifier runs in front of a type: r (const), n (in), o (out), N (inout), O (bycopy),
// R (byref) and V (oneway).
#include <cassert>
#include <cstdio>

#include "ostrel/QFTypeSpec.h"
#include "runtime/typewalk.h"

namespace {

int flagOf(char c) {
    switch (c) {
    case 'r': return QFTypeSpec_Const;
    case 'n': return QFTypeSpec_In;
    case 'o': return QFTypeSpec_Out;
    case 'N': return QFTypeSpec_InOut;
    case 'O': return QFTypeSpec_Bycopy;
    case 'R': return QFTypeSpec_Byref;
    default: return 0;
    }
}

}  // namespace

extern "C" {

const char *QFTypeSpec_SkipTypeQualifiers(const char *t) noexcept { return ort::skipTypeQualifiers(t); }

int QFTypeSpec_GetTypeQualifiers(const char *t) noexcept {
    int flags = 0;
    for (int f; (f = flagOf(*t)) != 0; t++) flags |= f;
    return flags;
}

Tcl_DString *QFTypeSpec_Qualifiers(Tcl_DString *string, int flags) noexcept {
    if (!string) return string;
    if (flags & QFTypeSpec_Bycopy) Tcl_DStringAppend(string, "O", 1);
    if (flags & QFTypeSpec_Byref) Tcl_DStringAppend(string, "R", 1);
    if (flags & QFTypeSpec_Const) Tcl_DStringAppend(string, "r", 1);
    if ((flags & QFTypeSpec_InOut) == QFTypeSpec_InOut)
        Tcl_DStringAppend(string, "N", 1);
    else if (flags & QFTypeSpec_In)
        Tcl_DStringAppend(string, "n", 1);
    else if (flags & QFTypeSpec_Out)
        Tcl_DStringAppend(string, "o", 1);
    return string;
}

char *QFTypeSpec_FixTypeQualifiers(char *type) noexcept {
    char *end = const_cast<char *>(QFTypeSpec_SkipTypeQualifiers(type));
    if (end == type) return type;
    int flags = QFTypeSpec_GetTypeQualifiers(type);
    const char t = *end;
    // Direction and const mean something only for what a pointer or C string points to.
    if ((flags & (QFTypeSpec_Const | QFTypeSpec_InOut)) && t != '^' && t != '*')
        flags &= ~(QFTypeSpec_Const | QFTypeSpec_InOut);
    // Bycopy and byref stay on objects and pointers, and on a type not followed by "@".
    // At the end of the text nothing follows, so they stay.
    auto keepCopyFlag = [&] { return t == '@' || t == '^' || t == '\0' || end[1] != '@'; };
    char *pos = end;
    if (flags & QFTypeSpec_Bycopy) {
        if (keepCopyFlag()) *--pos = 'O';
    } else if (flags & QFTypeSpec_Byref) {
        if (keepCopyFlag()) *--pos = 'R';
    }
    if ((flags & QFTypeSpec_InOut) == QFTypeSpec_InOut)
        *--pos = 'N';
    else if (flags & QFTypeSpec_In)
        *--pos = 'n';
    else if (flags & QFTypeSpec_Out)
        *--pos = 'o';
    if (flags & QFTypeSpec_Const) *--pos = 'r';
    // Each written letter stands for a different letter of the old run, so the run holds them.
    assert(pos >= type);
    return pos;
}

int QFTypeSpec_GetArgInOutType(const char *type) noexcept {
    int flags = QFTypeSpec_GetTypeQualifiers(type);
    if (flags & QFTypeSpec_Const) {
        flags |= QFTypeSpec_In;
        if (flags & QFTypeSpec_Out) std::fputs("WARNING: type is \"const out\"\n", stderr);
    }
    const char t = *QFTypeSpec_SkipTypeQualifiers(type);
    if (t == 'v' || t == 'V') return 0;
    int direction = QFTypeSpec_In;
    if (t == '^') {
        const bool in = flags & QFTypeSpec_In, out = flags & QFTypeSpec_Out;
        direction = in && !out ? QFTypeSpec_In : out && !in ? QFTypeSpec_Out : QFTypeSpec_InOut;
    }
    return direction | (flags & (QFTypeSpec_Const | QFTypeSpec_Bycopy | QFTypeSpec_Byref));
}

}  // extern "C"
