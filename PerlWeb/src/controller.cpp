// QFVantleComponentController (see vantle/controller.h): a page's controller whose keys and
// methods are a Perl object's, made from the package of the component's file, evaluated again
// when the file changed. The Perl names of selectors are perl_names.cpp's; the forwarding
// functions it shares with the scripted application, forwarding.cpp's.
#include "vantle/controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/Foundation.h"
#include "quillet/perl.h"
#include "quillet/interp.h"
#include "ostrel/QFCType.h"
#include "runtime/builder.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/application.h"
#include "vantle/reload_check.h"
#include "veltrane/VLApplication.h"
#include "owner_priv.h"

namespace {

using namespace vantle;

Class gClass = nullptr;
id gErrorName = nil;
id gPackageCache = nil;  // component name -> package name
unsigned long long gRequest = 1;  // counts the framework's requests (requestHook)

QFVantleComponentController *as(id self) { return reinterpret_cast<QFVantleComponentController *>(self); }
ort_super superOf(id self) { return ort_super{self, gClass->super_class}; }

// ---- class methods

void initialize(id self, SEL) {
    if (reinterpret_cast<Class>(self) == gClass && !gErrorName)
        gErrorName = ns::makeImmortal(ns::retain(ns::str("QFVantleComponentController Error")));
}

// ---- initialisation

// The package a file's value names: an existing package that holds symbols; empty otherwise.
std::string packageOf(id interp, id wrapper) { return namesPackage(interp, wrapper) ? wrapperText(wrapper) : ""; }

bool fileNeedsLoading(id path) {
    return ort::send<BOOL>(reinterpret_cast<id>(VLApplication_class()), ORT_SEL("fileNeedsLoading:"), path);
}

// The texts of component files, read when a key is looked for in them; a file evaluated
// again is read again.
std::unordered_map<std::string, std::string> &fileTexts() {
    static std::unordered_map<std::string, std::string> texts;
    return texts;
}

// The text of a regular file, read without ever blocking (a FIFO put in its place); "" for
// anything else.
std::string regularFileText(const std::string &path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[16384];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    ::close(fd);
    return text;
}

bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the file names the key as a word anywhere (code that sets it, a comment).
bool fileNamesKey(id path, std::string_view key) {
    if (!path || key.empty()) return false;
    auto &texts = fileTexts();
    const std::string file = ns::string(path);
    auto found = texts.find(file);
    if (found == texts.end()) found = texts.emplace(file, regularFileText(file)).first;
    const std::string_view text = found->second;
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const size_t end = at + key.size();
        if ((at == 0 || !isWordByte(text[at - 1])) && (end == text.size() || !isWordByte(text[end]))) return true;
    }
    return false;
}

// Evaluates the file and answers the package it names, kept in the package cache. A failed
// evaluation forgets the file's time, so the next request tries again.
id evaluateComponentFile(id interp, id name, id path) {
    if (path) fileTexts().erase(ns::string(path));
    id value = evalScriptOrRaise(interp, path, gErrorName, true);
    std::string found = packageOf(interp, value);
    freeWrapper(value);
    if (found.empty()) {
        Vantle_ReloadCheckForget(path);
        ns::raise(gErrorName, "%@ did not return a valid package name", path);
    }
    Vantle_UniqueISA(interp, found.c_str());
    id package = ns::str(found);
    if (!gPackageCache) gPackageCache = ns::makeImmortal(ns::retain(ns::mutableDict()));
    if (name) ort::send<void>(gPackageCache, ORT_SEL("setObject:forKey:"), package, name);
    return package;
}

// The package of a component's file: from the cache while the file is unchanged, else from
// evaluating it.
id packageForComponent(id interp, id name, id path) {
    if (!path || ns::string(path).empty()) ns::raise(gErrorName, "empty component path");
    if (!interp) ns::raise(gErrorName, "perl error while executing %@: %s", path, "no Perl interpreter");
    bool load = fileNeedsLoading(path);
    if (!load && gPackageCache)
        if (id package = ort::send<id>(gPackageCache, ORT_SEL("objectForKey:"), name)) return package;
    return evaluateComponentFile(interp, name, path);
}

