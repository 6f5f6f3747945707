// QFVantleApplication (see vantle/application.h).
#include "vantle/application.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/Foundation.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFNil.h"
#include "quillet/interp.h"
#include "quillet/perl.h"
#include "runtime/builder.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/controller.h"
#include "vantle/reload_check.h"
#include "veltrane/VLComponent.h"
#include "file_stamp.h"
#include "owner_priv.h"


namespace {

using namespace vantle;

Class gClass = nullptr;
id gErrorName = nil;

QFVantleApplication *as(id self) { return reinterpret_cast<QFVantleApplication *>(self); }
ort_super superOf(id self) { return ort_super{self, gClass->super_class}; }

const char *packageName(id self) { return stashName(as(self)->perlObject); }

// Evaluates Perl text in the default interpreter; answers the wrapper (owned) and sets *failed.
id evalText(id interp, const std::string &text, int *failed) {
    *failed = 0;
    return ort::send<id>(interp, ORT_SEL("eval:errorCode:listContext:"), text.c_str(), failed, NO);
}

bool plainPackageName(const char *name) {
    if (!*name) return false;
    for (const char *p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != ':') return false;
    return true;
}

// Script files are compiled once per change of the file and run at each evaluation: the
// file's top-level code runs every time, its subs and `use` lines are compiled only when the
// file changed (a new compilation redefines the subs quietly). At a change the file is compiled
// and run as `do FILE` runs it, so its subs see its file-level `my` variables as that run set
// them; later runs go through a code value made from the file's text (an anonymous sub), whose
// own file-level `my` variables are new at each run and unseen by the subs. So file-level
// lexicals hold what is set once per compilation; what top-level code changes at each run
// belongs in package variables.
const char kDefineRunScript[] = R"PERL(
package Vantle;
our %COMPILED_SCRIPTS;
sub RUN_SCRIPT {
    my ($file) = @_;
    require Time::HiRes;
    my @status = Time::HiRes::stat($file);
    die "Quillet::SOURCE: cannot open $file: $!\n" unless @status;
    my $stamp = join ':', @status[0, 1, 7, 9, 10];
    my $entry = $COMPILED_SCRIPTS{$file};
    return scalar $entry->[1]->() if $entry && $entry->[0] eq $stamp;
    my $text = read_source($file);
    my $code;
    {
        # The subs compiled inside the code value cannot reach its lexicals: they are compiled
        # again below, so what Perl says of that here is not the author's concern.
        local $SIG{__WARN__} = sub {
            warn @_ unless $_[0] =~ /^(?:(?:Constant s|S)ubroutine \S+ redefined|Variable "[^"]+" is not available) at /;
        };
        # The file as it is first, its top-level code not run: its errors are its own, and a
        # brace it leaves open is never closed by the wrapper's.
        my $line = line_directive($file);
        Quillet::EVAL(qq{return;\n$line$text});
        (my $body = $text) =~ s/^__(?:END|DATA)__\b.*//ms;
        $code = Quillet::EVAL(qq{sub {\n$line$body\n;}});
    }
    # Last, as `do FILE` would: the subs that stay defined are this compilation's.
    my $value = do {
        local $SIG{__WARN__} = sub { warn @_ unless $_[0] =~ /^(?:Constant s|S)ubroutine \S+ redefined at / };
        Quillet::EVAL(line_directive($file) . $text);
    };
    $COMPILED_SCRIPTS{$file} = [$stamp, $code];
    return $value;
}
# The same with files loaded once only: a file compiled before runs as it was compiled, and
# its status is not read again.
sub RUN_SCRIPT_ONCE {
    my $entry = $COMPILED_SCRIPTS{$_[0]};
    return $entry ? scalar $entry->[1]->() : RUN_SCRIPT($_[0]);
}
# A `use parent` run again at every compilation would grow @ISA: each class is kept once. @ISA
# is assigned only when it holds one twice (an assignment empties the method caches).
sub UNIQUE_ISA {
    my $isa = do { no strict 'refs'; \@{"$_[0]::ISA"} };
    return 1 if @$isa < 2;
    my %seen;
    my @unique = grep { !$seen{$_}++ } @$isa;
    @$isa = @unique if @unique < @$isa;
    return 1;
}
1;
)PERL";

