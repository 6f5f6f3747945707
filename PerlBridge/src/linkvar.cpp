// Linked variables (Quillet::LinkVar) and instance-variable links (Quillet::ivar,
// Quillet::IVar). The native functions here keep no C++ object in their frames, so they may die
// directly; every helper they call is noexcept.
#include <cstring>
#include <unordered_map>

#include "ctype_priv.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "quillet/linkvar.h"
#include "quillet/views.h"
#include "runtime/send.h"

using namespace quillet::ctype;

namespace {

// The marker of the tie objects this unit makes: extension magic with this vtable on the
// referent. A linked variable's marker holds the variable's address (mg_ptr) and whether the
// link is read-only (mg_private); an instance-variable link's holds the variable's record.
// Only marked referents are served, and only with what their marker holds: a hand-blessed
// value, or a tie object whose elements a script rewrote, never makes the bridge use an
// address it did not make.
MGVTBL linkMarker = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void mark(pTHX_ SV *referent, void *address, U16 flags) {
    MAGIC *mg = sv_magicext(referent, nullptr, PERL_MAGIC_ext, &linkMarker, static_cast<const char *>(address), 0);
    mg->mg_private = flags;
}

// The referent of a reference blessed into package, or nullptr (also for a package whose
// stash has lost its name).
SV *blessedReferent(SV *sv, const char *package) {
    if (!sv || !SvROK(sv)) return nullptr;
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent)) return nullptr;
    const char *name = HvNAME_get(SvSTASH(referent));
    return name && std::strcmp(name, package) == 0 ? referent : nullptr;
}

// The marker of a tie object of the package, or nullptr.
MAGIC *markerOf(SV *tie, const char *package) {
    SV *referent = blessedReferent(tie, package);
    if (!referent || SvTYPE(referent) < SVt_PVMG) return nullptr;
    return mg_findext(referent, PERL_MAGIC_ext, &linkMarker);
}

// Objects that a store into a linked variable made from Perl data and retained, by variable:
// the next store that replaces one releases it. One thread runs Perl.
std::unordered_map<id *, id> &madeForVariables() {
    static auto *made = new std::unordered_map<id *, id>;
    return *made;
}

// Whether the instance-variable record is one of the object's class or its superclasses
// (compared by address: a forged one is never read).
bool ivarOfObject(id object, const ort_ivar *ivar) {
    for (Class cls = object->isa; cls; cls = cls->super_class) {
        const ort_ivar_list *list = cls->ivars;
        if (!list) continue;
        for (int i = 0; i < list->ivar_count; i++)
            if (&list->ivar_list[i] == ivar) return true;
    }
    return false;
}

// Ties sv with tie as its tie object, replacing a tie it had. False for a read-only scalar.
bool tieScalar(pTHX_ SV *sv, SV *tie) {
    if (SvREADONLY(sv)) return false;
    sv_unmagic(sv, PERL_MAGIC_tiedscalar);
    sv_magic(sv, tie, PERL_MAGIC_tiedscalar, nullptr, 0);
    return true;
}

// Dies with prefix and the message in error (freed first).
[[noreturn]] void dieWith(pTHX_ const char *format, const char *first, Tcl_DString *error) {
    SV *text = sv_2mortal(newSVpvf(format, first, Tcl_DStringValue(error)));
    Tcl_DStringFree(error);
    croak_sv(text);
}

