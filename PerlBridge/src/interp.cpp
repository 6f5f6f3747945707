// QFQuilletInterp: the object-side face of one Perl interpreter.
//
// An object either creates its interpreter (init: allocated, parsed with "-e 1;", the module
// directories of the interpreter current at that moment (else the default one's) appended to
// @INC, the library directories of the defaults entry "Quillet" "LIBRARY" put in front of it,
// then "require Vantle;") or adopts one that exists (initForPerlInterpreter:). The class keeps the
// list of set-up objects (the only way from an interpreter back to its object) and the default
// interpreter. Releasing an object destroys only an interpreter that it created; an adopted
// interpreter that ends first takes its object out of the list (an exit handler), so a later
// interpreter at the same address never finds a stale object.
//
// The class's other units: interp_registry.cpp (the list of objects, the defaults),
// interp_modules.cpp (module directories), interp_eval.cpp (evaluation), interp_globals.cpp
// (variables and handles) and interp_taken.cpp (the do_ forms); interp_class_priv.h is what
// they share. This unit creates, adopts and destroys interpreters and builds the class.
#include <string>
#include <vector>

#include "interp_class_priv.h"
#include "interp_entry.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "quillet/boot.h"
#include "quillet/control.h"
#include "quillet/handles.h"
#include "quillet/hooks.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

extern "C" void boot_DynaLoader(pTHX_ CV *cv);

using namespace quillet::interp;

namespace {

Class interpClass = Nil;

// ---- class side

id initialize(id self, SEL) {
    if (self == asId(interpClass)) {
        ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("registerLanguageClass:"), self);
        ort::send<id>(self, ORT_SEL("setVersion:"), 2);
    }
    return self;
}

// ---- creation steps

int perlAlloc(Interp *self, SEL) {
    // The program has run Perl's process set-up (PERL_SYS_INIT3), as every embedding must.
    PerlInterpreter *perl = perl_alloc();  // current from here on
    if (!perl) {
        QFOstrelLogError("%s", "Cannot allocate perl interp!\n");
        return 1;
    }
    self->_perlInterpreter = perl;
    // The method-call hook points; only the first call in the process does anything.
    QFCPerl_InstallOpHooks();
    return 0;
}

int perlConstruct(Interp *self, SEL) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    perl_construct(my_perl);
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    self->_ownership = QuilletInterpCreated;
    return 0;
}

int perlParse(Interp *self, SEL) {
    char **arguments = parseArguments();
    if (!arguments) return 1;
    int status = perl_parse(self->_perlInterpreter, QuilletPriv_InterpXSInit, 3, arguments, nullptr);
    if (status != 0) {
        QFOstrelLogError("perl_parse returned %d\n", status);
        return 1;
    }
    return 0;
}

const char *perlInclude(Interp *, SEL) { return libraryEntry(); }

// The start statement and what $@ held after it (copied before the entry restores $@).
struct Start {
    SV *statement;
    SV *failure;
};

void runStart(pTHX_ void *data) {
    auto *start = static_cast<Start *>(data);
    eval_sv(start->statement, G_DISCARD | G_VOID);
    sv_setsv(start->failure, ERRSV);
}

// Evaluates "require Vantle;" through the entry, as every run of Perl code from here: an exit
// in what it loads fails the start instead of ending the process.
int perlRun(Interp *self, SEL) {
    static const char kStart[] = "require Vantle;";
    PerlInterpreter *my_perl = self->_perlInterpreter;
    unshiftLibraries(aTHX_ ort::send<const char *>(asId(self), ORT_SEL("_perlInclude")));
    ENTER;
    SAVETMPS;
    Start start{sv_2mortal(newSVpv(kStart, 0)), sv_newmortal()};
    int failed = 0;
    if (ostrel::DString error; !quillet::handles::guarded(aTHX_ error, runStart, &start)) {
        failed = 1;
        QFOstrelLogError("Cannot start perl: '%s' returned error: %s\n", kStart, error.text());
    }
    if (!failed && (SvROK(start.failure) || SvTRUE_nomg(start.failure))) {
        failed = 1;
        sv_setsv(ERRSV, start.failure);
        QFOstrelLogError("Cannot start perl: '%s' returned error: %s\n", kStart, SvPV_nolen(ERRSV));
    }
    FREETMPS;
    LEAVE;
    return failed;
}

id addInterp(Interp *self, SEL) {
    if (!interpList) interpList = ort::send<id>(ort::send<id>(objc_getClass("List"), ORT_SEL("alloc")), ORT_SEL("init"));
    ort::send<id>(interpList, ORT_SEL("addObjectIfAbsent:"), asId(self));
    return asId(self);
}

id removeInterp(Interp *self, SEL) {
    if (interpList) ort::send<id>(interpList, ORT_SEL("removeObject:"), asId(self));
    return asId(self);
}