// The interpreter of an interpreter object with the subs of kDefineRunScript defined in it, or
// nullptr (*failed 1 and *wrapper the error when defining them failed).
PerlInterpreter *scriptInterpreter(id interp, int *failed, id *wrapper) {
    *failed = 0;
    *wrapper = nil;
    auto *perl = interp ? ort::send<PerlInterpreter *>(interp, ORT_SEL("perlInterpreter")) : nullptr;
    if (!perl) return nullptr;
    bool defined;
    {
        dTHXa(perl);
        quillet::interp::Switch on(perl);
        defined = get_cv("Vantle::UNIQUE_ISA", 0) != nullptr;
    }
    if (!defined) {
        id defining = evalText(interp, kDefineRunScript, failed);
        if (*failed == 1) {
            *wrapper = defining;
            return nullptr;
        }
        freeWrapper(defining);
    }
    return perl;
}

}  // namespace

// The script file run in the interpreter object's interpreter (see kDefineRunScript): the sub
// is called with the path, as an evaluation is, without compiling a text each time. With the
// load-once switch on, a file compiled before is not read again.
id Vantle_EvalScriptFile(id interp, id path, int *failed) {
    id wrapper = nil;
    PerlInterpreter *perl = scriptInterpreter(interp, failed, &wrapper);
    if (!perl) {
        if (*failed == 1) return wrapper;
        *failed = 1;
        return nil;
    }
    const char *run = Vantle_LoadOnceOnly() ? "Vantle::RUN_SCRIPT_ONCE" : "Vantle::RUN_SCRIPT";
    return QuilletPriv_InterpEval(perl, run, ns::cstr(path), false, false, false, failed);
}

void Vantle_UniqueISA(id interp, const char *package) {
    if (!plainPackageName(package)) return;
    int failed = 0;
    id wrapper = nil;
    if (PerlInterpreter *perl = scriptInterpreter(interp, &failed, &wrapper))
        wrapper = QuilletPriv_InterpEval(perl, "Vantle::UNIQUE_ISA", package, false, false, false, &failed);
    freeWrapper(wrapper);
}

namespace {

// ---- class methods

void initialize(id self, SEL) {
    if (reinterpret_cast<Class>(self) == gClass && !gErrorName)
        gErrorName = ns::makeImmortal(ns::retain(ns::str("QFVantleApplication Error")));
}

// ---- loading the script

id initWithPath(id self, SEL, id path) {
    id interp = defaultInterp();
    keep(&as(self)->path, path);
    if (!path) return self;
    id value = evalScriptOrRaise(interp, path, gErrorName, false);
    if (!namesPackage(interp, value)) {
        freeWrapper(value);
        ns::raise(gErrorName, "%@ did not return a valid package name", path);
    }
    std::string package = wrapperText(value);
    freeWrapper(value);
    Vantle_UniqueISA(interp, package.c_str());

    ns::autorelease(as(self)->perlObject);
    as(self)->perlObject = nil;
    id objectClass = objc_lookUpClass("QFPerlObject");
    if (!objectClass) ns::raise(gErrorName, "perl error while executing %@: %s", path, "no QFPerlObject class");
    id object = ort::send<id>(objectClass, ORT_SEL("alloc"));
    object = ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), interp, ns::str(package), char(1));
    as(self)->perlObject = object;
    keep(&as(self)->sessionKeys, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@SESSION", char(0)));
    keep(&as(self)->ivars, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "@IVARS", char(0)));
    keep(&as(self)->flags, ort::send<id>(object, ORT_SEL("getCVarValue:raw:"), "%FLAGS", char(0)));
    bindOwner(object, self, as(self)->flags);
    return self;
}

id initVantleApplication(id self, SEL) {
    id path = ort::send<id>(self, ORT_SEL("pathForResourceNamed:ofType:"), ns::str("Application"), ns::str("pl"));
    return ort::send<id>(self, ORT_SEL("initWithPath:"), path);
}

