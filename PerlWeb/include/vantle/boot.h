// The package bootstrap of Vantle and the web runtime's one-time start-up.
//
// boot_Vantle (Perl's Vantle::bootstrap) boots the bridge in the current interpreter, runs
// Vantle_Init and registers Vantle::kludge_argv and the natives of Vantle::Magic. Vantle_Init
// runs once per process, on the first boot: it switches the core to Foundation exceptions and
// the bridge to the modes the runtime relies on (selector map, automatic conversion, perlified
// Foundation objects and hashes, counted instance-variable stores), lets the framework see only
// the program name of the process arguments, links $Vantle::VLApp to the framework's
// application variable in the interpreter that booted first, installs the conversion hooks
// and the message hook, initialises the component controller class and prints the banner.
//
// boot_Vantle also registers the natives Vantle::Web's run_application uses (the framework's
// option table and its check, holding SIGTERM and SIGINT while the request loop runs).
//
// Vantle::kludge_argv(LIST) hands the framework a new argument vector (program name first);
// a second call warns "Vantle::kludge_argv: already called!" and replaces it all the same.
// Earlier vectors are never freed: the framework may still hold their strings.
#pragma once

#include "quillet/perl.h"

extern "C" {

void boot_Vantle(pTHX_ CV *cv) noexcept;
void Vantle_Init(void) noexcept;
void XS_Vantle_kludge_argv(pTHX_ CV *cv) noexcept;
// Registers the natives that Vantle::run_application serves with (src/run_support.cpp).
void Vantle_RunSupportInit(pTHX) noexcept;

// "Sep 17 1996".
const char *Vantle_BuildDate(void) noexcept;
// The directory Vantle.pm was loaded from (no trailing separator), or NULL before it is loaded;
// once found, the same string for the life of the process.
const char *Vantle_LibraryDirectory(void) noexcept;

}  // extern "C"
