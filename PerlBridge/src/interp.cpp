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
// Evaluation goes through the Perl functions Quillet::EVAL and Quillet::SOURCE (Vantle.pm),
// always through the bridge's one entry into Perl (interp_entry.h: a stack of its own, an
// eval, a nesting bound), with $@ cleared first: a failure is the error code 1 and a wrapper
// of the error text, never a death through object code. Two failures are raised to the
// caller instead: a refusal for nesting too deep (at every level, so that it reaches the
// outermost Perl code) and an exit caught in an interpreter that runs no program, when the
// operation has no error code to report it with.
//
// The do_ forms take over malloc'ed strings; their string arguments are typed as such
// (QuilletTakenString, a bycopy C string), so a sender that holds its text elsewhere hands
// over a copy, and the form frees what it is given without asking where it came from.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp_entry.h"
#include "interp_priv.h"
#include "ostrel/QFOstrel.h"
#include "quillet/boot.h"
#include "quillet/control.h"
#include "quillet/handles.h"
#include "quillet/hooks.h"
#include "quillet/linkvar.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

extern "C" void boot_DynaLoader(pTHX_ CV *cv);

using quillet::interp::currentPerl;
using quillet::interp::Outcome;
using quillet::handles::guarded;
using quillet::interp::setCurrentPerl;
using quillet::interp::Switch;
using quillet::interp::valueOf;

