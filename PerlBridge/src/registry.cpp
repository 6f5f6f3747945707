// The per-interpreter registry of object handles: records, the deallocation observer and the
// trampoline that runs Perl code which may die under an eval.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "handles_priv.h"
#include "interp_entry.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFTcl.h"
#include "quillet/boot.h"
#include "quillet/current_perl.h"
#include "quillet/ownership.h"
#include "runtime/send.h"

namespace quillet::handles {
namespace {

Context *contexts = nullptr;  // every interpreter that has a registry

char *keyOf(id object) { return reinterpret_cast<char *>(object); }

// How many objects with a record (in any interpreter) fall in each of a fixed number of
// buckets by address: most objects freed never had a handle, and a zero count tells so without
// a lookup in each interpreter's table (every deallocation asks).
constexpr unsigned kCountBits = 14;
uint32_t recordCounts[1u << kCountBits];

uint32_t &recordCount(id object) {
    return recordCounts[(reinterpret_cast<uintptr_t>(object) * 0x9E3779B97F4A7C15ull) >> (64 - kCountBits)];
}

void releaseEnumerator(id enumerator, bool later) noexcept {
    if (!enumerator) return;
    try {
        if (later)
            ort::send<id>(enumerator, ORT_SEL("autorelease"));
        else
            ort::send<void>(enumerator, ORT_SEL("release"));
    } catch (...) {
        // an enumerator that raises on release is left to its own devices
    }
}

// Runs from perl_destruct after the objects' DESTROY calls: forgets the interpreter's records
// (Perl frees the scalars themselves) so that nothing of it outlives it.
void destroyContext(pTHX_ void *data) {
    auto *ctx = static_cast<Context *>(data);
    // A thread's interpreter is a clone that inherits this handler with the registry of the
    // interpreter it was cloned from, which is not its to destroy.
    if (ctx->perl != my_perl) return;
    removeDestroyHook(aTHX_ ctx);
    for (Context **p = &contexts; *p; p = &(*p)->next)
        if (*p == ctx) {
            *p = ctx->next;
            break;
        }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&ctx->table, &search); e; e = Tcl_NextHashEntry(&search)) {
        auto *record = static_cast<Record *>(Tcl_GetHashValue(e));
        if (const auto object = reinterpret_cast<id>(Tcl_GetHashKey(&ctx->table, e))) recordCount(object)--;
        if (record->magic) releaseEnumerator(record->magic->enumerator, false);
        delete record->magic;
        delete record;
    }
    Tcl_DeleteHashTable(&ctx->table);
    SvREFCNT_dec(reinterpret_cast<SV *>(ctx->kept));
    delete ctx;
}

Context *makeContext(pTHX) noexcept {
    // A registry made now could outlive the interpreter: its exit handlers may have run.
    if (PL_phase == PERL_PHASE_DESTRUCT) return nullptr;
    auto *ctx = new (std::nothrow) Context{};
    auto *nilRecord = new (std::nothrow) Record{};
    if (!ctx || !nilRecord) {
        delete ctx;
        delete nilRecord;
        return nullptr;
    }
    ctx->perl = my_perl;
    ctx->objectStash = gv_stashpvs("Quillet::Object", GV_ADD);
    Tcl_InitHashTable(&ctx->table, TCL_ONE_WORD_KEYS);
    // The nil referent keeps the count it is made with: it lives as long as the interpreter.
    SV *nilReferent = newSViv(0);
    SV *rv = newRV_inc(nilReferent);
    sv_bless(rv, ctx->objectStash);
    SvREFCNT_dec(rv);
    lockReferent(nilReferent);
    nilRecord->referent = nilReferent;
    int isNew = 0;
    Tcl_SetHashValue(Tcl_CreateHashEntry(&ctx->table, keyOf(nil), &isNew), nilRecord);
    ctx->next = contexts;
    contexts = ctx;
    installDestroyHook(aTHX_ ctx);
    call_atexit(destroyContext, ctx);
    return ctx;
}

void releaseView(pTHX_ SV *view) {
    if (!view) return;
    // A view in use during the current statement lives to its end.
    if (SvREFCNT(view) == 1)
        sv_2mortal(view);
    else
        SvREFCNT_dec(view);
}

