// QFVantleApplication: the framework's scripted application served by a Perl application script.
//
// The script is the application resource "Application.pl"; its last value names its package.
// At every awake the script runs again (its top-level code; it is compiled again only when
// the file changed, so subs are not redefined and `use parent` does not grow @ISA; package
// variables keep what it does not reset) and a new Perl object of the package (a hash tied to Vantle::Magic, "selfObject" the
// application) replaces the old one, so values stored in that hash last until the next awake.
// The package's @SESSION, @IVARS and %FLAGS are its session keys, declared keys and switches.
// Until the first awake (or without a script) everything is the superclass's.
//
// Served from the Perl object: -valueForKey: (a method named like the key, else the hash;
// undeclared keys raise "PerlVeltrane Error"), -takeValue:forKey: (setKey, else the hash;
// undeclared keys raise "QFVantleApplication Error"), -awake (after the new evaluation), the
// four request-phase callbacks (Perl methods willPrepareForRequestInContext, ...; a result
// that is not a VLElement raises "QFVantleAppplication: invalid return"), and messages the
// class has no method for (the controller's forwarding functions, when linked in).
//
// The controller factory looks for the component's files in its own directory, in order:
// <Name>.qlet (evaluated when new or changed; must define the runtime class <Name>), <Name>.pl
// (a QFVantleComponentController), then, when the Tcl bridge's interpreter class is present,
// <Name>.fennic or <Name>.tcl (evaluated, then left to the framework's own factory), then the
// framework's own factory. A failed evaluation forgets the file's recorded time, so the next
// request evaluates it again.
#pragma once

#include "veltrane/VLApplication.h"

struct QFVantleApplication : VLScriptedApplication {
    id perlObject;   // QFPerlObject (owned), nil until the script is loaded
    id ivars;        // @IVARS (owned), may be nil
    id sessionKeys;  // @SESSION (owned), may be nil
    id flags;        // %FLAGS (owned), may be nil
    id path;         // the script's path (owned)
    char traceGet, traceSet;
    void *componentFiles;  // what component names were found to be (application.cpp), owned
};

extern "C" {
Class QFVantleApplication_class(void);
// Registers the class (and the reload check it uses); later calls do nothing.
void Vantle_ApplicationInit(void) noexcept;
// Runs a script file in the interpreter object's interpreter, as evalFile:errorCode: evaluates
// one (*failed 1 after a Perl error; the answer is the value's wrapper, the caller's to free).
// The file is compiled once per change (its subs redefined without warnings) and its
// top-level code runs at every call; the file's text is the body of an anonymous sub.
id Vantle_EvalScriptFile(id interp, id path, int *failed);
// Leaves each class once in the package's @ISA (names other than plain package names: nothing).
void Vantle_UniqueISA(id interp, const char *package);
}
