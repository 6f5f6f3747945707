// The value wrappers: QFQuilletVar (any Perl value), QFQuilletSV (scalars), QFQuilletAV
// (arrays), QFQuilletHV (hashes, with an iteration cursor).
//
// A wrapper holds one counted reference to its value and the interpreter the value belongs to;
// each operation switches to that interpreter and back. Perl work that can reach Perl code
// (magic, tie methods, overloads) runs under a Perl eval; a death makes the operation answer
// its "nothing" value, as a value of the wrong kind does.
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "interp_priv.h"
#include "ostrel/QFTcl.h"
#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/send.h"

using quillet::handles::guarded;
using quillet::interp::Switch;

namespace {

Class varClass = Nil, svClass = Nil, avClass = Nil, hvClass = Nil;

using Var = QFQuilletVarObject;
using HVar = QFQuilletHVObject;

id asId(void *p) { return reinterpret_cast<id>(p); }

// The wrappers that hold a value, by interpreter. When an interpreter ends (an exit handler of
// its perl_destruct), its wrappers let go of their values, which go with it: a wrapper freed
// or used afterwards touches nothing of the freed interpreter. One thread runs Perl.
std::unordered_map<PerlInterpreter *, std::unordered_set<Var *>> &holders() {
    static auto *byInterpreter = new std::unordered_map<PerlInterpreter *, std::unordered_set<Var *>>;
    return *byInterpreter;
}

void interpreterEnds(pTHX_ void *) noexcept {
    auto found = holders().find(my_perl);
    if (found == holders().end()) return;
    for (Var *wrapper : found->second) {
        wrapper->sv = nullptr;
        wrapper->_perl = nullptr;
    }
    holders().erase(found);
}

// Notes a wrapper that now holds a value of the current interpreter (my_perl).
void hold(pTHX_ Var *wrapper) {
    auto &all = holders();
    auto found = all.find(my_perl);
    if (found == all.end()) {
        found = all.emplace(my_perl, std::unordered_set<Var *>{}).first;
        call_atexit(interpreterEnds, nullptr);
    }
    found->second.insert(wrapper);
}

void letGo(Var *wrapper) noexcept {
    auto found = holders().find(wrapper->_perl);
    if (found != holders().end()) found->second.erase(wrapper);
}

bool isScalarKind(svtype t) { return t <= SVt_PVMG || t == SVt_REGEXP || t == SVt_PVGV; }

// One description buffer per class for the process, emptied by each description.
Tcl_DString *descriptionBuffer(Tcl_DString &buffer, bool &ready) {
    if (!ready) {
        Tcl_DStringInit(&buffer);
        ready = true;
    } else {
        Tcl_DStringSetLength(&buffer, 0);
    }
    return &buffer;
}

// Perl's string form of a value; aggregates and code read as a reference to them would
// ("ARRAY(0x...)"). A plain string is answered from the value itself; any other form is
// copied into a new mortal of the current interpreter, made outside the guard so that the
// text outlives it (and lives until that interpreter's next release of temporaries).
// Answers NULL for NULL and for a form that died.
const char *stringForm(pTHX_ SV *sv) {
    if (!sv) return nullptr;
    if (SvPOK(sv) && !SvGMAGICAL(sv) && !SvAMAGIC(sv)) return SvPVX(sv);
    SV *holder = sv_newmortal();
    bool ok = guarded(aTHX_ nullptr, [sv, holder](pTHX) {
        SV *source = sv;
        if (!isScalarKind(SvTYPE(source)) && SvTYPE(source) != SVt_PVLV) source = sv_2mortal(newRV_inc(source));
        STRLEN length = 0;
        const char *text = SvPV(source, length);
        sv_setpvn(holder, text, length);
        if (SvUTF8(source)) SvUTF8_on(holder);
    });
    return ok ? SvPVX(holder) : nullptr;
}

// Appends a value's string form to a buffer (the empty text for NULL). Runs inside guarded().
void appendForm(pTHX_ Tcl_DString *buffer, SV *sv) {
    STRLEN length = 0;
    const char *text = "";
    if (sv) {
        if (!isScalarKind(SvTYPE(sv)) && SvTYPE(sv) != SVt_PVLV) sv = sv_2mortal(newRV_inc(sv));
        text = SvPV(sv, length);
    }
    Tcl_DStringAppend(buffer, text, static_cast<int>(length));
}

// ---- QFQuilletVar, class side

id varWithSV(id self, SEL, SV *sv) {
    if (!sv || SvTYPE(sv) == SVt_NULL) return nil;
    svtype t = SvTYPE(sv);
    id cls = self;
    if (isScalarKind(t))
        cls = asId(svClass);
    else if (t == SVt_PVAV)
        cls = asId(avClass);
    else if (t == SVt_PVHV)
        cls = asId(hvClass);
    id fresh = ort::send<id>(cls, ORT_SEL("alloc"));
    return ort::send<id>(fresh, ORT_SEL("_initWithSV:"), sv);
}

// ---- QFQuilletVar, instance side

id initWithSV(Var *self, SEL, SV *sv) {
    if (self->sv) letGo(self);
    PerlInterpreter *my_perl = quillet::interp::currentPerl();
    self->_perl = my_perl;
    self->sv = my_perl ? sv : nullptr;
    if (!self->sv) return asId(self);
    try {
        hold(aTHX_ self);
    } catch (...) {
        self->sv = nullptr;  // without memory to note it, the wrapper holds nothing
        return asId(self);
    }
    SvREFCNT_inc_simple_void_NN(sv);
    return asId(self);
}

// A fresh value of the given kind whose only reference the wrapper holds.
id initFresh(Var *self, svtype kind) {
    PerlInterpreter *my_perl = quillet::interp::currentPerl();
    if (!my_perl) return initWithSV(self, nullptr, nullptr);
    SV *fresh = kind == SVt_PVAV ? reinterpret_cast<SV *>(newAV())
                : kind == SVt_PVHV ? reinterpret_cast<SV *>(newHV())
                                   : newSV(0);
    initWithSV(self, nullptr, fresh);
    SvREFCNT_dec_NN(fresh);
    return asId(self);
}

id varInit(Var *self, SEL) { return initFresh(self, SVt_NULL); }
SV *sValue(Var *self, SEL) { return self->sv; }

id setSValue(Var *self, SEL, SV *value) {
    if (!value || !self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *target = self->sv;
    guarded(aTHX_ nullptr, [target, value](pTHX) { sv_setsv_mg(target, value); });
    return asId(self);
}

int refCount(Var *self, SEL) { return self->sv ? static_cast<int>(SvREFCNT(self->sv)) : 0; }

id refCountInc(Var *self, SEL) {
    if (self->sv) SvREFCNT_inc_simple_void_NN(self->sv);
    return asId(self);
}

id refCountDec(Var *self, SEL) {
    if (!self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SvREFCNT_dec_NN(self->sv);
    return asId(self);
}

BOOL isMortal(Var *self, SEL) { return self->sv && SvTEMP(self->sv) ? YES : NO; }
BOOL isSVKind(Var *self, SEL) { return self->sv && isScalarKind(SvTYPE(self->sv)) ? YES : NO; }
BOOL isAVKind(Var *self, SEL) { return self->sv && SvTYPE(self->sv) == SVt_PVAV ? YES : NO; }
BOOL isHVKind(Var *self, SEL) { return self->sv && SvTYPE(self->sv) == SVt_PVHV ? YES : NO; }
BOOL isCVKind(Var *self, SEL) { return self->sv && SvTYPE(self->sv) == SVt_PVCV ? YES : NO; }
BOOL isGVKind(Var *self, SEL) { return self->sv && SvTYPE(self->sv) == SVt_PVGV ? YES : NO; }
int type(Var *self, SEL) { return self->sv ? static_cast<int>(SvTYPE(self->sv)) : -1; }

BOOL isTrue(Var *self, SEL) {
    if (!self->sv) return NO;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    bool result = false;
    guarded(aTHX_ nullptr, [sv, &result](pTHX) {
        // As in Perl's boolean context: an aggregate is true when it has elements.
        if (SvTYPE(sv) == SVt_PVAV)
            result = av_top_index(reinterpret_cast<AV *>(sv)) >= 0;
        else if (SvTYPE(sv) == SVt_PVHV)
            result = HvUSEDKEYS(reinterpret_cast<HV *>(sv)) > 0;
        else
            result = isScalarKind(SvTYPE(sv)) ? SvTRUE(sv) : true;
    });
    return result ? YES : NO;
}

const char *descr(Var *self, SEL) {
    if (!self->sv) return nullptr;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    return stringForm(aTHX_ self->sv);
}

const char *shortDescr(Var *self, SEL, int) { return ort::send<const char *>(asId(self), ORT_SEL("descr")); }

id varFree(Var *self, SEL) {
    if (SV *sv = self->sv) {
        letGo(self);
        Switch on(self->_perl);
        PerlInterpreter *my_perl = self->_perl;
        self->sv = nullptr;
        // The last reference: the value lives until the interpreter's next release of
        // temporaries, so a caller may still read what it just took out.
        if (SvREFCNT(sv) == 1)
            sv_2mortal(sv);
        else
            SvREFCNT_dec_NN(sv);
    }
    return ort::sendSuper<id>(ort_super{asId(self), ort_class_Object()}, ORT_SEL("free"));
}

// ---- QFQuilletSV

const char *stringValue(Var *self, SEL) { return descr(self, nullptr); }

id setStringValue(Var *self, SEL, const char *text) {
    if (!self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    quillet::interp::setText(aTHX_ sv, text);
    return asId(self);
}

int intValue(Var *self, SEL) {
    if (!self->sv) return 0;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    IV value = 0;
    guarded(aTHX_ nullptr, [sv, &value](pTHX) { value = SvIV(sv); });
    return static_cast<int>(value);
}

double doubleValue(Var *self, SEL) {
    if (!self->sv) return 0;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    NV value = 0;
    guarded(aTHX_ nullptr, [sv, &value](pTHX) { value = SvNV(sv); });
    return value;
}

float floatValue(Var *self, SEL) { return static_cast<float>(doubleValue(self, nullptr)); }

id setIntValue(Var *self, SEL, int value) {
    if (!self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    guarded(aTHX_ nullptr, [sv, value](pTHX) { sv_setiv_mg(sv, value); });
    return asId(self);
}

id setDoubleValue(Var *self, SEL, double value) {
    if (!self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    guarded(aTHX_ nullptr, [sv, value](pTHX) { sv_setnv_mg(sv, value); });
    return asId(self);
}

id setFloatValue(Var *self, SEL, float value) { return setDoubleValue(self, nullptr, value); }

id idValue(Var *self, SEL) {
    if (!self->sv) return nil;
    Switch on(self->_perl);
    return Quillet_SVGetObject2(self->sv, nullptr, nullptr);
}

id setIdValue(Var *self, SEL, id object) {
    if (!self->sv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    // The new handle is made (and counted) first, then assigned: setting a scalar to the
    // object it already holds never drops the object's last handle in between.
    SV *handle = newSV(0);
    if (ostrel::DString error; Quillet_SVSetObject(handle, object, error)) {
        SV *sv = self->sv;
        guarded(aTHX_ nullptr, [sv, handle](pTHX) { sv_setsv_mg(sv, handle); });
    }
    SvREFCNT_dec_NN(handle);
    return asId(self);
}

id referenceValue(Var *self, SEL) {
    if (!self->sv) return nil;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *sv = self->sv;
    SV *referent = nullptr;
    guarded(aTHX_ nullptr, [sv, &referent](pTHX) {
        SvGETMAGIC(sv);
        if (SvROK(sv)) referent = SvRV(sv);
    });
    if (!referent) return nil;
    return ort::send<id>(asId(self->isa), ORT_SEL("varWithSV:"), referent);
}

id setReferenceValue(Var *self, SEL, id wrapper) {
    SV *target = quillet::interp::valueOf(wrapper);
    if (!self->sv || !target) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    // The new referent is counted before the old reference is dropped, so replacing a
    // reference by one to the same value never frees it.
    SV *ref = newRV_inc(target);
    SV *sv = self->sv;
    guarded(aTHX_ nullptr, [sv, ref](pTHX) { sv_setsv_mg(sv, ref); });
    SvREFCNT_dec_NN(ref);
    return asId(self);
}

// ---- QFQuilletAV

AV *arrayOf(Var *self) {
    return self->sv && SvTYPE(self->sv) == SVt_PVAV ? reinterpret_cast<AV *>(self->sv) : nullptr;
}

bool isTied(SV *aggregate) { return SvRMAGICAL(aggregate) && mg_find(aggregate, PERL_MAGIC_tied); }

id avInit(Var *self, SEL) { return initFresh(self, SVt_PVAV); }

// count in the array's interpreter (current): -1 when it cannot be read.
SSize_t countIn(pTHX_ AV *av) {
    SSize_t top = -2;
    guarded(aTHX_ nullptr, [av, &top](pTHX) { top = av_top_index(av); });
    return top + 1;
}

int avCount(Var *self, SEL) {
    AV *av = arrayOf(self);
    if (!av) return -1;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    return static_cast<int>(countIn(aTHX_ av));
}

id fetchVarAtIndex(Var *self, SEL, int index) {
    AV *av = arrayOf(self);
    if (!av || index < 0) return nil;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    if (index >= countIn(aTHX_ av)) return nil;
    SV *element = nullptr;
    guarded(aTHX_ nullptr, [av, index, &element](pTHX) {
        SV **slot = av_fetch(av, index, 0);
        element = slot ? *slot : nullptr;
        if (element && isTied(reinterpret_cast<SV *>(av))) SvGETMAGIC(element);
        // A tied array's element is a temporary that the guard would release.
        if (element) SvREFCNT_inc_simple_void_NN(element);
    });
    return element ? quillet::interp::wrapNoInc(aTHX_ element) : nil;
}

// Stores a new copy of value at the aggregate's slot (store does the storing and answers the
// stored slot or NULL); a tied aggregate takes the copy through its set-magic. Runs inside
// guarded(); *stored tells whether something was stored.
template <class Store>
void storeCopy(pTHX_ SV *aggregate, SV *value, bool *stored, Store store) {
    SV *copy = newSV(0);
    SAVEFREESV(copy);  // released when the guard's scope closes, whatever happens below
    sv_setsv(copy, value);
    SvREFCNT_inc_simple_void_NN(copy);
    if (store(copy)) {
        *stored = true;
        return;
    }
    if (isTied(aggregate)) {
        SvSETMAGIC(copy);
        *stored = true;
    }
    SvREFCNT_dec_NN(copy);
}

BOOL storeVarAtIndex(Var *self, SEL, id wrapper, int index) {
    AV *av = arrayOf(self);
    SV *value = quillet::interp::valueOf(wrapper);
    if (!av || !value) return NO;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    if (index < 0 && -static_cast<SSize_t>(index) > countIn(aTHX_ av)) return NO;
    bool stored = false;
    guarded(aTHX_ nullptr, [av, value, index, &stored](pTHX) {
        storeCopy(aTHX_ reinterpret_cast<SV *>(av), value, &stored,
                  [&](SV *copy) { return av_store(av, index, copy) != nullptr; });
    });
    return stored ? YES : NO;
}

id push(Var *self, SEL, id wrapper) {
    AV *av = arrayOf(self);
    if (!av) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *value = quillet::interp::valueOf(wrapper);
    guarded(aTHX_ nullptr, [av, value](pTHX) {
        if (value)
            av_push(av, newSVsv(value));
        else
            av_fill(av, av_top_index(av) + 1);
    });
    return asId(self);
}

id popOrShift(Var *self, bool pop) {
    AV *av = arrayOf(self);
    if (!av) return nil;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    SV *taken = nullptr;
    guarded(aTHX_ nullptr, [av, pop, &taken](pTHX) { taken = pop ? av_pop(av) : av_shift(av); });
    if (!taken || taken == &PL_sv_undef) return nil;
    return quillet::interp::wrapNoInc(aTHX_ taken);
}

id pop(Var *self, SEL) { return popOrShift(self, true); }
id shift(Var *self, SEL) { return popOrShift(self, false); }

id unshift(Var *self, SEL, int count) {
    AV *av = arrayOf(self);
    if (!av || count <= 0) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    guarded(aTHX_ nullptr, [av, count](pTHX) { av_unshift(av, count); });
    return asId(self);
}

id avClear(Var *self, SEL) {
    AV *av = arrayOf(self);
    if (!av) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    guarded(aTHX_ nullptr, [av](pTHX) { av_clear(av); });
    return asId(self);
}

Tcl_DString avBuffer;
bool avBufferReady = false;

const char *avShortDescr(Var *self, SEL, int limit) {
    AV *av = arrayOf(self);
    if (!av) return nullptr;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    Tcl_DString *buffer = descriptionBuffer(avBuffer, avBufferReady);
    SSize_t count = countIn(aTHX_ av);
    guarded(aTHX_ nullptr, [av, limit, count, buffer](pTHX) {
        for (SSize_t i = 0; i < count && i < limit; i++) {
            char label[32];
            std::snprintf(label, sizeof label, "%ld: ", static_cast<long>(i));
            Tcl_DStringAppend(buffer, label, -1);
            SV **slot = av_fetch(av, i, 0);
            if (slot && isTied(reinterpret_cast<SV *>(av))) SvGETMAGIC(*slot);
            if (slot)
                appendForm(aTHX_ buffer, *slot);
            else
                Tcl_DStringAppend(buffer, "-- NULL --", -1);
            Tcl_DStringAppend(buffer, "\n", 1);
        }
        if (count > limit) Tcl_DStringAppend(buffer, "...\n", -1);
    });
    return Tcl_DStringValue(buffer);
}

const char *avDescr(Var *self, SEL) {
    return avShortDescr(self, nullptr, ort::send<int>(asId(self), ORT_SEL("count")));
}

// ---- QFQuilletHV

HV *hashOf(Var *self) {
    return self->sv && SvTYPE(self->sv) == SVt_PVHV ? reinterpret_cast<HV *>(self->sv) : nullptr;
}

id hvInit(HVar *self, SEL) {
    self->he = nullptr;
    return initFresh(self, SVt_PVHV);
}

BOOL storeVarKey(HVar *self, SEL, id wrapper, const char *key) {
    HV *hv = hashOf(self);
    SV *value = quillet::interp::valueOf(wrapper);
    if (!hv || !value || !key) return NO;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    bool stored = false;
    I32 length = static_cast<I32>(std::strlen(key));
    guarded(aTHX_ nullptr, [hv, value, key, length, &stored](pTHX) {
        storeCopy(aTHX_ reinterpret_cast<SV *>(hv), value, &stored,
                  [&](SV *copy) { return hv_store(hv, key, length, copy, 0) != nullptr; });
    });
    return stored ? YES : NO;
}

id fetchKey(HVar *self, SEL, const char *key) {
    HV *hv = hashOf(self);
    if (!hv || !key) return nil;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    I32 length = static_cast<I32>(std::strlen(key));
    SV *value = nullptr;
    guarded(aTHX_ nullptr, [hv, key, length, &value](pTHX) {
        SV **slot = hv_fetch(hv, key, length, 0);
        value = slot ? *slot : nullptr;
        if (value && isTied(reinterpret_cast<SV *>(hv))) SvGETMAGIC(value);
        if (value) SvREFCNT_inc_simple_void_NN(value);  // a tied hash's value is a temporary
    });
    return value ? quillet::interp::wrapNoInc(aTHX_ value) : nil;
}

id iterInit(HVar *self, SEL) {
    HV *hv = hashOf(self);
    if (!hv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    self->he = nullptr;
    guarded(aTHX_ nullptr, [hv](pTHX) { hv_iterinit(hv); });
    return asId(self);
}

BOOL iterNext(HVar *self, SEL) {
    HV *hv = hashOf(self);
    if (!hv) return NO;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    HE *next = nullptr;
    guarded(aTHX_ nullptr, [hv, &next](pTHX) { next = hv_iternext(hv); });
    self->he = next;
    return next ? YES : NO;
}

// The saved entry, while it is still the hash's current iterator entry (a clear, a
// description or Perl code may have moved or freed it).
HE *currentEntry(pTHX_ HVar *self, HV *hv) {
    if (!self->he || !SvOOK(hv) || HvEITER_get(hv) != self->he) return nullptr;
    return self->he;
}

const char *iterKey(HVar *self, SEL) {
    HV *hv = hashOf(self);
    if (!hv) return nullptr;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    HE *he = currentEntry(aTHX_ self, hv);
    if (!he) return nullptr;
    const char *key = nullptr;
    guarded(aTHX_ nullptr, [he, &key](pTHX) {
        I32 length = 0;
        key = hv_iterkey(he, &length);
    });
    return key;
}

id iterValue(HVar *self, SEL) {
    HV *hv = hashOf(self);
    if (!hv) return nil;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    HE *he = currentEntry(aTHX_ self, hv);
    if (!he) return nil;
    SV *value = nullptr;
    guarded(aTHX_ nullptr, [hv, he, &value](pTHX) {
        value = hv_iterval(hv, he);
        if (value) SvREFCNT_inc_simple_void_NN(value);  // a tied hash's value is a temporary
    });
    return value ? quillet::interp::wrapNoInc(aTHX_ value) : nil;
}

id hvClear(HVar *self, SEL) {
    HV *hv = hashOf(self);
    if (!hv) return asId(self);
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    self->he = nullptr;
    guarded(aTHX_ nullptr, [hv](pTHX) { hv_clear(hv); });
    return asId(self);
}

Tcl_DString hvBuffer;
bool hvBufferReady = false;

const char *hvShortDescr(HVar *self, SEL, int limit) {
    HV *hv = hashOf(self);
    if (!hv) return nullptr;
    Switch on(self->_perl);
    PerlInterpreter *my_perl = self->_perl;
    Tcl_DString *buffer = descriptionBuffer(hvBuffer, hvBufferReady);
    HE *last = nullptr;
    guarded(aTHX_ nullptr, [hv, limit, buffer, &last](pTHX) {
        hv_iterinit(hv);
        int lines = 0;
        while (HE *he = hv_iternext(hv)) {
            last = he;
            if (lines == limit) {
                Tcl_DStringAppend(buffer, "...\n", -1);
                return;
            }
            I32 keyLength = 0;
            const char *key = hv_iterkey(he, &keyLength);
            Tcl_DStringAppend(buffer, key, keyLength);
            Tcl_DStringAppend(buffer, ": ", 2);
            appendForm(aTHX_ buffer, hv_iterval(hv, he));
            Tcl_DStringAppend(buffer, "\n", 1);
            lines++;
        }
        last = nullptr;
    });
    self->he = last;
    return Tcl_DStringValue(buffer);
}

const char *hvDescr(HVar *self, SEL) { return hvShortDescr(self, nullptr, 10000000); }

__attribute__((constructor)) void defineValueWrappers() {
    varClass = ort::ClassBuilder("QFQuilletVar", "Object", sizeof(Var))
                   .ivar(ORT_IVAR(Var, sv))
                   .ivar(ORT_IVAR(Var, _perl))
                   .classMethod("varWithSV:", varWithSV)
                   .method("_initWithSV:", initWithSV)
                   .method("init", varInit)
                   .method("sValue", sValue)
                   .method("setSValue:", setSValue)
                   .method("refCount", refCount)
                   .method("refCountInc", refCountInc)
                   .method("refCountDec", refCountDec)
                   .method("isMortal", isMortal)
                   .method("isSV", isSVKind)
                   .method("isAV", isAVKind)
                   .method("isHV", isHVKind)
                   .method("isCV", isCVKind)
                   .method("isGV", isGVKind)
                   .method("type", type)
                   .method("true", isTrue)
                   .method("descr", descr)
                   .method("shortDescr:", shortDescr)
                   .method("free", varFree)
                   .build();
    svClass = ort::ClassBuilder("QFQuilletSV", varClass, sizeof(Var))
                  .method("stringValue", stringValue)
                  .method("setStringValue:", setStringValue)
                  .method("intValue", intValue)
                  .method("setIntValue:", setIntValue)
                  .method("floatValue", floatValue)
                  .method("setFloatValue:", setFloatValue)
                  .method("doubleValue", doubleValue)
                  .method("setDoubleValue:", setDoubleValue)
                  .method("idValue", idValue)
                  .method("setIdValue:", setIdValue)
                  .method("referenceValue", referenceValue)
                  .method("setReferenceValue:", setReferenceValue)
                  .build();
    avClass = ort::ClassBuilder("QFQuilletAV", varClass, sizeof(Var))
                  .method("init", avInit)
                  .method("count", avCount)
                  .method("fetchVarAtIndex:", fetchVarAtIndex)
                  .method("storeVar:atIndex:", storeVarAtIndex)
                  .method("push:", push)
                  .method("pop", pop)
                  .method("shift", shift)
                  .method("unshift:", unshift)
                  .method("clear", avClear)
                  .method("shortDescr:", avShortDescr)
                  .method("descr", avDescr)
                  .build();
    hvClass = ort::ClassBuilder("QFQuilletHV", varClass, sizeof(HVar))
                  .ivar(ORT_IVAR(HVar, he))
                  .method("init", hvInit)
                  .method("storeVar:key:", storeVarKey)
                  .method("fetchKey:", fetchKey)
                  .method("iterInit", iterInit)
                  .method("iterNext", iterNext)
                  .method("iterKey", iterKey)
                  .method("iterValue", iterValue)
                  .method("clear", hvClear)
                  .method("shortDescr:", hvShortDescr)
                  .method("descr", hvDescr)
                  .build();
}

}  // namespace

namespace quillet::interp {

id wrap(SV *sv) noexcept { return ort::send<id>(asId(varClass), ORT_SEL("varWithSV:"), sv); }

id wrapNoInc(pTHX_ SV *sv) noexcept {
    id wrapper = wrap(sv);
    SvREFCNT_dec(sv);
    return wrapper;
}

}  // namespace quillet::interp

extern "C" {

Class QFQuilletVar_class(void) noexcept { return varClass; }
Class QFQuilletSV_class(void) noexcept { return svClass; }
Class QFQuilletAV_class(void) noexcept { return avClass; }
Class QFQuilletHV_class(void) noexcept { return hvClass; }

}  // extern "C"
