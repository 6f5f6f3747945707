// vantleperl: Debian's Perl interpreter carrying the object bridge.
//
// The command line is exactly perl's. The program differs from perl in three ways: the
// method-call ops are hooked before any code is compiled; the extension initialiser registers
// the bridge's bootstrap (and marks the bridge as linked in); the project's own module
// directories are searched after perl's. The bridge's library is loaded by its bootstrap, the
// first time a script boots the bridge.
#include "quillet/perl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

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

// The bridge's library beside the program: <program dir>/VANTLE_QUILLET_LIBRARY.
bool libraryPath(char *path, size_t size) {
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (!slash) return false;
    size_t used = static_cast<size_t>(slash + 1 - path);
    if (used + std::strlen(VANTLE_QUILLET_LIBRARY) + 1 > size) return false;
    std::strcpy(slash + 1, VANTLE_QUILLET_LIBRARY);
    return true;
}

// "Quillet::bootstrap": loads the bridge's library (global symbols, so the package's other boot
// routines and the fixtures find it) and hands the call to its boot_Quillet.
void bootQuillet(pTHX_ CV *cv) noexcept {
    static XSUBADDR_t boot = nullptr;
    if (!boot) {
        char path[PATH_MAX];
        if (!libraryPath(path, sizeof path)) croak("%s", "Quillet::bootstrap: cannot find the program's directory");
        void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (!library) croak("Quillet::bootstrap: %s", dlerror());
        boot = reinterpret_cast<XSUBADDR_t>(dlsym(library, "boot_Quillet"));
        if (!boot) croak("Quillet::bootstrap: %s", dlerror());
    }
    boot(aTHX_ cv);
}

void xs_init(pTHX) {
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, kFile);
    // GV_ADDMULTI: -w does not report the marks as names used only once.
    sv_setpvs(get_sv("Quillet::loaded", GV_ADD | GV_ADDMULTI), "statically");
    sv_setpvs(get_sv("Quillet::foundation_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Quillet::bootstrap", bootQuillet, kFile);
    appendModuleDirectories(aTHX_ VANTLE_PERL_LIB_DIRS);
}

}  // namespace

int main(int argc, char **argv, char **env) {
    PERL_SYS_INIT3(&argc, &argv, &env);
    PerlInterpreter *my_perl = perl_alloc();
    if (!my_perl) return 1;
    // Before the first perl_parse: every op compiled from here on uses the hooked functions.
    QFCPerl_InstallOpHooks();
    perl_construct(my_perl);
#if !defined(__SANITIZE_ADDRESS__)
    // As perl does: at exit, leave the interpreter's memory to the system. The sanitized build
    // frees it all, so that the leak check sees only real leaks.
    PL_perl_destruct_level = 0;
#endif
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    int status = perl_parse(my_perl, xs_init, argc, argv, nullptr);
    if (status == 0) perl_run(my_perl);
    // perl_destruct answers the final status, after END blocks that may set $?.
    status = perl_destruct(my_perl);
    perl_free(my_perl);
    PERL_SYS_TERM();
    return status;
}
