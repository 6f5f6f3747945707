// QFPerlObject: a reference to a blessed Perl hash presented as an object. This unit owns the
// class itself: its definition and set-up (the package, the runtime's tie of the hash), the
// tracing and raw-conversion switches, its description, equality and deallocation. The routes
// to instance variables, class variables and methods are units of their own
// (perl_object_priv.h lists them).
//
// Perl is called only with G_EVAL, and only Perl API calls that cannot die run while this
// unit's C++ objects (the interpreter scope) are live.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "perl_object_priv.h"

using vantle::InterpScope;

namespace vantle::perlobject {

namespace {

// Nil until definePerlObject runs at load time. +initialize, referentOf and dealloc all compare
// against or start from this class, so it must be set before a first object is made.
Class perlObjectClass = Nil;
// Templates for new objects: initMagicEtAl copies them into each object it sets up, so changing
// one later leaves existing objects as they are.
char defaultTraceSet = 0, defaultTraceGet = 0, defaultTraceInvoke = 0;
id sharedNil = nil;  // QFNil's shared instance, cached by +initialize

// Class-wide state.
void initialize(id self, SEL) {
    // The runtime also sends +initialize on behalf of a subclass that has none of its own; the
    // class test keeps the work to this class.
    if (reinterpret_cast<Class>(self) == perlObjectClass && !sharedNil) sharedNil = QuilletPriv_SharedNil();
}

// These class methods share their selector names with the instance methods below, but change only
// the defaults; the instance versions switch one object.
void setDefaultTraceSet(id, SEL, char on) { defaultTraceSet = on; }
void setDefaultTraceGet(id, SEL, char on) { defaultTraceGet = on; }
void setDefaultTraceInvoke(id, SEL, char on) { defaultTraceInvoke = on; }
void setDefaultTraceAll(id, SEL, char on) { defaultTraceSet = defaultTraceGet = defaultTraceInvoke = on; }

// Last step of both initialisers. It expects the wrapped scalar to be in place already, since
// whether to tie, or to note an existing tie, is decided from what that scalar refers to.
void initMagicEtAl(id self, SEL, char magic) {
    QFPerlObject *o = obj(self);
    o->traceSet = defaultTraceSet;
    o->traceGet = defaultTraceGet;
    o->traceInvoke = defaultTraceInvoke;
    o->magic = magic;
    SV *sv = valueOf(self);
    // Anything but a reference to a hash stops here, with the trace switches and the magic flag
    // already set and nothing tied.
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return;
    InterpScope scope(o->perl);
    if (magic) {
        SV *hash = SvRV(sv);
        SV *tied = Vantle_MakeMagic(hash, VANTLE_MAGIC_HASH);
        // The proxy's reference is turned to the tied hash in place. SvRV_set changes the pointer
        // without touching reference counts, so adding a decrement for the old hash here would
        // drop it twice.
        if (tied && tied != hash) SvRV_set(sv, tied);  // the old hash's count went to the tie object
    } else if (Vantle_IsMagic(SvRV(sv), VANTLE_MAGIC_HASH)) {
        // A hash that arrives already tied by the runtime is recorded as such even when the caller
        // passed 0.
        o->magic = 1;
    }
}

// The Perl interpreter of an interpreter object (NULL for nil: the current one).
void *perlOf(id interp) {
    // The selector is checked first, so an object that is no interpreter gives NULL, the same as
    // nil does, instead of failing on an unknown message.
    if (!interp || !class_respondsToSelector(interp->isa, ORT_SEL("perlInterpreter"))) return nullptr;
    return ort::send<void *>(interp, ORT_SEL("perlInterpreter"));
}

// Makes a new empty hash blessed into the named package. The name is checked before init, the
// scalar is created in the wanted interpreter, and only then is the hash built, blessed and
// finally tied.
id initInInterp(id self, SEL, id interp, id stashName, char magic) {
    // A package is named: an empty name would bless into main.
    if (!stashName || !ns::isString(stashName) || ns::string(stashName).empty()) {
        // The caller gets no object back when this raises, so the allocated one is released here
        // first.
        ns::release(self);
        ns::raise(ns::str("Quillet/VLF Error"), "%s", "no package name for a Perl object");
    }
    {
        InterpScope made(perlOf(interp));  // QFPerlVar's init: a new undefined scalar there
        self = ort::send<id>(self, ORT_SEL("init"));
    }
    // Without a scalar there is nothing to bless, and the result of init is handed back unchanged,
    // nil included.
    if (!self || !valueOf(self)) return self;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    const std::string name = ns::string(stashName);
    // The noinc form hands the new hash's single count to the reference, so the hash lives as long
    // as something refers to it and needs no release here.
    sv_setrv_noinc(valueOf(self), reinterpret_cast<SV *>(newHV()));
    // GV_ADD creates the package when it does not exist yet, so an object can be made before any
    // code of that package has been loaded.
    sv_bless(valueOf(self), gv_stashpvn(name.data(), static_cast<U32>(name.size()), GV_ADD));
    // Stored without a retain, and dealloc does not release it: the interpreter object has to be
    // kept alive elsewhere.
    obj(self)->interp = interp;
    initMagicEtAl(self, nullptr, magic);
    return self;
}

// Wraps an existing hash reference instead of making one. The interp field is not set here, so the
// interp method fills it on first use.
id initForRVHV(id self, SEL, void *value, char magic) {
    self = ort::send<id>(self, ORT_SEL("_initWithSV:"), value);
    if (self) initMagicEtAl(self, nullptr, magic);
    return self;
}

void setTraceSet(id self, SEL, char on) { obj(self)->traceSet = on; }
void setTraceGet(id self, SEL, char on) { obj(self)->traceGet = on; }
void setTraceInvoke(id self, SEL, char on) { obj(self)->traceInvoke = on; }
void setRawGet(id self, SEL, char on) { obj(self)->rawGet = on; }
// The raw switches reach beyond instance variables: rawGet also governs method results and scalar
// class variables, and rawSet also governs method arguments.
void setRawSet(id self, SEL, char on) { obj(self)->rawSet = on; }
void setTraceAll(id self, SEL, char on) { obj(self)->traceSet = obj(self)->traceGet = obj(self)->traceInvoke = on; }

// Turns a property value into a switch: nil is 0, a number answers its boolValue, and an object
// that is neither number nor string is 1. A string is 1 for "yes" or "y" in either case, or when
// it starts with a non-zero integer: "YES" and "2x" give 1, "no", "0" and "true" give 0.
char getBoolValueFor(id, SEL, id value) {
    if (!value) return 0;
    if (ns::isKindOf(value, NSNumber_class())) return ort::send<char>(value, ORT_SEL("boolValue"));
    if (ns::isString(value)) {
        const char *text = ns::cstr(value);
        return strcasecmp(text, "yes") == 0 || std::atoi(text) != 0 || strcasecmp(text, "y") == 0 ? 1 : 0;
    }
    return 1;
}

// Sets all six switches at once. A key for which the dictionary gives nil turns its switch off
// rather than leaving it, so a dictionary holding only rawGet also clears tracing; a nil
// dictionary changes nothing.
void setPropertiesFromDictionary(id self, SEL, id dictionary) {
    if (!dictionary) return;
    struct Switch {
        const char *key;
        char QFPerlObject::*field;
    };
    // Pairs each key with the field it sets, so a new switch needs only a row here and its own
    // char field.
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
        // The class is looked up by name at run time; if it is not loaded the answer stays nil and
        // the next call tries again. The default interpreter is remembered without a retain.
        if (id cls = objc_lookUpClass("QFQuilletInterp")) obj(self)->interp = ort::send<id>(cls, ORT_SEL("defaultInterp"));
    }
    return obj(self)->interp;
}

const char *stashName(id self, SEL) { return packageName(self); }

id objectDescription(id self, SEL) {
    const char *name = object_getClassName(self);
    InterpScope scope(obj(self)->perl);
    // The verbose form reads the variables through allIVarValues, which for a hash tied by another
    // package calls that package's Perl code, and a death there raises out of the description.
    if (obj(self)->verbose) return ns::format("<%s: %s: %@>", name, packageName(self), allIVarValues(self, nullptr));
    return ns::format("<%s: %s>", name, packageName(self));
}

// What the object is for a page that would show it: "a Shop::Item object" (Perl's own text of
// it carries an address); nil when its package overloads operators, and so may make its text.
id kindWithoutText(id self, SEL) {
    SV *sv = valueOf(self);
    // The order of the tests matters: SvRV needs a reference, and SvSTASH needs a blessed
    // referent.
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv)) || HvAMAGIC(SvSTASH(SvRV(sv)))) return nil;
    return ns::format("a %s object", packageName(self));
}

