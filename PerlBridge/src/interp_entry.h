// The one way the bridge's C++ code runs Perl code. Every call into Perl from C++ (the guard
// that conversions, tie methods and warnings run under, evaluations of text and files, calls
// of code values) goes through enter(), which gives it the same discipline:
// - its own Perl stack (PUSHSTACKi ... POPSTACK), as Perl's own callbacks (sort blocks, tie
//   methods) run: loop control in the code cannot reach a loop of the code that called the
//   C++ side ("Can't \"last\" outside a loop block"), and the caller's stack stays as it was;
// - G_EVAL: a death stays in $@ and never unwinds through C++ frames;
// - a bound on nesting: entries nest (Perl code sends a message whose method runs Perl code
//   again), each level taking C stack; past kMaxEntryDepth levels on one thread nothing runs
//   and the entry fails with "Perl code nested through object code more than N levels";
// - an exit: Perl's exit ends the program that an interpreter runs (its END blocks run, its
//   output is flushed). In an interpreter that runs no program (one that QFQuilletInterp
//   created, or any that no perl_run drives) nothing would catch it but the process's own end,
//   which would skip the program's END blocks and buffered output: the entry catches it there
//   and fails with "exit N: ..." in $@ instead.
#pragma once

#include "quillet/perl.h"

namespace quillet::interp {

// Levels of entries on one thread; each takes a few kilobytes of C stack (more under the
// sanitizers), far less than a thread's stack.
constexpr int kMaxEntryDepth = 100;

// Reads the results of a call that lived while they stand on the entry's stack.
using Collect = void (*)(pTHX_ SV **values, I32 count, void *data);

// How an entry ended; every outcome but returned leaves the reason in $@. An entry refused
// for depth is refused, and so is every entry around it that dies before the outermost one
// has returned: the death is the refusal on its way out (or what Perl code made of it), and
// the object side fails its callers loudly with it, so that it reaches the outermost Perl
// code instead of being read as one nested call's failure.
enum class Outcome { returned, died, refused, exited };

// Whose bound limits an entry's nesting: the entry's own (kMaxEntryDepth), or its caller's,
// which counts and bounds the calls it makes itself (the web runtime's calls into page code,
// with their own limit and message); such an entry is not counted against kMaxEntryDepth.
enum class Bound { entry, caller };

// Calls callee (a code value, or with G_METHOD_NAMED a method's name as call_method names it)
// with the arguments (pushed as they are, not copied) in the context of flags (G_SCALAR,
// G_LIST or G_VOID; G_EVAL is added), then collect (may be NULL) with its results when the
// code returned. The caller owns the scope: ENTER/SAVETMPS before, FREETMPS/LEAVE after, and
// $@ as it wants it.
Outcome enter(pTHX_ SV *callee, I32 flags, SV *const *args, SSize_t argCount, Collect collect, void *data,
              Bound bound = Bound::entry) noexcept;

// The refusal's text, without a line break: what a refused entry's caller reports at every
// level instead of the death, which each level on the way out would wrap once more.
const char *refusalText() noexcept;

}  // namespace quillet::interp