namespace {

using Interp = QFQuilletInterpObject;

Class interpClass = Nil;
id interpList = nil;  // a List, made by the first registration, never freed
id defaultInterp = nil;
id defaultInteractor = nil;

id asId(void *p) { return reinterpret_cast<id>(p); }
Interp *asInterp(id object) { return reinterpret_cast<Interp *>(object); }

// ---- class state and helpers

// The argument vector of perl_parse: the program name (copied when first needed; NXArgv may
// be empty), "-e", "1;".
char **parseArguments() {
    static char *arguments[4];
    if (!arguments[0]) {
        const char *name = NXArgv && NXArgv[0] && NXArgv[0][0] ? NXArgv[0] : "vantleperl";
        static char dashE[] = "-e", program[] = "1;";
        arguments[0] = strdup(name);
        if (!arguments[0]) return nullptr;
        arguments[1] = dashE;
        arguments[2] = program;
        arguments[3] = nullptr;
    }
    return arguments;
}

// The defaults entry "Quillet" "LIBRARY" (':'-separated directories), read once per process;
// NULL without one.
const char *libraryEntry() {
    static bool read = false;
    static char *entry = nullptr;
    if (!read) {
        read = true;
        if (const char *value = NXGetDefaultValue("Quillet", "LIBRARY")) entry = strdup(value);
    }
    return entry;
}

// Puts the entry's directories in front of @INC, in the entry's order, as values (no Perl
// text is built from them). Empty fields are skipped.
void unshiftLibraries(pTHX_ const char *entry) {
    if (!entry) return;
    SSize_t count = 0;
    for (const char *p = entry; *p;) {
        const char *end = std::strchr(p, ':');
        if (!end) end = p + std::strlen(p);
        if (end > p) count++;
        p = *end ? end + 1 : end;
    }
    if (!count) return;
    AV *inc = get_av("INC", GV_ADD);
    av_unshift(inc, count);
    SSize_t index = 0;
    for (const char *p = entry; *p;) {
        const char *end = std::strchr(p, ':');
        if (!end) end = p + std::strlen(p);
        if (end > p) av_store(inc, index++, newSVpvn(p, static_cast<STRLEN>(end - p)));
        p = *end ? end + 1 : end;
    }
}

// The module directories of an interpreter: the plain texts of its @INC, in order (code and
// objects there belong to that interpreter alone).
std::vector<std::string> moduleDirectoriesOf(PerlInterpreter *perl) {
    std::vector<std::string> directories;
    if (!perl) return directories;
    Switch on(perl);
    PerlInterpreter *my_perl = perl;
    AV *inc = get_av("INC", 0);
    if (!inc || SvRMAGICAL(inc)) return directories;
    for (SSize_t i = 0; i <= AvFILLp(inc); i++) {
        SV *entry = AvARRAY(inc)[i];
        if (entry && SvPOK(entry) && !SvROK(entry) && !SvGMAGICAL(entry))
            directories.emplace_back(SvPVX(entry), SvCUR(entry));
    }
    return directories;
}

// Appends to @INC each directory that it does not hold yet, in order: a new interpreter finds
// modules where the one that made it does (vantleperl's own directories among them).
void appendModuleDirectories(pTHX_ const std::vector<std::string> &directories) {
    AV *inc = get_av("INC", GV_ADD);
    for (const std::string &directory : directories) {
        bool present = false;
        for (SSize_t i = 0; !present && i <= av_top_index(inc); i++) {
            SV **entry = av_fetch(inc, i, 0);
            present = entry && SvPOK(*entry) && SvCUR(*entry) == directory.size() &&
                      std::memcmp(SvPVX(*entry), directory.data(), directory.size()) == 0;
        }
        if (!present) av_push(inc, newSVpvn(directory.data(), directory.size()));
    }
}

id findObject(PerlInterpreter *perl) {
    if (!interpList || !perl) return nil;
    unsigned count = ort::send<unsigned>(interpList, ORT_SEL("count"));
    for (unsigned i = 0; i < count; i++) {
        id object = ort::send<id>(interpList, ORT_SEL("objectAt:"), i);
        if (asInterp(object)->_perlInterpreter == perl) return object;
    }
    return nil;
}

// Exit handler of an adopted interpreter (runs inside its perl_destruct): its object leaves
// the list and forgets the interpreter; an object that the package boot made is released.
void adoptedInterpreterEnds(pTHX_ void *) noexcept {
    id object = findObject(my_perl);
    if (!object || asInterp(object)->_ownership == QuilletInterpCreated) return;
    ort::send<id>(interpList, ORT_SEL("removeObject:"), object);
    if (defaultInterp == object) defaultInterp = nil;
    asInterp(object)->_perlInterpreter = nullptr;
    ort::send<id>(object, ORT_SEL("_setIsDead:"), static_cast<char>(1));
    if (asInterp(object)->_ownership == QuilletInterpOfBoot) ort::send<id>(object, ORT_SEL("free"));
}

// A new Perl value holding a copy of $@ or of a result; values of Perl's null kind give nil.
id copyOf(pTHX_ SV *sv) { return quillet::interp::wrapNoInc(aTHX_ newSVsv_nomg(sv)); }

// The result of a call that left count values at sp: nil, a wrapper of a copy of the one
// value, or a wrapper of a new array of copies.
id collectResults(pTHX_ SV **sp, I32 count) {
    if (count <= 0) return nil;
    if (count == 1) return copyOf(aTHX_ *sp);
    AV *values = newAV();
    av_extend(values, count - 1);
    for (I32 i = 0; i < count; i++) av_store(values, i, newSVsv_nomg(sp[i - count + 1]));
    return quillet::interp::wrapNoInc(aTHX_ reinterpret_cast<SV *>(values));
}

// Package variables that object code names are meant, never typos: -w does not report them
// as used only once.
constexpr I32 kCreate = GV_ADD | GV_ADDMULTI;

// The named variable: "$x" or "x" a scalar, "@x" an array, "%x" a hash; created when missing.
SV *variable(pTHX_ const char *name) {
    switch (name[0]) {
        case '$': return get_sv(name + 1, kCreate);
        case '@': return reinterpret_cast<SV *>(get_av(name + 1, kCreate));
        case '%': return reinterpret_cast<SV *>(get_hv(name + 1, kCreate));
        default: return get_sv(name, kCreate);
    }
}

// A wrapper of a new scalar that holds the object's handle (the wrapper holds the scalar's
// only reference), or nil. Works in the current interpreter.
id handleWrapper(id object, bool lookupOnly) {
    PerlInterpreter *my_perl = currentPerl();
    if (!my_perl) return nil;
    SV *sv = newSV(0);
    Tcl_DString error;
    Tcl_DStringInit(&error);
    bool made = lookupOnly ? Quillet_SVLookupObject(sv, object) : Quillet_SVSetObject(sv, object, &error);
    Tcl_DStringFree(&error);
    if (!made) {
        SvREFCNT_dec_NN(sv);
        return nil;
    }
    return quillet::interp::wrapNoInc(aTHX_ sv);
}

// ---- class side

id initialize(id self, SEL) {
    if (self == asId(interpClass)) {
        ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("registerLanguageClass:"), self);
        ort::send<id>(self, ORT_SEL("setVersion:"), 2);
    }
    return self;
}

