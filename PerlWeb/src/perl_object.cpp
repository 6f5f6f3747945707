// QFPerlObject: a reference to a blessed Perl hash presented as an object.
//
// Perl is called only with G_EVAL, and only Perl API calls that cannot die run while this
// unit's C++ objects (the interpreter scope) are live: values are read and copied without
// magic; a hash tied by anyone but the runtime is reached through its tie object's methods,
// called under eval; an error's text is made under eval (its "" overload may die). Perl's
// stack is read by offset after anything that may run Perl code (a conversion may grow it).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "quillet/convert.h"
#include "runtime/send.h"
#include "vantle/convert.h"
#include "vantle/magic.h"
#include "vantle/perl_object.h"
#include "web_priv.h"

using vantle::InterpScope;

namespace {

// Calls into Perl open now, one inside the other: Perl code that reaches the runtime, which
// calls Perl again (a method reading its own key through key-value access, a page asking for
// itself). Bounded, so that such a recursion fails its request instead of exhausting the stack.
constexpr int kMaxPerlNesting = 100;
thread_local int gPerlNesting = 0;

Class perlObjectClass = Nil;
char defaultTraceSet = 0, defaultTraceGet = 0, defaultTraceInvoke = 0;
id sharedNil = nil;  // QFNil's shared instance, cached by +initialize

QFPerlObject *obj(id self) { return reinterpret_cast<QFPerlObject *>(self); }
SV *valueOf(id self) { return static_cast<SV *>(obj(self)->sv); }

const char *orNull(const char *text) { return text ? text : "*NULL*"; }

// The text of an object's description, or NULL (nil, or a description without a string).
const char *describe(id object) {
    if (!object) return nullptr;
    id text = ort::send<id>(object, ORT_SEL("description"));
    return text ? ns::cstr(text) : nullptr;
}

// The referenced hash; NULL when the value is not a reference to a hash.
HV *hashOf(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return nullptr;
    return reinterpret_cast<HV *>(SvRV(sv));
}

// The runtime's tie object of the hash when the object uses it.
SV *tieOf(id self, HV *hv) { return obj(self)->magic ? Vantle_GetMagic(reinterpret_cast<SV *>(hv), VANTLE_MAGIC_HASH) : nullptr; }

// A hash that may be read and written directly: not tied by someone whose Perl code would run.
bool plainHash(HV *hv) { return !SvRMAGICAL(hv) || !mg_find(reinterpret_cast<SV *>(hv), PERL_MAGIC_tied); }

// The tie object of a hash tied by another package than the runtime's (NULL otherwise): the
// keyed methods reach such a hash through its tie methods.
SV *foreignTie(id self, HV *hv) {
    if (plainHash(hv) || tieOf(self, hv)) return nullptr;
    MAGIC *mg = mg_find(reinterpret_cast<SV *>(hv), PERL_MAGIC_tied);
    return mg && mg->mg_obj ? mg->mg_obj : nullptr;
}

// The results of a call into Perl (alive until the caller's FREETMPS): a few held here, more in
// a mortal array.
struct Results {
    static constexpr I32 kHeld = 4;
    SV *held[kHeld];
    AV *more = nullptr;
    I32 count = 0;

    static void collect(pTHX_ SV **values, I32 count, void *data) {
        auto *r = static_cast<Results *>(data);
        r->count = count;
        if (count <= kHeld) {
            for (I32 i = 0; i < count; i++) r->held[i] = values[i];
            return;
        }
        r->more = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
        av_extend(r->more, count - 1);
        for (I32 i = 0; i < count; i++) av_push(r->more, SvREFCNT_inc_simple_NN(values[i]));
    }
    SV **values() { return more ? AvARRAY(more) : held; }
};

// Raises "Perl Error" with the text of a death (the string is freed first).
[[noreturn]] void raiseDeath(Tcl_DString *death) {
    id reason = ns::str(std::string_view(Tcl_DStringValue(death), static_cast<size_t>(Tcl_DStringLength(death))));
    Tcl_DStringFree(death);
    ns::raise(ns::exception(ns::str("Perl Error"), reason));
}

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

const char *packageName(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv)) return "(NULL hv)???";
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent) || !SvSTASH(referent)) return "(NULL stash)???";
    const char *name = HvNAME_get(SvSTASH(referent));
    return name ? name : "(NULL stash)???";
}

