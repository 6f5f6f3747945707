// Shared by the tie methods of Quillet::Object: the hash and element methods (tie_object.cpp),
// the array methods (tie_array.cpp) and the dictionary key lookup (dictionary_keys.cpp). The
// functions raise quillet::xs::Error (through fail) and ort::Raised; callers run inside
// quillet::xs::run.
#pragma once

#include "convert_priv.h"
#include "foundation/NSObject.h"
#include "quillet/perl.h"
#include "quillet/xs_guard.h"

namespace quillet::tie {

// Reads an object from a Perl value: by conversion under perl_auto_convert, else only what
// names an object. Answers false with the message in error.
bool convertValue(SV *sv, id *object, Tcl_DString *error);

// The object behind the tie object; dies "N: message" or "N: nil object" (unless nil is
// allowed).
id target(SV *tie, const char *name, bool nilAllowed = false);

// A key's or an argument's integer value; a value whose reading runs Perl code (tied,
// overloaded) is read under an eval, whose death becomes "N: text".
IV indexOf(pTHX_ SV *key, const char *name);

// A view operation's receiver, retained for the whole call, so that Perl code that the call
// runs (a value's FETCH or FETCHSIZE, an overload) cannot free it under the operation. An
// object that keeps no count (a class, an object of the other root) is held as it is.
ns::Ref held(id receiver);

// Keeps an object that a view hands out alive until the enclosing autorelease pool drains (a
// retain and an autorelease), so that an idiom that reads a collection and then rewrites it
// (a swap, `@$a = sort @$a`, `local`) still has the elements it read when it stores them.
// Answers object.
id keep(id object);

// A new mortal handle of a value that a view answers, the value kept (keep) unless the caller
// kept it already; a refusal dies with refusal (filled with N and the message) when
// dieOnRefusal.
SV *handleOf(pTHX_ id value, const char *refusal, const char *name, bool dieOnRefusal, bool kept = false);

// How a view shows a dictionary key: a string's bytes, any other object's description's.
// The bytes belong to the key or to an autoreleased description.
void printedKey(id key, const char **bytes, NSUInteger *length);

// Dictionary entries by a Perl key, as a Perl hash finds them: by the key converted to an
// object (converted; the Perl value is keySV), else by the key's string form. key is nil when
// there is no entry.
struct Entry {
    id key;    // the dictionary's key, or one equal to it
    id value;
};
Entry findEntry(pTHX_ id dictionary, id converted, SV *keySV);

// The same for a Perl key that converts to an NSString of its bytes without running Perl code,
// found by those bytes without converting it; runs no code of Perl or of the keys. False when
// the key is not such a key or that lookup cannot decide (a subclass, a key that is not a
// string); then the key is converted and findEntry decides.
bool findByText(pTHX_ id dictionary, SV *keySV, Entry *entry);

// The key under which a store or a delete reaches the entry of the Perl key: the existing
// entry's, else converted itself.
id entryKey(pTHX_ id dictionary, id converted, SV *keySV);

}  // namespace quillet::tie

// The body of a native function: the arguments taken from Perl's stack, the work in run(),
// the croak after it, in a frame without C++ objects.
#define QUILLET_TIE_BODY(body)                                                            \
    dXSARGS;                                                                              \
    SV *error = nullptr;                                                                  \
    /* the argument values themselves: the stack may move under a guarded call */      \
    SV *args[3] = {items > 0 ? ST(0) : nullptr, items > 1 ? ST(1) : nullptr,              \
                   items > 2 ? ST(2) : nullptr};                                          \
    PERL_UNUSED_VAR(args);                                                                \
    int returned = quillet::xs::run(aTHX_ &error, [&]() -> int { body });                \
    if (error) croak_sv(error);                                                           \
    XSRETURN(returned);

#define QUILLET_TIE_XS(function, body) \
    void function(pTHX_ CV *) noexcept { QUILLET_TIE_BODY(body) }
