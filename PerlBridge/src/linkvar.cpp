// Linked variables (Quillet::LinkVar) and instance-variable links (Quillet::ivar,
// Quillet::IVar). The native functions here keep no C++ object in their frames, so they may die
// directly; every helper they call is noexcept.
#include <cstring>

#include "ctype_priv.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "quillet/linkvar.h"
#include "quillet/views.h"


using namespace quillet::ctype;

namespace {

// The referent of a reference blessed into package, or nullptr.
SV *blessedReferent(SV *sv, const char *package) {
    if (!sv || !SvROK(sv)) return nullptr;
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent)) return nullptr;
    const char *name = HvNAME(SvSTASH(referent));
    return name && std::strcmp(name, package) == 0 ? referent : nullptr;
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
    *object = readObject(handle ? *handle : &PL_sv_undef, &error, &failed);
    if (failed) dieWith(aTHX_ "%s: %s", function, &error);
    Tcl_DStringFree(&error);
    if (!*object) croak("%s: nil object", function);
    const char *ivarName = name ? SvPV_nolen(*name) : "";
    *ivar = record ? INT2PTR(ort_ivar *, SvIV(*record)) : nullptr;
    if (!*ivar) *ivar = QFOstrel_FindIvar(*object, ivarName);
    if (!*ivar) croak("%s: no ivar %s", function, ivarName);
}

// ---- Perl functions

void XS_Quillet__LinkVar_FETCH(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::LinkVar::FETCH(sv)");
    SV *cell = blessedReferent(ST(0), "Quillet::LinkVar");
    if (!cell) croak("variable is is not of type Fennic::LinkVar");
    id object;
    std::memcpy(&object, INT2PTR(void *, SvIV(cell)), sizeof object);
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
    SV *cell = blessedReferent(ST(0), "Quillet::LinkVar");
    if (!cell) croak("variable is is not of type Fennic::LinkVar");
    if (SvPOK(cell)) croak("Read-ONLY linked variable");
    auto *address = INT2PTR(id *, SvIV(cell));
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    const id object = readObject(ST(1), &error, &failed);
    if (failed) dieWith(aTHX_ "%s%s", "Fennic::Linkvar::STORE: ", &error);
    Tcl_DStringFree(&error);
    // The variable does not own its object, but one made from Perl data would otherwise be
    // freed with the current autorelease pool while the variable still holds it.
    if (!retainIfMade(aTHX_ ST(1), object)) croak("Fennic::Linkvar::STORE: cannot retain the converted object");
    std::memcpy(address, &object, sizeof object);
    XSRETURN_EMPTY;
}

void XS_Quillet_ivar(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 3) croak("Usage: Quillet::ivar(v,obj,ivar)");
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    const id object = readObject(ST(1), &error, &failed);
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
