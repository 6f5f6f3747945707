// Running a send from a native Perl body whose receiver may answer with a raise.
#pragma once

#include "convert_priv.h"
#include "quillet/xs_guard.h"
#include "runtime/exceptions.h"

namespace quillet::convert {

// Runs f (a send); a raise becomes the body's error "N: text", N being the body's name.
template <class F>
auto sending(const char *name, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const ort::Raised &raised) {
        DString text;
        appendRaised(raised.frame, text);
        xs::fail("%s: %s", name, text.text());
    }
}

}  // namespace quillet::convert
