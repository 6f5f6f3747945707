// Error handling for native Perl functions written in C++.
//
// A croak is a longjmp: it skips C++ destructors, and a C++ exception thrown through Perl's
// run loop corrupts the interpreter. So a native function's body runs inside run(), which is
// noexcept and turns every exception into a mortal Perl string; the native function croaks
// with that string only after run() has returned, in a frame with no live C++ objects:
//
//   extern "C" void XS_Quillet_nil(pTHX_ CV *cv) noexcept {
//       dXSARGS;
//       SV *error = nullptr;
//       int count = quillet::xs::run(aTHX_ &error, [&]() -> int {
//           if (items > 1) quillet::xs::usage("Quillet::nil() or Quillet::nil(obj)");
//           ...
//           ST(0) = result;
//           return 1;                      // number of values left at ST(0)..
//       });
//       if (error) croak_sv(error);
//       XSRETURN(count);
//   }
//
// Inside the body, fail() and usage() raise the error; any other exception becomes a message
// too. Perl API calls that can raise a Perl error (magic, tied values) while C++ objects with
// destructors are live must go through a G_EVAL call instead.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "quillet/perl.h"

namespace quillet::xs {

// The error a native body raises; what() is the complete Perl message.
class Error : public std::exception {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    const char *what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Raises Error with a printf-style message.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    throw Error(std::move(text));
}

// Raises "Usage: <form>".
[[noreturn]] inline void usage(const char *form) { throw Error(std::string("Usage: ") + form); }

// Runs body (which answers the number of values it left on the stack); on any exception sets
// *error to a mortal copy of the message and answers 0.
template <class Body>
inline int run(pTHX_ SV **error, Body &&body) noexcept {
    const char *text = nullptr;
    try {
        return body();
    } catch (const Error &e) {
        *error = newSVpvn_flags(e.what(), std::strlen(e.what()), SVs_TEMP);
        return 0;
    } catch (const std::bad_alloc &) {
        text = "out of memory";
    } catch (const std::exception &e) {
        *error = newSVpvn_flags(e.what(), std::strlen(e.what()), SVs_TEMP);
        return 0;
    } catch (...) {
        text = "unknown C++ exception";
    }
    *error = newSVpvn_flags(text, std::strlen(text), SVs_TEMP);
    return 0;
}

}  // namespace quillet::xs
