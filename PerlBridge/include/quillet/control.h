// The bridge's version, its six option bytes, and the control table that makes them and the
// core's ten option bytes readable and writable from Perl as %Quillet::CONTROL.
#pragma once

#include "quillet/perl.h"

extern "C" {

int Quillet_Version(void) noexcept;               // 30100
const char *Quillet_VersionName(void) noexcept;   // "3.1"
const char *Quillet_BuildDate(void) noexcept;     // "Sep 17 1996"

// The bridge's option bytes (on when not 0), initialised in the program's data.
extern char QuilletPriv_PerlAutoConvert;       // perl_auto_convert, 1
extern char QuilletPriv_PerlSelectorMap;       // perl_selector_map, 0
extern char QuilletPriv_QuilletVerbose;        // quillet_verbose, 0
extern char QuilletPriv_PerlifyFoundation;     // perlify_foundation, 1
extern char QuilletPriv_HashPerlify;           // hash_perlify, 0
extern char QuilletPriv_IVarSetReleaseRetain;  // ivarset_release_retain, 0

// Ties %Quillet::CONTROL of the current interpreter to Quillet::Control and fills the table's
// rows of the core's bytes (the core must be initialised).
void QuilletPriv_ControlInterpInit(pTHX) noexcept;

// The option byte of a key (same pointer or equal text); NULL for NULL, an unknown key, or a
// row not filled in yet.
char *QuilletPriv_ControlFind(const char *key) noexcept;

// The key of the row after the given key's row; NULL after the last row and for an unknown key.
const char *QuilletPriv_ControlNextKey(const char *key) noexcept;

}  // extern "C"
