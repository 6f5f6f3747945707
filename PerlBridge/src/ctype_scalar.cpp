// The row handlers of the Perl C type table for scalar C types: integers, floating point,
// C strings and unique strings, selectors, void and the unknown type.
//
// Numbers convert as ctype_number.h says (full width and signedness; with flag 0x100 the
// location is a whole 8-byte result word, extended by the type's signedness).
#include <cstdlib>
#include <cstring>

#include "convert_priv.h"
#include "ctype_number.h"
#include "ctype_priv.h"
#include "quillet/ownership.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"

using namespace quillet::ctype;

namespace {

using quillet::ctype::number::load;
using quillet::ctype::number::save;

// ---- integers

struct Conversion {
    Tcl_DString *error;
    SV *sv;
    void *location;
    const char *encoding;
    int flags;
};

int unknownInteger(Tcl_DString *error, const char *encoding) {
    QFTcl_DStringApp(error, "illegal type ", encoding, ", integer expected.", nullptr);
    return 1;
}

// SvIV keeps the bit pattern of an unsigned Perl integer.
int intToC(pTHX_ void *data) {
    auto *c = static_cast<Conversion *>(data);
    const auto bits = static_cast<uint64_t>(SvIV(c->sv));
    if (!number::storeInteger(c->encoding[0], c->location, bits, c->flags & QFOSTREL_FLAG_WHOLE_WORD))
        return unknownInteger(c->error, c->encoding);
    return 0;
}

// ---- floating point

int illegalFloat(Tcl_DString *error, const char *encoding) {
    QFTcl_DStringApp(error, "illegal type ", encoding, ", f or d expected.", nullptr);
    return 1;
}

int floatToC(pTHX_ void *data) {
    auto *c = static_cast<Conversion *>(data);
    const NV number = SvNV(c->sv);
    switch (c->encoding[0]) {
    case 'd': save(c->location, static_cast<double>(number)); return 0;
    case 'f': save(c->location, static_cast<float>(number)); return 0;
    default: return illegalFloat(c->error, c->encoding);
    }
}

// ---- strings

// "%" stores the runtime's unique copy and "*" with QFOSTREL_FLAG_OWNED_STRING an owned copy,
// both made at once; a bycopy "*" a malloc'ed copy that the callee takes over (and frees); any
// other "*" stores a text lent for the call (a copy owned by the call inside a compound).
int stringToC(pTHX_ void *data) {
    auto *c = static_cast<Conversion *>(data);
    const bool owned = c->encoding[0] == '*' && (c->flags & QFOSTREL_FLAG_OWNED_STRING);
    const bool handedOver = c->encoding[0] == '*' && !owned && (c->flags & QFTypeSpec_Bycopy);
    const bool lent = c->encoding[0] == '*' && !owned && !handedOver;
    STRLEN length = 0;
    // a "*" without the const qualifier may be written into by C
    const bool writable = !(c->flags & QFTypeSpec_Const);
    bool ownBuffer = false;
    const char *text = lent ? lendText(aTHX_ c->sv, &length, c->flags & QUILLET_CTYPE_ELEMENT, writable, &ownBuffer)
                            : readText(aTHX_ c->sv, &length);
    if (text && !quillet::convert::stringFits(length, c->error)) return 1;
    const char *stored = text;
    if (text && c->encoding[0] == '%') {
        stored = NXUniqueString(text);
    } else if (text && handedOver) {
        auto *copy = static_cast<char *>(std::malloc(length + 1));
        if (!copy) {
            QFTcl_DStringApp(c->error, "out of memory", nullptr);
            return 1;
        }
        std::memcpy(copy, text, length);
        copy[length] = 0;
        stored = copy;
    } else if (text && owned) {
        stored = copyOwnedString(text, length);
        if (!stored) {
            QFTcl_DStringApp(c->error, "out of memory", nullptr);
            return 1;
        }
    }
    if (owned) freeOwnedString(load<char *>(c->location));
    save(c->location, stored);
    // a variable's own buffer is pinned by the send if Perl code runs before its call
    if (ownBuffer)
        quillet::own::noteText(aTHX_ c->error, static_cast<const char **>(c->location), c->sv, length, writable);
    return 0;
}

int selToC(pTHX_ void *data) {
    auto *c = static_cast<Conversion *>(data);
    SEL sel = nullptr;
    STRLEN length = 0;
    if (const char *name = readText(aTHX_ c->sv, &length)) {
        if (!quillet::convert::stringFits(length, c->error)) return 1;
        sel = sel_getUid(name);
        if (!sel) sel = sel_registerName(NXUniqueString(name));
    }
    save(c->location, sel);
    return 0;
}

// A value whose reading runs no Perl code converts directly; any other under an eval.
int toC(pTHX_ int (*body)(pTHX_ void *), Tcl_DString *error, void *value, void *location, QFOstrelCType *entry,
        int flags, bool quiet) {
    auto *sv = static_cast<SV *>(value);
    Conversion c{error, sv, location, entry->encoding, flags};
    if (quiet) return body(aTHX_ & c);
    return guarded(aTHX_ error, body, &c);
}

}  // namespace

