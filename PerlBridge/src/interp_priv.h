// Shared by the interpreter class and the value wrappers: running Perl work that may die under
// a Perl eval, and the wrappers' values.
#pragma once

#include <type_traits>

#include "handles_priv.h"
#include "quillet/current_perl.h"
#include "quillet/interp.h"

namespace quillet::interp {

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