// Class-wide state.
void initialize(id self, SEL) {
    if (reinterpret_cast<Class>(self) == perlObjectClass && !sharedNil) sharedNil = QuilletPriv_SharedNil();
}

id nilElement() { return sharedNil ? sharedNil : QuilletPriv_SharedNil(); }

void setDefaultTraceSet(id, SEL, char on) { defaultTraceSet = on; }
void setDefaultTraceGet(id, SEL, char on) { defaultTraceGet = on; }
void setDefaultTraceInvoke(id, SEL, char on) { defaultTraceInvoke = on; }
void setDefaultTraceAll(id, SEL, char on) { defaultTraceSet = defaultTraceGet = defaultTraceInvoke = on; }

void initMagicEtAl(id self, SEL, char magic) {
    QFPerlObject *o = obj(self);
    o->traceSet = defaultTraceSet;
    o->traceGet = defaultTraceGet;
    o->traceInvoke = defaultTraceInvoke;
    o->magic = magic;
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return;
    InterpScope scope(o->perl);
    if (magic) {
        SV *hash = SvRV(sv);
        SV *tied = Vantle_MakeMagic(hash, VANTLE_MAGIC_HASH);
        if (tied && tied != hash) SvRV_set(sv, tied);  // the old hash's count went to the tie object
    } else if (Vantle_IsMagic(SvRV(sv), VANTLE_MAGIC_HASH)) {
        o->magic = 1;
    }
}

// The Perl interpreter of an interpreter object (NULL for nil: the current one).
void *perlOf(id interp) {
    if (!interp || !class_respondsToSelector(interp->isa, ORT_SEL("perlInterpreter"))) return nullptr;
    return ort::send<void *>(interp, ORT_SEL("perlInterpreter"));
}

id initInInterp(id self, SEL, id interp, id stashName, char magic) {
    // A package is named: an empty name would bless into main.
    if (!stashName || !ns::isString(stashName) || ns::string(stashName).empty()) {
        ns::release(self);
        ns::raise(ns::str("Quillet/VLF Error"), "%s", "no package name for a Perl object");
    }
    {
        InterpScope made(perlOf(interp));  // QFPerlVar's init: a new undefined scalar there
        self = ort::send<id>(self, ORT_SEL("init"));
    }
    if (!self || !valueOf(self)) return self;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    const std::string name = ns::string(stashName);
    sv_setrv_noinc(valueOf(self), reinterpret_cast<SV *>(newHV()));
    sv_bless(valueOf(self), gv_stashpvn(name.data(), static_cast<U32>(name.size()), GV_ADD));
    obj(self)->interp = interp;
    initMagicEtAl(self, nullptr, magic);
    return self;
}

id initForRVHV(id self, SEL, void *value, char magic) {
    self = ort::send<id>(self, ORT_SEL("_initWithSV:"), value);
    if (self) initMagicEtAl(self, nullptr, magic);
    return self;
}

void setTraceSet(id self, SEL, char on) { obj(self)->traceSet = on; }
void setTraceGet(id self, SEL, char on) { obj(self)->traceGet = on; }
void setTraceInvoke(id self, SEL, char on) { obj(self)->traceInvoke = on; }
void setRawGet(id self, SEL, char on) { obj(self)->rawGet = on; }
void setRawSet(id self, SEL, char on) { obj(self)->rawSet = on; }
void setTraceAll(id self, SEL, char on) { obj(self)->traceSet = obj(self)->traceGet = obj(self)->traceInvoke = on; }

char getBoolValueFor(id, SEL, id value) {
    if (!value) return 0;
    if (ns::isKindOf(value, NSNumber_class())) return ort::send<char>(value, ORT_SEL("boolValue"));
    if (ns::isString(value)) {
        const char *text = ns::cstr(value);
        return strcasecmp(text, "yes") == 0 || std::atoi(text) != 0 || strcasecmp(text, "y") == 0 ? 1 : 0;
    }
    return 1;
}