const char *languageNameCString(id, SEL) { return "Perl"; }
id getInterpList(id, SEL) { return interpList; }
id findObjectForPerlInterpreter(id, SEL, PerlInterpreter *perl) { return findObject(perl); }
id xsInit(id self, SEL) { return self; }

id getDefaultInterp(id self, SEL) {
    if (!defaultInterp) {
        id fresh = ort::send<id>(self, ORT_SEL("alloc"));
        defaultInterp = ort::send<id>(fresh, ORT_SEL("initForPerlInterpreter:"), currentPerl());
    }
    return defaultInterp;
}

id getDefault(id, SEL) { return defaultInterp; }

id setDefaultInterp(id, SEL, id object) {
    id previous = defaultInterp;
    defaultInterp = object;
    return previous;
}

id getDefaultInteractor(id, SEL) {
    if (!defaultInteractor) {
        if (id cls = objc_lookUpClass("QFPerlInteractor")) {
            id fresh = ort::send<id>(cls, ORT_SEL("allocFromZone:"), QFOstrel_GetTmpZone());
            defaultInteractor = ort::send<id>(fresh, ORT_SEL("init"));
        }
    }
    return defaultInteractor;
}

id getStoredInteractor(id, SEL) { return defaultInteractor; }

id setDefaultInteractor(id, SEL, id object) {
    id previous = defaultInteractor;
    defaultInteractor = object;
    return previous;
}

id classRegisterObject(id, SEL, id object) { return handleWrapper(object, false); }
id classLookupObject(id, SEL, id object) { return handleWrapper(object, true); }

