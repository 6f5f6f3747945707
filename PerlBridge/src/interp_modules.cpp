// Module directories and defaults of a new interpreter: the arguments it is parsed with, the
// directories of the defaults entry "Quillet" "LIBRARY" put in front of @INC, and the module
// directories of the interpreter that makes it appended after. Directories travel as values
// only: no Perl text is built from them. The @INC walks run in the interpreter given (or the
// current one, for the pTHX_ forms) and run no Perl code.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp_class_priv.h"
#include "runtime/runtime.h"

namespace quillet::interp {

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

}  // namespace quillet::interp
