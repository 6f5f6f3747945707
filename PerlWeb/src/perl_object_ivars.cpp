// QFPerlObject's instance variables: the keys of its hash, reached by one of three routes: the
// runtime's own tie storage (Vantle::Magic, which keeps the objects stored retained), a hash
// tied by another package (through its tie object's FETCH, STORE, EXISTS, FIRSTKEY and
// NEXTKEY, called under eval; a death raises "Perl Error"), or a plain hash (read and written
// directly, with the objects stored kept in the object's retained list). Also the stored-string
// cache: the last string stored under a key is answered again while the value still has its
// text.
//
// Values are read and copied without magic; only Perl API calls that cannot die run while this
// unit's C++ objects (the interpreter scope) are live. Callers hold nothing of Perl's: each
// method makes the object's interpreter current itself.
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFTcl.h"
#include "perl_object_priv.h"
#include "vantle/convert.h"

using vantle::InterpScope;

namespace vantle::perlobject {

namespace {

// tie->method(key[, value]) through the bridge's entry, in scalar context: a new reference to a copy of its
// answer (NULL when it answered none), or the death's text appended to death (*died set).
SV *callTie(pTHX_ SV *tie, const char *method, SV *key, SV *value, Tcl_DString *death, bool *died) {
    SV *answer = nullptr;
    *died = false;
    ENTER;
    SAVETMPS;
    save_scalar(PL_errgv);
    SV *args[3] = {tie, key, value};
    Results results;
    QuilletPriv_CallMethod(aTHX_ method, G_SCALAR, args, !key ? 1 : !value ? 2 : 3, Results::collect, &results, 0);
    SV *top = results.count > 0 ? results.values()[0] : nullptr;
    SV *err = ERRSV;
    if (SvROK(err) || SvTRUE_nomg(err)) {
        SV *text = vantle::messageOf(aTHX_ err);
        Tcl_DStringAppend(death, SvPV_nolen(text), -1);
        *died = true;
    } else if (top) {
        answer = newSVsv_nomg(top);
    }
    FREETMPS;
    LEAVE;
    return answer;
}

// Remembers the string stored under key, or forgets what was stored under it.
void keepStored(id self, const char *key, id value, char raw) {
    Kept &k = kept(self);
    if (!raw && value && value->isa == NSString_class()) {
        k.storedKey = key;
        k.storedText = ns::Ref(value);
    } else if (k.storedText.get() && k.storedKey == key) {
        k.storedText = ns::Ref();
    }
}

// The string last stored under key when the value read for it converts to a string of the same
// text: a plain Perl string (no magic, not a reference) whose bytes are the string's text, read
// as text (UTF-8 or plain ASCII), and the runtime's own conversion in place. Else nil.
id storedString(pTHX_ id self, const char *key, SV *value) {
    const Kept *k = static_cast<const Kept *>(obj(self)->kept);
    if (!k || !k->storedText.get() || obj(self)->rawGet || k->storedKey != key || Quillet_ObjectForSVHook != Vantle_ObjectForSV)
        return nil;
    if (SvGMAGICAL(value) || SvROK(value) || !SvPOKp(value)) return nil;
    const std::string_view text = ns::view(k->storedText.get());
    const U8 *bytes = reinterpret_cast<const U8 *>(SvPVX_const(value));
    if (SvCUR(value) != text.size() || std::memcmp(bytes, text.data(), text.size()) != 0) return nil;
    if (!SvUTF8(value) && !is_utf8_invariant_string(bytes, text.size()) && !is_utf8_string(bytes, text.size()))
        return nil;
    return ns::autorelease(ns::retain(k->storedText.get()));
}

// The keys of a hash tied by another package, through its FIRSTKEY and NEXTKEY.
id foreignKeys(pTHX_ SV *tie) {
    id keys = ns::mutableArray();
    ostrel::DString death;
    bool died = false;
    SV *key = callTie(aTHX_ tie, "FIRSTKEY", nullptr, nullptr, death, &died);
    while (key && SvOK(key) && !died) {
        // A key may be an object whose "" is Perl code.
        SV *text = vantle::textOf(aTHX_ key, death);
        if (!text) {
            died = true;
            break;
        }
        STRLEN length;
        const char *bytes = SvPV_nomg_const(text, length);
        try {
            if (!(length == 10 && std::memcmp(bytes, "selfObject", 10) == 0))
                ort::send<void>(keys, ORT_SEL("addObject:"), vantle::stringFromPerl(bytes, length, SvUTF8(text)));
        } catch (...) {
            SvREFCNT_dec(key);
            throw;
        }
        SV *next = callTie(aTHX_ tie, "NEXTKEY", key, nullptr, death, &died);
        SvREFCNT_dec(key);
        key = next;
    }
    if (key) SvREFCNT_dec(key);
    if (died) raiseDeath(death);
    return keys;
}

// A key as a Perl value for a tie method (mortal).
SV *keySV(pTHX_ const char *key) {
    const STRLEN length = std::strlen(key);
    SV *sv = newSVpvn_flags(key, length, SVs_TEMP);
    if (vantle::hashKeyLength(key, length) < 0) SvUTF8_on(sv);
    return sv;
}

// A foreign tie's answer for a key (FETCH or EXISTS): a new reference, or NULL; a death raises.
SV *askTie(pTHX_ SV *tie, const char *method, const char *key) {
    ostrel::DString death;
    bool died = false;
    ENTER;
    SAVETMPS;
    SV *answer = callTie(aTHX_ tie, method, keySV(aTHX_ key), nullptr, death, &died);
    FREETMPS;
    LEAVE;
    if (died) raiseDeath(death);
    return answer;
}

// The key's value in the storage (the tie storage or the hash), or NULL. A hash tied by
// another package answers a new mortal copy of its FETCH (a death raises "Perl Error").
SV *storedValue(id self, HV *hv, const char *key) {
    const STRLEN length = std::strlen(key);
    if (SV *tie = tieOf(self, hv)) return Vantle_Magic_fetch(tie, key, static_cast<I32>(length), 0);
    dTHX;
    if (SV *tie = foreignTie(self, hv)) {
        SV *answer = askTie(aTHX_ tie, "FETCH", key);
        return answer ? sv_2mortal(answer) : nullptr;
    }
    SV **entry = hv_fetch(hv, key, vantle::hashKeyLength(key, length), 0);
    return entry ? *entry : nullptr;
}

// Stores a converted value into a hash tied by another package (its STORE), keeping the
// retained list as for an untied hash.
void storeThroughTie(pTHX_ id self, SV *tie, const char *key, SV *sv, char retain) {
    ENTER;
    SAVETMPS;
    sv_2mortal(sv);
    ostrel::DString death;
    bool died = false;
    SV *k = keySV(aTHX_ key);
    SV *old = retain ? callTie(aTHX_ tie, "FETCH", k, nullptr, death, &died) : nullptr;
    if (!died) {
        if (SV *answer = callTie(aTHX_ tie, "STORE", k, sv, death, &died)) SvREFCNT_dec(answer);
    }
    if (!died && retain) {
        try {
            retainSV(self, nullptr, sv);
            if (old) releaseSV(self, nullptr, old);
        } catch (...) {
            if (old) SvREFCNT_dec(old);
            FREETMPS;
            LEAVE;
            throw;
        }
    }
    if (old) SvREFCNT_dec(old);
    FREETMPS;
    LEAVE;
    if (died) raiseDeath(death);
}

}  // namespace

id allIVars(id self, SEL) {
    InterpScope scope(obj(self)->perl);
    HV *hv = hashOf(self);
    if (!hv) return nil;
    if (SV *tie = tieOf(self, hv)) return Vantle_Magic_keys(tie);
    dTHX;
    if (SV *tie = foreignTie(self, hv)) return foreignKeys(aTHX_ tie);
    id keys = ns::mutableArray();
    vantle::eachEntry(hv, [&](HE *entry) {
        STRLEN length;
        const char *bytes = HePV(entry, length);
        if (length == 10 && std::memcmp(bytes, "selfObject", 10) == 0) return;
        ort::send<void>(keys, ORT_SEL("addObject:"), vantle::stringFromPerl(bytes, length, HeKUTF8(entry)));
    });
    return keys;
}

id getIVarValueRaw(id self, SEL, const char *key, char raw) {
    QFPerlObject *o = obj(self);
    InterpScope scope(o->perl);
    HV *hv = hashOf(self);
    if (o->traceGet) TRACE("%s->{%s} %s>> ", packageName(self), key ? key : "Key??", raw ? "**" : "==");
    if (!hv || !key) {
        if (o->traceGet) TRACE("nil\n");
        return nil;
    }
    SV *value = storedValue(self, hv, key);
    id result = nil;
    SV *reason = nullptr;
    if (value && raw) result = Vantle_ObjectForSV_Raw(value, nullptr, nullptr);
    if (value && !raw) {
        dTHX;
        vantle::RowsCapture::offer(aTHX_ value, gPerlNesting);
        result = storedString(aTHX_ self, key, value);
        if (!result) result = convertValue(aTHX_ self, value, "the instance variable", key, &reason);
    }
    if (o->traceGet) TRACE("%s\n", result ? orNull(describe(result)) : "nil");
    if (reason) {
        dTHX;
        sv_2mortal(reason);
        STRLEN length;
        const char *bytes = SvPV_nomg_const(reason, length);
        ns::raise(ns::exception(ns::str("Perl Error"), vantle::stringFromPerl(bytes, length, SvUTF8(reason))));
    }
    return result;
}

id getIVarValue(id self, SEL, const char *key) { return getIVarValueRaw(self, nullptr, key, obj(self)->rawGet); }

void retainSV(id self, SEL, void *value) {
    id object = Vantle_HandleObject(static_cast<SV *>(value));
    if (!object) return;
    if (!obj(self)->rr) obj(self)->rr = ns::retain(ns::mutableArray());
    ort::send<void>(obj(self)->rr, ORT_SEL("addObject:"), object);
}

void releaseSV(id self, SEL, void *value) {
    id object = Vantle_HandleObject(static_cast<SV *>(value));
    if (!object || !obj(self)->rr) return;
    const NSUInteger index = ort::send<NSUInteger>(obj(self)->rr, ORT_SEL("indexOfObjectIdenticalTo:"), object);
    if (index != NSNotFound) ort::send<void>(obj(self)->rr, ORT_SEL("removeObjectAtIndex:"), index);
}

void setIVarRawRetain(id self, SEL, const char *key, id value, char raw, char retain) {
    QFPerlObject *o = obj(self);
    InterpScope scope(o->perl);
    PerlInterpreter *my_perl = scope.perl();
    if (o->traceSet)
        TRACE("%s->{%s} <<%s %s\n", packageName(self), key ? key : "Key??", raw ? "**" : "==", orNull(describe(value)));
    HV *hv = hashOf(self);
    if (!hv || !key) return;
    const STRLEN length = std::strlen(key);
    // The owner under "selfObject" holds no retain: a retaining store would over-release it.
    if (retain && length == 10 && std::memcmp(key, "selfObject", 10) == 0) return;
    keepStored(self, key, value, raw);
    SV *tie = tieOf(self, hv);
    SV *sv = newSV(0);
    if (raw)
        Vantle_SVForObject_Raw(sv, value, nullptr);
    else
        Quillet_SVForObject(sv, value, nullptr);
    if (tie) {
        Vantle_Magic_store(tie, key, static_cast<I32>(length), sv, retain);
        return;
    }
    if (SV *other = foreignTie(self, hv)) {
        storeThroughTie(aTHX_ self, other, key, sv, retain);
        return;
    }
    const I32 klen = vantle::hashKeyLength(key, length);
    if (retain) {
        retainSV(self, nullptr, sv);  // the new one first: it may be the one replaced
        if (SV **old = hv_fetch(hv, key, klen, 0)) releaseSV(self, nullptr, *old);
    }
    if (!hv_store(hv, key, klen, sv, 0)) SvREFCNT_dec(sv);
}

void setIVarRaw(id self, SEL, const char *key, id value, char raw) { setIVarRawRetain(self, nullptr, key, value, raw, 1); }
void setIVar(id self, SEL, const char *key, id value) { setIVarRawRetain(self, nullptr, key, value, obj(self)->rawSet, 1); }

char isIVar(id self, SEL, const char *key) {
    InterpScope scope(obj(self)->perl);
    HV *hv = hashOf(self);
    if (!hv || !key) return 0;
    dTHX;
    if (SV *tie = foreignTie(self, hv)) {
        SV *answer = askTie(aTHX_ tie, "EXISTS", key);
        const bool exists = answer && vantle::truthOf(aTHX_ answer, nullptr) > 0;
        if (answer) SvREFCNT_dec(answer);
        return exists ? 1 : 0;
    }
    return storedValue(self, hv, key) ? 1 : 0;
}

id allIVarValues(id self, SEL) {
    InterpScope scope(obj(self)->perl);
    id values = ns::mutableDict();
    id keys = allIVars(self, nullptr);
    const NSUInteger count = keys ? ns::count(keys) : 0;
    for (NSUInteger i = 0; i < count; i++) {
        id key = ns::at(keys, i);
        if (id value = getIVarValueRaw(self, nullptr, ns::cstr(key), 1))
            ort::send<void>(values, ORT_SEL("setObject:forKey:"), value, key);
    }
    return values;
}

// A value kept by a hash tied by another package is its own: nothing to mark.
void makeIVarReadOnly(id self, SEL, const char *key, char readOnly) {
    InterpScope scope(obj(self)->perl);
    HV *hv = hashOf(self);
    if (!hv || !key || foreignTie(self, hv)) return;
    if (SV *value = storedValue(self, hv, key)) {
        if (readOnly)
            SvREADONLY_on(value);
        else
            SvREADONLY_off(value);
    }
}

}  // namespace vantle::perlobject
