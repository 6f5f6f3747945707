// Helpers of the interpreter-class tests: interpreters made by QFQuilletInterp itself (their
// libraries come from the defaults entry "Quillet" "LIBRARY", set once for the process before
// any test runs), and short forms of the sends the tests make.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "embed_support.h"
#include "../../PerlBridge/src/interp_priv.h"
#include "runtime/send.h"

namespace quillet::test {

// The two directories of the defaults entry, in its order.
inline const char *webLibrary() { return QUILLET_PERL_LIB "/../../PerlWeb/lib"; }
inline const char *bridgeLibrary() { return QUILLET_PERL_LIB; }

class InterpLibraries : public ::testing::Environment {
public:
    void SetUp() override {
        initPerlOnce();
        std::string entry = std::string(webLibrary()) + ":" + bridgeLibrary();
        NXSetDefault("Quillet", "LIBRARY", entry.c_str());
    }
};

inline const ::testing::Environment *const interpLibrariesEnvironment =
    ::testing::AddGlobalTestEnvironment(new InterpLibraries);

inline PerlInterpreter *current() { return quillet::interp::currentPerl(); }

inline id interpClass() { return reinterpret_cast<id>(QFQuilletInterp_class()); }

// A new interpreter object with an interpreter of its own (nil when creation failed).
inline id newInterp() {
    return ort::send<id>(ort::send<id>(interpClass(), ORT_SEL("alloc")), ORT_SEL("init"));
}

inline PerlInterpreter *perlOf(id interp) { return ort::send<PerlInterpreter *>(interp, ORT_SEL("perlInterpreter")); }

// eval:errorCode:listContext:
inline id evalIn(id interp, const char *code, int *errorCode = nullptr, bool list = true) {
    return ort::send<id>(interp, ORT_SEL("eval:errorCode:listContext:"), code, errorCode,
                         static_cast<BOOL>(list ? YES : NO));
}

// The wrapper's description as a string ("(null)" for a NULL description, "nil" for nil).
inline std::string describe(id wrapper) {
    if (!wrapper) return "nil";
    const char *text = ort::send<const char *>(wrapper, ORT_SEL("descr"));
    return text ? text : "(null)";
}

inline std::string className(id object) { return object ? object->isa->name : "nil"; }

inline void release(id wrapper) {
    if (wrapper) ort::send<id>(wrapper, ORT_SEL("free"));
}

// The string value of Perl text evaluated in the interpreter ("died: ..." when it dies).
inline std::string perlText(id interp, const std::string &code) {
    int error = 0;
    id result = evalIn(interp, ("my $r = do {" + code + "}; defined $r ? \"$r\" : 'undef'").c_str(), &error, false);
    std::string text = (error ? "died: " : "") + describe(result);
    release(result);
    return text;
}

// Frees an interpreter object at the end of a scope.
class InterpHolder {
public:
    explicit InterpHolder(id interp) : interp_(interp) {}
    ~InterpHolder() {
        if (interp_) ort::send<id>(interp_, ORT_SEL("free"));
    }
    InterpHolder(const InterpHolder &) = delete;
    InterpHolder &operator=(const InterpHolder &) = delete;
    id get() const { return interp_; }

private:
    id interp_;
};

}  // namespace quillet::test
