// vantleperl: Debian's Perl interpreter with the object bridge linked in statically.
//
// The command line is exactly perl's. The program differs from perl in three ways: the
// method-call ops are hooked before any code is compiled, the extension initialiser registers
// the bridge's bootstrap (and marks it as linked in), and the project's own module directories
// are searched after perl's.
#include "quillet/perl.h"

#include "quillet/boot.h"
#include "quillet/hooks.h"

extern "C" void boot_DynaLoader(pTHX_ CV *cv);

namespace {

const char kFile[] = "perlmain";

// Appends each directory of a ':'-separated list to @INC.
void appendModuleDirectories(pTHX_ const char *list) {
    AV *inc = get_av("INC", GV_ADD);
    for (const char *start = list; *start;) {
        const char *end = start;
        while (*end && *end != ':') ++end;
        if (end > start) av_push(inc, newSVpvn(start, static_cast<STRLEN>(end - start)));
        start = *end ? end + 1 : end;
    }
}

void xs_init(pTHX) {
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, kFile);
    sv_setpvs(get_sv("Quillet::loaded", GV_ADD | GV_ADDMULTI), "statically");
    sv_setpvs(get_sv("Quillet::foundation_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Quillet::bootstrap", boot_Quillet, kFile);
#ifdef VANTLE_PERL_LIB_DIRS
    appendModuleDirectories(aTHX_ VANTLE_PERL_LIB_DIRS);
#endif
}

}  // namespace

int main(int argc, char **argv, char **env) {
    PERL_SYS_INIT3(&argc, &argv, &env);
    PerlInterpreter *my_perl = perl_alloc();
    if (!my_perl) return 1;
    // Before the first perl_parse: every op compiled from here on uses the hooked functions.
    QFCPerl_InstallOpHooks();
    perl_construct(my_perl);
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    int status = perl_parse(my_perl, xs_init, argc, argv, nullptr);
    if (status == 0) perl_run(my_perl);
    // perl_destruct answers the final status, after END blocks that may set $?.
    status = perl_destruct(my_perl);
    perl_free(my_perl);
    PERL_SYS_TERM();
    return status;
}