// After a store of stored (made from Perl data and retained when made) over previous into
// the variable at address: remembers what the store made, and autoreleases what an earlier
// store made when this one replaced it. False when memory ran out or the release raised.
bool storedInto(id *address, id previous, id stored, bool made) noexcept {
    if (stored == previous) return true;
    try {
        auto &table = madeForVariables();
        auto found = table.find(address);
        const id earlier = found != table.end() ? found->second : nil;
        if (found != table.end()) table.erase(found);
        if (made) table.emplace(address, stored);
        if (earlier && earlier == previous) ort::send<id>(previous, ORT_SEL("autorelease"));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

int Quillet_LinkVar(const char *name, id *address, char readOnly) noexcept {
    dTHX;
    if (!address || !name) return 0;
    SV *target = get_sv(name, GV_ADD);
    if (!target || SvREADONLY(target)) return 0;
    SV *cell = newSV_type(SVt_PVIV);
    sv_setiv(cell, PTR2IV(address));
    if (readOnly) {
        sv_setpvs(cell, "READONLY");
        SvIV_set(cell, PTR2IV(address));
        SvIOK_on(cell);
    }
    mark(aTHX_ cell, address, readOnly ? 1 : 0);
    SV *tie = sv_2mortal(newRV_noinc(cell));
    sv_bless(tie, gv_stashpvs("Quillet::LinkVar", GV_ADD));
    SvREADONLY_on(cell);
    return tieScalar(aTHX_ target, tie) ? 1 : 0;
}

void Quillet_UnlinkVar(const char *name) noexcept {
    dTHX;
    if (!name) return;
    if (SV *sv = get_sv(name, 0)) sv_unmagic(sv, PERL_MAGIC_tiedscalar);
}

char Quillet_SVLinkIVar(SV *sv, id object, const char *ivarName, Tcl_DString *error) noexcept {
    dTHX;
    if (!object) {
        QFTcl_DStringApp(error, "nil object", nullptr);
        return 0;
    }
    ort_ivar *ivar = ivarName ? QFOstrel_FindIvar(object, ivarName) : nullptr;
    if (!ivar) {
        QFTcl_DStringApp(error, "NULL ivar", nullptr);
        return 0;
    }
    if (SvREADONLY(sv)) {
        QFTcl_DStringApp(error, PL_no_modify, nullptr);
        return 0;
    }
    SV *handle = newSV(0);
    if (!Quillet_SVSetObject(handle, object, error)) {
        SvREFCNT_dec(handle);
        return 0;
    }
    SV *nameSV = newSVpv(ivarName, 0);
    SV *record = newSViv(PTR2IV(ivar));
    SvREADONLY_on(nameSV);
    SvREADONLY_on(record);
    AV *av = newAV();
    av_push(av, handle);
    av_push(av, nameSV);
    av_push(av, record);
    mark(aTHX_ reinterpret_cast<SV *>(av), ivar, 0);
    SV *tie = sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(av)));
    sv_bless(tie, gv_stashpvs("Quillet::IVar", GV_ADD));
    SvREADONLY_on(reinterpret_cast<SV *>(av));
    tieScalar(aTHX_ sv, tie);
    return 1;
}

void QuilletPriv_SVGetIVarTie(pTHX_ SV *tie, const char *function, id *object, ort_ivar **ivar) noexcept {
    SV *referent = blessedReferent(tie, "Quillet::IVar");
    if (!referent || SvTYPE(referent) != SVt_PVAV) croak("%s: not an ivar", function);
    AV *av = reinterpret_cast<AV *>(referent);
    const SSize_t count = av_top_index(av) + 1;
    if (count != 2 && count != 3) croak("%s: bad reference", function);
    SV **handle = av_fetch(av, 0, 0);
    SV **name = av_fetch(av, 1, 0);
    SV **record = count == 3 ? av_fetch(av, 2, 0) : nullptr;
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    *object = readObjectAsOption(handle ? *handle : &PL_sv_undef, &error, &failed);
    if (failed) dieWith(aTHX_ "%s: %s", function, &error);
    Tcl_DStringFree(&error);
    if (!*object) croak("%s: nil object", function);
    const char *ivarName = name ? SvPV_nolen(*name) : "";
    // The record of a link the bridge made is its marker's; a record given as a number is used
    // only when it is one of the object's own.
    const MAGIC *marker = SvRMAGICAL(referent) ? mg_findext(referent, PERL_MAGIC_ext, &linkMarker) : nullptr;
    *ivar = marker ? reinterpret_cast<ort_ivar *>(marker->mg_ptr) : record ? INT2PTR(ort_ivar *, SvIV(*record)) : nullptr;
    if (*ivar && !ivarOfObject(*object, *ivar)) croak("%s: bad reference", function);
    if (!*ivar) *ivar = QFOstrel_FindIvar(*object, ivarName);
    if (!*ivar) croak("%s: no ivar %s", function, ivarName);
}

