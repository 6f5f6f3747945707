// Shared by the interpreter class and the value wrappers: the wrappers' values, and setting a
// value's text.
#pragma once

#include "handles_priv.h"
#include "quillet/current_perl.h"
#include "quillet/interp.h"

namespace quillet::interp {

// A new wrapper of sv (QFQuilletVar's varWithSV:), or nil.
id wrap(SV *sv) noexcept;

// A new wrapper that takes over one reference the caller holds to sv (the reference is
// dropped when no wrapper can be made, e.g. for an undefined value of the null kind).
id wrapNoInc(pTHX_ SV *sv) noexcept;

// Sets sv to a copy of text (undef for NULL) through its set-magic, under the guard (a death
// there is dropped).
inline void setText(pTHX_ SV *sv, const char *text) noexcept {
    quillet::handles::guarded(aTHX_ nullptr, [sv, text](pTHX) {
        if (text)
            sv_setpv_mg(sv, text);
        else
            sv_setsv_mg(sv, &PL_sv_undef);
    });
}

// The wrapper's value and interpreter, nil-safe.
inline SV *valueOf(id wrapper) {
    return wrapper ? reinterpret_cast<QFQuilletVarObject *>(wrapper)->sv : nullptr;
}

}  // namespace quillet::interp
