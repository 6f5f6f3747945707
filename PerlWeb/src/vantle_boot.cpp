// The package bootstrap of Vantle and the runtime's start-up (see vantle/boot.h).
#include "vantle/boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/Foundation.h"
#include "ostrel/QFOstrel.h"
#include "quillet/boot.h"
#include "quillet/control.h"
#include "quillet/linkvar.h"
#include "quillet/selmap.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/application.h"
#include "vantle/controller.h"
#include "vantle/kludge.h"
#include "veltrane/VLApplication.h"

// The runtime's other start-up steps, from their own units (skipped when not linked in).
extern "C" {
void Vantle_ConvertInit(void) noexcept __attribute__((weak));
void Vantle_MagicInit(pTHX) noexcept __attribute__((weak));
}

namespace {

const char kFile[] = "Vantle";
const char kBanner[] = "Vantle 1.0e8, the Perl web runtime\n";

bool gStarted = false;
// Every vector handed to the framework, kept reachable for the life of the process: the
// framework may hold its strings, so none is ever freed.
struct KeptVector {
    char **vector;
    KeptVector *next;
};
KeptVector *gKeptVectors = nullptr;
int gKludgeCalls = 0;
char *gLibraryDirectory = nullptr;

// $Vantle::VLApp: a writable link to the framework's application variable, made through the
// default interpreter object when there is one.
void linkApplicationVariable() {
    id interpClass = objc_lookUpClass("QFQuilletInterp");
    id interp = interpClass ? ort::send<id>(interpClass, ORT_SEL("getDefaultInterp")) : nil;
    if (interp) {
        ort::send<BOOL>(interp, ORT_SEL("linkObjectAt:asVariableName:readOnly:"), &VLApp, "Vantle::VLApp", NO);
        return;
    }
    Quillet_LinkVar("Vantle::VLApp", &VLApp, 0);
}

// Interpreters that QFQuilletInterp makes register the web runtime as vantleperl registers
// it, so that their `require Vantle` boots it there too.
id interpXSInit(id self, SEL) {
    dTHX;
    sv_setpvs(get_sv("Vantle::Veltrane_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Vantle::bootstrap", boot_Vantle, kFile);
    return self;
}

// What a raise says: "<name>: <reason>" for a Foundation exception (one without a reason says
// so), else "error <code>" and the text a runtime raise carries.
std::string raisedText(const ort::Raised &raised) {
    if (id exception = ns::exceptionOf(raised.frame)) {
        std::string text = ns::string(ns::exceptionName(exception));
        const std::string reason = ns::string(ns::exceptionReason(exception));
        if (text.empty()) text = "an exception without a name";
        return reason.empty() ? text + " (no reason given)" : text + ": " + reason;
    }
    std::string text = "error " + std::to_string(raised.frame.code);
    if (raised.owned && !raised.owned->empty()) text += ": " + *raised.owned;
    return text;
}

// Runs one step of the start-up; a raise in it (a class misbehaving) is reported on standard
// error, after what Perl has written, and the start-up goes on with its next step.
template <class Step>
void runStep(const char *what, Step &&step) noexcept {
    std::string why;
    try {
        try {
            step();
            return;
        } catch (const ort::Raised &raised) {
            why = raisedText(raised);
        } catch (const std::exception &e) {
            why = e.what();
        } catch (...) {
            why = "an unknown exception";
        }
    } catch (...) {
        why.clear();  // the text itself could not be made
    }
    dTHX;
    PerlIO_flush(PerlIO_stdout());
    std::fprintf(stderr, "Vantle: the start-up could not %s: %s\n", what,
                 why.empty() ? "an exception whose text could not be made" : why.c_str());
    std::fflush(stderr);
}

void startUp(pTHX) {
    ns::Pool pool;  // what the start-up autoreleases goes before the script runs on
    QFOstrel_ControlBase[QFOstrel_Ctl_use_ns_exceptions] = 1;
    QuilletPriv_PerlSelectorMap = 1;
    QuilletPriv_PerlAutoConvert = 1;
    QuilletPriv_PerlifyFoundation = 1;
    QuilletPriv_HashPerlify = 1;
    QuilletPriv_IVarSetReleaseRetain = 1;
    // The framework parses NXArgv; it sees the program name only until kludge_argv.
    if (!NXArgv) NXArgv = PL_origargv;
    NXArgc = 1;
    // Declared, so -w does not take a script's single mention for a typo.
    get_sv("Vantle::VLApp", GV_ADD | GV_ADDMULTI);
    runStep("link $Vantle::VLApp", [] { linkApplicationVariable(); });
    if (Vantle_ConvertInit) Vantle_ConvertInit();
    Vantle_KludgeInit();
    runStep("register the interpreters' boot of Vantle", [] {
        if (id interpClass = objc_lookUpClass("QFQuilletInterp"))
            ort::CategoryBuilder("Vantle", reinterpret_cast<Class>(interpClass)).classMethod("_xsInit", interpXSInit).build();
    });
    Vantle_ApplicationInit();
    runStep("initialise the component controller",
            [] { ort::send<id>(reinterpret_cast<id>(QFVantleComponentController_class()), ORT_SEL("class")); });
    PerlIO *out = PerlIO_stdout();
    PerlIO_write(out, kBanner, sizeof kBanner - 1);
    PerlIO_flush(out);
}

}  // namespace

extern "C" {

void Vantle_Init(void) noexcept {
    if (gStarted) return;
    gStarted = true;
    dTHX;
    startUp(aTHX);
}

void boot_Vantle(pTHX_ CV *cv) noexcept {
    dXSARGS;
    PERL_UNUSED_ARG(cv);
    PERL_UNUSED_VAR(items);
    _QF_P8(aTHX);
    Vantle_Init();
    // A second boot in the same interpreter finds its natives in place.
    if (!get_cv("Vantle::kludge_argv", 0)) newXS("Vantle::kludge_argv", XS_Vantle_kludge_argv, kFile);
    if (Vantle_MagicInit) Vantle_MagicInit(aTHX);
    Vantle_RunSupportInit(aTHX);
    XSRETURN_YES;
}

void XS_Vantle_kludge_argv(pTHX_ CV *cv) noexcept {
    dXSARGS;
    PERL_UNUSED_ARG(cv);
    if (gKludgeCalls++ > 0) warn("%s", "Vantle::kludge_argv: already called!");
    size_t count = static_cast<size_t>(items);
    auto **vector = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
    if (!vector) croak("%s", "Vantle::kludge_argv: out of memory");
    // Kept before it is filled, so that a string value that dies halfway leaves nothing lost.
    if (auto *kept = static_cast<KeptVector *>(std::calloc(1, sizeof(KeptVector)))) {
        kept->vector = vector;
        kept->next = gKeptVectors;
        gKeptVectors = kept;
    }
    for (size_t i = 0; i < count; ++i) {
        STRLEN length = 0;
        const char *text = SvPV(ST(i), length);
        auto *copy = static_cast<char *>(std::calloc(length + 1, 1));
        if (!copy) croak("%s", "Vantle::kludge_argv: out of memory");
        // Up to the first NUL: the framework reads C strings.
        std::strncpy(copy, text, length);
        vector[i] = copy;
    }
    NXArgv = vector;
    NXArgc = static_cast<int>(count);
    XSRETURN_EMPTY;
}

const char *Vantle_BuildDate(void) noexcept { return "Sep 17 1996"; }

const char *Vantle_LibraryDirectory(void) noexcept {
    if (!gLibraryDirectory) gLibraryDirectory = Quillet_ModuleDirectory("Vantle.pm");
    return gLibraryDirectory;
}

}  // extern "C"
