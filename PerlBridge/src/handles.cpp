// Object handles: making them, reading objects and classes from Perl values, and the
// registry's side of a handle's destruction.
#include <cstdint>
#include <cstring>

#include "handles_priv.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"

namespace quillet::handles {
namespace {

id fail(Tcl_DString *error, char *failed, const char *text) {
    QFTcl_DStringApp(error, text, nullptr);
    if (failed) *failed = 1;
    return nil;
}

struct Warning {
    const char *text;
};
void runWarn(pTHX_ void *data) { Perl_warn(aTHX_ "%s", static_cast<Warning *>(data)->text); }

// Makes sv a reference to referent, counting the new referent before the old value goes (the
// old value may be the only handle of this very referent).
void pointAt(pTHX_ SV *sv, SV *referent) {
    SvREFCNT_inc_simple_void_NN(referent);
    sv_setrv_noinc(sv, referent);
}

// What Quillet::Object::DESTROY does with a referent whose last reference went: only the
// registry's own referent unregisters its object; a copy's destruction leaves the registry
// alone.
void destroyReferent(pTHX_ Context *ctx, SV *referent) { unregisterReferent(aTHX_ ctx, referent); }

extern "C" void XS_Quillet__Object_DESTROY(pTHX_ CV *) noexcept;

// Whether Perl, destroying an object of the stash, would call the native DESTROY: its cached
// destructor, valid for the current generation of subs, is that function (a DESTROY defined
// in Perl, or a cache that is out of date, says no).
bool nativeDestructor(pTHX_ HV *stash) {
    if (!SvOOK(stash)) return false;
    const struct mro_meta *meta = HvAUX(stash)->xhv_mro_meta;
    return meta && meta->destroy_gen && meta->destroy_gen == PL_sub_generation && meta->destroy &&
           CvISXSUB(meta->destroy) && CvXSUB(meta->destroy) == XS_Quillet__Object_DESTROY;
}

// The interpreter's destroy hook, asked by Perl before it calls an object's DESTROY. For a
// referent whose DESTROY is the native one, it does that function's work itself and answers
// false, which spares Perl the call (a new stack and an eval) on every handle's last drop.
bool destroyable(pTHX_ SV *sv) noexcept {
    Context *ctx = existingContext(aTHX);
    if (!ctx) return Perl_sv_destroyable(aTHX_ sv);
    if (SvTYPE(sv) < SVt_PVAV && SvSTASH(sv) == ctx->objectStash && nativeDestructor(aTHX_ ctx->objectStash)) {
        destroyReferent(aTHX_ ctx, sv);
        return false;
    }
    return ctx->destroyHook ? ctx->destroyHook(aTHX_ sv) : true;
}

}  // namespace

void installDestroyHook(pTHX_ Context *ctx) noexcept {
    if (PL_destroyhook == destroyable) return;
    ctx->destroyHook = PL_destroyhook;
    PL_destroyhook = destroyable;
}

void removeDestroyHook(pTHX_ Context *ctx) noexcept {
    if (PL_destroyhook != destroyable) return;
    PL_destroyhook = ctx->destroyHook ? ctx->destroyHook : Perl_sv_destroyable;
}

bool setObject(pTHX_ Context *ctx, SV *sv, id object, Tcl_DString *error) noexcept {
    if (!sv) return false;
    if (QFOstrel_ControlBase && QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check]) {
        if (const char *why = QFOstrel_IsIdInvalid(object)) {
            if (!SvREADONLY(sv)) sv_set_undef(sv);
            if (error) {
                QFTcl_DStringApp(error, why, nullptr);
            } else {
                Warning warning{why};
                guarded(aTHX_ nullptr, runWarn, &warning);
            }
            return false;
        }
    }
    if (SvREADONLY(sv)) {
        QFTcl_DStringApp(error, PL_no_modify, nullptr);
        return false;
    }
    bool created = false;
    Record *record = findOrCreate(ctx, object, &created);
    if (!record) {
        QFTcl_DStringApp(error, "out of memory", nullptr);
        return false;
    }
    if (!created && record->referent) {
        pointAt(aTHX_ sv, record->referent);
        return true;
    }
    // A new referent: its one count belongs to the handle made here; the registry's pointer
    // is not counted, so the object leaves the registry when its last handle goes.
    // Made blessable at once (blessing upgrades a plain integer scalar).
    SV *referent = newSV_type(SVt_PVMG);
    SvIV_set(referent, PTR2IV(object));
    SvIOK_on(referent);
    record->referent = referent;
    sv_setrv_noinc(sv, referent);
    sv_bless(sv, ctx->objectStash);
    lockReferent(referent);
    return true;
}