// The package's declarations, read from its variables.
void readDeclarations(id self, id object) {
    keep(&as(self)->actionKeys, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@ACTIONS", char(0)));
    keep(&as(self)->persistentKeys, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@PERSISTENT", char(0)));
    keep(&as(self)->ivars, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@IVARS", char(0)));
    keep(&as(self)->flags, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "%FLAGS", char(0)));
}

id initComponentNamePath(id self, SEL, id name, id path) {
    id interp = defaultInterp();
    ort::sendSuper<id>(superOf(self), ORT_SEL("init"));
    keep(&as(self)->componentName, name);
    keep(&as(self)->path, path);
    id package = packageForComponent(interp, name, path);
    as(self)->fileCheckedIn = gRequest;
    id object = ort::send<id>(objc_lookUpClass("QFPerlObject"), ORT_SEL("alloc"));
    object = ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), interp, package, char(1));
    as(self)->perlObject = object;
    readDeclarations(self, object);
    bindOwner(object, self, as(self)->flags);
    return self;
}

// A page kept from an earlier request runs its file as the file is now: when it changed since
// it was last evaluated (by this controller or another of the component), it is evaluated
// again, which redefines the package's subs, and the declarations are read again. With files
// loaded once only, or when the file was looked at in this request already, nothing is.
void reloadChangedFile(id self) {
    QFVantleComponentController *c = as(self);
    if (!c->path || !c->perlObject || Vantle_LoadOnceOnly() || c->fileCheckedIn == gRequest) return;
    c->fileCheckedIn = gRequest;
    if (!fileNeedsLoading(c->path)) return;
    evaluateComponentFile(defaultInterp(), c->componentName, c->path);
    readDeclarations(self, c->perlObject);
    ort::send<void>(c->perlObject, ORT_SEL("setPropertiesFromDictionary:"), c->flags);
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

// An undeclared key: "<selector> no ivar "KEY" in component "NAME" (PACKAGE at FILE)".
[[noreturn]] void raiseNoIvar(id self, const char *selector, id key) {
    ns::raise(gErrorName, "%s no ivar \"%@\" in component \"%@\" (%s at %@)", selector, key, as(self)->componentName,
              stashName(as(self)->perlObject), as(self)->path);
}

// Without @IVARS, a key the page has never set, that no list declares, that its template does
// not set (a field, a repetition's item) and that its file never names (code that sets it
// later, in an action) is a misspelling, as an undeclared one is with them.
bool isUnknownKey(id self, id key) {
    if (ort::send<char>(as(self)->perlObject, ORT_SEL("isIVar:"), ns::cstr(key))) return false;
    if (isVar(self, nullptr, key)) return false;
    id component = as(self)->component;
    if (component && ort::send<BOOL>(component, ORT_SEL("templateSetsKey:"), key)) return false;
    return !fileNamesKey(as(self)->path, ns::view(key));
}

void takeValueForKey(id self, SEL sel, id value, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return;
    id perlObject = as(self)->perlObject;
    if (as(self)->traceSet) vantle::trace("##%s->{%s} <-- %s\n", stashName(perlObject), k, describe(value));
    // The owner's back reference is not the page's to replace.
    if (!std::strcmp(k, "selfObject")) raiseNoIvar(self, sel_getName(sel), key);
    vantle::PerlName setter = vantle::PerlName::setterOf(k);
    if (isPerlMethod(perlObject, setter.c_str())) {
        id args = ns::mutableArray(1);
        if (value) ort::send<void>(args, ORT_SEL("addObject:"), value);
        callPerl(perlObject, setter.c_str(), args);
        return;
    }
    if (isNotVar(self, nullptr, key)) {
        if (isPerlMethod(perlObject, k)) return;
        raiseNoIvar(self, sel_getName(sel), key);
    }
    ort::send<void>(perlObject, ORT_SEL("setIVar:toValue:"), k, value);
}

id valueForKey(id self, SEL, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    id perlObject = as(self)->perlObject;
    bool trace = as(self)->traceGet;
    if (trace) vantle::trace("##%s->{%s} --> ", stashName(perlObject), k ? k : "Key??");
    id result;
    if (k && isPerlMethod(perlObject, k)) {
        result = callPerl(perlObject, k, ns::mutableArray(0));
        // A Perl page (what an action answers, reached from Perl as its hash) is its page.
        if (result && ns::isKindOf(result, gClass) && as(result)->component) result = as(result)->component;
    } else {
        if (isNotVar(self, nullptr, key)) raiseNoIvar(self, "valueForKey:", key);
        result = ort::send<id>(perlObject, ORT_SEL("getIVarValue:"), k ? k : "");
        if (!result && !as(self)->ivars && isUnknownKey(self, key)) raiseNoIvar(self, "valueForKey:", key);
    }
    if (trace) vantle::trace("%s\n", describe(result));
    return result;
}

// The value as -valueForKey: answers it, and in *kept the rows of a plain Perl array value as
// the page keeps them for its actions (nil for other values).
id valueForKeyKeptRows(id self, SEL, id key, id *kept) {
    *kept = nil;
    vantle::RowsCapture capture;
    id result = valueForKey(self, nullptr, key);
    *kept = capture.rows();
    return result;
}

// Perl's truth for the page's conditions (its values come from Perl).
BOOL valueIsTrue(id, SEL, id value) { return perlTruth(value); }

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
    reloadChangedFile(self);
    if (isPerlMethod(as(self)->perlObject, "awake")) callPerl(as(self)->perlObject, "awake", ns::mutableArray(0));
    ort::sendSuper<void>(superOf(self), sel);
}

