// The package boot of the bridge: what runs when a Perl interpreter loads `Quillet`.
#pragma once

#include "quillet/perl.h"

extern "C" {

// The native function "Quillet::bootstrap" (registered by the program's extension
// initialiser): consumes its call's mark, runs _QF_P8 and answers Perl's true value.
void boot_Quillet(pTHX_ CV *cv) noexcept;

// The boot body, in this order: the core (QFOstrel_Init); the bridge's tables (conversions,
// registry, C types, selector map, overloads); the hook callbacks, once per process; the native
// functions of the package, once per interpreter; the interpreter's own object.
void _QF_P8(pTHX) noexcept;

// The boot's steps owned by the bridge's units. Each is optional at link time: the boot skips
// one whose unit is not built in. Each may be called again for every interpreter that boots.
void QuilletPriv_ConvertInit(pTHX) noexcept;
void QuilletPriv_SymtabInit(pTHX) noexcept;
void QuilletPriv_CTypeInit(pTHX) noexcept;
void Quillet_SelectorMapInit(pTHX) noexcept;
void Quillet_OverloadInit(pTHX) noexcept;

// Gives the current interpreter its interpreter object (QFQuilletInterp), which ties
// %Quillet::CONTROL; optional at link time like the steps above (the boot then ties
// %Quillet::CONTROL itself).
void QuilletPriv_MakeInterpObject(pTHX) noexcept;

}  // extern "C"
