// Object handles: the Perl form of an object, and the registry that ties handles to objects.
//
// A handle is a reference blessed into Quillet::Object to a read-only integer scalar, the
// referent, that holds the object's id. All handles of one object in one interpreter share
// the referent; the nil handle's referent holds 0 and lives as long as its interpreter. When
// the object is freed (or unregistered) the referent is set to -1 and every handle of it reads
// "Dealloc'ed object". A handle owns no count of the object.
//
// Each interpreter has its own registry (id -> referent and tied views); the deallocation
// observer turns the object's handles stale in every interpreter that has any, switching to
// that interpreter and back. A value counts as a handle only when its referent is the one the
// registry holds for its id, so copies (Storable::dclone, freeze/thaw) read as stale and their
// destruction leaves the registry alone.
//
// Errors follow the core's convention: the message is appended to the caller's Tcl dynamic
// string (nothing for NULL) and the result or *failed says that it failed. None of these
// functions dies or throws; get-magic that dies becomes the error message.
#pragma once

#include <tcl.h>

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

// Boot steps (declared in quillet/boot.h): QuilletPriv_SymtabInit registers
// Quillet_UnregisterObject as a deallocation observer, once per process; Quillet_OverloadInit
// registers the `%{}` and `@{}` overloads of Quillet::Object (native bodies answering the
// handle's tied views) with fallback => 1, in every interpreter that boots the bridge.

// Makes sv a handle of object (registering the object when needed). 1 done, 0 refused: a
// read-only sv, or an invalid id under bad_object_check (sv set to undef; the core's text is
// appended to error, or issued as a Perl warning when error is NULL). No magic is run on sv.
char Quillet_SVSetObject(SV *sv, id object, Tcl_DString *error) noexcept;

// The same, only when the object is already registered in the current interpreter: 1 done,
// 0 not registered (sv untouched).
char Quillet_SVLookupObject(SV *sv, id object) noexcept;

// The object a Perl value stands for, first rule that fits:
//   a handle holding -1, or a copy of a handle               nil, "Dealloc'ed object"
//     (a copy made by Storable and the like; a copy of the nil handle reads as nil)
//   a handle whose id is not a multiple of 4                 nil, "Illegal id"
//   a handle                                                 its object (0: nil)
//   NULL, or a non-reference that is false (undef "" "0" 0)  nil
//   a non-reference string naming a runtime class            the class
//   anything else                                            nil, "not an object"
// *failed (may be NULL) is set to 0 or 1. The first form runs get-magic, NM does not.
id Quillet_SVGetObject2(SV *sv, Tcl_DString *error, char *failed) noexcept;
id Quillet_SVGetObject2NM(SV *sv, Tcl_DString *error, char *failed) noexcept;

// A class read as above: an instance fails with "not a class", a metaclass with "class is
// metaclass" unless metaOK. Nil passes as nil.
Class Quillet_SVGetClass2(SV *sv, Tcl_DString *error, char *failed, char metaOK) noexcept;

// Whether the value stands for nil (a handle holding 0, or a false non-reference), and
// whether it is a handle at all (live, nil or stale) or a false value. Both run get-magic.
int Quillet_SVIsNil(SV *sv) noexcept;
int Quillet_SVIsObject(SV *sv) noexcept;

// Drops the object from every interpreter's registry: its handles turn stale, its views are
// released (a view in use lives to the end of the current statement). Nil and unknown ids:
// nothing. Also the deallocation observer.
void Quillet_UnregisterObject(id object) noexcept;

// The object's tied hash (array) for a hash (array) dereference of a handle, made once and
// kept with the registry entry; NULL when the operand is not a live handle (or a referent of
// one), so that Perl dereferences it as usual. The view's tie object is a weak reference to
// the registry's referent: a view never keeps its object registered.
HV *QuilletPriv_GetMagicHV(pTHX_ SV *operand) noexcept;
AV *QuilletPriv_GetMagicAV(pTHX_ SV *operand) noexcept;

// Address of the object's key-enumerator slot (the slot owns one retain); NULL when the
// object is not registered in the current interpreter.
id *QuilletPriv_GetObjectEnumeratorPtr(id object) noexcept;

// Runs fn(data) under a Perl eval in the current interpreter, so that Perl code it reaches
// (magic, tie methods, overloads) may die: 1 when it did not, else 0 with the death's text
// appended to error (a reference's death as "died with a <Package> reference"). $@ is left as
// it was. fn keeps no object with a destructor in its own frame; the Perl stack may move.
char QuilletPriv_Guarded(Tcl_DString *error, void (*fn)(pTHX_ void *data), void *data) noexcept;

// Calls the method name on args[0] (an object or a class name) with args[1..] (pushed as they
// are) through the bridge's one entry into Perl: a stack of its own, G_EVAL, an exit caught
// where no program would catch it, and the bound on nesting unless callerBounds: a caller that
// counts and bounds the nesting of its own calls, with its own limit and message, has them not
// counted against the entry's bound. flags: G_SCALAR or G_LIST. On return answers 1, having
// called collect (may be NULL; it must not die nor throw) with the results, which stay alive
// until the caller's FREETMPS as a call_method's do; else 0 with the reason in $@ (a death,
// the refusal of a call nested too deep). The caller owns the scope (ENTER/SAVETMPS) and $@.
char QuilletPriv_CallMethod(pTHX_ const char *name, I32 flags, SV *const *args, SSize_t argCount,
                            void (*collect)(pTHX_ SV **values, I32 count, void *data), void *data,
                            char callerBounds) noexcept;

}  // extern "C"
