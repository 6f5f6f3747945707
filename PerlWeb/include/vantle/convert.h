// The runtime's conversions in front of the bridge's defaults.
//
//   object to Perl (Vantle_SVForObject), first rule that fits:
//     an object answering perlObject      its answer, then the rules below
//     QFPerlVar (QFPerlObject too)         a copy of its Perl value (a proxy: a new reference
//                                          to the same blessed hash); a value of another
//                                          interpreter fails
//     anything else, nil included         the bridge's default (NSNumber: a whole value an
//                                          integer, else a floating-point number)
//   Perl to object (Vantle_ObjectForSV), first rule that fits:
//     a reference to a blessed hash       the object under its key "selfObject" (read from
//                                          the tie storage when tied by Vantle::Magic), else
//                                          a new QFPerlObject of a new reference to the hash
//     a string (a printed number too)     NSString of its bytes and length; non-UTF-8 text
//                                          with bytes beyond ASCII as its UTF-8 form
//     a floating-point / integer number   NSNumber (double / long long, unsigned above IV_MAX)
//     an object handle                    its object
//     anything else                       the bridge's default; what it cannot convert (a
//                                          code or scalar reference, a glob) a QFPerlVar of
//                                          a copy of the value, never a failure
//
// The raw forms convert no values: an object becomes a handle (a QFPerlVar its value), a
// handle or a false value its object, anything else a QFPerlVar of a copy.
//
// Errors: as the bridge's (message appended to error, *failed set); the only failures are a
// handle that reads as an error and the bridge default's own failures towards Perl.
#pragma once

#include <tcl.h>

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

char Vantle_SVForObject(SV *sv, id object, Tcl_DString *error) noexcept;
char Vantle_SVForObject_Raw(SV *sv, id object, Tcl_DString *error) noexcept;
id Vantle_ObjectForSV(SV *sv, Tcl_DString *error, char *failed) noexcept;
id Vantle_ObjectForSV_Raw(SV *sv, Tcl_DString *error, char *failed) noexcept;

// Installs the two hooks in the bridge, once per process.
void Vantle_ConvertInit(void) noexcept;

}  // extern "C"