struct GuardedCall {
    void (*fn)(pTHX_ void *);
    void *data;
    Context *ctx;
};

XS_INTERNAL(guardTrampoline) {
    dXSARGS;
    if (items == 1) {
        auto *call = INT2PTR(GuardedCall *, SvIVX(ST(0)));
        // The body's own place (the eval's context): Perl code that it calls runs elsewhere.
        call->ctx->guardBody = GuardBody{PL_curstackinfo, cxstack_ix};
        call->fn(aTHX_ call->data);
    }
    XSRETURN_EMPTY;
}

// Whether the code running now is the body of the guard at that place itself.
bool inBody(pTHX_ const GuardBody &body) { return body.stack == PL_curstackinfo && body.context == cxstack_ix; }

void appendDeath(pTHX_ Tcl_DString *error, SV *err) {
    if (!error) return;
    if (SvROK(err)) {
        QFTcl_DStringApp(error, "died with a ", sv_reftype(SvRV(err), 1), " reference", nullptr);
        return;
    }
    STRLEN length = 0;
    const char *text = SvPV_nomg_const(err, length);
    while (length && text[length - 1] == '\n') length--;
    Tcl_DStringAppend(error, text, static_cast<int>(length));
}

void runGetMagic(pTHX_ void *data) { mg_get(static_cast<SV *>(data)); }

}  // namespace

Context *interpContext(pTHX) noexcept {
    // Usually one interpreter, rarely a few: the list is short, the current one first.
    if (contexts && contexts->perl == my_perl) return contexts;
    for (Context **p = &contexts; *p; p = &(*p)->next)
        if ((*p)->perl == my_perl) {
            Context *found = *p;
            *p = found->next;
            found->next = contexts;
            contexts = found;
            return found;
        }
    return makeContext(aTHX);
}

Context *existingContext(pTHX) noexcept {
    for (Context *ctx = contexts; ctx; ctx = ctx->next)
        if (ctx->perl == my_perl) return ctx;
    return nullptr;
}

const char *noContextText(pTHX) noexcept {
    return PL_phase == PERL_PHASE_DESTRUCT ? "the interpreter is being destroyed" : "out of memory";
}

Record *find(Context *ctx, id object) noexcept {
    Tcl_HashEntry *e = Tcl_FindHashEntry(&ctx->table, keyOf(object));
    return e ? static_cast<Record *>(Tcl_GetHashValue(e)) : nullptr;
}

bool isRegistered(Context *ctx, SV *referent) noexcept {
    IV value = referentValue(referent);
    if (value == -1) return false;
    Record *record = find(ctx, reinterpret_cast<id>(value));
    return record && record->referent == referent;
}

Record *findOrCreate(Context *ctx, id object, bool *created) noexcept {
    int isNew = 0;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&ctx->table, keyOf(object), &isNew);
    *created = isNew != 0;
    if (!isNew) return static_cast<Record *>(Tcl_GetHashValue(e));
    auto *record = new (std::nothrow) Record{};
    if (!record) {
        Tcl_DeleteHashEntry(e);
        return nullptr;
    }
    Tcl_SetHashValue(e, record);
    if (object) recordCount(object)++;
    return record;
}

void unregisterIn(pTHX_ Context *ctx, id object) noexcept {
    if (!object) return;
    Tcl_HashEntry *e = Tcl_FindHashEntry(&ctx->table, keyOf(object));
    if (!e) return;
    auto *record = static_cast<Record *>(Tcl_GetHashValue(e));
    Tcl_DeleteHashEntry(e);
    recordCount(object)--;
    if (Magic *magic = record->magic) {
        releaseView(aTHX_ reinterpret_cast<SV *>(magic->hash));
        releaseView(aTHX_ reinterpret_cast<SV *>(magic->array));
        releaseEnumerator(magic->enumerator, true);
        delete magic;
    }
    SV *referent = record->referent;
    delete record;
    if (referent) {
        unlockReferent(referent);
        sv_setiv(referent, -1);
        lockReferent(referent);
    }
}