// Two proxies of the same hash are the same Perl object.
void *referentOf(id object) {
    // The class test comes first because isEqual passes in whatever object it was given, and
    // valueOf may only read a proxy.
    if (!ns::isKindOf(object, perlObjectClass)) return nullptr;
    SV *sv = valueOf(object);
    return sv && SvROK(sv) ? SvRV(sv) : nullptr;
}

char isEqual(id self, SEL, id other) {
    if (self == other) return 1;
    void *mine = referentOf(self);
    // A proxy with no referent equals only itself; without the first test, two such proxies, or
    // one and an unrelated object, would compare NULL with NULL and count as equal.
    return mine && mine == referentOf(other) ? 1 : 0;
}

NSUInteger hashOfObject(id self, SEL) {
    void *mine = referentOf(self);
    // Uses the same pointer as isEqual, so equal proxies hash alike, as collections require. The
    // shift drops low bits that alignment makes the same: 0x1230 and 0x1240 give 0x123 and 0x124.
    return reinterpret_cast<uintptr_t>(mine ? mine : static_cast<void *>(self)) >> 4;
}

void dealloc(id self, SEL) {
    // The field is untyped, so the cast is what makes the destructor run and release the stored
    // string and method answers. It is still NULL for an object that never cached anything, which
    // delete accepts.
    delete static_cast<Kept *>(obj(self)->kept);
    obj(self)->kept = nullptr;
    if (obj(self)->rr) {
        ns::release(obj(self)->rr);
        obj(self)->rr = nil;
    }
    // Must come last, as the fields are gone afterwards. Naming this class, not the object's own,
    // lets a subclass instance go on to QFPerlVar's dealloc instead of coming back here.
    ns::superDealloc(self, perlObjectClass);
}

// After QFPerlVar (a lower priority runs first).
__attribute__((constructor(202))) void definePerlObject() {
    // Callers reach these functions by selector, so the parameters after SEL have to match the
    // selector's arguments in order and type.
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

// Stands in for nil inside arrays, which cannot hold it. Before +initialize has run, the instance
// is fetched directly and not cached.
id nilElement() { return sharedNil ? sharedNil : QuilletPriv_SharedNil(); }

}  // namespace vantle::perlobject

// The counter is thread-local, so this answers for the calling thread only; it is raised for the
// length of each invokeMethod.
int vantle::perlCallsOpen() noexcept { return vantle::perlobject::gPerlNesting; }

extern "C" Class QFPerlObject_class(void) { return vantle::perlobject::perlObjectClass; }