void setPropertiesFromDictionary(id self, SEL, id dictionary) {
    if (!dictionary) return;
    struct Switch {
        const char *key;
        char QFPerlObject::*field;
    };
    static const Switch switches[] = {
        {"traceGet", &QFPerlObject::traceGet}, {"traceSet", &QFPerlObject::traceSet},
        {"traceInvoke", &QFPerlObject::traceInvoke}, {"rawGet", &QFPerlObject::rawGet},
        {"rawSet", &QFPerlObject::rawSet},     {"verbose", &QFPerlObject::verbose},
    };
    for (const Switch &s : switches)
        obj(self)->*s.field = getBoolValueFor(self, nullptr, ns::get(dictionary, s.key));
}

id interp(id self, SEL) {
    if (!obj(self)->interp) {
        if (id cls = objc_lookUpClass("QFQuilletInterp")) obj(self)->interp = ort::send<id>(cls, ORT_SEL("defaultInterp"));
    }
    return obj(self)->interp;
}

const char *stashName(id self, SEL) { return packageName(self); }

// The answers of method lookups on an object's package, by method name. An answer holds while
// the object's package is the one it was asked of and Perl's generations of what methods mean
// there are as they were: the package's own (moved when one of its subs is defined, removed or
// replaced), its cache generation (moved when a class it inherits from changes or its @ISA
// does) and the global sub generation. A name that names a package of its own
// ("Other::name") is not kept: another package's changes decide it.
class MethodAnswers {
public:
    // The kept answer: 1 found, 0 not found, -1 none.
    int find(pTHX_ HV *stash, std::string_view name) const {
        auto it = answers_.find(name);
        if (it == answers_.end() || it->second.stash != stash || it->second.generations != generationsOf(aTHX_ stash))
            return -1;
        return it->second.found ? 1 : 0;
    }
    void keep(pTHX_ HV *stash, std::string_view name, bool found) {
        if (name.find_first_of(":'") != std::string_view::npos) return;
        answers_.insert_or_assign(std::string(name), Answer{stash, generationsOf(aTHX_ stash), found});
    }

private:
    struct Generations {
        U32 package, cache, subs;
        bool operator==(const Generations &) const = default;
    };
    struct Answer {
        HV *stash;
        Generations generations;
        bool found;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static Generations generationsOf(pTHX_ HV *stash) {
        const mro_meta *meta = HvMROMETA(stash);
        return Generations{meta->pkg_gen, meta->cache_gen, PL_sub_generation};
    }
    std::unordered_map<std::string, Answer, NameHash, std::equal_to<>> answers_;
};

// What an object keeps between calls: its method answers, and the last string stored under a
// key through the runtime's own storage, which reading that key answers again while the stored
// value still has its text (instead of a new string of the same text).
struct Kept {
    MethodAnswers methods;
    std::string storedKey;
    ns::Ref storedText;  // an immutable NSString
};

Kept &kept(id self) {
    if (!obj(self)->kept) obj(self)->kept = new Kept;
    return *static_cast<Kept *>(obj(self)->kept);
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

// Instance variables.

id convertValue(pTHX_ id self, SV *value, const char *what, const char *name, SV **reason);

// A trace line, after what Perl has written to its STDOUT.
#define TRACE(...) vantle::trace(__VA_ARGS__)

// The keys of a hash tied by another package, through its FIRSTKEY and NEXTKEY.
id foreignKeys(pTHX_ SV *tie) {
    id keys = ns::mutableArray();
    Tcl_DString death;
    Tcl_DStringInit(&death);
    bool died = false;
    SV *key = callTie(aTHX_ tie, "FIRSTKEY", nullptr, nullptr, &death, &died);
    while (key && SvOK(key) && !died) {
        // A key may be an object whose "" is Perl code.
        SV *text = vantle::textOf(aTHX_ key, &death);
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
            Tcl_DStringFree(&death);
            throw;
        }
        SV *next = callTie(aTHX_ tie, "NEXTKEY", key, nullptr, &death, &died);
        SvREFCNT_dec(key);
        key = next;
    }
    if (key) SvREFCNT_dec(key);
    if (died) raiseDeath(&death);
    Tcl_DStringFree(&death);
    return keys;
}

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

// A key as a Perl value for a tie method (mortal).
SV *keySV(pTHX_ const char *key) {
    const STRLEN length = std::strlen(key);
    SV *sv = newSVpvn_flags(key, length, SVs_TEMP);
    if (vantle::hashKeyLength(key, length) < 0) SvUTF8_on(sv);
    return sv;
}

// A foreign tie's answer for a key (FETCH or EXISTS): a new reference, or NULL; a death raises.
SV *askTie(pTHX_ SV *tie, const char *method, const char *key) {
    Tcl_DString death;
    Tcl_DStringInit(&death);
    bool died = false;
    ENTER;
    SAVETMPS;
    SV *answer = callTie(aTHX_ tie, method, keySV(aTHX_ key), nullptr, &death, &died);
    FREETMPS;
    LEAVE;
    if (died) raiseDeath(&death);
    Tcl_DStringFree(&death);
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

// Stores a converted value into a hash tied by another package (its STORE), keeping the
// retained list as for an untied hash.
void storeThroughTie(pTHX_ id self, SV *tie, const char *key, SV *sv, char retain) {
    ENTER;
    SAVETMPS;
    sv_2mortal(sv);
    Tcl_DString death;
    Tcl_DStringInit(&death);
    bool died = false;
    SV *k = keySV(aTHX_ key);
    SV *old = retain ? callTie(aTHX_ tie, "FETCH", k, nullptr, &death, &died) : nullptr;
    if (!died) {
        if (SV *answer = callTie(aTHX_ tie, "STORE", k, sv, &death, &died)) SvREFCNT_dec(answer);
    }
    if (!died && retain) {
        try {
            retainSV(self, nullptr, sv);
            if (old) releaseSV(self, nullptr, old);
        } catch (...) {
            if (old) SvREFCNT_dec(old);
            Tcl_DStringFree(&death);
            FREETMPS;
            LEAVE;
            throw;
        }
    }
    if (old) SvREFCNT_dec(old);
    FREETMPS;
    LEAVE;
    if (died) raiseDeath(&death);
    Tcl_DStringFree(&death);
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

// Class variables.

const char kSigils[] = "$@%&";

const char *fullCVarName(id self, SEL, const char *name, int *typeOut) {
    if (!name) return nullptr;
    int type = typeOut ? *typeOut : 0;
    if (const char *sigil = name[0] ? std::strchr(kSigils, name[0]) : nullptr) {
        type = static_cast<int>(sigil - kSigils);
        name++;
    }
    if (typeOut) *typeOut = type;
    if (std::strchr(name, ':')) ns::raise(ns::str("Quillet/VLF Error"), "%s", "must not use package name in cvar name");
    if (!*name) ns::raise(ns::str("Quillet/VLF Error"), "%s", "illegal cvar name");
    if (type < 0 || type > 3) type = 0;
    return ns::cstr(ns::format("%c%s::%s", kSigils[type], packageName(self), name));
}

char isCVar(id self, SEL, const char *name) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return 0;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    case 0: return get_sv(full + 1, 0) ? 1 : 0;
    case 1: return get_av(full + 1, 0) ? 1 : 0;
    case 2: return get_hv(full + 1, 0) ? 1 : 0;
    default: return 0;
    }
}

id getCVarValueRaw(id self, SEL, const char *name, char raw) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return nil;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    case 0: {
        SV *sv = get_sv(full + 1, 0);
        if (!sv) return nil;
        return raw ? Vantle_ObjectForSV_Raw(sv, nullptr, nullptr) : Quillet_ObjectForSV(sv, nullptr, nullptr);
    }
    case 1: {
        AV *av = get_av(full + 1, 0);
        return av ? Quillet_ObjectForSV(reinterpret_cast<SV *>(av), nullptr, nullptr) : nil;
    }
    case 2: {
        HV *hv = get_hv(full + 1, 0);
        return hv ? Quillet_ObjectForSV(reinterpret_cast<SV *>(hv), nullptr, nullptr) : nil;
    }
    default:
        return nil;
    }
}