void unregisterReferent(pTHX_ Context *ctx, SV *referent) noexcept {
    // Only the registry locks a referent: anything else is a copy.
    if (!(SvFLAGS(referent) & SVf_PROTECT)) return;
    const IV value = referentValue(referent);
    if (value != -1) {
        Record *record = find(ctx, reinterpret_cast<id>(value));
        if (record && record->referent == referent) {
            unregisterIn(aTHX_ ctx, reinterpret_cast<id>(value));
            return;
        }
    }
    // Stale (its record went with the object) or rewritten: the record, if any, still points
    // at the referent. The walk is for rewritten referents only, which Perl code cannot make.
    if (value == -1 && SvIOK(referent)) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&ctx->table, &search); e; e = Tcl_NextHashEntry(&search))
        if (static_cast<Record *>(Tcl_GetHashValue(e))->referent == referent) {
            if (const auto object = reinterpret_cast<id>(Tcl_GetHashKey(&ctx->table, e)))
                unregisterIn(aTHX_ ctx, object);
            return;
        }
}

bool guarded(pTHX_ Tcl_DString *error, void (*fn)(pTHX_ void *data), void *data) noexcept {
    Context *ctx = interpContext(aTHX);
    if (!ctx) {
        QFTcl_DStringApp(error, noContextText(aTHX), nullptr);
        return false;
    }
    // Pinned before this call's own temporaries scope, so that what the sends under way keep
    // lives to the end of their statement (the entry counts the run again: pinning twice is
    // once).
    quillet::own::enterPerl(aTHX);
    if (!ctx->guard) ctx->guard = newXS(nullptr, guardTrampoline, __FILE__);
    if (!ctx->kept) ctx->kept = newAV();
    GuardedCall call{fn, data, ctx};
    bool ok = true;
    const SSize_t keptMark = AvFILLp(ctx->kept) + 1;
    const GuardBody enclosing = ctx->guardBody;
    ctx->guardDepth++;
    ENTER;
    SAVETMPS;
    save_scalar(PL_errgv);
    SV *argument = sv_2mortal(newSViv(PTR2IV(&call)));
    using quillet::interp::Outcome;
    const Outcome outcome =
        quillet::interp::enter(aTHX_ reinterpret_cast<SV *>(ctx->guard), G_VOID, &argument, 1, nullptr, nullptr);
    if (outcome == Outcome::refused) {
        if (error) QFTcl_DStringApp(error, quillet::interp::refusalText(), nullptr);
        ok = false;
    } else if (outcome != Outcome::returned) {
        appendDeath(aTHX_ error, ERRSV);
        ok = false;
    }
    FREETMPS;
    LEAVE;
    ctx->guardDepth--;
    ctx->guardBody = enclosing;
    // What the body kept becomes a mortal of the frame that entered this guard, unless that
    // frame is the body of an enclosing guard, which then hands it on in turn.
    if (!ctx->guardDepth || !inBody(aTHX_ enclosing))
        while (AvFILLp(ctx->kept) >= keptMark) sv_2mortal(av_pop(ctx->kept));
    return ok;
}

SV *keepPastGuards(pTHX_ SV *sv) noexcept {
    Context *ctx = interpContext(aTHX);
    // Outside a guard's own frame (no guard, or Perl code called inside one) the current
    // frame's mortals outlive the caller's call already.
    if (!ctx || !ctx->guardDepth || !ctx->kept || !inBody(aTHX_ ctx->guardBody)) return sv_2mortal(sv);
    av_push(ctx->kept, sv);
    return sv;
}

bool getMagic(pTHX_ SV *sv, Tcl_DString *error) noexcept {
    return guarded(aTHX_ error, runGetMagic, sv);
}

}  // namespace quillet::handles

using namespace quillet::handles;

