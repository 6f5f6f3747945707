// QFPerlObject: a reference to a blessed Perl hash presented as an object.
//
// Perl is called only with G_EVAL, and only Perl API calls that cannot die run while this
// unit's C++ objects (the interpreter scope) are live: hashes tied by anyone but the runtime
// are left alone, values are read and copied without magic.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>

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

Class perlObjectClass = Nil;
char defaultTraceSet = 0, defaultTraceGet = 0, defaultTraceInvoke = 0;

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

const char *packageName(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv)) return "(NULL hv)???";
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent) || !SvSTASH(referent)) return "(NULL stash)???";
    const char *name = HvNAME_get(SvSTASH(referent));
    return name ? name : "(NULL stash)???";
}

// Class-wide switches.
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

// Instance variables.

id allIVars(id self, SEL) {
    InterpScope scope(obj(self)->perl);
    HV *hv = hashOf(self);
    if (!hv) return nil;
    if (SV *tie = tieOf(self, hv)) return Vantle_Magic_keys(tie);
    if (!plainHash(hv)) return nil;
    dTHX;
    id keys = ns::mutableArray();
    vantle::eachEntry(hv, [&](HE *entry) {
        STRLEN length;
        const char *bytes = HePV(entry, length);
        if (length == 10 && std::memcmp(bytes, "selfObject", 10) == 0) return;
        ort::send<void>(keys, ORT_SEL("addObject:"), vantle::stringFromPerl(bytes, length, HeKUTF8(entry)));
    });
    return keys;
}

// The key's value in the storage (the tie storage or the hash), or NULL.
SV *storedValue(id self, HV *hv, const char *key) {
    const STRLEN length = std::strlen(key);
    if (SV *tie = tieOf(self, hv)) return Vantle_Magic_fetch(tie, key, static_cast<I32>(length), 0);
    if (!plainHash(hv)) return nullptr;
    dTHX;
    SV **entry = hv_fetch(hv, key, vantle::hashKeyLength(key, length), 0);
    return entry ? *entry : nullptr;
}