id classUnregisterObject(id self, SEL, id object) {
    Quillet_UnregisterObject(object);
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
    Tcl_DString error;
    Tcl_DStringInit(&error);
    int failed = 0;
    if (!quillet::handles::guarded(aTHX_ &error, runStart, &start)) {
        failed = 1;
        QFOstrelLogError("Cannot start perl: '%s' returned error: %s\n", kStart, Tcl_DStringValue(&error));
    } else if (SvROK(start.failure) || SvTRUE_nomg(start.failure)) {
        failed = 1;
        sv_setsv(ERRSV, start.failure);
        QFOstrelLogError("Cannot start perl: '%s' returned error: %s\n", kStart, SvPV_nolen(ERRSV));
    }
    Tcl_DStringFree(&error);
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

// ---- evaluation

const char kEval[] = "Quillet::EVAL";
const char kSource[] = "Quillet::SOURCE";

// Makes the wrapper of a call's results (collectResults) while they stand on the stack.
void collectInto(pTHX_ SV **values, I32 count, void *data) {
    *static_cast<id *>(data) = collectResults(aTHX_ values + count - 1, count);
}

// The reason in a value of $@ as text: its string, or a word on a death that is no text
// (reading an object's text would run its code).
std::string reasonOf(pTHX_ SV *error) {
    if (SvROK(error) || !SvPOK(error)) return "died with a value that is not text";
    return std::string(SvPVX(error), SvCUR(error));
}

// The one evaluation routine (QuilletPriv_InterpEval): calls the Perl function with a copy of
// the text through the entry; *outcome tells how it ended, and *why (when given) receives the
// reason of a failure.
id evaluate(PerlInterpreter *perl, const char *function, const char *text, bool arrayResult, bool listContext,
            int *errorCode, Outcome *outcome, std::string *why) {
    if (errorCode) *errorCode = 0;
    if (!perl) return nil;
    Switch on(perl);
    PerlInterpreter *my_perl = perl;
    ENTER;
    SAVETMPS;
    sv_setpvs(ERRSV, "");
    SV *argument = sv_2mortal(newSVpv(text ? text : "", 0));
    id result = nil;
    *outcome = quillet::interp::enter(aTHX_ reinterpret_cast<SV *>(get_cv(function, GV_ADD)),
                                      listContext ? G_LIST : G_SCALAR, &argument, 1, collectInto, &result);
    const bool failed = *outcome != Outcome::returned;
    if (failed) {
        if (errorCode) *errorCode = 1;
        if (errorCode || arrayResult) result = copyOf(aTHX_ ERRSV);
        if (why) *why = reasonOf(aTHX_ ERRSV);
    }
    FREETMPS;
    LEAVE;
    if (!arrayResult) return result;
    // The array forms: an empty first slot, then the results; or the error text alone.
    id array = ort::send<id>(ort::send<id>(asId(QFQuilletAV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    if (failed || (result && ort::send<BOOL>(result, ORT_SEL("isSV")))) {
        ort::send<id>(array, ORT_SEL("push:"), result);
        ort::send<id>(result, ORT_SEL("free"));
    } else if (result) {
        ort::send<id>(array, ORT_SEL("free"));
        array = result;
    }
    if (!failed) ort::send<id>(array, ORT_SEL("unshift:"), 1);
    return array;
}

// Whether a failed evaluation or call must fail its caller loudly (a raise, which a send from
// Perl turns into a die there): a refusal for depth, so that it reaches the outermost Perl
// code, and an exit caught in an interpreter that runs no program, where the caller has no
// error code to read it from.
bool failsLoudly(Outcome outcome, bool errorOutput) {
    return outcome == Outcome::refused || (outcome == Outcome::exited && !errorOutput);
}

// Raises the reason of a loud failure (the text of $@ without its final line break; the
// refusal's own text for a refusal, however the levels inside wrapped it) after releasing the
// result made for it.
[[noreturn]] void raiseFailure(id result, Outcome outcome, std::string why) {
    if (result) ort::send<id>(result, ORT_SEL("free"));
    if (outcome == Outcome::refused) why = quillet::interp::refusalText();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    ort::raiseText(NX_OBJECT_ERROR, "QFQuilletInterp: " + why);
}

// The evaluation operations: QuilletPriv_InterpEval's work, and a loud failure raised.
id evaluateFor(Interp *self, const char *function, const char *text, bool arrayResult, bool listContext,
               int *errorCode) {
    Outcome outcome = Outcome::returned;
    std::string why;
    id result = evaluate(self->_perlInterpreter, function, text, arrayResult, listContext, errorCode, &outcome, &why);
    if (failsLoudly(outcome, errorCode || arrayResult)) raiseFailure(result, outcome, std::move(why));
    return result;
}

id eval3(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext) {
    return evaluateFor(self, kEval, code, false, listContext, errorCode);
}

id eval4(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext, id interactorObject) {
    id previous = self->_interactor;
    self->_interactor = interactorObject;
    id result = ort::send<id>(asId(self), ORT_SEL("eval:errorCode:listContext:"), code, errorCode, listContext);
    self->_interactor = previous;
    return result;
}

id eval2(Interp *self, SEL, const char *code, int *errorCode) {
    return evaluateFor(self, kEval, code, false, true, errorCode);
}

id mortalEval(Interp *self, SEL, const char *code) {
    return evaluateFor(self, kEval, code, false, true, nullptr);
}

id evalArray(Interp *self, SEL, const char *code) {
    return evaluateFor(self, kEval, code, true, true, nullptr);
}

id evalFile(Interp *self, SEL, const char *file, int *errorCode) {
    return evaluateFor(self, kSource, file, false, true, errorCode);
}

id mortalEvalFile(Interp *self, SEL, const char *file) {
    return evaluateFor(self, kSource, file, false, true, nullptr);
}

id evalFileArray(Interp *self, SEL, const char *file) {
    return evaluateFor(self, kSource, file, true, true, nullptr);
}

id compile(Interp *self, SEL, const char *code, int *errorCode) {
    Switch on(self->_perlInterpreter);
    // The newline keeps the closing brace out of a comment on the code's last line.
    std::string text = std::string("return sub { ") + (code ? code : "") + "\n };";
    int local = 0;
    id result = ort::send<id>(asId(self), ORT_SEL("eval:errorCode:listContext:"), text.c_str(), &local, YES);
    if (local != 1) return result;
    if (errorCode) {
        *errorCode = 1;
    } else if (PerlInterpreter *my_perl = self->_perlInterpreter) {
        const char *why = ort::send<const char *>(result, ORT_SEL("descr"));
        std::string message = "ERROR COMPILING: " + text + "\n" + (why ? why : "") + "\n";
        const char *textOfMessage = message.c_str();
        guarded(aTHX_ nullptr, [textOfMessage](pTHX) { Perl_warn(aTHX_ "%s", textOfMessage); });
    }
    ort::send<id>(result, ORT_SEL("free"));
    return nil;
}

id call(Interp *self, SEL, id codeWrapper, id argsWrapper, int *errorCode, BOOL listContext) {
    if (errorCode) *errorCode = 0;
    SV *code = valueOf(codeWrapper);
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!code || !my_perl) {
        if (errorCode) *errorCode = 1;
        return nil;
    }
    Switch on(my_perl);
    SV *args = valueOf(argsWrapper);
    AV *argv = args && SvTYPE(args) == SVt_PVAV ? reinterpret_cast<AV *>(args) : nullptr;
    SSize_t top = -1;
    if (argv) guarded(aTHX_ nullptr, [argv, &top](pTHX) { top = av_top_index(argv); });
    ENTER;
    SAVETMPS;
    sv_setpvs(ERRSV, "");
    // The elements themselves, not copies; an empty slot (or one that a FETCH makes) as undef.
    AV *arguments = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
    if (top >= 0)
        guarded(aTHX_ nullptr, [argv, arguments, top](pTHX) {
            for (SSize_t i = 0; i <= top; i++) {
                SV **slot = av_fetch(argv, i, 0);
                av_push(arguments, SvREFCNT_inc_simple_NN(slot && *slot ? *slot : &PL_sv_undef));
            }
        });
    id result = nil;
    const Outcome outcome = quillet::interp::enter(aTHX_ code, listContext ? G_LIST : G_SCALAR, AvARRAY(arguments),
                                                   AvFILLp(arguments) + 1, collectInto, &result);
    if (outcome != Outcome::returned) {
        if (errorCode) *errorCode = 1;
        result = copyOf(aTHX_ ERRSV);
    }
    FREETMPS;
    LEAVE;
    if (failsLoudly(outcome, true)) raiseFailure(result, outcome, "");
    return result;
}

// ---- variables

id setVar(Interp *self, SEL, const char *name, id wrapper) {
    SV *value = valueOf(wrapper);
    PerlInterpreter *my_perl = self->_perlInterpreter;
    // Whole arrays and hashes are not assigned: only scalars take a value here.
    if (!name || !value || !my_perl || name[0] == '@' || name[0] == '%') return asId(self);
    Switch on(my_perl);
    SV *target = variable(aTHX_ name);
    guarded(aTHX_ nullptr, [target, value](pTHX) { sv_setsv_mg(target, value); });
    return asId(self);
}

id setSVar(Interp *self, SEL, const char *name, const char *text) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return asId(self);
    Switch on(my_perl);
    SV *target = get_sv(name[0] == '$' ? name + 1 : name, kCreate);
    guarded(aTHX_ nullptr, [target, text](pTHX) {
        if (text)
            sv_setpv_mg(target, text);
        else
            sv_setsv_mg(target, &PL_sv_undef);
    });
    return asId(self);
}

id getVar(Interp *self, SEL, const char *name) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return nil;
    Switch on(my_perl);
    return quillet::interp::wrap(variable(aTHX_ name));
}

id registerObjectAs(Interp *self, SEL, id object, const char *name) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return nil;
    Switch on(my_perl);
    SV *target = get_sv(name, kCreate);
    // The new handle is made (and counted) before the scalar drops what it held, so
    // registering the object that the scalar already holds never frees it in between.
    SV *handle = newSV(0);
    Tcl_DString error;
    Tcl_DStringInit(&error);
    bool stored = false;
    if (Quillet_SVSetObject(handle, object, &error))
        stored = guarded(aTHX_ nullptr, [target, handle](pTHX) { sv_setsv_mg(target, handle); });
    Tcl_DStringFree(&error);
    SvREFCNT_dec_NN(handle);
    return stored ? quillet::interp::wrap(target) : nil;
}

