// vantleperl: Debian's Perl interpreter carrying the object bridge.
//
// The command line is exactly perl's. The program differs from perl in three ways: the
// method-call ops are hooked before any code is compiled; the extension initialiser registers
// the bootstraps of the bridge and of the web runtime (and marks both as linked in); the
// project's own module directories are searched after perl's. Each library is loaded by its
// bootstrap, the first time a script boots it.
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

// A library of the project beside the program: <program dir>/<relative path>.
bool libraryPath(const char *relative, char *path, size_t size) {
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (!slash) return false;
    size_t used = static_cast<size_t>(slash + 1 - path);
    if (used + std::strlen(relative) + 1 > size) return false;
    std::strcpy(slash + 1, relative);
    return true;
}

// Loads a library (global symbols, so later libraries and the fixtures find its symbols) and
// answers its boot routine; dies, named after the Perl bootstrap, when either is missing.
XSUBADDR_t loadBoot(pTHX_ const char *bootstrap, const char *relative, const char *symbol) {
    char path[PATH_MAX];
    if (!libraryPath(relative, path, sizeof path)) croak("%s: cannot find the program's directory", bootstrap);
    void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!library) croak("%s: %s", bootstrap, dlerror());
    auto boot = reinterpret_cast<XSUBADDR_t>(dlsym(library, symbol));
    if (!boot) croak("%s: %s", bootstrap, dlerror());
    return boot;
}

// "Quillet::bootstrap": the bridge's boot_Quillet, its library loaded on first use.
void bootQuillet(pTHX_ CV *cv) noexcept {
    static XSUBADDR_t boot = nullptr;
    if (!boot) boot = loadBoot(aTHX_ "Quillet::bootstrap", VANTLE_QUILLET_LIBRARY, "boot_Quillet");
    boot(aTHX_ cv);
}

// "Vantle::bootstrap": the web runtime's boot_Vantle, its library (which needs the bridge's)
// loaded on first use.
void bootVantle(pTHX_ CV *cv) noexcept {
    static XSUBADDR_t boot = nullptr;
    if (!boot) boot = loadBoot(aTHX_ "Vantle::bootstrap", VANTLE_WEB_LIBRARY, "boot_Vantle");
    boot(aTHX_ cv);
}

void xs_init(pTHX) {
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, kFile);
    // GV_ADDMULTI: -w does not report the marks as names used only once.
    sv_setpvs(get_sv("Quillet::loaded", GV_ADD | GV_ADDMULTI), "statically");
    sv_setpvs(get_sv("Quillet::foundation_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Quillet::bootstrap", bootQuillet, kFile);
    sv_setpvs(get_sv("Vantle::Veltrane_loaded", GV_ADD | GV_ADDMULTI), "statically");
    newXS("Vantle::bootstrap", bootVantle, kFile);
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