extern "C" {

void QuilletPriv_SymtabInit(pTHX) noexcept {
    PERL_UNUSED_CONTEXT;
    static bool done = false;
    if (done) return;
    done = true;
    QFOstrel_RegisterUnregister(Quillet_UnregisterObject);
}

void Quillet_UnregisterObject(id object) noexcept {
    if (!object || recordCount(object) == 0) return;
    // Every interpreter that has a handle of the object, each made current for its part.
    for (Context *ctx = contexts; ctx; ctx = ctx->next) {
        if (!find(ctx, object)) continue;
        quillet::interp::Switch on(ctx->perl);
        unregisterIn(ctx->perl, ctx, object);
    }
}

char QuilletPriv_Guarded(Tcl_DString *error, void (*fn)(pTHX_ void *data), void *data) noexcept {
    dTHX;
    return guarded(aTHX_ error, fn, data) ? 1 : 0;
}

char QuilletPriv_CallMethod(pTHX_ const char *name, I32 flags, SV *const *args, SSize_t argCount,
                            void (*collect)(pTHX_ SV **values, I32 count, void *data), void *data,
                            char callerBounds) noexcept {
    // Named as call_method names it: a shared key, so that the method cache is looked up by it.
    SV *method = sv_2mortal(newSVpvn_share(name, static_cast<I32>(std::strlen(name)), 0));
    const quillet::interp::Outcome outcome =
        quillet::interp::enter(aTHX_ method, flags | G_METHOD_NAMED, args, argCount, collect, data,
                               callerBounds ? quillet::interp::Bound::caller : quillet::interp::Bound::entry);
    return outcome == quillet::interp::Outcome::returned ? 1 : 0;
}

// Storable's hooks. A handle stands for a live object of this process, which a serialized form
// cannot carry: freeze and thaw refuse it. A clone (dclone) is another handle of the same
// object. Its text names the id and the referent; the attach finds the registry's record by the
// id and takes the handle only when the record still holds that referent (the object did not
// go during the clone); the address is compared, never followed. A stale handle clones stale.
void XS_Quillet__Object_STORABLE_freeze(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items < 2) croak("%s", "Usage: Quillet::Object::STORABLE_freeze(obj, cloning)");
    Context *ctx = interpContext(aTHX);
    SV *referent = ctx ? handleReferent(ctx, ST(0)) : nullptr;
    if (!referent) croak("%s", "Quillet::Object::STORABLE_freeze: not an object handle");
    if (!SvTRUE(ST(1)))
        croak("%s", "Quillet::Object::STORABLE_freeze: an object handle cannot be serialized "
                    "(it stands for a live object of this process); dclone copies it");
    char text[64];
    std::snprintf(text, sizeof text, "%" IVdf ":%" PRIuPTR, referentValue(referent),
                  reinterpret_cast<uintptr_t>(referent));
    ST(0) = sv_2mortal(newSVpv(text, 0));
    XSRETURN(1);
}

void XS_Quillet__Object_STORABLE_attach(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 3) croak("%s", "Usage: Quillet::Object::STORABLE_attach(class, cloning, serialized)");
    if (!SvTRUE(ST(1)))
        croak("%s", "Quillet::Object::STORABLE_attach: an object handle cannot be serialized "
                    "(it stands for a live object of this process); dclone copies it");
    Context *ctx = interpContext(aTHX);
    if (!ctx) croak("Quillet::Object::STORABLE_attach: %s", noContextText(aTHX));
    IV value = 0;
    uintptr_t address = 0;
    if (std::sscanf(SvPV_nolen(ST(2)), "%" SCNd64 ":%" SCNuPTR, &value, &address) != 2)
        croak("%s", "Quillet::Object::STORABLE_attach: not a clone of an object handle");
    SV *handle = sv_newmortal();
    if (value == -1) {
        // A stale referent of its own, like the original's.
        SV *referent = newSV_type(SVt_PVMG);
        sv_setiv(referent, -1);
        sv_setrv_noinc(handle, referent);
        sv_bless(handle, ctx->objectStash);
        lockReferent(referent);
    } else {
        Record *record = find(ctx, reinterpret_cast<id>(value));
        if (!record || reinterpret_cast<uintptr_t>(record->referent) != address ||
            !Quillet_SVLookupObject(handle, reinterpret_cast<id>(value)))
            croak("%s", "Quillet::Object::STORABLE_attach: the object of the handle went during the clone");
    }
    ST(0) = handle;
    XSRETURN(1);
}

id *QuilletPriv_GetObjectEnumeratorPtr(id object) noexcept {
    dTHX;
    Context *ctx = interpContext(aTHX);
    Record *record = ctx ? find(ctx, object) : nullptr;
    if (!record) return nullptr;
    if (!record->magic) record->magic = new (std::nothrow) Magic{};
    return record->magic ? &record->magic->enumerator : nullptr;
}

}  // extern "C"