// ---- the controller factory

id componentFile(id self, id name, const char *type) {
    return ort::send<id>(self, ORT_SEL("pathForComponentResourceNamed:ofType:inComponentNamed:"), name, ns::str(type),
                         name);
}

// Sends init to a newly allocated controller; when init raises, the controller is freed before
// the raise goes on (nothing else holds it then).
template <class Init>
id initOrFree(id allocated, Init init) {
    try {
        return init(allocated);
    } catch (...) {
        ns::release(allocated);
        throw;
    }
}

// What a component name was found to be: a Perl class file (.qlet), a Perl package file (.pl)
// or neither (a compiled class, a Tcl file, the framework's own controller). Kept per
// application once a controller was made from it, so that later requests do not search the
// component's bundle again. The answer holds while the bundle's directory and its Resources
// directory are as they were when it was searched (a file added, removed or renamed there
// changes their stamps); names without a bundle are not kept.
struct ComponentFile {
    enum Kind { kQlet, kPl, kOther } kind = kOther;
    id path = nil;  // retained; nil for kOther
    std::string bundle;
    FileStamp bundleStamp, resourcesStamp;
};
using ComponentFiles = std::unordered_map<std::string, ComponentFile>;
constexpr size_t kMaxComponentFiles = 4096;  // names from scripts are not kept past this

ComponentFiles &componentFiles(id self) {
    auto *&files = reinterpret_cast<ComponentFiles *&>(as(self)->componentFiles);
    if (!files) files = new ComponentFiles;
    return *files;
}

void forgetComponentFiles(id self) {
    auto *files = static_cast<ComponentFiles *>(as(self)->componentFiles);
    if (!files) return;
    for (auto &entry : *files) ns::release(entry.second.path);
    delete files;
    as(self)->componentFiles = nullptr;
}

// The kept answer for name while its bundle is unchanged.
const ComponentFile *keptComponentFile(id self, const std::string &name) {
    ComponentFiles &files = componentFiles(self);
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    const ComponentFile &f = it->second;
    if (FileStamp::of(f.bundle.c_str()) == f.bundleStamp &&
        FileStamp::of((f.bundle + "/Resources").c_str()) == f.resourcesStamp)
        return &f;
    ns::release(f.path);
    files.erase(it);
    return nullptr;
}

// The stamps of name's bundle before it is searched (bundle empty when it has none).
ComponentFile stampsOf(id self, id name) {
    ComponentFile f;
    id bundle = ort::send<id>(self, ORT_SEL("bundleForComponentNamed:"), name);
    id path = bundle ? ort::send<id>(bundle, ORT_SEL("bundlePath")) : nil;
    if (!path) return f;
    f.bundle = ns::string(path);
    f.bundleStamp = FileStamp::of(f.bundle.c_str());
    f.resourcesStamp = FileStamp::of((f.bundle + "/Resources").c_str());
    return f;
}

void keepComponentFile(id self, const std::string &name, const ComponentFile &found) {
    if (found.bundle.empty()) return;
    ComponentFiles &files = componentFiles(self);
    if (files.size() >= kMaxComponentFiles && !files.count(name)) return;
    ComponentFile &kept = files[name];
    ns::retain(found.path);
    ns::release(kept.path);
    kept = found;
}

bool needsLoading(id path) {
    return ort::send<BOOL>(reinterpret_cast<id>(VLApplication_class()), ORT_SEL("fileNeedsLoading:"), path);
}

