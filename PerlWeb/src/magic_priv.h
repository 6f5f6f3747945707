// What the two units of the runtime's tied object storage share: magic.cpp (the functions of
// the object side, and the storage's marker) and magic_tie.cpp (the native methods of
// Vantle::Magic).
//
// Owns: how a tie object reaches its storage (a holder whose marker, extension magic with
// storageMarker as its vtable, owns the storage), the kind of a storage, the making of a tie
// object, the owner's key, and the hash storage being iterated.
// Promises: storageOf answers NULL for anything that is not a tie object of this runtime (a
// hand-blessed value, a number); nothing here runs Perl code or raises.
// Expects: an interpreter is current (aTHX) where a Perl value is read.
#pragma once

#include "quillet/perl.h"
#include "vantle/magic.h"

// Private to the library: not exported.
#pragma GCC visibility push(hidden)

namespace vantle::magic {

const char kSelfObject[] = "selfObject";
const I32 kSelfObjectLength = sizeof kSelfObject - 1;

// The hash storage whose key iteration FIRSTKEY or NEXTKEY last started (one for the process).
extern SV *iterating;

// The marker's vtable: its address tells this runtime's holders from any other magic.
extern MGVTBL storageMarker;

// The storage of a tie object made by this runtime, or NULL.
inline SV *storageOf(pTHX_ SV *tie) {
    if (!tie || !SvROK(tie)) return nullptr;
    SV *holder = SvRV(tie);
    if (SvTYPE(holder) < SVt_PVMG || !SvMAGICAL(holder)) return nullptr;
    MAGIC *marker = mg_findext(holder, PERL_MAGIC_ext, &storageMarker);
    return marker ? marker->mg_obj : nullptr;
}

inline int kindOf(SV *storage) {
    switch (SvTYPE(storage)) {
    case SVt_PVHV: return VANTLE_MAGIC_HASH;
    case SVt_PVAV: return VANTLE_MAGIC_ARRAY;
    default: return VANTLE_MAGIC_SCALAR;
    }
}

// A tie object of storage, taking over the caller's count of it.
SV *newTieObject(pTHX_ SV *storage);

}  // namespace vantle::magic

#pragma GCC visibility pop
