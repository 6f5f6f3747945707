// The Perl language's C type table: how every type encoding converts between Perl values and
// C memory (I2C: Perl value to C, C2I: C to Perl value), for message arguments and results,
// typed pointers and instance variables. The core's QFOstrel_I2C / QFOstrel_C2I dispatch
// through it; values are SV pointers.
//
// Flags a caller may pass besides the qualifier bits:
//   0x100  QFOSTREL_FLAG_WHOLE_WORD: the location is a whole 8-byte result word (read or
//          written at that width)
//   0x200  QFOSTREL_FLAG_OWNED_STRING: the location is memory that outlives the call: strings
//          are stored as copies that the conversion owns (a later conversion with the flag
//          frees them), and an object that the conversion itself creates from Perl data is
//          retained once before it is stored
//   0x400  QUILLET_CTYPE_ELEMENT: set by the compound conversions on their elements; without
//          QFOSTREL_FLAG_OWNED_STRING an element's string is a copy that lives as long as the
//          call (to the end of the caller's statement)
//
// Without QFOSTREL_FLAG_OWNED_STRING a C string (and an object made from Perl data) is lent to
// the call: it lives until the caller's statement ends, also when Perl code made its text (a
// tie, an overload).
//   0x800  QUILLET_CTYPE_CALLER_RETAINS: with QFOSTREL_FLAG_OWNED_STRING, the caller retains
//          what it stores itself, the conversion retains nothing
//
// Handlers never die and never leave a C++ exception: they answer 0, or 1 with a message
// appended to the error string. Perl code that a conversion may run (tie methods, overloaded
// numification, warning handlers) runs under an eval; its death becomes the error message.
#pragma once

#include <tcl.h>

#include "ostrel/QFCType.h"
#include "quillet/perl.h"

extern "C" {

enum { QUILLET_CTYPE_ELEMENT = 0x400, QUILLET_CTYPE_CALLER_RETAINS = 0x800 };

extern QFOstrelCTypeTable *QuilletPriv_CTypeTable;

// Creates the table and its rows, once per process (the package boot calls it for every
// interpreter that boots).
void QuilletPriv_CTypeInit(pTHX) noexcept;

#define QUILLET_CTYPE_HANDLER(name)                                                                       \
    int name(void *interp, Tcl_DString *error, void *value, void *location, char byte, QFOstrelCType *entry, \
             int flags) noexcept
QUILLET_CTYPE_HANDLER(QuilletPriv_IdI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_IdC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_SELI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_SELC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_IntI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_IntC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_FloatI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_FloatC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_StringI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_StringC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_VoidI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_VoidC2I);
QUILLET_CTYPE_HANDLER(QuilletPriv_UndefI2C);
QUILLET_CTYPE_HANDLER(QuilletPriv_UndefC2I);
#undef QUILLET_CTYPE_HANDLER

// Typed ids, pointers, arrays and structures: what no row covers.
int QuilletPriv_CompoundI2C(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                            void *location, char byte, const char *encoding, QFOstrelCType *entry,
                            int flags) noexcept;
int QuilletPriv_CompoundC2I(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                            void *location, char byte, const char *encoding, QFOstrelCType *entry,
                            int flags) noexcept;

}  // extern "C"
