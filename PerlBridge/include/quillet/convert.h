// Perl data <-> Foundation objects.
//
//   Perl                                   object
//   undef (any scalar without a value)     nil (QFNil inside collections)
//   a string, or a number once printed     NSString (bytes and length as they are)
//   a floating-point number                NSNumber (double)
//   an integer                             NSNumber (long long; unsigned long long above IV_MAX)
//   a reference to an array / hash         NSMutableArray / NSMutableDictionary, elements
//                                          converted in turn; a hole in an array is QFNil
//   an object handle                       its object
//
//   object                                 Perl
//   nil, QFNil                             undef
//   NSString                               its bytes; UTF-8 flagged when they are valid
//                                          UTF-8 beyond ASCII
//   NSNumber                               a whole value (an integer type, or a double with
//                                          no fraction that fits 64 bits) an integer, else
//                                          a floating-point number
//   NSArray / NSDictionary                 a reference to a new array / hash
//   any other object                       its handle
//
// Each direction refuses structures nested 100 deep ("recursive perl data structure",
// "recursive object structure"), a structure that contains itself included. The two
// conversion functions call their hook instead of the default when one is set; a hook that
// wants the default for some values calls the _Default function itself. Collections convert
// their elements through the hooked functions.
//
// Errors: the message is appended to the caller's Tcl dynamic string; Perl-to-object
// functions set *failed (may be NULL) and answer nil, object-to-Perl functions answer 0.
// Nothing here dies or throws: Perl code that a conversion runs (get-magic, tie methods) runs
// under an eval and its death becomes the message; an exception raised by an object becomes
// the message as well.
#pragma once

#include <tcl.h>

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

typedef id (*Quillet_ObjectForSVFunction)(SV *sv, Tcl_DString *error, char *failed);
typedef char (*Quillet_SVForObjectFunction)(SV *sv, id object, Tcl_DString *error);

// NULL until someone installs a hook; set back to NULL to remove it.
extern Quillet_ObjectForSVFunction Quillet_ObjectForSVHook;
extern Quillet_SVForObjectFunction Quillet_SVForObjectHook;

// Foundation's classes as looked up by QuilletPriv_ConvertInit (declared in quillet/boot.h),
// which every boot runs; Nil before that and when the class is missing from the process.
extern Class QuilletPriv_NSStringClass;
extern Class QuilletPriv_NSMutableStringClass;
extern Class QuilletPriv_NSArrayClass;
extern Class QuilletPriv_NSMutableArrayClass;
extern Class QuilletPriv_NSDictionaryClass;
extern Class QuilletPriv_NSMutableDictionaryClass;
extern Class QuilletPriv_NSNumberClass;

// QFNil's shared instance (nil before QuilletPriv_ConvertInit).
id QuilletPriv_SharedNil(void) noexcept;

// Perl value to object (autoreleased when made here). The first runs get-magic, then the hook
// or the default.
id Quillet_ObjectForSV(SV *sv, Tcl_DString *error, char *failed) noexcept;
id Quillet_ObjectForSV_Default(SV *sv, Tcl_DString *error, char *failed) noexcept;

// Object to Perl value: sets sv (no magic is run on it). 1 set, 0 failure.
char Quillet_SVForObject(SV *sv, id object, Tcl_DString *error) noexcept;
char Quillet_SVForObject_Default(SV *sv, id object, Tcl_DString *error) noexcept;

// The collections: a Perl array or hash (NULL gives nil) to an autoreleased mutable collection,
// and a collection (nil clears) into an existing Perl array or hash.
id Quillet_ArrayForAV(AV *av, Tcl_DString *error, char *failed) noexcept;
char Quillet_AVForArray(AV *av, id array, Tcl_DString *error) noexcept;
id Quillet_DictionaryForHV(HV *hv, Tcl_DString *error, char *failed) noexcept;
char Quillet_HVForDictionary(HV *hv, id dictionary, Tcl_DString *error) noexcept;

}  // extern "C"
