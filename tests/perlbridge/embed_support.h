// Perl interpreters embedded in a C++ test, set up as vantleperl sets up its own: the method
// ops hooked before the first parse, DynaLoader and the bridge's bootstrap registered, the
// project's module directories and the test helpers on @INC.
#pragma once

#include "quillet/perl.h"

#include <string>

#include "quillet/boot.h"
#include "quillet/hooks.h"

extern "C" void boot_DynaLoader(pTHX_ CV *cv);

namespace quillet::test {

inline void initPerlOnce() {
    static bool done = [] {
        static int argc = 1;
        static char arg0[] = "perlbridge_tests";
        static char *argvStore[] = {arg0, nullptr};
        static char **argv = argvStore;
        static char *envStore[] = {nullptr};
        static char **env = envStore;
        PERL_SYS_INIT3(&argc, &argv, &env);
        return true;
    }();
    (void)done;
}

inline void testXsInit(pTHX) {
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
    sv_setpvs(get_sv("Quillet::loaded", GV_ADD | GV_ADDMULTI), "statically");
    sv_setpvs(get_sv("Quillet::foundation_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Quillet::bootstrap", boot_Quillet, __FILE__);
    AV *inc = get_av("INC", GV_ADD);
    av_push(inc, newSVpvs(QUILLET_PERL_LIB));
    av_push(inc, newSVpvs(QUILLET_TEST_LIB));
}

// One interpreter. It is current after construction; the destructor destroys it with itself
// current and then makes the interpreter current that was current before.
class Interpreter {
public:
    Interpreter() {
        initPerlOnce();
        // Before the first perl_alloc Perl's context key does not exist yet: nothing is current.
        previous_ = PL_curinterp ? static_cast<PerlInterpreter *>(PERL_GET_CONTEXT) : nullptr;
        perl_ = perl_alloc();
        QFCPerl_InstallOpHooks();
        PerlInterpreter *my_perl = perl_;
        perl_construct(my_perl);
        PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
        static char arg0[] = "", argE[] = "-e", arg1[] = "0";
        char *args[] = {arg0, argE, arg1, nullptr};
        perl_parse(my_perl, testXsInit, 3, args, nullptr);
        perl_run(my_perl);
    }
    ~Interpreter() {
        PERL_SET_CONTEXT(perl_);
        perl_destruct(perl_);
        perl_free(perl_);
        PERL_SET_CONTEXT(previous_);
    }
    Interpreter(const Interpreter &) = delete;
    Interpreter &operator=(const Interpreter &) = delete;

    PerlInterpreter *perl() const { return perl_; }
    void makeCurrent() const { PERL_SET_CONTEXT(perl_); }

    // Evaluates Perl code in this interpreter (made current); answers the result's string value,
    // or "died: " and the message when it dies.
    std::string eval(const std::string &code) const {
        makeCurrent();
        PerlInterpreter *my_perl = perl_;
        dSP;
        ENTER;
        SAVETMPS;
        PUSHMARK(SP);
        // Stringified inside the eval, so nothing here can die with C++ objects live.
        std::string wrapped = "my $r = do {\n" + code + "\n}; defined $r ? \"$r\" : 'undef'";
        SV *result = eval_pv(wrapped.c_str(), FALSE);  // runs under G_EVAL
        std::string text;
        STRLEN length;
        if (SvTRUE(ERRSV)) {
            const char *bytes = SvPV(ERRSV, length);
            text = "died: " + std::string(bytes, length);
        } else {
            const char *bytes = SvPV(result, length);
            text.assign(bytes, length);
        }
        FREETMPS;
        LEAVE;
        return text;
    }

private:
    PerlInterpreter *perl_ = nullptr;
    PerlInterpreter *previous_ = nullptr;
};

}  // namespace quillet::test
