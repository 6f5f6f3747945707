// QFQuilletInterp's evaluation: the twelve eval forms, compile and call.
//
// Evaluation goes through the Perl functions Quillet::EVAL and Quillet::SOURCE (Vantle.pm),
// always through the bridge's one entry into Perl (interp_entry.h: a stack of its own, an
// eval, a nesting bound), with $@ cleared first: a failure is the error code 1 and a wrapper
// of the error text, never a death through object code. Two failures are raised to the
// caller instead: a refusal for nesting too deep (at every level, so that it reaches the
// outermost Perl code) and an exit caught in an interpreter that runs no program, when the
// operation has no error code to report it with.
#include <string>

#include "interp_class_priv.h"
#include "interp_entry.h"
#include "quillet/boot.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

using quillet::handles::guarded;
using namespace quillet::interp;

namespace {

// A new Perl value holding a copy of $@ or of a result; values of Perl's null kind give nil.
id copyOf(pTHX_ SV *sv) { return quillet::interp::wrapNoInc(aTHX_ newSVsv_nomg(sv)); }

// The result of a call that left count values at sp: nil, a wrapper of a copy of the one
// value, or a wrapper of a new array of copies.
id collectResults(pTHX_ SV **sp, I32 count) {
    if (count <= 0) return nil;
    if (count == 1) return copyOf(aTHX_ *sp);
    AV *values = newAV();
    av_extend(values, count - 1);
    for (I32 i = 0; i < count; i++) av_store(values, i, newSVsv_nomg(sp[i - count + 1]));
    return quillet::interp::wrapNoInc(aTHX_ reinterpret_cast<SV *>(values));
}

const char kEval[] = "Quillet::EVAL";
const char kSource[] = "Quillet::SOURCE";

// Makes the wrapper of a call's results (collectResults) while they stand on the stack.
void collectInto(pTHX_ SV **values, I32 count, void *data) {
    *static_cast<id *>(data) = collectResults(aTHX_ values + count - 1, count);
}

// The reason in a value of $@ as text: its string, or a word on a death that is no text
// (reading an object's text would run its code).
std::string reasonOf(pTHX_ SV *error) {
    if (SvROK(error) || !SvPOK(error)) return "died with a value that is not text";
    return std::string(SvPVX(error), SvCUR(error));
}

// The one evaluation routine (QuilletPriv_InterpEval): calls the Perl function with a copy of
// the text through the entry; *outcome tells how it ended, and *why (when given) receives the
// reason of a failure.
id evaluate(PerlInterpreter *perl, const char *function, const char *text, bool arrayResult, bool listContext,
            int *errorCode, Outcome *outcome, std::string *why) {
    if (errorCode) *errorCode = 0;
    if (!perl) return nil;
    Switch on(perl);
    PerlInterpreter *my_perl = perl;
    ENTER;
    SAVETMPS;
    sv_setpvs(ERRSV, "");
    SV *argument = sv_2mortal(newSVpv(text ? text : "", 0));
    id result = nil;
    *outcome = quillet::interp::enter(aTHX_ reinterpret_cast<SV *>(get_cv(function, GV_ADD)),
                                      listContext ? G_LIST : G_SCALAR, &argument, 1, collectInto, &result);
    const bool failed = *outcome != Outcome::returned;
    if (failed) {
        if (errorCode) *errorCode = 1;
        if (errorCode || arrayResult) result = copyOf(aTHX_ ERRSV);
        if (why) *why = reasonOf(aTHX_ ERRSV);
    }
    FREETMPS;
    LEAVE;
    if (!arrayResult) return result;
    // The array forms: an empty first slot, then the results; or the error text alone.
    id array = ort::send<id>(ort::send<id>(asId(QFQuilletAV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    if (failed || (result && ort::send<BOOL>(result, ORT_SEL("isSV")))) {
        ort::send<id>(array, ORT_SEL("push:"), result);
        ort::send<id>(result, ORT_SEL("free"));
    } else if (result) {
        ort::send<id>(array, ORT_SEL("free"));
        array = result;
    }
    if (!failed) ort::send<id>(array, ORT_SEL("unshift:"), 1);
    return array;
}

// Whether a failed evaluation or call must fail its caller loudly (a raise, which a send from
// Perl turns into a die there): a refusal for depth, so that it reaches the outermost Perl
// code, and an exit caught in an interpreter that runs no program, where the caller has no
// error code to read it from.
bool failsLoudly(Outcome outcome, bool errorOutput) {
    return outcome == Outcome::refused || (outcome == Outcome::exited && !errorOutput);
}

// Raises the reason of a loud failure (the text of $@ without its final line break; the
// refusal's own text for a refusal, however the levels inside wrapped it) after releasing the
// result made for it.
[[noreturn]] void raiseFailure(id result, Outcome outcome, std::string why) {
    if (result) ort::send<id>(result, ORT_SEL("free"));
    if (outcome == Outcome::refused) why = quillet::interp::refusalText();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    ort::raiseText(NX_OBJECT_ERROR, "QFQuilletInterp: " + why);
}

// The evaluation operations: QuilletPriv_InterpEval's work, and a loud failure raised.
id evaluateFor(Interp *self, const char *function, const char *text, bool arrayResult, bool listContext,
               int *errorCode) {
    Outcome outcome = Outcome::returned;
    std::string why;
    id result = evaluate(self->_perlInterpreter, function, text, arrayResult, listContext, errorCode, &outcome, &why);
    if (failsLoudly(outcome, errorCode || arrayResult)) raiseFailure(result, outcome, std::move(why));
    return result;
}

}  // namespace

namespace quillet::interp {

id eval3(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext) {
    return evaluateFor(self, kEval, code, false, listContext, errorCode);
}

id eval4(Interp *self, SEL, const char *code, int *errorCode, BOOL listContext, id interactorObject) {
    id previous = self->_interactor;
    self->_interactor = interactorObject;
    id result = ort::send<id>(asId(self), ORT_SEL("eval:errorCode:listContext:"), code, errorCode, listContext);
    self->_interactor = previous;
    return result;
}

id eval2(Interp *self, SEL, const char *code, int *errorCode) {
    return evaluateFor(self, kEval, code, false, true, errorCode);
}

id mortalEval(Interp *self, SEL, const char *code) {
    return evaluateFor(self, kEval, code, false, true, nullptr);
}

id evalArray(Interp *self, SEL, const char *code) {
    return evaluateFor(self, kEval, code, true, true, nullptr);
}

id evalFile(Interp *self, SEL, const char *file, int *errorCode) {
    return evaluateFor(self, kSource, file, false, true, errorCode);
}

id mortalEvalFile(Interp *self, SEL, const char *file) {
    return evaluateFor(self, kSource, file, false, true, nullptr);
}

id evalFileArray(Interp *self, SEL, const char *file) {
    return evaluateFor(self, kSource, file, true, true, nullptr);
}

id compile(Interp *self, SEL, const char *code, int *errorCode) {
    Switch on(self->_perlInterpreter);
    // The newline keeps the closing brace out of a comment on the code's last line.
    std::string text = std::string("return sub { ") + (code ? code : "") + "\n };";
    int local = 0;
    id result = ort::send<id>(asId(self), ORT_SEL("eval:errorCode:listContext:"), text.c_str(), &local, YES);
    if (local != 1) return result;
    if (errorCode) {
        *errorCode = 1;
    } else if (PerlInterpreter *my_perl = self->_perlInterpreter) {
        const char *why = ort::send<const char *>(result, ORT_SEL("descr"));
        std::string message = "ERROR COMPILING: " + text + "\n" + (why ? why : "") + "\n";
        const char *textOfMessage = message.c_str();
        guarded(aTHX_ nullptr, [textOfMessage](pTHX) { Perl_warn(aTHX_ "%s", textOfMessage); });
    }
    ort::send<id>(result, ORT_SEL("free"));
    return nil;
}

id call(Interp *self, SEL, id codeWrapper, id argsWrapper, int *errorCode, BOOL listContext) {
    if (errorCode) *errorCode = 0;
    SV *code = valueOf(codeWrapper);
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!code || !my_perl) {
        if (errorCode) *errorCode = 1;
        return nil;
    }
    Switch on(my_perl);
    SV *args = valueOf(argsWrapper);
    AV *argv = args && SvTYPE(args) == SVt_PVAV ? reinterpret_cast<AV *>(args) : nullptr;
    SSize_t top = -1;
    if (argv) guarded(aTHX_ nullptr, [argv, &top](pTHX) { top = av_top_index(argv); });
    ENTER;
    SAVETMPS;
    sv_setpvs(ERRSV, "");
    // The elements themselves, not copies; an empty slot (or one that a FETCH makes) as undef.
    AV *arguments = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
    if (top >= 0)
        guarded(aTHX_ nullptr, [argv, arguments, top](pTHX) {
            for (SSize_t i = 0; i <= top; i++) {
                SV **slot = av_fetch(argv, i, 0);
                av_push(arguments, SvREFCNT_inc_simple_NN(slot && *slot ? *slot : &PL_sv_undef));
            }
        });
    id result = nil;
    const Outcome outcome = quillet::interp::enter(aTHX_ code, listContext ? G_LIST : G_SCALAR, AvARRAY(arguments),
                                                   AvFILLp(arguments) + 1, collectInto, &result);
    if (outcome != Outcome::returned) {
        if (errorCode) *errorCode = 1;
        result = copyOf(aTHX_ ERRSV);
    }
    FREETMPS;
    LEAVE;
    if (failsLoudly(outcome, true)) raiseFailure(result, outcome, "");
    return result;
}

}  // namespace quillet::interp


extern "C" {

id QuilletPriv_InterpEval(PerlInterpreter *perl, const char *function, const char *text, bool unprotected,
                          bool arrayResult, bool listContext, int *errorCode) noexcept {
    // An unprotected evaluation runs under a Perl eval as well: its death would otherwise
    // unwind through the object code that asked for it. $@ keeps the error for Perl callers.
    (void)unprotected;
    Outcome outcome = Outcome::returned;
    try {
        return evaluate(perl, function, text, arrayResult, listContext, errorCode, &outcome, nullptr);
    } catch (...) {
        return nil;
    }
}

}  // extern "C"
