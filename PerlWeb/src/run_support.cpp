// The natives that Vantle::run_application (lib/Vantle/Web.pm) serves with:
//
//   Vantle::application_options()            the framework's command-line options, one
//                                            [name, placeholder] pair each (placeholder undef
//                                            for a switch): the table veltrane-launch --help
//                                            lists, so an option added there reaches Perl too
//   Vantle::check_application_options(LIST)  the error text for an argument vector (program
//                                            name first) the framework would refuse, or an
//                                            empty list
//   Vantle::hold_stop_signals()              SIGTERM and SIGINT stop the request loop from
//   Vantle::release_stop_signals()           now on / no longer; a Perl %SIG handler of either
//                                            runs after the loop, once the release raised the
//                                            signal again (veltrane/stop.h)
//
// The C++ work of each runs in a noexcept step that answers plain memory (nullptr on failure);
// the native itself holds no C++ object when it croaks.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quillet/perl.h"
#include "veltrane/options.h"
#include "veltrane/stop.h"

namespace {

// A block from std::malloc freed with Perl's scope.
void freeBlock(void *p) { std::free(p); }
#define SAVEFREEPV_C(p) SAVEDESTRUCTOR(freeBlock, p)

const char kFile[] = "Vantle";

struct OptionName {
    const char *name;      // "--port"
    const char *argument;  // "N", or nullptr for a switch
};

// The options table as a block of *count entries to std::free (static texts), or nullptr.
OptionName *optionNames(std::size_t *count) noexcept {
    try {
        std::vector<veltrane::OptionHelp> table = veltrane::applicationOptions();
        auto *names = static_cast<OptionName *>(std::malloc(sizeof(OptionName) * (table.size() + 1)));
        if (!names) return nullptr;
        for (std::size_t i = 0; i < table.size(); ++i) names[i] = OptionName{table[i].name, table[i].argument};
        *count = table.size();
        return names;
    } catch (...) {
        return nullptr;
    }
}

// The framework's reason for refusing the arguments (count texts of the given lengths,
// program name first) as a string to std::free, "" when it accepts them; nullptr when the check
// itself failed.
char *refusalOf(const char *const *texts, const STRLEN *lengths, std::size_t count) noexcept {
    try {
        std::vector<std::string> arguments;
        for (std::size_t i = 0; i < count; ++i) arguments.emplace_back(texts[i], lengths[i]);
        std::vector<char *> argv;
        for (std::string &a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string error;
        if (veltrane::checkApplicationOptions(int(count), argv.data(), &error)) error.clear();
        return strdup(error.c_str());
    } catch (...) {
        return nullptr;
    }
}

void XS_Vantle_application_options(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 0) croak("%s", "Usage: Vantle::application_options()");
    SP -= items;
    std::size_t count = 0;
    OptionName *names = optionNames(&count);
    if (!names) croak("%s", "Vantle::application_options: out of memory");
    SAVEFREEPV_C(names);
    EXTEND(SP, static_cast<SSize_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        AV *pair = newAV();
        av_push(pair, newSVpv(names[i].name, 0));
        av_push(pair, names[i].argument ? newSVpv(names[i].argument, 0) : newSV(0));
        PUSHs(sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(pair))));
    }
    PUTBACK;
}

void XS_Vantle_check_application_options(pTHX_ CV *) noexcept {
    dXSARGS;
    // The texts are read first (a value's stringification may run Perl code, even die); the
    // buffers are freed by Perl's scope, whatever happens.
    std::size_t count = static_cast<std::size_t>(items);
    const char **texts;
    STRLEN *lengths;
    Newxz(texts, count + 1, const char *);
    SAVEFREEPV(texts);
    Newxz(lengths, count + 1, STRLEN);
    SAVEFREEPV(lengths);
    for (std::size_t i = 0; i < count; ++i) {
        const char *text = SvPV(ST(i), lengths[i]);
        // A copy of its own: later stringifications cannot change it.
        texts[i] = SvPVX(sv_2mortal(newSVpvn(text, lengths[i])));
    }
    char *refusal = refusalOf(texts, lengths, count);
    if (!refusal) croak("%s", "Vantle::check_application_options: out of memory");
    SAVEFREEPV_C(refusal);
    if (!*refusal) XSRETURN_EMPTY;
    ST(0) = sv_2mortal(newSVpv(refusal, 0));
    XSRETURN(1);
}

void XS_Vantle_hold_stop_signals(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 0) croak("%s", "Usage: Vantle::hold_stop_signals()");
    veltrane::holdStopSignals();
    XSRETURN_EMPTY;
}

void XS_Vantle_release_stop_signals(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 0) croak("%s", "Usage: Vantle::release_stop_signals()");
    veltrane::releaseStopSignals();
    XSRETURN_EMPTY;
}

}  // namespace

extern "C" void Vantle_RunSupportInit(pTHX) noexcept {
    if (get_cv("Vantle::application_options", 0)) return;
    newXS("Vantle::application_options", XS_Vantle_application_options, kFile);
    newXS("Vantle::check_application_options", XS_Vantle_check_application_options, kFile);
    newXS("Vantle::hold_stop_signals", XS_Vantle_hold_stop_signals, kFile);
    newXS("Vantle::release_stop_signals", XS_Vantle_release_stop_signals, kFile);
}