id getIVarValueRaw(id self, SEL, const char *key, char raw) {
    QFPerlObject *o = obj(self);
    InterpScope scope(o->perl);
    HV *hv = hashOf(self);
    if (o->traceGet) printf("%s->{%s} %s>> ", packageName(self), key ? key : "Key??", raw ? "**" : "==");
    if (!hv || !key) {
        if (o->traceGet) printf("nil\n");
        return nil;
    }
    SV *value = storedValue(self, hv, key);
    id result = nil;
    if (value) result = raw ? Vantle_ObjectForSV_Raw(value, nullptr, nullptr) : Quillet_ObjectForSV(value, nullptr, nullptr);
    if (o->traceGet) printf("%s\n", result ? orNull(describe(result)) : "nil");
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
        printf("%s->{%s} <<%s %s\n", packageName(self), key ? key : "Key??", raw ? "**" : "==", orNull(describe(value)));
    HV *hv = hashOf(self);
    if (!hv || !key) return;
    const STRLEN length = std::strlen(key);
    // The owner under "selfObject" holds no retain: a retaining store would over-release it.
    if (retain && length == 10 && std::memcmp(key, "selfObject", 10) == 0) return;
    SV *tie = tieOf(self, hv);
    if (!tie && !plainHash(hv)) return;
    SV *sv = newSV(0);
    if (raw)
        Vantle_SVForObject_Raw(sv, value, nullptr);
    else
        Quillet_SVForObject(sv, value, nullptr);
    if (tie) {
        Vantle_Magic_store(tie, key, static_cast<I32>(length), sv, retain);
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

void makeIVarReadOnly(id self, SEL, const char *key, char readOnly) {
    InterpScope scope(obj(self)->perl);
    HV *hv = hashOf(self);
    if (!hv || !key) return;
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
        if (!SvRMAGICAL(av)) Quillet_AVForArray(av, value, nullptr);
        return;
    }
    case 2: {
        HV *hv = get_hv(full + 1, GV_ADD);
        if (!SvRMAGICAL(hv)) Quillet_HVForDictionary(hv, value, nullptr);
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
    return findsMethod(aTHX_ stashOf(self), name) ? 1 : 0;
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

id convertResult(pTHX_ id self, SV *value) {
    return obj(self)->rawGet ? Vantle_ObjectForSV_Raw(value, nullptr, nullptr) : Quillet_ObjectForSV(value, nullptr, nullptr);
}

id invokeMethod(id self, SEL, const char *name, id args, char classMethod, char listContext) {
    QFPerlObject *o = obj(self);
    id result = nil;
    SV *reason = nullptr;  // the error's text, owned here until the exception is made
    std::exception_ptr raised;
    {
        InterpScope scope(o->perl);
        PerlInterpreter *my_perl = scope.perl();
        const char *package = packageName(self);
        const char *sign = classMethod ? "+" : "-";
        dSP;
        ENTER;
        SAVETMPS;
        // An exception raised by an object (a description, the argument array) leaves Perl's
        // stacks as they were and the scope closed before it goes on.
        const SSize_t stackBase = SP - PL_stack_base;
        I32 *const markBase = PL_markstack_ptr;
        try {
            PUSHMARK(SP);
            XPUSHs(classMethod ? sv_2mortal(newSVpv(package, 0)) : valueOf(self) ? valueOf(self) : &PL_sv_undef);
            if (o->traceInvoke) printf("%s Entering %s%s\n", package, sign, orNull(name));
            const NSUInteger argc = args ? ns::count(args) : 0;
            for (NSUInteger i = 0; i < argc; i++) {
                id arg = ns::at(args, i);
                if (o->traceInvoke) printf("\targ %d: %s\n", static_cast<int>(i), orNull(describe(arg)));
                SV *argSV = sv_newmortal();
                if (o->rawSet)
                    Vantle_SVForObject_Raw(argSV, arg, nullptr);
                else
                    Quillet_SVForObject(argSV, arg, nullptr);
                XPUSHs(argSV);
            }
            PUTBACK;
            int count = 0;
            if (SV *missing = missingMethod(aTHX_ self, name, classMethod)) {
                SP = PL_stack_base + POPMARK;
                PUTBACK;
                sv_setsv(ERRSV, missing);
                SvREFCNT_dec(missing);
            } else {
                count = call_method(name, G_EVAL | (listContext ? G_LIST : G_SCALAR));
                SPAGAIN;
            }
            if (o->traceInvoke) printf("%s %s%s ", package, sign, orNull(name));
            if (SvTRUE_nomg(ERRSV)) {
                SP -= count;
                reason = newSVsv_nomg(ERRSV);
                if (o->traceInvoke) printf("ERROR: %s\n", SvPV_nolen(reason));
            } else if (count == 1) {
                id value = convertResult(aTHX_ self, POPs);
                if (listContext) {
                    result = ns::mutableArray(1);
                    ort::send<void>(result, ORT_SEL("addObject:"), value ? value : QuilletPriv_SharedNil());
                    if (o->traceInvoke) printf("returning 1 value: %s\n", orNull(describe(value)));
                } else {
                    result = value;
                    if (o->traceInvoke) printf("returning: %s\n", orNull(describe(value)));
                }
            } else if (count == 0) {
                if (o->traceInvoke) printf("returning nil\n");
            } else if (listContext) {
                result = ns::mutableArray(count);
                if (o->traceInvoke) printf("returning %d values:\n", count);
                for (int k = 0; k < count; k++) {
                    id value = convertResult(aTHX_ self, POPs);
                    if (o->traceInvoke) printf("\t%d: %s\n", k, orNull(describe(value)));
                    ort::send<void>(result, ORT_SEL("insertObject:atIndex:"), value ? value : QuilletPriv_SharedNil(),
                                    NSUInteger(0));
                }
            } else {
                SP -= count;
                reason = newSVpvf("perl method %s returned %d values in scalar context", orNull(name), count);
                if (o->traceInvoke) printf("ERROR\n");
            }
            PUTBACK;
        } catch (...) {
            PL_stack_sp = PL_stack_base + stackBase;
            PL_markstack_ptr = markBase;
            if (reason) SvREFCNT_dec(reason);
            reason = nullptr;
            raised = std::current_exception();
        }
        FREETMPS;
        LEAVE;
    }
    if (raised) std::rethrow_exception(raised);
    if (reason) {
        id text;
        {
            InterpScope scope(o->perl);
            PerlInterpreter *my_perl = scope.perl();
            STRLEN length;
            const char *bytes = SvPV_nomg_const(reason, length);
            text = vantle::stringFromPerl(bytes, length, SvUTF8(reason));
            SvREFCNT_dec(reason);
        }
        ns::raise(ns::exception(ns::str("Perl Error"), text));
    }
    return result;
}

id objectDescription(id self, SEL) {
    const char *name = object_getClassName(self);
    InterpScope scope(obj(self)->perl);
    if (obj(self)->verbose) return ns::format("<%s: %s: %@>", name, packageName(self), allIVarValues(self, nullptr));
    return ns::format("<%s: %s>", name, packageName(self));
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
                          .method("isEqual:", isEqual)
                          .method("hash", hashOfObject)
                          .method("dealloc", dealloc)
                          .build();
}

}  // namespace

extern "C" Class QFPerlObject_class(void) { return perlObjectClass; }