id controllerForComponent(id self, SEL sel, id name) {
    if (!name) return ort::sendSuper<id>(superOf(self), sel, name);
    std::string key = ns::string(name);
    ComponentFile file;
    bool searched = false;
    if (const ComponentFile *kept = keptComponentFile(self, key)) {
        file = *kept;
        ns::autorelease(ns::retain(file.path));  // a nested controller may replace what is kept
    } else {
        searched = true;
        file = stampsOf(self, name);
        if (id qlet = componentFile(self, name, "qlet")) {
            file.kind = ComponentFile::kQlet;
            file.path = qlet;
        } else if (id pl = componentFile(self, name, "pl")) {
            file.kind = ComponentFile::kPl;
            file.path = pl;
        }
    }
    if (file.kind == ComponentFile::kQlet) {
        id qlet = file.path;
        if (needsLoading(qlet)) {
            id interp = defaultInterp();
            int failed = 0;
            id value = interp ? ort::send<id>(interp, ORT_SEL("evalFile:errorCode:"), ns::cstr(qlet), &failed) : nil;
            if (failed == 1 || !interp) {
                std::string text = interp ? wrapperText(value) : "no Perl interpreter";
                freeWrapper(value);
                Vantle_ReloadCheckForget(qlet);
                ns::raise(gErrorName, "perl error while executing %@: %s", qlet, text.c_str());
            }
            freeWrapper(value);
        }
        id cls = objc_lookUpClass(ns::cstr(name));
        if (!cls) ns::raise(gErrorName, "no class \"%@\" for compnent %@", name, name);
        id allocated = ort::send<id>(cls, ORT_SEL("alloc"));
        id controller = initOrFree(allocated, [](id c) { return ort::send<id>(c, ORT_SEL("init")); });
        if (searched) keepComponentFile(self, key, file);
        return ns::autorelease(controller);
    }
    if (file.kind == ComponentFile::kPl) {
        id pl = file.path;
        id allocated = ort::send<id>(reinterpret_cast<id>(QFVantleComponentController_class()), ORT_SEL("alloc"));
        id controller = initOrFree(allocated, [&](id c) {
            return ort::send<id>(c, ORT_SEL("initComponentName:path:"), name, pl);
        });
        if (searched) keepComponentFile(self, key, file);
        return ns::autorelease(controller);
    }
    if (id tclClass = objc_lookUpClass("QFFennicInterp")) {
        id tclFile = componentFile(self, name, "fennic");
        if (!tclFile) tclFile = componentFile(self, name, "tcl");
        if (tclFile && needsLoading(tclFile)) {
            id tcl = ort::send<id>(tclClass, ORT_SEL("getDefaultInterp"));
            int answer = tcl ? ort::send<int>(tcl, ORT_SEL("evalFile:interactor:debug:"), ns::cstr(tclFile), id(nil), NO) : 1;
            if (answer == 1) {
                const char *result = tcl ? ort::send<const char *>(tcl, ORT_SEL("result")) : "no Tcl interpreter";
                std::string text = result ? result : "";
                Vantle_ReloadCheckForget(tclFile);
                ns::raise(gErrorName, "tcl error while executing %@: %s", tclFile, text.c_str());
            }
        }
    }
    id controller = ort::sendSuper<id>(superOf(self), sel, name);
    if (controller && searched) keepComponentFile(self, key, file);
    return controller;
}

// Only the component's own bundle is searched.
id pathForComponentResource(id self, SEL, id name, id type, id component) {
    id bundle = ort::send<id>(self, ORT_SEL("bundleForComponentNamed:"), component);
    return bundle ? ort::send<id>(bundle, ORT_SEL("pathForResource:ofType:"), name, type) : nil;
}

// ---- declared keys and key-value access

id perlObject(id self, SEL) { return as(self)->perlObject; }
id ivarsOf(id self, SEL) { return as(self)->ivars; }

id sessionKeysOf(id self, SEL sel) {
    if (!as(self)->perlObject) return ort::sendSuper<id>(superOf(self), sel);
    return as(self)->sessionKeys;
}

BOOL isVar(id self, SEL, id key) { return listHas(as(self)->ivars, key) || listHas(as(self)->sessionKeys, key); }
BOOL isNotVar(id self, SEL, id key) {
    return as(self)->ivars && !listHas(as(self)->ivars, key) && !listHas(as(self)->sessionKeys, key);
}