id getCVarValue(id self, SEL, const char *name) { return getCVarValueRaw(self, nullptr, name, obj(self)->rawGet); }

// A class variable with magic (tied, or another kind) is not filled here: its own code decides
// what a store means, so the store is refused rather than dropped unseen.
void refuseTied(pTHX_ SV *variable, const char *fullName) {
    if (!SvRMAGICAL(variable)) return;
    const MAGIC *tie = mg_find(variable, PERL_MAGIC_tied);
    ns::raise(ns::str("Quillet/VLF Error"), "setCVar:toValue: %s is %s: store into it from Perl code", fullName,
              tie ? "tied" : "magical");
}

void setCVarRaw(id self, SEL, const char *name, id value, char raw) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    case 0: {
        SV *sv = get_sv(full + 1, GV_ADD);
        if (SvREADONLY(sv) || SvRMAGICAL(sv) || SvGMAGICAL(sv) || SvSMAGICAL(sv)) return;
        if (raw)
            Vantle_SVForObject_Raw(sv, value, nullptr);
        else
            Quillet_SVForObject(sv, value, nullptr);
        return;
    }
    case 1: {
        AV *av = get_av(full + 1, GV_ADD);
        refuseTied(aTHX_ reinterpret_cast<SV *>(av), full);
        Quillet_AVForArray(av, value, nullptr);
        return;
    }
    case 2: {
        HV *hv = get_hv(full + 1, GV_ADD);
        refuseTied(aTHX_ reinterpret_cast<SV *>(hv), full);
        Quillet_HVForDictionary(hv, value, nullptr);
        return;
    }
    default:
        return;
    }
}

