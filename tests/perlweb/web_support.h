// An embedded interpreter with the bridge booted and the runtime's natives and hooks in place,
// an autorelease pool, and helpers to reach Perl values from C++.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "embed_support.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSObject.h"
#include "vantle/convert.h"
#include "foundation/NSArray.h"
#include "foundation/NSString.h"
#include "quillet/convert.h"
#include "quillet/handles.h"
#include "vantle/magic.h"
#include "vantle/perl_object.h"

namespace vantle::test {

// Runs body, which could end the process (a Perl die outside any eval, a stack read after it
// moved), in a child process: the test fails when the child dies, or when an expectation in it
// failed (the child then exits 1).
inline void inChild(const std::function<void()> &body) {
    EXPECT_EXIT(
        {
            body();
            std::fflush(stdout);
            // The child's failures, for the parent's report.
            const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); i++)
                if (result->GetTestPartResult(i).failed())
                    std::fprintf(stderr, "%s\n", result->GetTestPartResult(i).message());
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The runtime's part of a boot, for the tests: the natives of Vantle::Magic and the hooks.
inline void bootRuntime(pTHX) {
    Vantle_MagicInit(aTHX);
    Vantle_ConvertInit();
}

class WebInterpreter : public quillet::test::Interpreter {
public:
    WebInterpreter() {
        std::string booted = eval("use Quillet; 1");
        if (booted != "1") throw std::runtime_error("boot failed: " + booted);
        PerlInterpreter *my_perl = perl();
        bootRuntime(aTHX);
    }
    // The value of a Perl expression, kept in main::__value (so it lives on).
    SV *value(const std::string &expression) const {
        std::string result = eval("$main::__value = do { " + expression + " }; 1");
        if (result != "1") throw std::runtime_error(expression + ": " + result);
        PerlInterpreter *my_perl = perl();
        return get_sv("main::__value", 0);
    }
    // Makes $main::<name> a handle of object.
    void setHandle(const char *name, id object) const {
        PerlInterpreter *my_perl = perl();
        std::string full = std::string("main::") + name;
        Quillet_SVSetObject(get_sv(full.c_str(), GV_ADD | GV_ADDMULTI), object, nullptr);
    }
};

// A readable form of a converted value: nil, QFNil, (elements) for an array, else the
// description.
inline std::string show(id object) {
    if (!object) return "nil";
    if (object == QuilletPriv_SharedNil()) return "QFNil";
    if (ns::isKindOf(object, NSArray_class())) {
        std::string text = "(";
        for (NSUInteger i = 0; i < ns::count(object); i++) text += (i ? "," : "") + show(ns::at(object, i));
        return text + ")";
    }
    return ns::string(ort::send<id>(object, ORT_SEL("description")));
}

// [[QFPerlObject alloc] initInInterp:nil stashName:package magic:magic], owned by the Ref.
inline ns::Ref newPerlObject(const char *package, bool magic) {
    id object = ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc"));
    return ns::adopt(ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), nil, ns::str(package),
                                   static_cast<char>(magic)));
}

inline SV *valueOf(id perlVar) { return static_cast<SV *>(reinterpret_cast<QFPerlVar *>(perlVar)->sv); }

}  // namespace vantle::test