void takeValueForKey(id self, SEL sel, id value, id key) {
    if (!as(self)->perlObject) {
        ort::sendSuper<void>(superOf(self), sel, value, key);
        return;
    }
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return;
    if (as(self)->traceSet) vantle::trace("##%s->{%s} <-- %s\n", packageName(self), k, describe(value));
    // The owner's back reference is not the script's to replace.
    if (!std::strcmp(k, "selfObject")) ns::raise(gErrorName, "%s no ivar \"%@\" (%s)", sel_getName(sel), key, packageName(self));
    std::string setter = std::string("set") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) + (k + 1);
    if (isPerlMethod(as(self)->perlObject, setter.c_str())) {
        id args = ns::mutableArray(1);
        if (value) ort::send<void>(args, ORT_SEL("addObject:"), value);
        callPerl(as(self)->perlObject, setter.c_str(), args);
        return;
    }
    if (ort::send<BOOL>(self, ORT_SEL("_isNotVar:"), key))
        ns::raise(gErrorName, "%s no ivar \"%@\" (%s)", sel_getName(sel), key, packageName(self));
    ort::send<void>(as(self)->perlObject, ORT_SEL("setIVar:toValue:"), k, value);
}

id valueForKey(id self, SEL sel, id key) {
    if (!as(self)->perlObject) return ort::sendSuper<id>(superOf(self), sel, key);
    const char *k = key ? ns::cstr(key) : nullptr;
    bool trace = as(self)->traceGet;
    if (trace) vantle::trace("##%s->{%s} --> ", packageName(self), k ? k : "Key??");
    id result;
    if (k && isPerlMethod(as(self)->perlObject, k)) {
        result = callPerl(as(self)->perlObject, k, ns::mutableArray(0));
    } else {
        if (ort::send<BOOL>(self, ORT_SEL("_isNotVar:"), key))
            ns::raise(ns::str("PerlVeltrane Error"), "valueForKey: no ivar \"%@\" (%s)", key, packageName(self));
        result = ort::send<id>(as(self)->perlObject, ORT_SEL("getIVarValue:"), k ? k : "");
    }
    if (trace) vantle::trace("%s\n", describe(result));
    return result;
}

// ---- forwarding

BOOL respondsToSelector(id self, SEL sel, SEL query) {
    if (ort::sendSuper<BOOL>(superOf(self), sel, query)) return YES;
    if (!as(self)->perlObject) return NO;
    return Vantle_RespondsToSelector(self, as(self)->perlObject, query);
}

id methodSignatureForSelector(id self, SEL sel, SEL query) {
    if (!as(self)->perlObject) return ort::sendSuper<id>(superOf(self), sel, query);
    if (ort::sendSuper<BOOL>(superOf(self), ORT_SEL("respondsToSelector:"), query))
        if (id signature = ort::sendSuper<id>(superOf(self), sel, query)) return signature;
    return Vantle_MethodSignatureForSelector(self, as(self)->perlObject, query, gErrorName);
}

void forwardInvocation(id self, SEL sel, id invocation) {
    if (!as(self)->perlObject) {
        ort::sendSuper<void>(superOf(self), sel, invocation);
        return;
    }
    Vantle_ForwardInvocation(self, as(self)->perlObject, invocation, gErrorName);
}

// ---- awake and the request phases

void awake(id self, SEL sel) {
    ort::send<id>(self, ORT_SEL("initVantleApplication"));
    id perlObject = as(self)->perlObject;
    if (perlObject && isPerlMethod(perlObject, "awake")) callPerl(perlObject, "awake", ns::mutableArray(0));
    ort::sendSuper<void>(superOf(self), sel);
}

template <const char *PerlName>
id phase(id self, SEL sel, id first, id context) {
    id perlObject = as(self)->perlObject;
    if (!perlObject || !isPerlMethod(perlObject, PerlName)) return ort::sendSuper<id>(superOf(self), sel, first, context);
    return callPhase(perlObject, PerlName, first, context, "QFVantleAppplication: invalid return");
}

// ---- the rest

id allHashKeys(id self, SEL) {
    if (as(self)->ivars) return as(self)->ivars;
    if (as(self)->perlObject) return ort::send<id>(as(self)->perlObject, ORT_SEL("allIVars"));
    id script = reinterpret_cast<VLScriptedApplication *>(self)->scriptObject;
    return script ? ort::send<id>(script, ORT_SEL("allHashKeys")) : nil;
}