BOOL linkObjectAt(Interp *self, SEL, id *address, const char *name, BOOL readOnly) {
    if (!name || !self->_perlInterpreter) return NO;
    Switch on(self->_perlInterpreter);
    return Quillet_LinkVar(name, address, readOnly ? 1 : 0) ? YES : NO;
}

// ---- the do_ forms: each takes over its malloc'ed strings

using Taken = QuilletTakenString *;

// The text of a taken-over string, for the operation without the prefix.
const char *textOf(Taken taken) { return reinterpret_cast<const char *>(taken); }

// Releases the taken-over strings, once the operation has returned or raised.
class Release {
public:
    explicit Release(Taken first, Taken second = nullptr) : first_(first), second_(second) {}
    ~Release() {
        std::free(first_);
        std::free(second_);
    }
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;

private:
    Taken first_, second_;
};

// Sends sel with the taken-over string first, then frees the string.
template <class... Args>
id sendFreeing(Interp *self, SEL sel, Taken taken, Args... args) {
    Release release(taken);
    return ort::send<id>(asId(self), sel, textOf(taken), args...);
}

id doRegisterObject(Interp *self, SEL, id object, Taken name) {
    Release release(name);
    return ort::send<id>(asId(self), ORT_SEL("registerObject:asVariableName:"), object, textOf(name));
}

