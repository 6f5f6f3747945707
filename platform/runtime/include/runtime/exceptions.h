// Exception frames. Raising throws a C++ value carrying {code, data1, data2}; a handler is a
// try/catch of that value. Foundation exceptions travel the same way with a code from 100000
// to 100999 and the exception object as data1.
#pragma once

#include <memory>
#include <string>

extern "C" {

typedef struct NXHandler {
    int code;
    const void *data1;
    const void *data2;
} NXHandler;

// Does not return: throws ort::Raised.
[[noreturn]] void _NXRaiseError(int code, const void *data1, const void *data2);

}  // extern "C"

enum {
    NX_RUNTIME_ERROR_BASE = 1000,  // raised by the runtime itself, data1 a C text
    NX_OBJECT_ERROR = 1001,        // Object's error: and unrecognised selectors on Object
};

namespace ort {

// The thrown value. A text raised by the runtime itself is owned by the value (shared between
// copies), so that data1 stays valid for as long as a handler holds the value.
struct Raised {
    NXHandler frame;
    std::shared_ptr<const std::string> owned;
};

// Raises with a copy of the text as data1.
[[noreturn]] void raiseText(int code, const std::string &text);

}  // namespace ort

// Handler form:
//   NX_DURING ... NX_HANDLER ... use NXLocalHandler.code / .data1 ... NX_ENDHANDLER
#define NX_DURING try {
#define NX_HANDLER                                  \
    }                                               \
    catch (const ::ort::Raised &ort_raised_) {      \
        const NXHandler NXLocalHandler = ort_raised_.frame;
#define NX_ENDHANDLER }
#define NX_RAISE(code, d1, d2) _NXRaiseError((code), (d1), (d2))
