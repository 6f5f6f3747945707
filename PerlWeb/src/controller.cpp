// QFVantleComponentController and the forwarding functions (see vantle/controller.h).
#include "vantle/controller.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Foundation.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFNil.h"
#include "quillet/selmap.h"
#include "runtime/builder.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/application.h"
#include "vantle/reload_check.h"
#include "veltrane/VLApplication.h"

namespace vantle {

std::string perlNameUnderscored(const char *selector) {
    std::string name = selector ? selector : "";
    for (char &c : name)
        if (c == ':') c = '_';
    return name;
}

std::string perlNameCapitalized(const char *selector) {
    std::string name;
    bool upper = false;
    for (const char *p = selector ? selector : ""; *p; ++p) {
        if (*p == ':') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}

}  // namespace vantle

namespace {

Class gClass = nullptr;
id gErrorName = nil;
id gPackageCache = nil;  // component name -> package name

QFVantleComponentController *as(id self) { return reinterpret_cast<QFVantleComponentController *>(self); }
ort_super superOf(id self) { return ort_super{self, gClass->super_class}; }

int colons(const char *name) {
    int n = 0;
    for (const char *p = name; *p; ++p) n += *p == ':';
    return n;
}

bool isPerlMethod(id perlObject, const std::string &name) {
    return perlObject && ort::send<char>(perlObject, ORT_SEL("isInstanceMethod:"), name.c_str());
}

id callPerl(id perlObject, const std::string &name, id args) {
    return ort::send<id>(perlObject, ORT_SEL("invokeMethod:withArgs:classMethod:listContext:"), name.c_str(), args,
                         char(0), char(0));
}

const char *stashName(id perlObject) {
    const char *name = perlObject ? ort::send<const char *>(perlObject, ORT_SEL("stashName")) : nullptr;
    return name ? name : "Stash??";
}

const char *describe(id value) { return value ? ns::cstr(ort::send<id>(value, ORT_SEL("description"))) : "*NULL*"; }
bool listHas(id list, id key) { return list && ort::send<BOOL>(list, ORT_SEL("containsObject:"), key); }
id sharedNil() { return ort::send<id>(reinterpret_cast<id>(QFNil_class()), ORT_SEL("sharedInstance")); }

// "setTitle" -> "title"; empty when the form is no setter's.
std::string setterKey(const std::string &capitalized) {
    if (capitalized.size() < 4 || capitalized.compare(0, 3, "set") != 0 ||
        !std::isupper(static_cast<unsigned char>(capitalized[3])))
        return {};
    std::string key = capitalized.substr(3);
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

void keep(id *slot, id value) {
    id old = *slot;
    *slot = ns::retain(value);
    ns::autorelease(old);
}

// ---- class methods

void initialize(id self, SEL) {
    if (reinterpret_cast<Class>(self) == gClass && !gErrorName)
        gErrorName = ns::makeImmortal(ns::retain(ns::str("QFVantleComponentController Error")));
}

// ---- initialisation

id defaultInterp() {
    id cls = objc_lookUpClass("QFQuilletInterp");
    return cls ? ort::send<id>(cls, ORT_SEL("getDefaultInterp")) : nil;
}

void freeWrapper(id wrapper) {
    if (wrapper) ort::send<id>(wrapper, ORT_SEL("free"));
}

// The package a file's value names: an existing package that holds symbols; empty otherwise.
std::string packageOf(id interp, id wrapper) {
    if (!wrapper) return {};
    auto *perl = ort::send<PerlInterpreter *>(interp, ORT_SEL("perlInterpreter"));
    auto *sv = ort::send<SV *>(wrapper, ORT_SEL("sValue"));
    if (!perl || !sv) return {};
    dTHXa(perl);
    auto *previous = static_cast<PerlInterpreter *>(PERL_GET_CONTEXT);
    PERL_SET_CONTEXT(perl);
    bool ok = false;
    if (SvOK(sv) && !SvROK(sv)) {
        HV *stash = gv_stashsv(sv, 0);
        ok = stash && SvTYPE(reinterpret_cast<SV *>(stash)) == SVt_PVHV && HvARRAY(stash);
    }
    PERL_SET_CONTEXT(previous);
    if (!ok) return {};
    const char *text = ort::send<const char *>(wrapper, ORT_SEL("descr"));
    return text ? text : "";
}

id initComponentNamePath(id self, SEL, id name, id path) {
    id interp = defaultInterp();
    ort::sendSuper<id>(superOf(self), ORT_SEL("init"));
    keep(&as(self)->componentName, name);
    keep(&as(self)->path, path);
    if (!path || ns::string(path).empty()) ns::raise(gErrorName, "empty component path");
    if (!interp) ns::raise(gErrorName, "perl error while executing %@: %s", path, "no Perl interpreter");
    id package = nil;
    bool load = ort::send<BOOL>(reinterpret_cast<id>(VLApplication_class()), ORT_SEL("fileNeedsLoading:"), path);
    if (!load && gPackageCache) package = ort::send<id>(gPackageCache, ORT_SEL("objectForKey:"), name);
    if (!package) {
        int failed = 0;
        id value = Vantle_EvalScriptFile(interp, path, &failed);
        if (failed == 1) {
            const char *text = value ? ort::send<const char *>(value, ORT_SEL("descr")) : nullptr;
            id reason = ns::format("perl error while executing %@: %s", path, text ? text : "");
            freeWrapper(value);
            Vantle_ReloadCheckForget(path);
            ns::raise(gErrorName, "%@", reason);
        }
        std::string found = packageOf(interp, value);
        freeWrapper(value);
        if (found.empty()) {
            Vantle_ReloadCheckForget(path);
            ns::raise(gErrorName, "%@ did not return a valid package name", path);
        }
        Vantle_UniqueISA(interp, found.c_str());
        package = ns::str(found);
        if (!gPackageCache) gPackageCache = ns::makeImmortal(ns::retain(ns::mutableDict()));
        ort::send<void>(gPackageCache, ORT_SEL("setObject:forKey:"), package, name);
    }
    id object = ort::send<id>(objc_lookUpClass("QFPerlObject"), ORT_SEL("alloc"));
    as(self)->perlObject = object;
    ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), interp, package, char(1));
    keep(&as(self)->actionKeys, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@ACTIONS", char(0)));
    keep(&as(self)->persistentKeys, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@PERSISTENT", char(0)));
    keep(&as(self)->ivars, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@IVARS", char(0)));
    keep(&as(self)->flags, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "%FLAGS", char(0)));
    ort::send<void>(object, ORT_SEL("setIVar:toValue:raw:retain:"), "selfObject", self, char(1), char(0));
    ort::send<void>(object, ORT_SEL("_makeIVar:readOnly:"), "selfObject", char(1));
    ort::send<void>(object, ORT_SEL("setPropertiesFromDictionary:"), as(self)->flags);
    return self;
}

// ---- declared keys

id applicationSessionKeys() {
    id app = VLApp;
    return app ? ort::send<id>(app, ORT_SEL("sessionKeys")) : nil;
}

id sessionKeys(id, SEL) { return applicationSessionKeys(); }

BOOL isVar(id self, SEL, id key) {
    QFVantleComponentController *c = as(self);
    return listHas(c->ivars, key) || listHas(c->persistentKeys, key) || listHas(c->actionKeys, key) ||
           listHas(applicationSessionKeys(), key);
}

BOOL isNotVar(id self, SEL, id key) { return as(self)->ivars && !isVar(self, nullptr, key); }

// ---- key-value access

void takeValueForKey(id self, SEL sel, id value, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return;
    id perlObject = as(self)->perlObject;
    if (as(self)->traceSet) std::printf("##%s->{%s} <-- %s\n", stashName(perlObject), k, describe(value));
    // The owner's back reference is not the page's to replace.
    if (!std::strcmp(k, "selfObject"))
        ns::raise(gErrorName, "%s no ivar \"%@\" in component \"%@\" (%s)", sel_getName(sel), key,
                  as(self)->componentName, stashName(perlObject));
    std::string setter = std::string("set") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) + (k + 1);
    if (isPerlMethod(perlObject, setter)) {
        id args = ns::mutableArray(1);
        if (value) ort::send<void>(args, ORT_SEL("addObject:"), value);
        callPerl(perlObject, setter, args);
        return;
    }
    if (isNotVar(self, nullptr, key)) {
        if (isPerlMethod(perlObject, k)) return;
        ns::raise(gErrorName, "%s no ivar \"%@\" in component \"%@\" (%s)", sel_getName(sel), key,
                  as(self)->componentName, stashName(perlObject));
    }
    ort::send<void>(perlObject, ORT_SEL("setIVar:toValue:"), k, value);
}

id valueForKey(id self, SEL, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    id perlObject = as(self)->perlObject;
    bool trace = as(self)->traceGet;
    if (trace) std::printf("##%s->{%s} --> ", stashName(perlObject), k ? k : "Key??");
    id result;
    if (k && isPerlMethod(perlObject, k)) {
        result = callPerl(perlObject, k, ns::mutableArray(0));
    } else {
        if (isNotVar(self, nullptr, key))
            ns::raise(gErrorName, "valueForKey: no ivar \"%@\" in component \"%@\" (%s)", key, as(self)->componentName,
                      stashName(perlObject));
        result = ort::send<id>(perlObject, ORT_SEL("getIVarValue:"), k ? k : "");
    }
    if (trace) std::printf("%s\n", describe(result));
    return result;
}

// ---- forwarding overrides

BOOL respondsToSelector(id self, SEL sel, SEL query) {
    if (ort::sendSuper<BOOL>(superOf(self), sel, query)) return YES;
    return Vantle_RespondsToSelector(self, as(self)->perlObject, query);
}

id methodSignatureForSelector(id self, SEL sel, SEL query) {
    if (ort::sendSuper<BOOL>(superOf(self), ORT_SEL("respondsToSelector:"), query))
        if (id signature = ort::sendSuper<id>(superOf(self), sel, query)) return signature;
    return Vantle_MethodSignatureForSelector(self, as(self)->perlObject, query, gErrorName);
}

void forwardInvocation(id self, SEL, id invocation) {
    Vantle_ForwardInvocation(self, as(self)->perlObject, invocation, gErrorName);
}

// ---- awake and the request phases

void awake(id self, SEL sel) {
    if (isPerlMethod(as(self)->perlObject, "awake")) callPerl(as(self)->perlObject, "awake", ns::mutableArray(0));
    ort::sendSuper<void>(superOf(self), sel);
}

template <const char *PerlName>
id phase(id self, SEL sel, id first, id context) {
    id perlObject = as(self)->perlObject;
    if (!isPerlMethod(perlObject, PerlName)) return ort::sendSuper<id>(superOf(self), sel, first, context);
    id args = ns::mutableArray(2);
    ort::send<void>(args, ORT_SEL("addObject:"), first ? first : sharedNil());
    ort::send<void>(args, ORT_SEL("addObject:"), context ? context : sharedNil());
    id result = callPerl(perlObject, PerlName, args);
    if (result && QFOstrel_CheckObjectType(result, "@\"VLElement\"", "", "", nullptr) == 1)
        ns::raise(ns::str("QFVantleComponentController: invalid return"), "method -%s did not return a VLElement instance",
                  PerlName);
    return result;
}

constexpr char kWillPrepare[] = "willPrepareForRequestInContext";
constexpr char kDidPrepare[] = "didPrepareForRequestInContext";
constexpr char kWillGenerate[] = "willGenerateResponseInContext";
constexpr char kDidGenerate[] = "didGenerateResponseInContext";

// ---- the rest

id perlObjectOf(id self, SEL) { return as(self)->perlObject; }
id ivarsOf(id self, SEL) { return as(self)->ivars; }
id actionKeysOf(id self, SEL) { return as(self)->actionKeys; }
id persistentKeysOf(id self, SEL) { return as(self)->persistentKeys; }

id allHashKeys(id self, SEL) {
    if (as(self)->ivars) return as(self)->ivars;
    return as(self)->perlObject ? ort::send<id>(as(self)->perlObject, ORT_SEL("allIVars")) : nil;
}

id description(id self, SEL) {
    QFVantleComponentController *c = as(self);
    return ns::format("<%@: %@ (%@)\n\tivars: %@;\n\tpersistent: %@;\n\tactions: %@;\n\tflags: %@;\n\tperl object: %@; >",
                      ort::send<id>(self, ORT_SEL("class")), c->componentName, c->path, c->ivars, c->persistentKeys,
                      c->actionKeys, c->flags, c->perlObject);
}

void dealloc(id self, SEL) {
    QFVantleComponentController *c = as(self);
    for (id *slot : {&c->perlObject, &c->ivars, &c->actionKeys, &c->persistentKeys, &c->flags, &c->path,
                     &c->componentName}) {
        ns::release(*slot);
        *slot = nil;
    }
    ns::superDealloc(self, gClass);
}

void setTraceGet(id self, SEL, BOOL on) { as(self)->traceGet = on ? 1 : 0; }
void setTraceSet(id self, SEL, BOOL on) { as(self)->traceSet = on ? 1 : 0; }

}  // namespace

extern "C" {

BOOL Vantle_RespondsToSelector(id object, id perlObject, SEL sel) {
    const char *name = sel_getName(sel);
    if (!perlObject || !name) return NO;
    if (isPerlMethod(perlObject, vantle::perlNameUnderscored(name))) return YES;
    std::string capitalized = vantle::perlNameCapitalized(name);
    if (isPerlMethod(perlObject, capitalized)) return YES;
    std::string key = setterKey(capitalized);
    int wanted = 1;
    if (key.empty()) {
        key = capitalized;
        wanted = 0;
    }
    if (colons(name) != wanted || key.empty()) return NO;
    return ort::send<BOOL>(object, ORT_SEL("_isVar:"), ns::str(key));
}

id Vantle_MethodSignatureForSelector(id object, id perlObject, SEL sel, id errorName) {
    const char *name = sel_getName(sel);
    if (!ort::send<BOOL>(object, ORT_SEL("respondsToSelector:"), sel))
        ns::raise(errorName, "%@ (%s) instances do not respond to %s", ort::send<id>(object, ORT_SEL("class")),
                  stashName(perlObject), name ? name : "");
    std::string types = "@@:";
    types.append(static_cast<size_t>(colons(name ? name : "")), '@');
    return ns::signature(types.c_str());
}

void Vantle_ForwardInvocation(id, id perlObject, id invocation, id errorName) {
    SEL sel = ort::send<SEL>(invocation, ORT_SEL("selector"));
    id signature = ort::send<id>(invocation, ORT_SEL("methodSignature"));
    if (!signature) ns::raise(errorName, "no method signature in forward");
    const char *returnType = ort::send<const char *>(signature, ORT_SEL("methodReturnType"));
    if (!returnType || (*returnType != '@' && *returnType != 'v')) ns::raise(errorName, "non-id return in forward");
    auto n = static_cast<NSInteger>(ort::send<NSUInteger>(signature, ORT_SEL("numberOfArguments")));
    id args = ns::mutableArray(n > 2 ? static_cast<NSUInteger>(n - 2) : 0);
    for (NSInteger i = 2; i < n; ++i) {
        const char *type = ort::send<const char *>(signature, ORT_SEL("getArgumentTypeAtIndex:"), NSUInteger(i));
        if (!type || *type != '@') ns::raise(errorName, "non-id argument in forward");
        id value = ns::argument<id>(invocation, i);
        ort::send<void>(args, ORT_SEL("addObject:"), value ? value : sharedNil());
    }
    const char *name = sel_getName(sel);
    std::string underscored = vantle::perlNameUnderscored(name);
    std::string capitalized = vantle::perlNameCapitalized(name);
    id result = nil;
    if (isPerlMethod(perlObject, underscored)) {
        result = callPerl(perlObject, underscored, args);
    } else if (isPerlMethod(perlObject, capitalized)) {
        result = callPerl(perlObject, capitalized, args);
    } else if (std::string key = setterKey(capitalized); !key.empty()) {
        if (n != 3) ns::raise(errorName, "set method \"%s\" called with %d arguments", capitalized.c_str(), int(n - 2));
        id value = ns::at(args, 0);
        if (ns::isKindOf(value, QFNil_class())) value = nil;
        ort::send<void>(perlObject, ORT_SEL("setIVar:toValue:"), key.c_str(), value);
    } else {
        if (n != 2) ns::raise(errorName, "get method \"%s\" called with %d arguments", capitalized.c_str(), int(n - 2));
        result = ort::send<id>(perlObject, ORT_SEL("getIVarValue:"), capitalized.c_str());
    }
    QuilletPriv_AddSelector(sel);
    // A void method's invocation has no return value to set.
    if (*returnType == '@') ns::setReturnValue<id>(invocation, result);
}

Class QFVantleComponentController_class(void) {
    Vantle_ControllerInit();
    return gClass;
}

void Vantle_ControllerInit(void) noexcept {
    if (gClass) return;
    try {
        Vantle_ReloadCheckInit();
        gClass = ort::ClassBuilder("QFVantleComponentController", VLComponentController_class(),
                                   sizeof(QFVantleComponentController))
                     .ivar(ORT_IVAR(QFVantleComponentController, perlObject))
                     .ivar(ORT_IVAR(QFVantleComponentController, ivars))
                     .ivar(ORT_IVAR(QFVantleComponentController, actionKeys))
                     .ivar(ORT_IVAR(QFVantleComponentController, persistentKeys))
                     .ivar(ORT_IVAR(QFVantleComponentController, flags))
                     .ivar(ORT_IVAR(QFVantleComponentController, path))
                     .ivar(ORT_IVAR(QFVantleComponentController, componentName))
                     .ivar(ORT_IVAR(QFVantleComponentController, traceGet))
                     .ivar(ORT_IVAR(QFVantleComponentController, traceSet))
                     .classMethod("initialize", initialize)
                     .method("initComponentName:path:", initComponentNamePath)
                     .method("respondsToSelector:", respondsToSelector)
                     .method("methodSignatureForSelector:", methodSignatureForSelector)
                     .method("forwardInvocation:", forwardInvocation)
                     .method("takeValue:forKey:", takeValueForKey)
                     .method("valueForKey:", valueForKey)
                     .method("actionKeys", actionKeysOf)
                     .method("persistentKeys", persistentKeysOf)
                     .method("sessionKeys", sessionKeys)
                     .method("_isVar:", isVar)
                     .method("_isNotVar:", isNotVar)
                     .method("perlObject", perlObjectOf)
                     .method("ivars", ivarsOf)
                     .method("allHashKeys", allHashKeys)
                     .method("setTraceGet:", setTraceGet)
                     .method("setTraceSet:", setTraceSet)
                     .method("awake", awake)
                     .method("willPrepareForRequest:inContext:", phase<kWillPrepare>)
                     .method("didPrepareForRequest:inContext:", phase<kDidPrepare>)
                     .method("willGenerateResponse:inContext:", phase<kWillGenerate>)
                     .method("didGenerateResponse:inContext:", phase<kDidGenerate>)
                     .method("description", description)
                     .method("dealloc", dealloc)
                     .build();
    } catch (...) {
        gClass = nullptr;
    }
}

}  // extern "C"
