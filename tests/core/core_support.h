// Helpers shared by the core's tests: an initialised core, a capturing error log, a Tcl
// dynamic string that frees itself, small classes, and what a raise carried.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "DirtyPriv.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace coretest {

using ostrel::DString;

// Replaces QFOstrelLogError for its lifetime and keeps what was logged.
class LogCapture {
public:
    LogCapture() : saved_(QFOstrelLogError) {
        text() = "";
        QFOstrelLogError = capture;
    }
    ~LogCapture() { QFOstrelLogError = saved_; }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::string &logged() const { return text(); }

private:
    static std::string &text() {
        static std::string t;
        return t;
    }
    static void capture(const char *format, ...) {
        va_list args;
        va_start(args, format);
        char buffer[2048];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text() += buffer;
    }
    QFOstrelLogErrorFunction saved_;
};

// Sets one option byte for its lifetime.
class OptionSetting {
public:
    OptionSetting(int index, char value) : index_(index), saved_(QFOstrel_ControlBase[index]) {
        QFOstrel_ControlBase[index] = value;
    }
    ~OptionSetting() { QFOstrel_ControlBase[index_] = saved_; }
    OptionSetting(const OptionSetting &) = delete;
    OptionSetting &operator=(const OptionSetting &) = delete;

private:
    int index_;
    char saved_;
};

// The core initialised once for the whole test process.
class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { QFOstrel_Init(nullptr); }
};

inline id newObject(const char *className) {
    return ort::send<id>(objc_getClass(className), ORT_SEL("new"));
}
inline void freeObject(id object) { ort::send<id>(object, ORT_SEL("free")); }

inline id asId(Class cls) { return reinterpret_cast<id>(cls); }

// A class with no methods of its own.
inline Class plainClass(const char *name, const char *super = "Object") {
    if (id existing = objc_lookUpClass(name)) return reinterpret_cast<Class>(existing);
    return ort::ClassBuilder(name, super, sizeof(ort_object)).build();
}

// A class whose instances are too big to share an allocator bin with the runtime's own
// bookkeeping, so that a freed instance's block tends to come back for the next one.
inline Class bigClass(const char *name) {
    if (id existing = objc_lookUpClass(name)) return reinterpret_cast<Class>(existing);
    return ort::ClassBuilder(name, "Object", 712).build();
}

// What a raise carried: its code, and its text (a Foundation exception's reason, else the
// plain text in the first datum).
struct Caught {
    int code = 0;
    std::string text;  // the plain text, or the exception's reason
    std::string name;  // the exception's name
    bool hasUserInfo = false;
};

template <class F>
Caught raisedBy(F f) {
    Caught caught;
    NX_DURING
        f();
        ADD_FAILURE() << "nothing was raised";
    NX_HANDLER
        caught.code = NXLocalHandler.code;
        if (id exception = ns::exceptionOf(NXLocalHandler)) {
            caught.name = ns::cstr(ns::exceptionName(exception));
            caught.text = ns::cstr(ns::exceptionReason(exception));
            caught.hasUserInfo = ort::send<id>(exception, ORT_SEL("userInfo")) != nil;
        } else {
            caught.text = static_cast<const char *>(NXLocalHandler.data1);
        }
    NX_ENDHANDLER
    return caught;
}

}  // namespace coretest
