// Helpers for the type-encoding tests: the self-freeing Tcl dynamic string and a capturing
// error log.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"

namespace typespectest {

using ostrel::DString;

// Replaces QFOstrelLogError for its lifetime and keeps what was logged.
class LogCapture {
public:
    LogCapture() : saved_(QFOstrelLogError) {
        text().clear();
        QFOstrelLogError = capture;
    }
    ~LogCapture() { QFOstrelLogError = saved_; }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::string take() {
        std::string t = text();
        text().clear();
        return t;
    }

private:
    static std::string &text() {
        static std::string t;
        return t;
    }
    static void capture(const char *format, ...) {
        va_list args;
        va_start(args, format);
        char buffer[512];
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // %c of a NUL writes a NUL: keep the bytes as printed.
        if (n > 0) text().append(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
    }
    QFOstrelLogErrorFunction saved_;
};

}  // namespace typespectest
