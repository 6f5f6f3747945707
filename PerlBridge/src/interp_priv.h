// Shared by the interpreter class and the value wrappers: switching the current interpreter,
// and running Perl work that may die under a Perl eval.
#pragma once

#include <type_traits>

#include "handles_priv.h"
#include "quillet/interp.h"

namespace quillet::interp {

// The current interpreter, NULL when none is. Before the process's first perl_alloc Perl's
// thread key does not exist yet, and reading it would answer another library's data.
inline PerlInterpreter *currentPerl() {
    return PL_curinterp ? static_cast<PerlInterpreter *>(PERL_GET_CONTEXT) : nullptr;
}

// Makes an interpreter (or none) current; nothing before the first perl_alloc, when no
// interpreter can be current and Perl's thread key is not Perl's yet.
inline void setCurrentPerl(PerlInterpreter *perl) {
    if (PL_curinterp) PERL_SET_CONTEXT(perl);
}

// Makes an interpreter current for the lifetime of the object; the interpreter current before
// is current again afterwards, whatever path leaves the scope. A NULL target switches nothing.
class Switch {
public:
    explicit Switch(PerlInterpreter *target) noexcept : previous_(currentPerl()) {
        if (target && target != previous_) setCurrentPerl(target);
    }
    ~Switch() {
        if (currentPerl() != previous_) setCurrentPerl(previous_);
    }
    Switch(const Switch &) = delete;
    Switch &operator=(const Switch &) = delete;
    PerlInterpreter *previous() const { return previous_; }

private:
    PerlInterpreter *previous_;
};

// Runs body(aTHX) under a Perl eval: get-magic, tie methods, overloads and warning handlers
// that it reaches may die. Answers false when it died (the death is dropped). The body keeps
// no object with a destructor in its own frame.
template <class Body>
bool guard(pTHX_ Body &&body) noexcept {
    using B = std::remove_reference_t<Body>;
    return quillet::handles::guarded(
        aTHX_ nullptr, [](pTHX_ void *data) { (*static_cast<B *>(data))(aTHX); }, &body);
}

// A new wrapper of sv (QFQuilletVar's varWithSV:), or nil.
id wrap(SV *sv) noexcept;

// A new wrapper that takes over one reference the caller holds to sv (the reference is
// dropped when no wrapper can be made, e.g. for an undefined value of the null kind).
id wrapNoInc(pTHX_ SV *sv) noexcept;

// The wrapper's value and interpreter, nil-safe.
inline SV *valueOf(id wrapper) {
    return wrapper ? reinterpret_cast<QFQuilletVarObject *>(wrapper)->sv : nullptr;
}

}  // namespace quillet::interp
