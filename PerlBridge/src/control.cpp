// Version queries, the bridge's option bytes and the control table (%Quillet::CONTROL).
#include "quillet/control.h"

#include <cstring>

#include "ostrel/QFOstrel.h"
#include "quillet/xs_guard.h"

extern "C" {

// These six bytes are the storage behind the table's last six rows, so a Perl store into
// %Quillet::CONTROL changes them in place. The values given here hold until such a store.
char QuilletPriv_PerlAutoConvert = 1;
char QuilletPriv_PerlSelectorMap = 0;
char QuilletPriv_QuilletVerbose = 0;
char QuilletPriv_PerlifyFoundation = 1;
char QuilletPriv_HashPerlify = 0;
char QuilletPriv_IVarSetReleaseRetain = 0;

}  // extern "C"

namespace {

// A null key ends the table. A null byte under a real key marks a row whose storage is not known
// yet: lookups still find the row, but reading or writing it through byteOf dies.
struct ControlRow {
    const char *key;
    char *byte;
};

// Rows 0 to 9 are the core's bytes, filled in once the core is initialised; the order of the
// rows is the order Perl iterates the keys in.
ControlRow controlTable[] = {
    {"message_trace", nullptr},
    {"class_redefine_ok", nullptr},
    {"protocol_redefine_ok", nullptr},
    {"method_description_super_check", nullptr},
    {"method_description_check", nullptr},
    {"show_loading", nullptr},
    {"protocol_check_conformance", nullptr},
    {"use_ns_exceptions", nullptr},
    {"runtime_type_check", nullptr},
    {"bad_object_check", nullptr},
    {"perl_auto_convert", &QuilletPriv_PerlAutoConvert},
    {"perl_selector_map", &QuilletPriv_PerlSelectorMap},
    {"quillet_verbose", &QuilletPriv_QuilletVerbose},
    {"perlify_foundation", &QuilletPriv_PerlifyFoundation},
    {"hash_perlify", &QuilletPriv_HashPerlify},
    {"ivarset_release_retain", &QuilletPriv_IVarSetReleaseRetain},
    {nullptr, nullptr},
};

// The core's byte behind each of rows 0 to 9.
constexpr int kCoreBytes[] = {
    QFOstrel_Ctl_message_trace,        QFOstrel_Ctl_class_redefine_ok,
    QFOstrel_Ctl_protocol_redefine_ok, QFOstrel_Ctl_method_description_super_check,
    QFOstrel_Ctl_method_description_check, QFOstrel_Ctl_show_loading,
    QFOstrel_Ctl_protocol_check_conformance, QFOstrel_Ctl_use_ns_exceptions,
    QFOstrel_Ctl_runtime_type_check,   QFOstrel_Ctl_bad_object_check,
};

// The row of a key given with its length (a Perl key may hold NUL bytes); NULL if none.
ControlRow *findRow(const char *key, size_t length) {
    // Comparing the lengths first keeps memcmp inside both strings, and a Perl key such as
    // "show_loading\0x" does not match "show_loading".
    for (ControlRow *row = controlTable; row->key; ++row)
        if (std::strlen(row->key) == length && std::memcmp(row->key, key, length) == 0) return row;
    return nullptr;
}

ControlRow *findRow(const char *key) {
    if (!key) return nullptr;
    // The pointer test lets a key that came from the table, as QuilletPriv_ControlNextKey returns
    // it, match without a string comparison.
    for (ControlRow *row = controlTable; row->key; ++row)
        if (row->key == key || std::strcmp(row->key, key) == 0) return row;
    return nullptr;
}

// The byte of a Perl key; dies "control variable %s does not exist" for an unknown key.
char *byteOf(pTHX_ SV *keySV) {
    STRLEN length;
    const char *key = SvPV_const(keySV, length);
    ControlRow *row = findRow(key, length);
    // A core row still without its byte gives the same message as an unknown key. The next line
    // dereferences row, so this relies on fail not returning.
    if (!row || !row->byte) quillet::xs::fail("control variable %s does not exist", key);
    return row->byte;
}

// A new mortal tie object: a reference blessed into Quillet::Control to an integer 0.
SV *newTieObject(pTHX) {
    // The reference takes over the integer's only count, so freeing the reference frees both.
    SV *object = newRV_noinc(newSViv(0));
    sv_bless(object, gv_stashpvs("Quillet::Control", GV_ADD));
    return sv_2mortal(object);
}

}  // namespace

