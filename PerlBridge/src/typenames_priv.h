// What the type-name parser and printer share: their failure and the way an entry answers.
#pragma once

#include <string>

#include "ostrel/QFTcl.h"

namespace quillet::typenames {

// A parse or print that cannot go on; message is the text the caller gets.
struct Failure {
    std::string message;
};

// Appends what make() returns to out and answers 0; on a Failure appends its message instead,
// on any other error "out of memory", and answers 1.
template <class F>
int answerInto(Tcl_DString *out, F &&make) noexcept {
    try {
        const std::string text = make();
        QFTcl_DStringApp(out, text.c_str(), nullptr);
        return 0;
    } catch (const Failure &failure) {
        QFTcl_DStringApp(out, failure.message.c_str(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(out, "out of memory", nullptr);
    }
    return 1;
}

}  // namespace quillet::typenames