void setCVar(id self, SEL, const char *name, id value) { setCVarRaw(self, nullptr, name, value, obj(self)->rawSet); }

id allCVars(id self, SEL) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv)) || !SvSTASH(SvRV(sv))) return nil;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    HV *stash = SvSTASH(SvRV(sv));
    id names = ns::mutableArray();
    vantle::eachEntry(stash, [&](HE *entry) {
        SV *value = HeVAL(entry);
        STRLEN length;
        const char *key = HePV(entry, length);
        // Constants and nested packages are not variables of this package.
        if (!isGV_with_GP(value) || std::memchr(key, ':', length)) return;
        GV *gv = reinterpret_cast<GV *>(value);
        const std::string_view entryName(key, length);
        if (GvSV(gv) && SvOK(GvSV(gv)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("$%.*s", int(length), entryName.data()));
        if (AV *av = GvAV(gv); av && (AvARRAY(av) || SvRMAGICAL(av)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("@%.*s", int(length), entryName.data()));
        if (HV *hv = GvHV(gv); hv && (HvARRAY(hv) || SvRMAGICAL(hv)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("%%%.*s", int(length), entryName.data()));
    });
    return names;
}

// Methods.

bool findsMethod(pTHX_ HV *stash, const char *name) {
    if (!stash || !name) return false;
    GV *gv = gv_fetchmethod_autoload(stash, name, TRUE);
    if (!gv) return false;
    if (SvTYPE(gv) == SVt_PVCV) return true;
    return isGV_with_GP(gv) && GvCV(gv);
}

HV *stashOf(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv))) return nullptr;
    return SvSTASH(SvRV(sv));
}

char isInstanceMethod(id self, SEL, const char *name) {
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    HV *stash = stashOf(self);
    if (!stash || !name) return 0;
    MethodAnswers &answers = kept(self).methods;
    const int kept = answers.find(aTHX_ stash, name);
    if (kept >= 0) return static_cast<char>(kept);
    const bool found = findsMethod(aTHX_ stash, name);
    answers.keep(aTHX_ stash, name, found);
    return found ? 1 : 0;
}

char isClassMethod(id self, SEL, const char *name) { return isInstanceMethod(self, nullptr, name); }

// Why a method cannot be called, or NULL when it can.
SV *missingMethod(pTHX_ id self, const char *name, char classMethod) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return newSVpvs("Bad perl object (not a hash ref)");
    if (!stashOf(self)) return newSVpvs("Perl object is not blessed");
    if (findsMethod(aTHX_ stashOf(self), name)) return nullptr;
    return newSVpvf("No %s method \"%s\" in package %s", classMethod ? "class" : "instance", name ? name : "",
                    packageName(self));
}

// A value converted for the object side. A value that cannot be (a stale object handle in
// its data) leaves the reason in *reason, prefixed with what the value is.
id convertValue(pTHX_ id self, SV *value, const char *what, const char *name, SV **reason) {
    if (obj(self)->rawGet) return Vantle_ObjectForSV_Raw(value, nullptr, nullptr);
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    id object = Quillet_ObjectForSV(value, &error, &failed);
    if (failed && !*reason)
        *reason = newSVpvf("%s %s of %s cannot be converted: %s", what, orNull(name), packageName(self),
                           Tcl_DStringValue(&error));
    Tcl_DStringFree(&error);
    return failed ? nil : object;
}

