// Tied views of handles: the hash and array through which `%$h`, `$h->{k}`, `@$h` and
// `$h->[i]` reach Quillet::Object's tie methods, and the `%{}`/`@{}` overloads that hand them
// to Perl.
#include <new>

#include "handles_priv.h"
#include "overload_priv.h"
#include "quillet/boot.h"
#include "quillet/hooks.h"

namespace quillet::handles {
namespace {

// The registry's record behind a dereference operand: a live handle or nil, or such a
// referent itself; NULL for anything else (a copy, a stale handle, another value).
Record *operandRecord(Context *ctx, SV *operand) {
    SV *referent = nullptr;
    if (SvROK(operand))
        referent = handleReferent(ctx, operand);
    else if (SvOBJECT(operand) && SvSTASH(operand) == ctx->objectStash)
        referent = operand;
    if (!referent) return nullptr;
    const IV value = referentValue(referent);
    Record *record = value == -1 ? nullptr : find(ctx, reinterpret_cast<id>(value));
    return record && record->referent == referent ? record : nullptr;
}

SV *view(pTHX_ SV *operand, bool array) noexcept {
    Context *ctx = interpContext(aTHX);
    if (!ctx || !operand) return nullptr;
    Record *record = operandRecord(ctx, operand);
    if (!record) return nullptr;
    SV *referent = record->referent;
    if (!record->magic && !(record->magic = new (std::nothrow) Magic{})) return nullptr;
    SV **slot = array ? reinterpret_cast<SV **>(&record->magic->array) : reinterpret_cast<SV **>(&record->magic->hash);
    // A view that was untied is a plain aggregate now: it is replaced by a new one.
    if (*slot && !mg_find(*slot, PERL_MAGIC_tied)) {
        SvREFCNT_dec(*slot);
        *slot = nullptr;
    }
    if (!*slot) {
        SV *aggregate = array ? reinterpret_cast<SV *>(newAV()) : reinterpret_cast<SV *>(newHV());
        // The tie object is a new reference to the registry's referent (never the caller's
        // variable, which may later hold another object), weak so that the view, which the
        // registry keeps, never keeps the object registered.
        SV *tie = newRV_inc(referent);
        sv_rvweaken(tie);
        sv_magic(aggregate, tie, PERL_MAGIC_tied, nullptr, 0);
        SvREFCNT_dec(tie);
        *slot = aggregate;
    }
    return *slot;
}

// The overload bodies: (operand, other, swapped) -> a reference to the view, or the operand
// itself, which tells Perl to dereference it as usual. They ask the interpreter's dereference
// hook points, where the boot installs callbacks answering the views below.
XS_INTERNAL(hashDereference) {
    dXSARGS;
    if (items < 1) XSRETURN_EMPTY;
    if (QFCPerl_RV2HVHook hook = _QFCPerl_getRV2HVHook())
        if (HV *hv = hook(aTHX_ ST(0))) ST(0) = sv_2mortal(newRV_inc(reinterpret_cast<SV *>(hv)));
    XSRETURN(1);
}

XS_INTERNAL(arrayDereference) {
    dXSARGS;
    if (items < 1) XSRETURN_EMPTY;
    if (QFCPerl_RV2AVHook hook = _QFCPerl_getRV2AVHook())
        if (AV *av = hook(aTHX_ ST(0))) ST(0) = sv_2mortal(newRV_inc(reinterpret_cast<SV *>(av)));
    XSRETURN(1);
}

XS_INTERNAL(overloadMarker) {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    XSRETURN_EMPTY;
}

void define(pTHX_ const char *name, XSUBADDR_t body) {
    CV *existing = get_cv(name, 0);
    if (existing && CvISXSUB(existing) && CvXSUB(existing) == body) return;
    newXS(name, body, __FILE__);
}

// The markers only mark the package as overloaded: whichever defined sub is there (overload's
// own, once a `use overload` ran) stays.
void defineMarker(pTHX_ const char *name) {
    CV *existing = get_cv(name, 0);
    if (existing && (CvROOT(existing) || CvXSUB(existing))) return;
    newXS(name, overloadMarker, __FILE__);
}

}  // namespace
}  // namespace quillet::handles

using namespace quillet::handles;

extern "C" {

HV *QuilletPriv_GetMagicHV(pTHX_ SV *operand) noexcept {
    return reinterpret_cast<HV *>(view(aTHX_ operand, false));
}

AV *QuilletPriv_GetMagicAV(pTHX_ SV *operand) noexcept {
    return reinterpret_cast<AV *>(view(aTHX_ operand, true));
}

// What `package Quillet::Object; use overload '%{}' => ..., '@{}' => ..., fallback => 1` leaves
// in the stash: a method per key named "(" and the key, the marker "((", and "()" whose scalar
// is the fallback. Other keys added later by `use overload` in the package keep these. The
// native bodies of the other operators are registered here too; the Perl library's overload
// table maps the operators to them.
void Quillet_OverloadInit(pTHX) noexcept {
    QuilletPriv_OverloadFunctionsInit(aTHX);
    defineMarker(aTHX_ "Quillet::Object::((");
    defineMarker(aTHX_ "Quillet::Object::()");
    sv_setiv(GvSVn(gv_fetchpvs("Quillet::Object::()", GV_ADD, SVt_PVCV)), 1);
    define(aTHX_ "Quillet::Object::(%{}", hashDereference);
    define(aTHX_ "Quillet::Object::(@{}", arrayDereference);
}

}  // extern "C"
