// Tied object storage: the Perl tie package Vantle::Magic, whose containers keep the objects
// they hold alive.
//
// A container tied to Vantle::Magic keeps its values in a separate storage container (a plain
// hash, array or scalar: the referent of the tie object). A stored value that is an object
// handle holds one retain of its object; replacing it through a retaining store, deleting it,
// clearing the container or freeing the storage autoreleases the object. Only handles count:
// a string that happens to name a class is a string.
//
// Kinds: 2 hash, 1 array, 0 scalar. The hash entry "selfObject" holds the owner of a
// component's or application's Perl object, stored without retain: it is never released
// here, Perl code can neither store over it nor delete it (both die as read-only; CLEAR keeps
// it), EXISTS answers false for it and the key lists of the object side leave it out, while
// Perl's own iteration lists it.
//
// The functions below take the tie object (a reference blessed into Vantle::Magic whose
// referent is a storage made by this runtime) and answer NULL, NO or nil for NULL or for
// anything else. None of them dies or throws; they work in the current interpreter.
#pragma once

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

enum { VANTLE_MAGIC_SCALAR = 0, VANTLE_MAGIC_ARRAY = 1, VANTLE_MAGIC_HASH = 2 };

// Registers the native methods of Vantle::Magic in the current interpreter (idempotent).
void Vantle_MagicInit(pTHX) noexcept;

// YES when the value carries this runtime's tie of the kind ('P' for hash and array, 'q' for
// scalar).
char Vantle_IsMagic(SV *sv, int kind) noexcept;

// Ties a new container of the kind in place of the given one, which becomes the storage with
// all it holds; a blessing moves to the new container. The reference count the caller held
// on the given container passes to the tie object; the caller owns the answer's one count and
// points its reference at it. A container already tied this way is answered as it is.
SV *Vantle_MakeMagic(SV *container, int kind) noexcept;

// The tie object of the value's tie of the kind, or NULL.
SV *Vantle_GetMagic(SV *sv, int kind) noexcept;
// 2 when the storage is a hash, 1 an array, 0 otherwise.
int Vantle_GetMagicType(SV *tie) noexcept;
SV *Vantle_MagicStorage(SV *tie) noexcept;

// Hash storage. The key is bytes and their length (UTF-8 when valid UTF-8 beyond ASCII).
// store takes over value (freed when the store is refused) and answers the tie object, or
// NULL when refused: a retaining store over "selfObject" is refused. fetch answers the entry
// (owned by the storage) or NULL.
SV *Vantle_Magic_store(SV *tie, const char *key, I32 length, SV *value, char retain) noexcept;
SV *Vantle_Magic_fetch(SV *tie, const char *key, I32 length, I32 lvalue) noexcept;
char Vantle_Magic_exists(SV *tie, const char *key, I32 length) noexcept;
// Autoreleased NSMutableArray: NSNumber indexes of array storage, NSString keys of hash
// storage except "selfObject" (the storage's own iterator is left where it is).
id Vantle_Magic_keys(SV *tie) noexcept;

// The object that an object handle designates; nil for any other value.
id Vantle_HandleObject(SV *sv) noexcept;

// retain / autorelease of the object that an object handle designates; other values: nothing.
void Vantle_RetainSVObject(SV *sv) noexcept;
void Vantle_AutoreleaseSVObject(SV *sv) noexcept;

// The per-kind work of STORE, FETCH, EXISTS and DELETE; the key is an index for arrays, a
// string for hashes. StoreElem takes over value; it and DeleteElem answer 0 when refused
// ("selfObject"), 1 otherwise.
char Vantle_MagicStoreElem(SV *tie, SV *key, SV *value, char retain) noexcept;
SV *Vantle_MagicFetchElem(SV *tie, SV *key, I32 lvalue) noexcept;
char Vantle_MagicExistsElem(SV *tie, SV *key) noexcept;
char Vantle_MagicDeleteElem(SV *tie, SV *key) noexcept;

}  // extern "C"
