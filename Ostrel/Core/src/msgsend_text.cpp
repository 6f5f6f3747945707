// The texts of a failed send.
#include "msgsend_text.h"

#include <inttypes.h>

#include <cstdio>
#include <exception>

#include "DirtyPriv.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"

namespace ostrel::msgsend {

namespace {

// Failures of a send end here as text on the caller's error string, with a Tcl-style answer of 0
// or 1. A catch block calls caughtToText, which rethrows the current exception to sort it by type
// and hands runtime raises to exceptionToText, where the code's range decides how the data is
// read. reportCaught wraps this for callers that must not throw. Both ends of the core range are
// inclusive, and the success code lies inside it, so even a successful raise leaves its text
// behind.
enum { kCoreErrorFirst = 136661300, kCoreErrorLast = 136661500, kCoreSuccess = 136661308 };

// The C string of an NSString (or NULL).
const char *cStringOf(id string) {
    if (!string) return nullptr;
    return ort::send<const char *>(string, ORT_SEL("cString"));
}

bool isLiveObject(const void *address) {
    const enum ort_object_state state = ort_object_state(address);
    return state == ORT_INSTANCE || state == ORT_CLASS || state == ORT_METACLASS;
}

}  // namespace

// The isa of a class object is a metaclass, so only an instance passes; nil does not.
bool isInstance(id self) { return self && self->isa && ORT_CLASS_IS_CLASS(self->isa); }
const char *classNameOf(id self) { return self && self->isa && self->isa->name ? self->isa->name : "Nil"; }

// The closing parenthesis has no partner here: the text put before the description has to open it.
// A nil self counts as no instance and gives "+[<Nil:0x0> bar])" for the selector bar.
std::string callDescription(int kind, id self, Class superClass, SEL sel, IMP function) {
    char address[32];
    if (kind == QFOSTREL_SEND_FUNCTION) {
        std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(function));
        return std::string("function ") + address + ")";
    }
    std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(self));
    std::string text = isInstance(self) ? "-[" : "+[";
    if (kind == QFOSTREL_SEND_SUPER) text += std::string(superClass && superClass->name ? superClass->name : "Nil") + "::";
    text += std::string("<") + classNameOf(self) + ":" + address + "> " + sel_getName(sel) + "])";
    return text;
}

int exceptionToText(const NXHandler &raised, const char *context, Tcl_DString *error) {
    int code = raised.code;
    const void *data = raised.data1;
    std::string text;
    char buf[64];
    // This test must precede the general 100000 to 100999 one, which covers these codes too and
    // takes them when the option is off.
    if (code >= 100600 && code <= 100800 && ostrel::option(QFOstrel_Ctl_use_ns_exceptions)) {
        // The shift maps the range exactly onto the core's: 100600 becomes 136661300 and 100800
        // becomes 136661500. Code 100608 thus becomes the success code and answers 0 at the end.
        code += 136560700;
        const char *reason = cStringOf(ort::send<id>(static_cast<id>(const_cast<void *>(data)), ORT_SEL("exceptionReason")));
        text = reason ? reason : "";
    } else if (code >= kCoreErrorFirst && code <= kCoreErrorLast) {
        if (data) {
            // A core raise carries a C string as its data, not an exception object.
            text = static_cast<const char *>(data);
        } else {
            std::snprintf(buf, sizeof buf, "NXException %d", code);
            text = buf;
        }
    } else if (code >= 100000 && code <= 100999 && data) {
        id exception = static_cast<id>(const_cast<void *>(data));
        const char *name = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionName")));
        const char *reason = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionReason")));
        id info = ort::send<id>(exception, ORT_SEL("exceptionUserInfo"));
        const char *infoText = info ? cStringOf(ort::send<id>(info, ORT_SEL("description"))) : nullptr;
        std::string tail;
        if (infoText) tail += std::string("\n") + infoText;
        // Code 100000 gives "[NSException Name]: reason" and leaves the context out; 100001 gives
        // "[NSException 100001]: Name: reason" with the context on a line of its own, after any
        // user info.
        if (code == 100000) {
            text = std::string("[NSException ") + (name ? name : "") + "]: " + (reason ? reason : "") + tail;
        } else {
            std::snprintf(buf, sizeof buf, "[NSException %d]: ", code);
            text = std::string(buf) + (name ? name : "") + ": " + (reason ? reason : "") + tail;
            if (context) text += std::string("\n") + context;
        }
    } else {
        std::snprintf(buf, sizeof buf, "NXException %d", code);
        text = buf;
        // data that is a live object is not text: the code alone shows it. Anything else is
        // text, an address where an object once was included (malloc hands it out again).
        if (data && !isLiveObject(data)) text += std::string(": ") + static_cast<const char *>(data);
        if (context) text += std::string("\n") + context;
    }
    QFTcl_DStringApp(error, text.c_str(), nullptr);
    // The code is compared after the shift above, and every code but the success one answers 1.
    return code == kCoreSuccess ? 0 : 1;
}

int caughtToText(const char *context, Tcl_DString *error) {
    try {
        // A bare throw needs an exception being handled; outside a catch block it would terminate
        // the program.
        throw;
    } catch (const ort::Raised &raised) {
        return exceptionToText(raised.frame, context, error);
    } catch (const std::exception &e) {
        QFTcl_DStringApp(error, "C++ exception: ", e.what(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(error, "C++ exception of an unknown type", nullptr);
    }
    return 1;
}

int reportCaught(Tcl_DString *error) noexcept {
    try {
        // Describing a raise sends messages to the exception object, and those can raise in turn;
        // the outer catch keeps that from leaving a noexcept function.
        return caughtToText(nullptr, error);
    } catch (...) {
        QFTcl_DStringApp(error, "exception while reporting an exception", nullptr);
        return 1;
    }
}

int fail(Tcl_DString *error, const std::string &text) {
    QFTcl_DStringApp(error, text.c_str(), nullptr);
    return 1;
}

}  // namespace ostrel::msgsend
