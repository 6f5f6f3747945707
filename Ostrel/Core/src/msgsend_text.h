// The texts of a failed send: a raised value turned into text, the description of a call and
// the small helpers the steps fail with. Every text is appended to the caller's error string.
#pragma once

#include <tcl.h>

#include <string>

#include "runtime/exceptions.h"
#include "runtime/runtime.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

bool isInstance(id self);
const char *classNameOf(id self);

// "-[<Foo:0x55d0c3a0> bar])", "+[Super::<Foo:0x…> bar])" or "function 0x…)".
std::string callDescription(int kind, id self, Class superClass, SEL sel, IMP function);

// Turns a raised value into text (appended to error); answers 0 only for the core's code that
// counts as success.
int exceptionToText(const NXHandler &raised, const char *context, Tcl_DString *error);

// Inside a catch block: the text of the exception being handled, appended to error. Answers as
// exceptionToText (1 for anything but a raise of the core's success code).
int caughtToText(const char *context, Tcl_DString *error);

// caughtToText for the outermost catch of a send: when even reporting raises, says so.
int reportCaught(Tcl_DString *error) noexcept;

// Runs f under the exception frames; on a raise, or any other exception, appends its text,
// sets *answer and answers false.
template <class F>
bool guarded(const F &f, const char *context, Tcl_DString *error, int *answer) {
    try {
        f();
        return true;
    } catch (...) {
        *answer = caughtToText(context, error);
    }
    return false;
}

// Appends text to error and answers 1.
int fail(Tcl_DString *error, const std::string &text);

// Hook answers: 0 go on (answers -1 here), 2 handled (0), anything else is the answer.
inline int hookAnswer(int answer) { return answer == 0 ? -1 : answer == 2 ? 0 : answer; }

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
