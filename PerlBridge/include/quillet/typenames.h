// Perl type names: C declarations ("unsigned int", "char *", "NSString *", "int [10]", a
// struct declaration) to type encodings and back. The Perl C type table hands the four
// callbacks below to the core, whose QFOstrel_N2T / QFOstrel_T2N look rows up first and call
// them for qualifiers and for everything no row covers.
//
// Every routine answers 0 with its result appended to out, or 1 with a message appended.
#pragma once

#include <tcl.h>

#include "ostrel/QFCType.h"

extern "C" {

// Normalises a C declaration (comments and extra white space dropped, tokens separated by one
// blank) and converts it with QFOstrel_N2T on the Perl C type table.
int QuilletPriv_EncodeType(const char *declaration, Tcl_DString *out) noexcept;

// Strips leading qualifier words ("const ", "in ", "out ", "inout ", "bycopy ", "byref "),
// ORing their flags into *flags; appends the rest of the name to out (when out is given).
int QuilletPriv_ParseQualifiers(const char *text, int *flags, Tcl_DString *out) noexcept;
// Appends the qualifier words of flags, then the row's name when a row is given.
int QuilletPriv_UnParseQualifiers(QFOstrelCType *entry, int flags, Tcl_DString *out) noexcept;
// A normalised type name without qualifier words to its encoding (qualifier characters of
// flags in front).
int QuilletPriv_ParseType(QFOstrelCTypeTable *table, const char *name, int flags, Tcl_DString *out) noexcept;
// An encoding (qualifiers included) to a type name.
int QuilletPriv_UnParseType(QFOstrelCTypeTable *table, const char *encoding, int flags, Tcl_DString *out) noexcept;

}  // extern "C"
