// QFVantleComponentController and the forwarding functions (see vantle/controller.h).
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
#include "ostrel/QFNil.h"
#include "quillet/selmap.h"
#include "runtime/builder.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/application.h"
#include "vantle/reload_check.h"
#include "veltrane/VLApplication.h"
#include "owner_priv.h"

namespace vantle {

// Both forms are at most as long as the selector's name: the buffer grows to that once, on
// the heap only for names longer than its inline part.
void PerlName::reserve(size_t length) {
    if (length < sizeof inline_) return;
    heap_.reset(new char[length + 1]);
    text_ = heap_.get();
}

// The two forms written into out (room for the selector's length and a NUL); each answers its
// length.
size_t writeUnderscored(const char *selector, char *out) noexcept {
    const char *s = selector ? selector : "";
    size_t n = 0;
    for (; s[n]; ++n) out[n] = s[n] == ':' ? '_' : s[n];
    out[n] = '\0';
    return n;
}

size_t writeCapitalized(const char *selector, char *out) noexcept {
    size_t n = 0;
    bool upper = false;
    for (const char *p = selector ? selector : ""; *p; ++p) {
        if (*p == ':') {
            upper = true;
            continue;
        }
        out[n++] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    out[n] = '\0';
    return n;
}

PerlName PerlName::underscored(const char *selector) {
    PerlName name;
    name.reserve(selector ? std::strlen(selector) : 0);
    name.length_ = writeUnderscored(selector, name.text_);
    return name;
}

PerlName PerlName::capitalized(const char *selector) {
    PerlName name;
    name.reserve(selector ? std::strlen(selector) : 0);
    name.length_ = writeCapitalized(selector, name.text_);
    return name;
}

PerlName PerlName::setterKey(const PerlName &capitalized) {
    PerlName key;
    const char *c = capitalized.text_;
    if (capitalized.length_ < 4 || std::strncmp(c, "set", 3) != 0 || !std::isupper(static_cast<unsigned char>(c[3])))
        return key;
    size_t n = capitalized.length_ - 3;
    key.reserve(n);
    std::memcpy(key.text_, c + 3, n + 1);
    key.text_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key.text_[0])));
    key.length_ = n;
    return key;
}

PerlName PerlName::setterOf(const char *key) {
    PerlName name;
    const char *k = key ? key : "";
    size_t n = std::strlen(k);
    name.reserve(n + 3);
    std::memcpy(name.text_, "set", 3);
    std::memcpy(name.text_ + 3, k, n + 1);
    if (n) name.text_[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    name.length_ = n + 3;
    return name;
}

PerlName::PerlName(PerlName &&o) noexcept : heap_(std::move(o.heap_)), length_(o.length_) {
    if (heap_) {
        text_ = heap_.get();
    } else {
        std::memcpy(inline_, o.inline_, length_ + 1);
        text_ = inline_;
    }
}

std::string perlNameUnderscored(const char *selector) { return PerlName::underscored(selector).c_str(); }
std::string perlNameCapitalized(const char *selector) { return PerlName::capitalized(selector).c_str(); }

}  // namespace vantle

namespace {

using namespace vantle;

Class gClass = nullptr;
id gErrorName = nil;
id gPackageCache = nil;  // component name -> package name
unsigned long long gRequest = 1;  // counts the framework's requests (requestHook)

QFVantleComponentController *as(id self) { return reinterpret_cast<QFVantleComponentController *>(self); }
ort_super superOf(id self) { return ort_super{self, gClass->super_class}; }

int colons(const char *name) {
    int n = 0;
    for (const char *p = name; *p; ++p) n += *p == ':';
    return n;
}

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

BOOL Vantle_RespondsToSelector(id object, id perlObject, SEL sel) {
    const char *name = sel_getName(sel);
    if (!perlObject || !name) return NO;
    if (isPerlMethod(perlObject, vantle::PerlName::underscored(name).c_str())) return YES;
    vantle::PerlName capitalized = vantle::PerlName::capitalized(name);
    if (isPerlMethod(perlObject, capitalized.c_str())) return YES;
    vantle::PerlName setterKey = vantle::PerlName::setterKey(capitalized);
    bool setter = setterKey.size() > 0;
    const vantle::PerlName &key = setter ? setterKey : capitalized;
    if (colons(name) != (setter ? 1 : 0) || !key.size()) return NO;
    return ort::send<BOOL>(object, ORT_SEL("_isVar:"), ns::str(key.c_str()));
}

id Vantle_MethodSignatureForSelector(id object, id perlObject, SEL sel, id errorName) {
    const char *name = sel_getName(sel);
    if (!ort::send<BOOL>(object, ORT_SEL("respondsToSelector:"), sel))
        ns::raise(errorName, "%@ (%s) instances do not respond to %s", ort::send<id>(object, ORT_SEL("class")),
                  stashName(perlObject), name ? name : "");
    // "@@:" and one "@" per colon: every argument and the result are objects.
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
    vantle::PerlName underscored = vantle::PerlName::underscored(name);
    vantle::PerlName capitalized = vantle::PerlName::capitalized(name);
    id result = nil;
    if (isPerlMethod(perlObject, underscored.c_str())) {
        result = callPerl(perlObject, underscored.c_str(), args);
    } else if (isPerlMethod(perlObject, capitalized.c_str())) {
        result = callPerl(perlObject, capitalized.c_str(), args);
    } else if (vantle::PerlName key = vantle::PerlName::setterKey(capitalized); key.size()) {
        if (n != 3) ns::raise(errorName, "set method \"%s\" called with %d arguments", capitalized.c_str(), int(n - 2));
        // The owner's back reference is not the page's to replace.
        if (!std::strcmp(key.c_str(), "selfObject"))
            ns::raise(errorName, "set method \"%s\" refused: \"selfObject\" is read-only", capitalized.c_str());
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

char *Vantle_PerlNameUnderscored(const char *selector, char *buffer) noexcept {
    vantle::writeUnderscored(selector, buffer);
    return buffer;
}

char *Vantle_PerlNameCapitalized(const char *selector, char *buffer) noexcept {
    vantle::writeCapitalized(selector, buffer);
    return buffer;
}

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
