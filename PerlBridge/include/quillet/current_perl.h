// Which Perl interpreter is current in this thread, and making another one current for a scope.
// The one way code here switches interpreters: every switch restores the previous interpreter
// on whatever path leaves the scope.
#pragma once

#include "quillet/perl.h"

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

}  // namespace quillet::interp
