// Tied Perl scalars that stand for object storage.
//
// A linked variable is a package scalar tied to a program variable of type id: reading it
// gives the object's handle, assigning stores an object into the variable (read-only links
// refuse). Its tie object is a reference blessed into Quillet::LinkVar to a read-only integer
// holding the variable's address (and the string "READONLY" for a read-only link).
//
// An instance-variable link (Quillet::ivar) is a scalar tied to one instance variable of one
// object: reads and stores follow the instance-variable rules. Its tie object is a reference
// blessed into Quillet::IVar to a read-only array: the object's handle (which keeps the object
// registered while the link lives), the variable's name, the address of its record (the
// record is looked up by name when that element is missing or 0).
#pragma once

#include <tcl.h>

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

// Ties the package scalar of that full name (created when missing) to *address: 1, or 0 for a
// NULL address or a read-only scalar. Never dies.
int Quillet_LinkVar(const char *name, id *address, char readOnly) noexcept;
// Unties the scalar of that name when it exists; creates nothing.
void Quillet_UnlinkVar(const char *name) noexcept;
// Ties sv to the instance variable of object: 1, or 0 with "nil object", "NULL ivar" or the
// handle's refusal appended to error. Never dies.
char Quillet_SVLinkIVar(SV *sv, id object, const char *ivarName, Tcl_DString *error) noexcept;
// Decodes an instance-variable tie object for the Perl function named function; dies with its
// messages on error, so call it only from frames without C++ objects.
void QuilletPriv_SVGetIVarTie(pTHX_ SV *tie, const char *function, id *object, struct ort_ivar **ivar) noexcept;

}  // extern "C"