extern "C" {

int Quillet_Version(void) noexcept { return 30100; }
const char *Quillet_VersionName(void) noexcept { return "3.1"; }
const char *Quillet_BuildDate(void) noexcept { return "Sep 17 1996"; }

void QuilletPriv_ControlInterpInit(pTHX) noexcept {
    HV *control = get_hv("Quillet::CONTROL", GV_ADD | GV_ADDMULTI);
    SV *tie = newTieObject(aTHX);
    // sv_magic does not add a second magic of a type already present, so without this removal a
    // repeated call would keep the old tie object.
    sv_unmagic(reinterpret_cast<SV *>(control), PERL_MAGIC_tied);
    // The magic takes its own count on the tie object, which therefore outlives the mortal's
    // release.
    sv_magic(reinterpret_cast<SV *>(control), tie, PERL_MAGIC_tied, nullptr, 0);
    // With no base, rows 0 to 9 keep their null bytes while the bridge's own rows work. The index
    // i pairs kCoreBytes[i] with controlTable[i], so both lists must stay in the same order.
    if (QFOstrel_ControlBase)
        for (size_t i = 0; i < sizeof kCoreBytes / sizeof kCoreBytes[0]; ++i)
            controlTable[i].byte = QFOstrel_ControlBase + kCoreBytes[i];
}

char *QuilletPriv_ControlFind(const char *key) noexcept {
    ControlRow *row = findRow(key);
    // NULL means either an unknown key or a core row not filled in yet.
    return row ? row->byte : nullptr;
}

const char *QuilletPriv_ControlNextKey(const char *key) noexcept {
    ControlRow *row = findRow(key);
    // The row after the last one has a null key, which ends the walk: "hash_perlify" gives
    // "ivarset_release_retain", and that gives NULL. An unknown key gives NULL too.
    return row ? row[1].key : nullptr;
}

void XS_Quillet__Control_TIEHASH(pTHX_ CV *) noexcept {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    // The class name passed by Perl is ignored; the object is blessed into Quillet::Control
    // regardless.
    ST(0) = newTieObject(aTHX);
    XSRETURN(1);
}

void XS_Quillet__Control_FETCH(pTHX_ CV *) noexcept {
    dXSARGS;
    SV *error = nullptr;
    int count = quillet::xs::run(aTHX_ &error, [&]() -> int {
        if (items != 2) quillet::xs::usage("Quillet::Control::FETCH(x,ctrl)");
        char *byte = byteOf(aTHX_ ST(1));
        // The byte is read as signed, so 0xff comes back as -1 whatever the platform's plain char
        // is.
        ST(0) = sv_2mortal(newSViv(static_cast<signed char>(*byte)));
        return 1;
    });
    // croak_sv leaves by a long jump that skips C++ destructors, so it is called only once run has
    // returned.
    if (error) croak_sv(error);
    XSRETURN(count);
}

void XS_Quillet__Control_STORE(pTHX_ CV *) noexcept {
    dXSARGS;
    SV *error = nullptr;
    quillet::xs::run(aTHX_ &error, [&]() -> int {
        if (items != 3) quillet::xs::usage("Quillet::Control::STORE(x,ctrl,val)");
        // The key is resolved before the value is read, so an unknown key dies with nothing
        // changed. Only the value's low eight bits are kept: 256 stores 0, and 255 reads back as
        // -1.
        char *byte = byteOf(aTHX_ ST(1));
        *byte = static_cast<char>(SvIV(ST(2)) & 0xff);
        return 0;
    });
    if (error) croak_sv(error);
    XSRETURN_EMPTY;
}

void XS_Quillet__Control_DELETE(pTHX_ CV *) noexcept {
    croak("%s", "Quillet::Control::DELETE: cannot delete control variable");
}

void XS_Quillet__Control_EXISTS(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 2) croak("%s", "Usage: Quillet::Control::EXISTS(x,ctrl)");
    STRLEN length;
    const char *key = SvPV_const(ST(1), length);
    ControlRow *row = findRow(key, length);
    // Only the row counts here, not its byte, so a core key exists even before its storage is
    // known.
    ST(0) = sv_2mortal(newSViv(row ? 1 : 0));
    XSRETURN(1);
}

void XS_Quillet__Control_FIRSTKEY(pTHX_ CV *) noexcept {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    ST(0) = sv_2mortal(newSVpv(controlTable[0].key, 0));
    XSRETURN(1);
}

void XS_Quillet__Control_NEXTKEY(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 2) croak("%s", "Usage: Quillet::Control::NEXTKEY(x,ctrl)");
    STRLEN length;
    const char *key = SvPV_const(ST(1), length);
    ControlRow *row = findRow(key, length);
    const char *next = row ? row[1].key : nullptr;
    // An undefined key tells Perl that the iteration is over. PL_sv_undef is immortal and needs no
    // mortal copy.
    ST(0) = next ? sv_2mortal(newSVpv(next, 0)) : &PL_sv_undef;
    XSRETURN(1);
}

}  // extern "C"