// The values a call answered, count of them in Perl's order (held where nothing else changes
// them while they are converted).
id convertResults(pTHX_ id self, const char *name, SV **first, int count, char listContext, SV **reason) {
    auto convertResult = [&](SV *value) { return convertValue(aTHX_ self, value, "the value of method", name, reason); };
    QFPerlObject *o = obj(self);
    if (count == 0) {
        if (o->traceInvoke) TRACE("returning nil\n");
        return nil;
    }
    if (count == 1) {
        id value = convertResult(first[0]);
        if (!listContext) {
            if (o->traceInvoke) TRACE("returning: %s\n", orNull(describe(value)));
            return value;
        }
        id result = ns::mutableArray(1);
        ort::send<void>(result, ORT_SEL("addObject:"), value ? value : nilElement());
        if (o->traceInvoke) TRACE("returning 1 value: %s\n", orNull(describe(value)));
        return result;
    }
    if (!listContext) {
        *reason = newSVpvf("perl method %s returned %d values in scalar context", orNull(name), count);
        if (o->traceInvoke) TRACE("ERROR\n");
        return nil;
    }
    id result = ns::mutableArray(static_cast<NSUInteger>(count));
    if (o->traceInvoke) TRACE("returning %d values:\n", count);
    // The last value first, each inserted at the front: the array keeps Perl's order.
    for (int k = 0; k < count; k++) {
        id value = convertResult(first[count - 1 - k]);
        if (o->traceInvoke) TRACE("\t%d: %s\n", k, orNull(describe(value)));
        ort::send<void>(result, ORT_SEL("insertObject:atIndex:"), value ? value : nilElement(), NSUInteger(0));
    }
    return result;
}


struct PerlNesting {
    PerlNesting() { ++gPerlNesting; }
    ~PerlNesting() { --gPerlNesting; }
};

id invokeMethod(id self, SEL, const char *name, id args, char classMethod, char listContext) {
    QFPerlObject *o = obj(self);
    if (gPerlNesting >= kMaxPerlNesting)
        ns::raise(ns::str("VLLimitException"), "method %s of %s called with %d calls into Perl open, one inside the other (the limit)",
                  name ? name : "", packageName(self), kMaxPerlNesting);
    PerlNesting nesting;
    id result = nil;
    id reasonText = nil;   // the error's text
    std::exception_ptr raised;
    {
        InterpScope scope(o->perl);
        PerlInterpreter *my_perl = scope.perl();
        const char *package = packageName(self);
        const char *sign = classMethod ? "+" : "-";
        ENTER;
        SAVETMPS;
        // The invocant and arguments wait on Perl's stack above its top as it was; offsets, not
        // pointers: the stack may be reallocated by a conversion. An exception raised by an
        // object (a description, the argument array) leaves the stack as it was and the scope
        // closed before it goes on.
        const SSize_t stackBase = PL_stack_sp - PL_stack_base;
        SV *reason = nullptr;  // the error, owned here until its text is made
        try {
            {
                dSP;
                XPUSHs(classMethod ? sv_2mortal(newSVpv(package, 0)) : valueOf(self) ? valueOf(self) : &PL_sv_undef);
                PUTBACK;
            }
            if (o->traceInvoke) TRACE("%s Entering %s%s\n", package, sign, orNull(name));
            const NSUInteger argc = args ? ns::count(args) : 0;
            for (NSUInteger i = 0; i < argc; i++) {
                id arg = ns::at(args, i);
                if (o->traceInvoke) TRACE("\targ %d: %s\n", static_cast<int>(i), orNull(describe(arg)));
                SV *argSV = sv_newmortal();
                if (o->rawSet)
                    Vantle_SVForObject_Raw(argSV, arg, nullptr);
                else
                    Quillet_SVForObject(argSV, arg, nullptr);
                dSP;
                XPUSHs(argSV);
                PUTBACK;
            }
            Results results;
            if (SV *missing = missingMethod(aTHX_ self, name, classMethod)) {
                sv_setsv(ERRSV, missing);
                SvREFCNT_dec(missing);
            } else {
                // Through the bridge's entry (a stack of its own, G_EVAL, an exit caught), bounded
                // by this runtime's own count (kMaxPerlNesting, checked above) instead of the entry's.
                SV **args = PL_stack_base + stackBase + 1;
                QuilletPriv_CallMethod(aTHX_ name, listContext ? G_LIST : G_SCALAR, args, PL_stack_sp - args + 1,
                                       Results::collect, &results, 1);
            }
            PL_stack_sp = PL_stack_base + stackBase;
            if (o->traceInvoke) TRACE("%s %s%s ", package, sign, orNull(name));
            // $@ is tested without running its bool overload; its text is made under eval.
            SV *err = ERRSV;
            if (SvROK(err) || SvTRUE_nomg(err)) {
                reason = newSVsv_nomg(err);
                if (o->traceInvoke) TRACE("ERROR: %s\n", SvPV_nolen(vantle::messageOf(aTHX_ reason)));
            } else {
                if (!listContext && results.count == 1)
                    vantle::RowsCapture::offer(aTHX_ results.values()[0], gPerlNesting - 1);
                result = convertResults(aTHX_ self, name, results.values(), results.count, listContext, &reason);
            }
            if (reason) {
                STRLEN length;
                SV *text = vantle::messageOf(aTHX_ reason);
                const char *bytes = SvPV_nomg_const(text, length);
                // A death that is this same error passed up through Perl (a recursion through
                // the runtime) is raised as it is, not once more inside its own name.
                static constexpr std::string_view kOwnName = "[NSException Perl Error]: ";
                while (length > kOwnName.size() && std::string_view(bytes, kOwnName.size()) == kOwnName) {
                    bytes += kOwnName.size();
                    length -= kOwnName.size();
                }
                reasonText = vantle::stringFromPerl(bytes, length, SvUTF8(text));
                SvREFCNT_dec(reason);
                reason = nullptr;
            }
            PL_stack_sp = PL_stack_base + stackBase;
        } catch (...) {
            PL_stack_sp = PL_stack_base + stackBase;
            if (reason) SvREFCNT_dec(reason);
            raised = std::current_exception();
        }
        FREETMPS;
        LEAVE;
    }
    if (raised) std::rethrow_exception(raised);
    if (reasonText) ns::raise(ns::exception(ns::str("Perl Error"), reasonText));
    return result;
}

