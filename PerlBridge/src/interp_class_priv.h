// What the units of QFQuilletInterp share: the instance layout, the class's registry of
// interpreter objects and its default interpreter, the module directories a new interpreter
// starts with, and the methods that the units implement for the class that interp.cpp builds.
#pragma once

#include <string>
#include <vector>

#include "interp_priv.h"

namespace quillet::interp {

using Interp = QFQuilletInterpObject;

inline id asId(void *p) { return reinterpret_cast<id>(p); }
inline Interp *asInterp(id object) { return reinterpret_cast<Interp *>(object); }

// ---- the registry of interpreter objects (interp_registry.cpp)

extern id interpList;     // a List, made by the first registration, never freed
extern id defaultInterp;  // the default interpreter's object, or nil

// The set-up object of an interpreter, or nil.
id findObject(PerlInterpreter *perl);

// Exit handler of an adopted interpreter (runs inside its perl_destruct): its object leaves
// the list and forgets the interpreter; an object that the package boot made is released.
void adoptedInterpreterEnds(pTHX_ void *) noexcept;

// ---- module directories and defaults (interp_modules.cpp)

// The argument vector of perl_parse: the program name (copied when first needed; NXArgv may
// be empty), "-e", "1;".
char **parseArguments();

// The defaults entry "Quillet" "LIBRARY" (':'-separated directories), read once per process;
// NULL without one.
const char *libraryEntry();

// Puts the entry's directories in front of @INC, in the entry's order, as values (no Perl
// text is built from them). Empty fields are skipped.
void unshiftLibraries(pTHX_ const char *entry);

// The module directories of an interpreter: the plain texts of its @INC, in order (code and
// objects there belong to that interpreter alone).
std::vector<std::string> moduleDirectoriesOf(PerlInterpreter *perl);

// Appends to @INC each directory that it does not hold yet, in order: a new interpreter finds
// modules where the one that made it does (vantleperl's own directories among them).
void appendModuleDirectories(pTHX_ const std::vector<std::string> &directories);

// ---- the methods that the other units implement (interp.cpp builds the class)

using Taken = QuilletTakenString *;  // a malloc'ed string that the do_ form takes over

// class side (interp_registry.cpp)
const char *languageNameCString(id, SEL);
id getInterpList(id, SEL);
id findObjectForPerlInterpreter(id, SEL, PerlInterpreter *perl);
id xsInit(id self, SEL);
id getDefaultInterp(id self, SEL);
id getDefault(id, SEL);
id setDefaultInterp(id, SEL, id object);
id getDefaultInteractor(id, SEL);
id getStoredInteractor(id, SEL);
id setDefaultInteractor(id, SEL, id object);

// evaluation (interp_eval.cpp)
id eval3(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext);
id eval4(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext, id interactorObject);
id eval2(Interp *self, SEL, const char *code, int *errorCode);
id mortalEval(Interp *self, SEL, const char *code);
id evalArray(Interp *self, SEL, const char *code);
id evalFile(Interp *self, SEL, const char *file, int *errorCode);
id mortalEvalFile(Interp *self, SEL, const char *file);
id evalFileArray(Interp *self, SEL, const char *file);
id compile(Interp *self, SEL, const char *code, int *errorCode);
id call(Interp *self, SEL, id codeWrapper, id argsWrapper, int *errorCode, BOOL listContext);

// variables and handles (interp_globals.cpp)
id classRegisterObject(id, SEL, id object);
id classLookupObject(id, SEL, id object);
id classUnregisterObject(id self, SEL, id object);
id setVar(Interp *self, SEL, const char *name, id wrapper);
id setSVar(Interp *self, SEL, const char *name, const char *text);
id getVar(Interp *self, SEL, const char *name);
id registerObjectAs(Interp *self, SEL, id object, const char *name);
BOOL linkObjectAt(Interp *self, SEL, id *address, const char *name, BOOL readOnly);

// the do_ forms (interp_taken.cpp)
id doRegisterObject(Interp *self, SEL, id object, Taken name);
id doSetVar(Interp *self, SEL, Taken name, id wrapper);
id doSetSVar(Interp *self, SEL, Taken name, Taken text);
id doGetVar(Interp *self, SEL, Taken name);
id doEval3(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext);
id doEval4(Interp *self, SEL, Taken code, int *errorCode, BOOL listContext, id interactorObject);
id doMortalEval(Interp *self, SEL, Taken code);
id doEval2(Interp *self, SEL, Taken code, int *errorCode);
id doEvalArray(Interp *self, SEL, Taken code);
id doMortalEvalFile(Interp *self, SEL, Taken file);
id doEvalFile(Interp *self, SEL, Taken file, int *errorCode);
id doEvalFileArray(Interp *self, SEL, Taken file);
id doCompile(Interp *self, SEL, Taken code, int *errorCode);

}  // namespace quillet::interp