template <const char *Method>
id phase(id self, SEL sel, id first, id context) {
    id perlObject = as(self)->perlObject;
    if (!isPerlMethod(perlObject, Method)) return ort::sendSuper<id>(superOf(self), sel, first, context);
    return callPhase(perlObject, Method, first, context, "QFVantleComponentController: invalid return");
}

// ---- the rest

id perlObjectOf(id self, SEL) { return as(self)->perlObject; }
id sourceFilePath(id self, SEL) { return as(self)->path; }  // named in the framework's errors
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

// Around every request of the framework's loop: the Perl temporaries the request made are
// freed and what it autoreleased is drained, so a long-running server keeps flat memory. The
// temporaries are freed first, since freeing them may autorelease what they held.
void requestHook(void *, VLRequestHandler handle, void *request) noexcept {
    ++gRequest;
    auto *perl = static_cast<PerlInterpreter *>(PERL_GET_CONTEXT);
    if (!perl) {
        handle(request);
        return;
    }
    try {
        ns::Pool pool;
        dTHXa(perl);
        ENTER;
        SAVETMPS;
        handle(request);
        FREETMPS;
        LEAVE;
    } catch (...) {
        // Draining the pool ran a deallocation that raised; the request was answered already.
    }
}

void setTraceGet(id self, SEL, BOOL on) { as(self)->traceGet = on ? 1 : 0; }
void setTraceSet(id self, SEL, BOOL on) { as(self)->traceSet = on ? 1 : 0; }

}  // namespace

extern "C" {


Class QFVantleComponentController_class(void) {
    Vantle_ControllerInit();
    return gClass;
}

void Vantle_ControllerInit(void) noexcept {
    if (gClass) return;
    try {
        Vantle_ReloadCheckInit();
        VLSetRequestHook(requestHook, nullptr);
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
                     .method("valueForKey:keptRows:", valueForKeyKeptRows)
                     .method("valueIsTrue:", valueIsTrue)
                     .method("actionKeys", actionKeysOf)
                     .method("persistentKeys", persistentKeysOf)
                     .method("sessionKeys", sessionKeys)
                     .method("_isVar:", isVar)
                     .method("_isNotVar:", isNotVar)
                     .method("perlObject", perlObjectOf)
                     .method("sourceFilePath", sourceFilePath)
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