extern "C" {

int QuilletPriv_IntI2C(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                       int flags) noexcept {
    dHANDLER_THX(interp);
    return toC(aTHX_ intToC, error, value, location, entry, flags, quietNumber(aTHX_ static_cast<SV *>(value)));
}

int QuilletPriv_IntC2I(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                       int flags) noexcept {
    dHANDLER_THX(interp);
    auto *sv = static_cast<SV *>(value);
    if (refuseReadOnly(aTHX_ sv, error)) return 1;
    const char type = entry->encoding[0];
    const uint64_t bits = number::loadInteger(type, location, flags & QFOSTREL_FLAG_WHOLE_WORD);
    if (!number::integerValue(
            type, bits, [&](IV n) { sv_setiv(sv, n); }, [&](UV n) { sv_setuv(sv, n); }))
        return unknownInteger(error, entry->encoding);
    return 0;
}

int QuilletPriv_FloatI2C(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                         int flags) noexcept {
    dHANDLER_THX(interp);
    return toC(aTHX_ floatToC, error, value, location, entry, flags, quietNumber(aTHX_ static_cast<SV *>(value)));
}

// A float or double result lies at the start of its word: 0x100 changes nothing here.
int QuilletPriv_FloatC2I(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                         int) noexcept {
    dHANDLER_THX(interp);
    auto *sv = static_cast<SV *>(value);
    if (refuseReadOnly(aTHX_ sv, error)) return 1;
    switch (entry->encoding[0]) {
    case 'd': sv_setnv(sv, load<double>(location)); return 0;
    case 'f': sv_setnv(sv, load<float>(location)); return 0;
    default: return illegalFloat(error, entry->encoding);
    }
}

int QuilletPriv_StringI2C(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                          int flags) noexcept {
    dHANDLER_THX(interp);
    return toC(aTHX_ stringToC, error, value, location, entry, flags, !runsPerl(static_cast<SV *>(value)));
}

int QuilletPriv_StringC2I(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *,
                          int flags) noexcept {
    dHANDLER_THX(interp);
    auto *sv = static_cast<SV *>(value);
    if (refuseReadOnly(aTHX_ sv, error)) return 1;
    char *text = load<char *>(location);
    if (!text) {
        sv_set_undef(sv);
        return 0;
    }
    sv_setpv(sv, text);
    if (flags & QFOSTREL_FLAG_OWNED_STRING) freeOwnedString(text);
    return 0;
}

int QuilletPriv_SELI2C(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                       int flags) noexcept {
    dHANDLER_THX(interp);
    return toC(aTHX_ selToC, error, value, location, entry, flags, !runsPerl(static_cast<SV *>(value)));
}

int QuilletPriv_SELC2I(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *,
                       int) noexcept {
    dHANDLER_THX(interp);
    auto *sv = static_cast<SV *>(value);
    if (refuseReadOnly(aTHX_ sv, error)) return 1;
    SEL sel = load<SEL>(location);
    if (sel)
        sv_setpv(sv, sel_getName(sel));
    else
        sv_set_undef(sv);
    return 0;
}

int QuilletPriv_VoidI2C(void *, Tcl_DString *, void *, void *, char, QFOstrelCType *, int) noexcept { return 0; }
int QuilletPriv_VoidC2I(void *, Tcl_DString *, void *, void *, char, QFOstrelCType *, int) noexcept { return 0; }

int QuilletPriv_UndefI2C(void *, Tcl_DString *error, void *, void *, char, QFOstrelCType *entry, int) noexcept {
    QFTcl_DStringApp(error, "cannot convert to type ", entry->encoding, nullptr);
    return 1;
}
int QuilletPriv_UndefC2I(void *, Tcl_DString *error, void *, void *, char, QFOstrelCType *entry, int) noexcept {
    QFTcl_DStringApp(error, "cannot convert from type ", entry->encoding, nullptr);
    return 1;
}

}  // extern "C"
