// Typed pointers: Perl values of the package Quillet::Ptr that carry a C pointer's type
// encoding and its address. A typed pointer is a reference, blessed into Quillet::Ptr, to a
// read-only array of two read-only elements: the encoding (such as "^i"; "^v" when none is
// given) and the address as an integer.
//
// Perl scripts create them (Quillet::Ptr::new), ask their type and address, allocate and free
// the memory they point to (Quillet::Ptr::malloc, Quillet::Ptr::free), and read and write the
// pointed-to value through the Perl C type table (Quillet::Ptr::FETCH, Quillet::Ptr::STORE).
// Undef and other false values stand for NULL wherever a pointer is read.
#pragma once

#include <tcl.h>

#include "quillet/perl.h"

extern "C" {

// Makes sv a new typed pointer; only the first complete type of encoding is kept (NULL: "^v").
void QuilletPriv_SVNewPointer(SV *sv, const char *encoding, void *address) noexcept;
// Changes the address of a typed pointer: 0, or 1 (nothing changed) for any other value.
int QuilletPriv_SVSetPointerValue(SV *sv, void *address) noexcept;
// Reads a typed pointer or a false value: 0, or 1 with "not a valid pointer". The encoding
// stays valid while the pointer value lives.
int QuilletPriv_SVGetPointer(SV *sv, const char **encoding, void **address, Tcl_DString *error) noexcept;
// Writes value at the pointer's address as the pointed-to type (strings as owned copies).
int QuilletPriv_SVPointerStoreSV(SV *pointer, SV *value, Tcl_DString *error) noexcept;
// Sets value from the memory at the pointer's address; a NULL pointer gives undef.
int QuilletPriv_SVPointerGetSV(SV *pointer, SV *value, Tcl_DString *error) noexcept;

}  // extern "C"
