// What the units of QFQuilletInterp share: the instance layout, the class's registry of
// interpreter objects and its default interpreter, the module directories a new interpreter
// starts with, and the method groups that each unit adds to the class when it is built
// (interp.cpp builds it).
#pragma once

#include <string>
#include <vector>

#include "interp_priv.h"
#include "runtime/builder.h"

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

// ---- method groups, added in this order by the class's builder

ort::ClassBuilder &addRegistryClassMethods(ort::ClassBuilder &builder);  // interp_registry.cpp
ort::ClassBuilder &addHandleClassMethods(ort::ClassBuilder &builder);    // interp_globals.cpp
ort::ClassBuilder &addEvaluationMethods(ort::ClassBuilder &builder);     // interp_eval.cpp
ort::ClassBuilder &addVariableMethods(ort::ClassBuilder &builder);       // interp_globals.cpp
ort::ClassBuilder &addTakingMethods(ort::ClassBuilder &builder);         // interp_taken.cpp

}  // namespace quillet::interp
