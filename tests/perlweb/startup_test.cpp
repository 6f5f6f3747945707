// Vantle_Init: a raise inside a step of the start-up is reported on standard error with what it
// says (a Foundation exception with or without a reason, a runtime error with its text), and
// the start-up goes on with its other steps. The start-up runs once per process, so each case
// runs in a process of its own.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSException.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "vantle/boot.h"
#include "veltrane/VLComponent.h"
#include "web_support.h"

namespace {

using LinkMethod = BOOL (*)(id, SEL, void *, const char *, BOOL);

struct RaiseCase {
    const char *name;
    LinkMethod link;  // what the link of $Vantle::VLApp does instead
    const char *reported;
};

const RaiseCase kRaises[] = {
    {"with a reason", [](id, SEL, void *, const char *, BOOL) -> BOOL { ns::raise(ns::str("LinkRefused"), "%s", "no links today"); },
     "Vantle: the start-up could not link \\$Vantle::VLApp: LinkRefused: no links today"},
    {"without a reason",
     [](id, SEL, void *, const char *, BOOL) -> BOOL { ns::raise(ns::exception(ns::str("LinkRefused"), nil)); },
     "Vantle: the start-up could not link \\$Vantle::VLApp: LinkRefused \\(no reason given\\)"},
    {"a runtime error", [](id, SEL, void *, const char *, BOOL) -> BOOL { ort::raiseText(NX_OBJECT_ERROR, "no such link"); },
     "Vantle: the start-up could not link \\$Vantle::VLApp: error 1001: no such link"},
};

TEST(StartUp, ARaiseIsReportedAndTheStartUpGoesOn) {
    // A new process, not a fork of this one, in which the start-up may have run already.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const RaiseCase &c : kRaises) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                vantle::test::WebInterpreter perl;
                ort::CategoryBuilder("Refusing", reinterpret_cast<Class>(objc_lookUpClass("QFQuilletInterp")))
                    .method("linkObjectAt:asVariableName:readOnly:", c.link)
                    .build();
                Vantle_Init();
                // A later step ran: the scripted controller's hash keys are there.
                const bool wentOn = class_getInstanceMethod(VLScriptedController_class(), ORT_SEL("allHashKeys")) != nullptr;
                std::_Exit(wentOn ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), c.reported);
    }
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
