// The one entry from C++ into Perl code (see interp_entry.h): its own stack, G_EVAL, a bound
// on nesting, and an exit caught where no program would catch it.
#include "interp_entry.h"

#include <string>

#include "quillet/ownership.h"

namespace quillet::interp {
namespace {

// Entries under way on this thread, in every interpreter together: they share its C stack.
thread_local int depth = 0;
// Set when an entry is refused; cleared when the outermost entry returns.
thread_local bool refused = false;

struct Call {
    SV *callee;
    I32 flags;
    SV *const *args;
    SSize_t argCount;
    Collect collect;
    void *data;
    Outcome outcome;
};

// Runs the call on a stack of its own.
__attribute__((noinline)) void onOwnStack(pTHX_ Call &call) {
    dSP;
    PUSHSTACKi(PERLSI_MAGIC);
    PUSHMARK(SP);
    EXTEND(SP, call.argCount);
    for (SSize_t i = 0; i < call.argCount; i++) PUSHs(call.args[i]);
    PUTBACK;
    const I32 count = call_sv(call.callee, call.flags | G_EVAL);
    SPAGAIN;
    SV *error = ERRSV;
    call.outcome = SvROK(error) || SvTRUE_nomg(error) ? Outcome::died : Outcome::returned;
    if (call.outcome == Outcome::returned && call.collect) call.collect(aTHX_ SP - count + 1, count, call.data);
    SP -= count;
    PUTBACK;
    POPSTACK;
}

// Runs the call where nothing outside would catch an exit: under a catcher of its own, which
// leaves the interpreter as Perl's own catcher (perl_run) does, less the END blocks (they run
// when the interpreter is destroyed).
__attribute__((noinline)) void catchingExit(pTHX_ Call &call) {
    const I32 scope = PL_scopestack_ix;
    const int levels = depth;
    int jumped = 0;
    dJMPENV;
    JMPENV_PUSH(jumped);
    if (jumped == 0) {
        onOwnStack(aTHX_ call);
    } else {
        // Perl's exit has unwound to the interpreter's main stack and undone the saves.
        depth = levels;
        while (PL_scopestack_ix > scope) LEAVE;
        sv_setpvf(ERRSV, "exit %d: this interpreter runs no program that an exit could end\n",
                  static_cast<int>(STATUS_EXIT));
        call.outcome = Outcome::exited;
    }
    JMPENV_POP;
}

}  // namespace

Outcome enter(pTHX_ SV *callee, I32 flags, SV *const *args, SSize_t argCount, Collect collect, void *data,
              Bound bound) noexcept {
    const bool counted = bound == Bound::entry;
    if (counted && depth >= kMaxEntryDepth) {
        refused = true;
        sv_setpvf(ERRSV, "%s\n", refusalText());
        return Outcome::refused;
    }
    quillet::own::enterPerl(aTHX);
    Call call{callee, flags, args, argCount, collect, data, Outcome::died};
    if (counted) depth++;
    if (PL_top_env->je_prev)
        onOwnStack(aTHX_ call);
    else
        catchingExit(aTHX_ call);
    if (call.outcome == Outcome::died && refused) call.outcome = Outcome::refused;
    if (counted && --depth == 0) refused = false;
    return call.outcome;
}

const char *refusalText() noexcept {
    static const std::string text =
        "Perl code nested through object code more than " + std::to_string(kMaxEntryDepth) + " levels";
    return text.c_str();
}

}  // namespace quillet::interp