// Key-value access, as a key path reaches a Perl object: a key is the Perl method of that name
// (called with no arguments), else the hash's entry; it is set through the method set<Key>
// (called with the value), else into the hash. "selfObject" is not the page's to replace.
id valueForKey(id self, SEL, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return nil;
    if (isInstanceMethod(self, nullptr, k)) return invokeMethod(self, nullptr, k, nil, 0, 0);
    return getIVarValue(self, nullptr, k);
}

void takeValueForKey(id self, SEL sel, id value, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return;
    if (!std::strcmp(k, "selfObject"))
        ns::raise(ns::str("Perl Error"), "%s: \"selfObject\" of %s is read-only", sel_getName(sel), packageName(self));
    std::string setter = std::string("set") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) + (k + 1);
    if (isInstanceMethod(self, nullptr, setter.c_str())) {
        id args = ns::mutableArray(1);
        if (value) ort::send<void>(args, ORT_SEL("addObject:"), value);
        invokeMethod(self, nullptr, setter.c_str(), args, 0, 0);
        return;
    }
    setIVar(self, nullptr, k, value);
}

id objectDescription(id self, SEL) {
    const char *name = object_getClassName(self);
    InterpScope scope(obj(self)->perl);
    if (obj(self)->verbose) return ns::format("<%s: %s: %@>", name, packageName(self), allIVarValues(self, nullptr));
    return ns::format("<%s: %s>", name, packageName(self));
}

// What the object is for a page that would show it: "a Shop::Item object" (Perl's own text of
// it carries an address); nil when its package overloads operators, and so may make its text.
id kindWithoutText(id self, SEL) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv)) || HvAMAGIC(SvSTASH(SvRV(sv)))) return nil;
    return ns::format("a %s object", packageName(self));
}

// Two proxies of the same hash are the same Perl object.
void *referentOf(id object) {
    if (!ns::isKindOf(object, perlObjectClass)) return nullptr;
    SV *sv = valueOf(object);
    return sv && SvROK(sv) ? SvRV(sv) : nullptr;
}

char isEqual(id self, SEL, id other) {
    if (self == other) return 1;
    void *mine = referentOf(self);
    return mine && mine == referentOf(other) ? 1 : 0;
}