id description(id self, SEL) {
    QFVantleApplication *a = as(self);
    return ns::format("<%@: (%@)\n\tivars: %@;\n\tsession: %@;\n\tflags: %@;\n\tperl object: %@; >",
                      ort::send<id>(self, ORT_SEL("class")), a->path, a->ivars, a->sessionKeys, a->flags, a->perlObject);
}

void dealloc(id self, SEL) {
    QFVantleApplication *a = as(self);
    ns::release(a->perlObject);
    ns::release(a->sessionKeys);
    ns::release(a->ivars);
    ns::release(a->flags);
    ns::release(a->path);
    forgetComponentFiles(self);
    ns::superDealloc(self, gClass);
}

// A page without a Perl file fails on a misspelled key, as Perl pages do.
BOOL refusesUnsetKeysOfTemplateOnlyPages(id, SEL) { return YES; }

// The taken-port message speaks to a user of Vantle::run_application.
id freePortOption(id, SEL) { return ns::str("port => 0"); }

void setTraceGet(id self, SEL, BOOL on) { as(self)->traceGet = on ? 1 : 0; }
void setTraceSet(id self, SEL, BOOL on) { as(self)->traceSet = on ? 1 : 0; }

}  // namespace

extern "C" {

Class QFVantleApplication_class(void) {
    Vantle_ApplicationInit();
    return gClass;
}

void Vantle_ApplicationInit(void) noexcept {
    if (gClass) return;
    try {
        Vantle_ReloadCheckInit();
        gClass = ort::ClassBuilder("QFVantleApplication", VLScriptedApplication_class(), sizeof(QFVantleApplication))
                     .ivar(ORT_IVAR(QFVantleApplication, perlObject))
                     .ivar(ORT_IVAR(QFVantleApplication, ivars))
                     .ivar(ORT_IVAR(QFVantleApplication, sessionKeys))
                     .ivar(ORT_IVAR(QFVantleApplication, flags))
                     .ivar(ORT_IVAR(QFVantleApplication, path))
                     .ivar(ORT_IVAR(QFVantleApplication, traceGet))
                     .ivar(ORT_IVAR(QFVantleApplication, traceSet))
                     .classMethod("initialize", initialize)
                     .method("initWithPath:", initWithPath)
                     .method("initVantleApplication", initVantleApplication)
                     .method("controllerForComponentNamed:", controllerForComponent)
                     .method("pathForComponentResourceNamed:ofType:inComponentNamed:", pathForComponentResource)
                     .method("perlObject", perlObject)
                     .method("ivars", ivarsOf)
                     .method("sessionKeys", sessionKeysOf)
                     .method("_isVar:", isVar)
                     .method("_isNotVar:", isNotVar)
                     .method("takeValue:forKey:", takeValueForKey)
                     .method("valueForKey:", valueForKey)
                     .method("respondsToSelector:", respondsToSelector)
                     .method("methodSignatureForSelector:", methodSignatureForSelector)
                     .method("forwardInvocation:", forwardInvocation)
                     .method("awake", awake)
                     .method("willPrepareForRequest:inContext:", phase<kWillPrepare>)
                     .method("didPrepareForRequest:inContext:", phase<kDidPrepare>)
                     .method("willGenerateResponse:inContext:", phase<kWillGenerate>)
                     .method("didGenerateResponse:inContext:", phase<kDidGenerate>)
                     .method("allHashKeys", allHashKeys)
                     .method("description", description)
                     .method("dealloc", dealloc)
                     .method("setTraceGet:", setTraceGet)
                     .method("setTraceSet:", setTraceSet)
                     .method("freePortOption", freePortOption)
                     .method("refusesUnsetKeysOfTemplateOnlyPages", refusesUnsetKeysOfTemplateOnlyPages)
                     .build();
    } catch (...) {
        gClass = nullptr;
    }
}

}  // extern "C"
