// The registry's records and the per-interpreter context, shared by the handle, view, tie and
// conversion units.
#pragma once

#include <tcl.h>

#include <memory>

#include "quillet/guarded.h"
#include "quillet/handles.h"
#include "quillet/perl.h"
#include "runtime/types.h"

namespace quillet::own {
struct SendScope;
}

namespace quillet::handles {

// A dictionary view's index of the dictionary's keys that are not strings (dictionary_keys.cpp).
struct KeyIndex;
struct KeyIndexDelete {
    void operator()(KeyIndex *index) const noexcept;
};

// The views of one registered object; allocated when first needed.
struct Magic {
    HV *hash;       // tied hash, counted by the record (or NULL)
    AV *array;      // tied array, counted by the record (or NULL)
    id enumerator;  // dictionary key enumerator of FIRSTKEY/NEXTKEY, retained (or nil)
    std::unique_ptr<KeyIndex, KeyIndexDelete> keys;  // owns no object (or NULL)
};

struct Record {
    SV *referent;  // not counted (the nil referent is: it lives with its interpreter)
    Magic *magic;
};

// Where a guarded() call's body runs: its stack and the index of its eval context.
struct GuardBody {
    PERL_SI *stack;
    I32 context;
};

// One interpreter's registry. Created on first use in an interpreter, destroyed by an exit
// handler of that interpreter's perl_destruct, so nothing of it outlives the interpreter.
struct Context {
    PerlInterpreter *perl;
    HV *objectStash;            // Quillet::Object
    Tcl_HashTable table;        // id -> Record *
    CV *guard;                  // the trampoline of guarded(), made on first use
    int guardDepth;             // guarded() calls under way
    GuardBody guardBody;        // where the innermost one's body runs
    AV *kept;                   // values kept past them (keepPastGuards), made on first use
    quillet::own::SendScope *sends;  // the innermost send under way (ownership.h)
    destroyable_proc_t destroyHook;  // the interpreter's destroy hook before ours
    Context *next;              // the list of live contexts
};

// The current interpreter's context (created when missing), or NULL when it cannot be made:
// no memory, or an interpreter being destroyed (whose exit handlers may have run already).
Context *interpContext(pTHX) noexcept;

// The current interpreter's context when it has one (never made here).
Context *existingContext(pTHX) noexcept;

// Why interpContext answered NULL.
const char *noContextText(pTHX) noexcept;

// The record of a live, registered object, or NULL.
Record *find(Context *ctx, id object) noexcept;

// The handle's referent when sv is a reference to a referent blessed into Quillet::Object
// (the registry's or a copy), else NULL. No magic is run.
inline SV *handleReferent(Context *ctx, SV *sv) {
    if (!SvROK(sv)) return nullptr;
    SV *referent = SvRV(sv);
    return SvOBJECT(referent) && SvSTASH(referent) == ctx->objectStash ? referent : nullptr;
}

// The id a referent holds (its integer value; -1 when stale).
inline IV referentValue(SV *referent) { return SvIOK(referent) ? SvIVX(referent) : -1; }

// The registry's referents are read-only beyond Perl's reach: Internals::SvREADONLY clears
// SVf_READONLY only, so an assignment to a locked referent still dies. The flag also marks a
// referent as the registry's own (a Perl-made copy of one never carries it).
inline void lockReferent(SV *referent) { SvFLAGS(referent) |= SVf_READONLY | SVf_PROTECT; }
inline void unlockReferent(SV *referent) { SvFLAGS(referent) &= ~(SVf_READONLY | SVf_PROTECT); }

// The record of the id, created empty ({NULL, NULL}) when missing; NULL without memory.
Record *findOrCreate(Context *ctx, id object, bool *created) noexcept;

// True when the referent is the registry's one for the id it holds (so a live handle, or nil).
bool isRegistered(Context *ctx, SV *referent) noexcept;

// Reads the object of sv without get-magic (Quillet_SVGetObject2NM with the interpreter).
id readObjectNoMagic(pTHX_ Context *ctx, SV *sv, Tcl_DString *error, char *failed) noexcept;

// Makes sv a handle (Quillet_SVSetObject with the interpreter).
bool setObject(pTHX_ Context *ctx, SV *sv, id object, Tcl_DString *error) noexcept;

// Unregisters the object in this interpreter only (the interpreter must be current).
void unregisterIn(pTHX_ Context *ctx, id object) noexcept;

// The last reference to a referent went: unregisters the object whose record holds this very
// referent, found by the record (not by the value the referent holds now, which native code
// may have rewritten). A copy or a stale referent unregisters nothing.
void unregisterReferent(pTHX_ Context *ctx, SV *referent) noexcept;

// Puts the handles' destroy hook in front of the interpreter's (kept in ctx->destroyHook), and
// takes it away again.
void installDestroyHook(pTHX_ Context *ctx) noexcept;
void removeDestroyHook(pTHX_ Context *ctx) noexcept;

// Gives a new value (whose one count the caller holds) the life of a mortal of the Perl code
// that the caller runs for: the code that entered the guarded() calls under way, or Perl code
// that one of them called and that called the caller. It lives to the end of that code's
// statement, past every guard's release of temporaries in between. Answers sv.
SV *keepPastGuards(pTHX_ SV *sv) noexcept;

// Runs get-magic on sv under guarded(); true when it did not die.
bool getMagic(pTHX_ SV *sv, Tcl_DString *error) noexcept;

}  // namespace quillet::handles