NSUInteger hashOfObject(id self, SEL) {
    void *mine = referentOf(self);
    return reinterpret_cast<uintptr_t>(mine ? mine : static_cast<void *>(self)) >> 4;
}

void dealloc(id self, SEL) {
    delete static_cast<Kept *>(obj(self)->kept);
    obj(self)->kept = nullptr;
    if (obj(self)->rr) {
        ns::release(obj(self)->rr);
        obj(self)->rr = nil;
    }
    ns::superDealloc(self, perlObjectClass);
}

// After QFPerlVar (a lower priority runs first).
__attribute__((constructor(202))) void definePerlObject() {
    perlObjectClass = ort::ClassBuilder("QFPerlObject", "QFPerlVar", sizeof(QFPerlObject))
                          .ivar(ORT_IVAR(QFPerlObject, interp))
                          .ivar(ORT_IVAR(QFPerlObject, rr))
                          .ivar(ORT_IVAR(QFPerlObject, traceSet))
                          .ivar(ORT_IVAR(QFPerlObject, traceGet))
                          .ivar(ORT_IVAR(QFPerlObject, traceInvoke))
                          .ivar(ORT_IVAR(QFPerlObject, rawGet))
                          .ivar(ORT_IVAR(QFPerlObject, rawSet))
                          .ivar(ORT_IVAR(QFPerlObject, magic))
                          .ivar(ORT_IVAR(QFPerlObject, verbose))
                          .classMethod("initialize", initialize)
                          .classMethod("setTraceSet:", setDefaultTraceSet)
                          .classMethod("setTraceGet:", setDefaultTraceGet)
                          .classMethod("setTraceInvoke:", setDefaultTraceInvoke)
                          .classMethod("setTraceAll:", setDefaultTraceAll)
                          .method("initInInterp:stashName:magic:", initInInterp)
                          .method("initForRVHV:magic:", initForRVHV)
                          .method("_initMagicEtAl:", initMagicEtAl)
                          .method("setTraceSet:", setTraceSet)
                          .method("setTraceGet:", setTraceGet)
                          .method("setTraceInvoke:", setTraceInvoke)
                          .method("setRawGet:", setRawGet)
                          .method("setRawSet:", setRawSet)
                          .method("setTraceAll:", setTraceAll)
                          .method("setPropertiesFromDictionary:", setPropertiesFromDictionary)
                          .method("_getBoolValueFor:", getBoolValueFor)
                          .method("interp", interp)
                          .method("stashName", stashName)
                          .method("description", objectDescription)
                          .method("kindWithoutText", kindWithoutText)
                          .method("allIVars", allIVars)
                          .method("allIVarValues", allIVarValues)
                          .method("isIVar:", isIVar)
                          .method("getIVarValue:raw:", getIVarValueRaw)
                          .method("getIVarValue:", getIVarValue)
                          .method("setIVar:toValue:raw:retain:", setIVarRawRetain)
                          .method("setIVar:toValue:raw:", setIVarRaw)
                          .method("setIVar:toValue:", setIVar)
                          .method("_makeIVar:readOnly:", makeIVarReadOnly)
                          .method("retainSV:", retainSV)
                          .method("releaseSV:", releaseSV)
                          .method("_fullCVarName:type:", fullCVarName)
                          .method("isCVar:", isCVar)
                          .method("getCVarValue:raw:", getCVarValueRaw)
                          .method("getCVarValue:", getCVarValue)
                          .method("setCVar:toValue:raw:", setCVarRaw)
                          .method("setCVar:toValue:", setCVar)
                          .method("allCVars", allCVars)
                          .method("isInstanceMethod:", isInstanceMethod)
                          .method("isClassMethod:", isClassMethod)
                          .method("invokeMethod:withArgs:classMethod:listContext:", invokeMethod)
                          .method("valueForKey:", valueForKey)
                          .method("takeValue:forKey:", takeValueForKey)
                          .method("isEqual:", isEqual)
                          .method("hash", hashOfObject)
                          .method("dealloc", dealloc)
                          .build();
}

}  // namespace

int vantle::perlCallsOpen() noexcept { return gPerlNesting; }

extern "C" Class QFPerlObject_class(void) { return perlObjectClass; }