id doSetVar(Interp *self, SEL, Taken name, id wrapper) {
    Release release(name);
    ort::send<id>(asId(self), ORT_SEL("setVar:to:"), textOf(name), wrapper);
    return asId(self);
}

id doSetSVar(Interp *self, SEL, Taken name, Taken text) {
    Release release(name, text);
    ort::send<id>(asId(self), ORT_SEL("setSVar:toValue:"), textOf(name), textOf(text));
    return asId(self);
}

id doGetVar(Interp *self, SEL, Taken name) {
    return sendFreeing(self, ORT_SEL("getVar:"), name);
}

id doEval3(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:listContext:"), code, errorCode, listContext);
}

id doEval4(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext, id interactorObject) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:listContext:interactor:"), code, errorCode, listContext,
                       interactorObject);
}

id doMortalEval(Interp *self, SEL, Taken code) {
    return sendFreeing(self, ORT_SEL("mortalEval:"), code);
}

id doEval2(Interp *self, SEL, Taken code, int *errorCode) {
    return sendFreeing(self, ORT_SEL("eval:errorCode:"), code, errorCode);
}

id doEvalArray(Interp *self, SEL, Taken code) {
    return sendFreeing(self, ORT_SEL("eval2:"), code);
}

id doMortalEvalFile(Interp *self, SEL, Taken file) {
    return sendFreeing(self, ORT_SEL("mortalEvalFile:"), file);
}

id doEvalFile(Interp *self, SEL, Taken file, int *errorCode) {
    return sendFreeing(self, ORT_SEL("evalFile:errorCode:"), file, errorCode);
}

id doEvalFileArray(Interp *self, SEL, Taken file) {
    return sendFreeing(self, ORT_SEL("evalFile2:"), file);
}

id doCompile(Interp *self, SEL, Taken code, int *errorCode) {
    return sendFreeing(self, ORT_SEL("compile:errorCode:"), code, errorCode);
}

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

id QuilletPriv_InterpEval(PerlInterpreter *perl, const char *function, const char *text, bool unprotected,
                          bool arrayResult, bool listContext, int *errorCode) noexcept {
    // An unprotected evaluation runs under a Perl eval as well: its death would otherwise
    // unwind through the object code that asked for it. $@ keeps the error for Perl callers.
    (void)unprotected;
    Outcome outcome = Outcome::returned;
    try {
        return evaluate(perl, function, text, arrayResult, listContext, errorCode, &outcome, nullptr);
    } catch (...) {
        return nil;
    }
}

// The package boot's step (declared in quillet/boot.h): gives the current interpreter its
// QFQuilletInterp (adopting it) when it has none, and makes that object the default when there
// is no default. The object lives as long as the interpreter.
void QuilletPriv_MakeInterpObject(pTHX) noexcept {
    id cls = objc_lookUpClass("QFQuilletInterp");
    if (ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), my_perl)) return;
    id object = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForPerlInterpreter:"), my_perl);
    if (!object) return;
    asInterp(object)->_ownership = QuilletInterpOfBoot;
    if (!ort::send<id>(cls, ORT_SEL("defaultInterp"))) ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), object);
}

}  // extern "C"