// ---- Perl functions

void XS_Quillet__LinkVar_FETCH(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::LinkVar::FETCH(sv)");
    const MAGIC *marker = markerOf(ST(0), "Quillet::LinkVar");
    if (!marker) croak("variable is is not of type Fennic::LinkVar");
    id object;
    std::memcpy(&object, marker->mg_ptr, sizeof object);
    SV *result = sv_newmortal();
    Tcl_DString error;
    Tcl_DStringInit(&error);
    if (!Quillet_SVSetObject(result, object, &error)) dieWith(aTHX_ "%s%s", "Quillet::LinkVar::FETCH: ", &error);
    Tcl_DStringFree(&error);
    ST(0) = result;
    XSRETURN(1);
}

void XS_Quillet__LinkVar_STORE(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 2) croak("Usage: Quillet::LinkVar::STORE(sv,val)");
    const MAGIC *marker = markerOf(ST(0), "Quillet::LinkVar");
    if (!marker) croak("variable is is not of type Fennic::LinkVar");
    if (marker->mg_private) croak("Read-ONLY linked variable");
    auto *address = reinterpret_cast<id *>(marker->mg_ptr);
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    const id object = readObjectAsOption(ST(1), &error, &failed);
    if (failed) dieWith(aTHX_ "%s%s", "Fennic::Linkvar::STORE: ", &error);
    Tcl_DStringFree(&error);
    // The variable does not own its object, but one made from Perl data would otherwise be
    // freed with the current autorelease pool while the variable still holds it: it is
    // retained once, and released when a later store replaces it.
    const bool made = object && madeByConversion(aTHX_ ST(1), object);
    if (made && !retainIfMade(aTHX_ ST(1), object))
        croak("Fennic::Linkvar::STORE: cannot retain the converted object");
    id previous;
    std::memcpy(&previous, address, sizeof previous);
    std::memcpy(address, &object, sizeof object);
    if (!storedInto(address, previous, object, made))
        croak("Fennic::Linkvar::STORE: cannot release the object it replaced");
    XSRETURN_EMPTY;
}

void XS_Quillet_ivar(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 3) croak("Usage: Quillet::ivar(v,obj,ivar)");
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    const id object = readObjectAsOption(ST(1), &error, &failed);
    if (failed) dieWith(aTHX_ "%s%s", "Quillet::ivar: ", &error);
    const char *name = SvPV_nolen(ST(2));
    if (!Quillet_SVLinkIVar(ST(0), object, name, &error)) {
        SV *text = sv_2mortal(newSVpvf("Quillet::ivar: %s: %s", name, Tcl_DStringValue(&error)));
        Tcl_DStringFree(&error);
        croak_sv(text);
    }
    Tcl_DStringFree(&error);
    XSRETURN(1);
}

void XS_Quillet__IVar_FETCH(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::IVar::FETCH(sv)");
    id object;
    ort_ivar *ivar;
    QuilletPriv_SVGetIVarTie(aTHX_ ST(0), "Quillet::IVar::FETCH", &object, &ivar);
    SV *result = sv_newmortal();
    QuilletPriv_IVarGetSV(aTHX_ object, ivar, result);
    ST(0) = result;
    XSRETURN(1);
}

void XS_Quillet__IVar_STORE(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 2) croak("Usage: Quillet::IVar::STORE(sv,val)");
    id object;
    ort_ivar *ivar;
    QuilletPriv_SVGetIVarTie(aTHX_ ST(0), "Quillet::IVar::STORE", &object, &ivar);
    QuilletPriv_IVarStoreSV(aTHX_ object, ivar, ST(1));
    XSRETURN_EMPTY;
}

}  // extern "C"