id perlDestruct(Interp *self, SEL) {
    if (PerlInterpreter *perl = self->_perlInterpreter) {
        setCurrentPerl(perl);
        perl_destruct(perl);
    }
    return asId(self);
}

id perlFree(Interp *self, SEL) {
    if (PerlInterpreter *perl = self->_perlInterpreter) perl_free(perl);
    self->_perlInterpreter = nullptr;
    return asId(self);
}

BOOL initAppKit(Interp *, SEL) { return NO; }

// ---- life cycle

id initForPerlInterpreter(Interp *self, SEL, PerlInterpreter *perl) {
    if (self->_perlInterpreter) return asId(self);
    PerlInterpreter *noted = currentPerl();
    self->_perlInterpreter = perl;
    setCurrentPerl(perl);
    ort::sendSuper<id>(ort_super{asId(self), QFInterp_class()}, ORT_SEL("init"));
    id cls = asId(self->isa);
    if (perl) {
        if (id found = ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), perl)) {
            self->_perlInterpreter = nullptr;
            ort::send<id>(asId(self), ORT_SEL("free"));
            setCurrentPerl(noted);
            return found;
        }
        self->_ownership = QuilletInterpAdopted;
        const char *entry = ort::send<const char *>(asId(self), ORT_SEL("_perlInclude"));
        ort::send<id>(asId(self), ORT_SEL("_addInterp"));
        PerlInterpreter *my_perl = perl;
        unshiftLibraries(aTHX_ entry);
        call_atexit(adoptedInterpreterEnds, nullptr);
    } else {
        PerlInterpreter *maker = noted ? noted : defaultInterp ? asInterp(defaultInterp)->_perlInterpreter : nullptr;
        const std::vector<std::string> directories = moduleDirectoriesOf(maker);
        bool failed = ort::send<int>(asId(self), ORT_SEL("_perlAlloc")) != 0;
        if (!failed) {
            ort::send<int>(asId(self), ORT_SEL("_perlConstruct"));
            ort::send<id>(asId(self), ORT_SEL("_addInterp"));
            failed = ort::send<int>(asId(self), ORT_SEL("_perlParse")) != 0;
        }
        if (!failed) {
            PerlInterpreter *my_perl = self->_perlInterpreter;
            appendModuleDirectories(aTHX_ directories);
            failed = ort::send<int>(asId(self), ORT_SEL("_perlRun")) != 0;
        }
        if (failed) {
            // What was made goes: the interpreter, the list entry, the object.
            ort::send<id>(asId(self), ORT_SEL("free"));
            setCurrentPerl(noted);
            return nil;
        }
        perl = self->_perlInterpreter;
    }
    PerlInterpreter *my_perl = perl;
    QuilletPriv_ControlInterpInit(aTHX);
    if (id wrapper = ort::send<id>(asId(self), ORT_SEL("registerObject:asVariableName:"), asId(self), "Quillet::interp"))
        ort::send<id>(wrapper, ORT_SEL("free"));
    ort::send<BOOL>(asId(self), ORT_SEL("initAppKit"));
    if (noted) setCurrentPerl(noted);
    return asId(self);
}

id interpInit(Interp *self, SEL) {
    return ort::send<id>(asId(self), ORT_SEL("initForPerlInterpreter:"), static_cast<PerlInterpreter *>(nullptr));
}

id interpRead(Interp *self, SEL, void *stream) {
    SEL read = ORT_SEL("read:");
    if (class_respondsToSelector(QFInterp_class(), read))
        ort::sendSuper<id>(ort_super{asId(self), QFInterp_class()}, read, stream);
    ort::send<id>(asId(self), ORT_SEL("initForPerlInterpreter:"), static_cast<PerlInterpreter *>(nullptr));
    return asId(self);
}

// Whether Perl code is running in the interpreter (a sub, an eval or a tie method under way).
bool runsCode(PerlInterpreter *perl) {
    PerlInterpreter *my_perl = perl;
    return cxstack_ix >= 0 || PL_curstackinfo->si_prev;
}

id interpFree(Interp *self, SEL) {
    PerlInterpreter *own = self->_perlInterpreter;
    // Destroying an interpreter under code that runs in it would pull the stack from under
    // that code: refused, and the object stays as it was.
    if (own && self->_ownership == QuilletInterpCreated && runsCode(own))
        ort::raiseText(NX_OBJECT_ERROR, "QFQuilletInterp: cannot free an interpreter while Perl code runs in it");
    if (defaultInterp == asId(self)) defaultInterp = nil;
    PerlInterpreter *previous = currentPerl();
    if (own && self->_ownership == QuilletInterpCreated) {
        ort::send<id>(asId(self), ORT_SEL("_perlDestruct"));
        ort::send<id>(asId(self), ORT_SEL("_perlFree"));
    }
    self->_perlInterpreter = nullptr;
    ort::send<id>(asId(self), ORT_SEL("_removeInterp"));
    setCurrentPerl(previous == own && self->_ownership == QuilletInterpCreated ? nullptr : previous);
    return ort::sendSuper<id>(ort_super{asId(self), QFInterp_class()}, ORT_SEL("free"));
}

