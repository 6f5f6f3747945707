// What a handle's views read and write besides collections: instance variables, converted
// through the Perl C type table by their type encodings; and the bodies of the views' Perl
// functions.
#pragma once

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

// Stores a Perl value into the instance variable (a char * receives an owned copy; with
// ivarset_release_retain on, an id variable retains the new object and autoreleases the old
// one). Dies with "Quillet::ivar_set: refusing to modify class vars" for a class object,
// "Quillet::ivar_set: refusing to modify isa" for the object's class pointer and
// "Quillet::ivar_set: <message>" when the value does not convert. Call it from a frame without
// live C++ objects.
void QuilletPriv_IVarStoreSV(pTHX_ id object, struct ort_ivar *ivar, SV *value) noexcept;

// Sets sv from the instance variable (an id reads as a handle). Dies with
// "Quillet::ivar_get: <message>". Call it from a frame without live C++ objects.
void QuilletPriv_IVarGetSV(pTHX_ id object, struct ort_ivar *ivar, SV *sv) noexcept;

// The common bodies of Perl functions, for native functions that call them (each reads the
// arguments its caller was given from Perl's stack, leaves its answer there and may die):
// fetch or store (store) one element of a handle (views: through the view rules of
// Quillet::Object::FETCH and STORE, else instance variables only, as Quillet::ivar_get and
// Quillet::ivar_set), and EXISTS (kind 0), FIRSTKEY (1) and NEXTKEY (2) of a handle's view.
// name is the Perl function's full name, for messages.
void QuilletPriv_ObjectFetchStore(pTHX_ char store, const char *name, char views) noexcept;
void QuilletPriv_ObjectKeys(pTHX_ int kind, const char *name) noexcept;

}  // extern "C"