id readObjectNoMagic(pTHX_ Context *ctx, SV *sv, Tcl_DString *error, char *failed) noexcept {
    if (failed) *failed = 0;
    if (!sv) return nil;
    if (SvROK(sv)) {
        SV *referent = handleReferent(ctx, sv);
        if (!referent) return fail(error, failed, "not an object");
        IV value = referentValue(referent);
        if (value == -1) return fail(error, failed, "Dealloc'ed object");
        if (value % 4 != 0) return fail(error, failed, "Illegal id");
        // A copy of the nil handle stands for nil as well; a copy of any other handle has no
        // object behind it that the registry vouches for.
        if (value != 0 && !isRegistered(ctx, referent)) return fail(error, failed, "Dealloc'ed object");
        return reinterpret_cast<id>(value);
    }
    if (!SvTRUE_nomg(sv)) return nil;
    if (SvPOKp(sv)) {
        STRLEN length = 0;
        const char *name = SvPV_nomg_const(sv, length);
        if (std::strlen(name) == length)
            if (id cls = objc_lookUpClass(name)) return cls;
    }
    return fail(error, failed, "not an object");
}

}  // namespace quillet::handles

using namespace quillet::handles;

extern "C" {

char Quillet_SVSetObject(SV *sv, id object, Tcl_DString *error) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    if (!ctx) {
        QFTcl_DStringApp(error, noContextText(aTHX), nullptr);
        return 0;
    }
    return setObject(aTHX_ ctx, sv, object, error) ? 1 : 0;
}

char Quillet_SVLookupObject(SV *sv, id object) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    Record *record = ctx && sv ? find(ctx, object) : nullptr;
    if (!record || !record->referent || SvREADONLY(sv)) return 0;
    pointAt(aTHX_ sv, record->referent);
    return 1;
}

id Quillet_SVGetObject2NM(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    if (!ctx) return fail(error, failed, noContextText(aTHX));
    return readObjectNoMagic(aTHX_ ctx, sv, error, failed);
}

id Quillet_SVGetObject2(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    if (!ctx) return fail(error, failed, noContextText(aTHX));
    if (sv && SvGMAGICAL(sv) && !getMagic(aTHX_ sv, error)) {
        if (failed) *failed = 1;
        return nil;
    }
    return readObjectNoMagic(aTHX_ ctx, sv, error, failed);
}

Class Quillet_SVGetClass2(SV *sv, Tcl_DString *error, char *failed, char metaOK) noexcept {
    char readFailed = 0;
    id object = Quillet_SVGetObject2(sv, error, &readFailed);
    if (failed) *failed = readFailed;
    if (readFailed || !object) return Nil;
    if (!ORT_CLASS_IS_META(object->isa)) return reinterpret_cast<Class>(fail(error, failed, "not a class"));
    Class cls = reinterpret_cast<Class>(object);
    if (ORT_CLASS_IS_META(cls) && !metaOK) return reinterpret_cast<Class>(fail(error, failed, "class is metaclass"));
    return cls;
}

int Quillet_SVIsNil(SV *sv) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    if (!sv || !ctx) return 1;
    if (SvGMAGICAL(sv) && !getMagic(aTHX_ sv, nullptr)) return 0;
    if (SvROK(sv)) {
        SV *referent = handleReferent(ctx, sv);
        return referent && referentValue(referent) == 0;
    }
    return !SvTRUE_nomg(sv);
}

int Quillet_SVIsObject(SV *sv) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    if (!sv || !ctx) return 1;
    if (SvGMAGICAL(sv) && !getMagic(aTHX_ sv, nullptr)) return 0;
    if (SvROK(sv)) return handleReferent(ctx, sv) != nullptr;
    return !SvTRUE_nomg(sv);
}

// Quillet::Object::DESTROY(obj): the last reference to a referent went (called by Perl only
// when the destroy hook above left it to Perl, or by a script).
void XS_Quillet__Object_DESTROY(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Quillet::Object::DESTROY(obj)");
    Context *ctx = interpContext(aTHX);
    SV *referent = ctx ? handleReferent(ctx, ST(0)) : nullptr;
    if (referent) destroyReferent(aTHX_ ctx, referent);
    XSRETURN_EMPTY;
}

}  // extern "C"
