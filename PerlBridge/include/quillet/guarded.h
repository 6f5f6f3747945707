// Running Perl work that may die from C++ code: the bridge's one trampoline. Perl code that the
// work reaches (get-magic, tie methods, overloads, warning handlers) runs under a Perl eval
// entered through the bridge's one entry into Perl, so that a die (a longjmp) never crosses
// C++ frames. Every layer that runs such work from C++ goes through here.
#pragma once

#include <tcl.h>

#include <type_traits>

#include "quillet/perl.h"

namespace quillet::handles {

// Runs fn(data) under a Perl eval (G_EVAL), so that Perl code it reaches (get-magic, tie
// methods, warning handlers) may die; answers true, or false with the death's text appended
// to error (when given). $@ is left as it was. fn must keep no object with a destructor in its
// frame. Mortals made by fn are freed when it returns; what it must hand out goes through
// keepPastGuards (handles_priv.h).
bool guarded(pTHX_ Tcl_DString *error, void (*fn)(pTHX_ void *data), void *data) noexcept;

// The same for a callable: runs body(aTHX). The body keeps no object with a destructor in its
// own frame; Perl's stack may move.
template <class Body>
bool guarded(pTHX_ Tcl_DString *error, Body &&body) noexcept {
    using B = std::remove_reference_t<Body>;
    return guarded(aTHX_ error, [](pTHX_ void *data) { (*static_cast<B *>(data))(aTHX); }, &body);
}

}  // namespace quillet::handles
