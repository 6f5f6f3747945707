// Vantle_Init: a raise inside the start-up is reported on standard error with its message (the
// start-up runs once per process, so the case runs in a process of its own).
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSException.h"
#include "runtime/builder.h"
#include "vantle/boot.h"
#include "web_support.h"

namespace {

BOOL refuseToLink(id, SEL, void *, const char *, BOOL) {
    ns::raise(ns::str("LinkRefused"), "%s", "no links today");
}

TEST(StartUp, ARaiseIsReportedWithItsMessage) {
    // A new process, not a fork of this one, in which the start-up may have run already.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vantle::test::WebInterpreter perl;
            ort::CategoryBuilder("Refusing", reinterpret_cast<Class>(objc_lookUpClass("QFQuilletInterp")))
                .method("linkObjectAt:asVariableName:readOnly:", refuseToLink)
                .build();
            Vantle_Init();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Vantle: the start-up did not finish: LinkRefused: no links today");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