PerlInterpreter *perlInterpreter(Interp *self, SEL) { return self->_perlInterpreter; }
id interactor(Interp *self, SEL) { return self->_interactor; }

__attribute__((constructor)) void defineQFQuilletInterp() {
    interpClass = ort::ClassBuilder("QFQuilletInterp", "QFInterp", sizeof(Interp))
                      .ivar(ORT_IVAR(Interp, _perlInterpreter))
                      .ivar(ORT_IVAR(Interp, _interactor))
                      .ivar(ORT_IVAR(Interp, _reserved))
                      .ivar(ORT_IVAR(Interp, _ownership))
                      .version(2)
                      .classMethod("initialize", initialize)
                      .classMethod("languageNameCString", languageNameCString)
                      .classMethod("interpList", getInterpList)
                      .classMethod("findObjectForPerlInterpreter:", findObjectForPerlInterpreter)
                      .classMethod("_xsInit", xsInit)
                      .classMethod("getDefaultInterp", getDefaultInterp)
                      .classMethod("defaultInterp", getDefault)
                      .classMethod("setDefaultInterp:", setDefaultInterp)
                      .classMethod("getDefaultInteractor", getDefaultInteractor)
                      .classMethod("defaultInteractor", getStoredInteractor)
                      .classMethod("setDefaultInteractor:", setDefaultInteractor)
                      .classMethod("registerObject:", classRegisterObject)
                      .classMethod("lookupObject:", classLookupObject)
                      .classMethod("unregisterObject:", classUnregisterObject)
                      .method("init", interpInit)
                      .method("initForPerlInterpreter:", initForPerlInterpreter)
                      .method("read:", interpRead)
                      .method("free", interpFree)
                      .method("initAppKit", initAppKit)
                      .method("perlInterpreter", perlInterpreter)
                      .method("_interactor", interactor)
                      .method("eval:errorCode:", eval2)
                      .method("eval:errorCode:listContext:", eval3)
                      .method("eval:errorCode:listContext:interactor:", eval4)
                      .method("mortalEval:", mortalEval)
                      .method("eval2:", evalArray)
                      .method("evalFile:errorCode:", evalFile)
                      .method("mortalEvalFile:", mortalEvalFile)
                      .method("evalFile2:", evalFileArray)
                      .method("compile:errorCode:", compile)
                      .method("call:args:errorCode:listContext:", call)
                      .method("setVar:to:", setVar)
                      .method("setSVar:toValue:", setSVar)
                      .method("getVar:", getVar)
                      .method("registerObject:asVariableName:", registerObjectAs)
                      .method("linkObjectAt:asVariableName:readOnly:", linkObjectAt)
                      .method("do_registerObject:asVariableName:", doRegisterObject)
                      .method("do_setVar:to:", doSetVar)
                      .method("do_setSVar:toValue:", doSetSVar)
                      .method("do_getVar:", doGetVar)
                      .method("do_eval:errorCode:listContext:", doEval3)
                      .method("do_eval:errorCode:listContext:interactor:", doEval4)
                      .method("do_mortalEval:", doMortalEval)
                      .method("do_eval:errorCode:", doEval2)
                      .method("do_eval2:", doEvalArray)
                      .method("do_mortalEvalFile:", doMortalEvalFile)
                      .method("do_evalFile:errorCode:", doEvalFile)
                      .method("do_evalFile2:", doEvalFileArray)
                      .method("do_compile:errorCode:", doCompile)
                      .method("_perlAlloc", perlAlloc)
                      .method("_perlConstruct", perlConstruct)
                      .method("_perlParse", perlParse)
                      .method("_perlRun", perlRun)
                      .method("_perlInclude", perlInclude)
                      .method("_addInterp", addInterp)
                      .method("_removeInterp", removeInterp)
                      .method("_perlDestruct", perlDestruct)
                      .method("_perlFree", perlFree)
                      .build();
}

}  // namespace

extern "C" {

Class QFQuilletInterp_class(void) noexcept { return interpClass; }

void QuilletPriv_InterpXSInit(pTHX) noexcept {
    static const char kFile[] = "QFQuilletInterp";
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, kFile);
    newXS("Quillet::bootstrap", boot_Quillet, kFile);
    ort::send<id>(objc_lookUpClass("QFQuilletInterp"), ORT_SEL("_xsInit"));
}

}  // extern "C"
