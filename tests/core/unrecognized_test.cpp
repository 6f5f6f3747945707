// Unrecognised selectors end in one routine that logs and raises; the Object stubs refuse.
#include <string>

#include "core_support.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFOstrelSupport.h"

using namespace coretest;

namespace {

// Provokes refusals from the runtime and checks the exact text that comes out of them. Both tests
// build an instance and its class from one plain class, then walk a table in which a flag picks
// the receiver. The call runs inside raisedBy, which hands back the code and text raised, so the
// loop can go on to the next case. The first test also compares what was logged.
struct UnrecognizedCase {
    const char *what;
    bool classReceiver;
    bool direct;  // QFOstrel_DoesNotRecognizeSelector rather than a send
    const char *format;  // %s: the receiver's name
};

TEST(UnrecognizedSelector, LogsAndRaisesTheText) {
    plainClass("Unrecognizer");
    id instance = newObject("Unrecognizer");
    id cls = objc_getClass("Unrecognizer");
    // The wording tells the two paths apart: a sent selector gives a capital letter and a final
    // period, a direct call to the routine gives neither.
    const UnrecognizedCase cases[] = {
        {"instance, sent", false, false, "Instance %s does not respond to frobnicate:."},
        {"class, sent", true, false, "Class %s does not respond to frobnicate:."},
        {"instance, routine", false, true, "instance %s does not respond to frobnicate:"},
        {"class, routine", true, true, "class %s does not respond to frobnicate:"},
    };
    for (const UnrecognizedCase &c : cases) {
        id receiver = c.classReceiver ? cls : instance;
        char expected[256];
        std::snprintf(expected, sizeof expected, c.format, Fennic_RegisterObject(receiver));
        // Made inside the loop and before the call, so the log compared below belongs to this case
        // alone.
        LogCapture log;
        Caught caught = raisedBy([&] {
            if (c.direct)
                QFOstrel_DoesNotRecognizeSelector(receiver, ORT_SEL("frobnicate:"));
            else
                ort::send<id>(receiver, ORT_SEL("frobnicate:"), nil);
        });
        EXPECT_EQ(caught.code, 136661300) << c.what;
        EXPECT_EQ(caught.text, expected) << c.what;
        EXPECT_EQ(log.logged(), std::string(expected) + "\n") << c.what;
    }
    freeObject(instance);
}

struct StubCase {
    const char *selector;
    bool classSide;
    const char *text;
};

TEST(ObjectStubs, RefuseThroughError) {
    plainClass("Unrecognizer");
    id instance = newObject("Unrecognizer");
    const StubCase cases[] = {
        {"importImplementation:", true, "-importImplementation: not available"},
        {"importBehavior:", true, "-importBehavior: not available"},
        {"reallyConformsTo:", true, "-reallyConformsTo: not available"},
        {"reallyConformsTo:", false, "-reallyConformsTo: not available"},
    };
    for (const StubCase &c : cases) {
        id receiver = c.classSide ? objc_getClass("Unrecognizer") : instance;
        // Google Test allows one stderr capture at a time, so it must be fetched again before the
        // next turn starts another.
        testing::internal::CaptureStderr();  // Object's error: prints as well as raising
        Caught caught = raisedBy([&] { ort::send<void>(receiver, sel_registerName(c.selector), nil); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(caught.code, NX_OBJECT_ERROR) << c.selector;
        EXPECT_EQ(caught.text, c.text) << c.selector;
    }
    freeObject(instance);
}

}  // namespace
