// The NSObject side: unrecognised selectors end in the core's routine, raised as plain text or,
// under use_ns_exceptions, as a Foundation exception; method descriptions come from Foundation.
#include <string>

#include "core_support.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFOstrelSupport.h"

using namespace coretest;

namespace {

// Sends selectors that the receiver lacks and checks the code, text, exception name and log line
// of what is raised, with and without Foundation exceptions; then checks method descriptions and a
// refused class rename. Classes are registered for the whole process, so helpers and tests look a
// name up before building it. This one gives a bare NSObject subclass, whose wording differs from
// that of plain Object classes.
Class nsThing() {
    if (id existing = objc_lookUpClass("UnrecognizedNSThing")) return reinterpret_cast<Class>(existing);
    return ort::ClassBuilder("UnrecognizedNSThing", "NSObject", sizeof(NSObjectBase)).build();
}

// One row is one receiver under one option setting. The wording depends on the receiver's root
// class: NSObject receivers give "instance %s ..." without a full stop, Object receivers "Instance
// %s ..." with one. For NSObject receivers the option changes the code from 136661300 to 100600
// and leaves the text alone.
struct RaiseCase {
    const char *what;
    const char *className;
    bool classReceiver;
    bool nsExceptions;
    const char *format;  // %s: the receiver's name
    int code;
};

TEST(UnrecognizedSelector, RaiseCodesWithAndWithoutFoundationExceptions) {
    ns::Pool pool;
    nsThing();
    plainClass("Unrecognizer");
    id nsInstance = ns::autorelease(ort::send<id>(objc_getClass("UnrecognizedNSThing"), ORT_SEL("new")));
    id objInstance = newObject("Unrecognizer");
    const RaiseCase cases[] = {
        {"NSObject instance", "UnrecognizedNSThing", false, false, "instance %s does not respond to frobnicate:",
         136661300},
        {"NSObject class", "UnrecognizedNSThing", true, false, "class %s does not respond to frobnicate:", 136661300},
        {"NSObject instance, exceptions", "UnrecognizedNSThing", false, true,
         "instance %s does not respond to frobnicate:", 100600},
        {"NSObject class, exceptions", "UnrecognizedNSThing", true, true, "class %s does not respond to frobnicate:",
         100600},
        {"Object instance, exceptions", "Unrecognizer", false, true, "Instance %s does not respond to frobnicate:.",
         100600},
        {"Object class, exceptions", "Unrecognizer", true, true, "Class %s does not respond to frobnicate:.", 100600},
    };
    for (const RaiseCase &c : cases) {
        id receiver = c.classReceiver ? objc_getClass(c.className)
                                      : (std::string(c.className) == "Unrecognizer" ? objInstance : nsInstance);
        char expected[256];
        // The expected text takes the receiver's name from Fennic_RegisterObject, since the name
        // of an instance is not known when the rows are written.
        std::snprintf(expected, sizeof expected, c.format, Fennic_RegisterObject(receiver));
        OptionSetting exceptions(QFOstrel_Ctl_use_ns_exceptions, c.nsExceptions ? 1 : 0);
        LogCapture log;
        Caught caught = raisedBy([&] { ort::send<id>(receiver, ORT_SEL("frobnicate:"), nil); });
        EXPECT_EQ(caught.code, c.code) << c.what;
        EXPECT_EQ(caught.text, expected) << c.what;
        // The exception name tells the two ways of raising apart: it is set for a Foundation
        // exception and empty for a plain raise.
        EXPECT_EQ(caught.name, c.nsExceptions ? "OSTREL_DOESNOTRECOGNIZE_EXCEPTION" : "") << c.what;
        EXPECT_FALSE(caught.hasUserInfo) << c.what;
        // The log must hold the raised text once, followed by a newline, whichever way the error
        // was raised.
        EXPECT_EQ(log.logged(), std::string(expected) + "\n") << c.what;
    }
    // The plain Object instance is not autoreleased like the NSObject one, so it is freed by hand
    // after the last row has used it.
    freeObject(objInstance);
}

TEST(UnrecognizedSelector, FoundationExceptionNeedsNoPool) {
    // No pool in place: the exception still reaches the handler intact.
    OptionSetting exceptions(QFOstrel_Ctl_use_ns_exceptions, 1);
    LogCapture log;
    // Calls the routine directly instead of sending an unknown selector, with a class as the
    // receiver, hence "class NSObject" in the text.
    Caught caught = raisedBy([] { QFOstrel_DoesNotRecognizeSelector(objc_getClass("NSObject"), ORT_SEL("zap")); });
    EXPECT_EQ(caught.code, 100600);
    EXPECT_EQ(caught.text, "class NSObject does not respond to zap");
}

const char *describedMethod(id, SEL) { return "described"; }

TEST(NSObjectSupport, MethodDescriptionsComeFromFoundation) {
    if (!objc_lookUpClass("DescribedThing"))
        ort::ClassBuilder("DescribedThing", "NSObject", sizeof(NSObjectBase))
            .method("described", describedMethod)
            .build();
    ns::Pool pool;
    id cls = objc_getClass("DescribedThing");
    id instance = ns::autorelease(ort::send<id>(cls, ORT_SEL("new")));
    SEL described = ORT_SEL("described");
    auto *d = ort::send<ort_method_description *>(instance, ORT_SEL("descriptionForMethod:"), described);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, described);
    // The expected types are derived from the C function's own signature, so the test spells out
    // no encoding that could drift from it.
    EXPECT_STREQ(d->types, ort::impEncodingOf(describedMethod));
    // Pointer equality: both selectors must answer the same description, not two equal ones. The
    // class-side query below is compared by its text instead.
    EXPECT_EQ(d, ort::send<ort_method_description *>(instance, ORT_SEL("methodDescriptionForSelector:"), described));
    auto *i = ort::send<ort_method_description *>(cls, ORT_SEL("descriptionForInstanceMethod:"), described);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->types, d->types);
    EXPECT_EQ(ort::send<ort_method_description *>(instance, ORT_SEL("descriptionForMethod:"), ORT_SEL("absent")),
              nullptr);
    EXPECT_EQ(ort::send<ort_method_description *>(cls, ORT_SEL("descriptionForInstanceMethod:"), ORT_SEL("absent")),
              nullptr);
    // Any non-null address will do here; the call is expected to hand back the pointer it was
    // given.
    int word = 0;
    EXPECT_EQ(QFOstrel_InitFoundation(&word), &word);
}

TEST(ClassRename, NSObjectIsNotAGoodIdea) {
    DString error;
    EXPECT_EQ(QFOstrel_ClassRename(NSObject_class(), "SomethingElse", error.get()), 1);
    EXPECT_EQ(error.str(), "renaming class NSObject is not a good idea");
    // After the refusal, the old name must still find the same class, so a failed rename leaves
    // the runtime's registration as it was.
    EXPECT_EQ(objc_lookUpClass("NSObject"), reinterpret_cast<id>(NSObject_class()));
}

}  // namespace
