// Helpers shared by the Perl C type table's handlers, typed pointers and their tests.
#pragma once

#include <cstdint>

#include "quillet/ctype.h"
#include "quillet/control.h"
#include "quillet/convert.h"
#include "quillet/guarded.h"
#include "quillet/handles.h"
#include "quillet/perl.h"
#include "runtime/types.h"

// The interpreter a handler of the table converts for: the one its caller passed down as
// interp (a send from Perl passes its own), else the thread's current one, looked up.
#define dHANDLER_THX(interp) dTHXa((interp) ? static_cast<PerlInterpreter *>(interp) : PERL_GET_THX)

namespace quillet::ctype {

// The option perl_auto_convert: objects are read from Perl data by conversion when on.
inline bool autoConvert() { return QuilletPriv_PerlAutoConvert; }

// Runs fn(data) under a Perl eval, so that Perl code it reaches (get-magic, overloaded
// operators, warning handlers) may die: answers fn's answer, or 1 with the death's message
// appended to error. fn must keep no object with a destructor in its frames. Mortals made by
// fn are freed when it returns (lendText's copies are kept past it).
inline int guarded(pTHX_ Tcl_DString *error, int (*fn)(pTHX_ void *data), void *data) noexcept {
    int answer = 1;
    return quillet::handles::guarded(aTHX_ error, [fn, data, &answer](pTHX) { answer = fn(aTHX_ data); }) ? answer
                                                                                                          : 1;
}

// A value's text after its get-magic, NULL when it is undefined. Valid until Perl code runs
// again: for use at once (a copy, a unique string, a lookup).
const char *readText(pTHX_ SV *sv, STRLEN *length);

// A value's text lent to C code for the current call: it lives until the caller's statement
// ends, whatever Perl code the call runs. A text that Perl code makes when the value is read
// (ties, $1, substr, overloaded objects, any reference) is copied, and the copy kept past the
// guards under way (keepPastGuards); so is every text when copy is set; any other text is the
// value's own buffer. NULL for undef. A text longer than INT_MAX bytes is never copied (no C
// string is made of it: see stringFits). When writable (C may write into it), a read-only
// value lends a copy and a variable its own buffer, unshared from any other value first.
// *ownBuffer (when given) tells whether the text is the value's own buffer (which later Perl
// code may free or change) rather than a copy.
// Reading may run Perl code: call it inside guarded() unless runsPerl(sv) is false.
const char *lendText(pTHX_ SV *sv, STRLEN *length, bool copy, bool writable = false, bool *ownBuffer = nullptr);

// A Perl warning (the text passed through "%s") whose handler may raise an error: answers 0,
// or 1 with the message of that error.
int warnThroughPerl(pTHX_ Tcl_DString *error, const char *message) noexcept;

// True when reading the value can run Perl code: get-magic (ties) or an overloaded reference.
inline bool runsPerl(SV *sv) { return SvGMAGICAL(sv) || (SvROK(sv) && SvAMAGIC(sv)); }

// True when the value's number reads without running Perl code or warning.
inline bool quietNumber(pTHX_ SV *sv) {
    if (SvGMAGICAL(sv) || SvROK(sv)) return false;
    if (SvIOK(sv) || SvNOK(sv)) return true;
    return SvPOK(sv) && looks_like_number(sv);
}

// A converted value cannot be written into a read-only scalar: answers 1 with Perl's text.
int refuseReadOnly(pTHX_ SV *sv, Tcl_DString *error) noexcept;

// Strings that conversions with QFOSTREL_FLAG_OWNED_STRING allocate: only those are ever freed
// by a later conversion, so a location holding anything else (a constant, a string of the
// caller's) is never handed to free().
char *copyOwnedString(const char *text, size_t length) noexcept;
void freeOwnedString(char *text) noexcept;  // nothing unless the string is an owned one
bool isOwnedString(const char *text) noexcept;

// The object conversions, shared by the rows "@" and "#" and typed ids.
int idI2C(pTHX_ Tcl_DString *error, SV *sv, void *location, const char *encoding, int flags) noexcept;
int idC2I(pTHX_ Tcl_DString *error, SV *sv, void *location, const char *encoding, int flags) noexcept;

// The object a Perl value stands for, read as the option perl_auto_convert says (converted
// from Perl data when on; only handles, false values and class names when off). *failed is
// set; the message goes to error.
id readObjectAsOption(SV *sv, Tcl_DString *error, char *failed) noexcept;

// Whether readObjectAsOption made the (non-nil) object from Perl data (a string, a number, an array or
// hash reference), rather than read one that the value names (a handle, a class name).
bool madeByConversion(pTHX_ SV *sv, id object) noexcept;

// Retains the object once when the reading made it from Perl data, before it goes into
// memory that outlives the call. Answers false when the retain raised.
bool retainIfMade(pTHX_ SV *sv, id object) noexcept;

}  // namespace quillet::ctype
