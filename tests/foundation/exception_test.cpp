// NSException raised through the runtime's exception frames: code, name, reason, user
// information, and the exception's life while it propagates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

// Adds no fields; its instances exist so that their deallocation can be counted in countedDeaths.
struct Counted : NSObjectBase {};
int countedDeaths = 0;
// Declared early because the dealloc method names the class, while building the class names the
// dealloc method.
Class countedClass();
void countedDealloc(Counted *self, SEL) {
    // Counted first, since self must not be used once superDealloc has run.
    countedDeaths++;
    ns::superDealloc(ns::asId(self), countedClass());
}
Class countedClass() {
    static Class cls = ort::ClassBuilder("ExceptionCountedInfo", "NSObject", sizeof(Counted))
                           .method("dealloc", countedDealloc)
                           .build();
    return cls;
}

TEST(Exceptions, RaisedAndCaughtWithCodeNameAndReason) {
    struct Case {
        const char *what;
        std::function<void()> raise;
        int code;
        std::string name, reason;
    };
    // Each row raises by a different route. 100000 is the code when none is given, while 100600
    // shows that a chosen code is carried through. In the sendVariadic row the type lists the two
    // fixed arguments; 9 and 0.5 are the variadic ones.
    const std::vector<Case> cases = {
        {"ns::raise with a format", [] { ns::raise(NSGenericException, "value %d of %@", 3, ns::str("x")); },
         100000, "NSGenericException", "value 3 of x"},
        {"-raise", [] { ort::send<void>(ns::exception(ns::str("Custom"), ns::str("why")), ORT_SEL("raise")); },
         100000, "Custom", "why"},
        {"+raise:format:",
         [] { ort::sendVariadic<void(id, id)>(ns::asId(NSException_class()), ORT_SEL("raise:format:"), NSRangeException, ns::str("at %d %.1f"), 9, 0.5); },
         100000, "NSRangeException", "at 9 0.5"},
        {"a chosen code", [] { ns::raise(ns::exception(ns::str("OTHER"), ns::str("r")), 100600); }, 100600, "OTHER", "r"},
        {"unrecognized selector",
         [] { ort::send<id>(ns::str("s"), ORT_SEL("noSuchMessage:"), 1); },
         100000, "NSInvalidArgumentException", "-[NSString noSuchMessage:]: selector not recognized"},
    };
    for (const Case &c : cases) {
        ns::Pool pool;
        // Without this flag, a raise that simply returned would skip the handler and its checks,
        // and the row would pass.
        bool caught = false;
        NX_DURING
            c.raise();
        NX_HANDLER
            caught = true;
            EXPECT_EQ(NXLocalHandler.code, c.code) << c.what;
            id exc = ns::exceptionOf(NXLocalHandler);
            ASSERT_NE(exc, nil) << c.what;
            EXPECT_EQ(ns::string(ort::send<id>(exc, ORT_SEL("exceptionName"))), c.name) << c.what;
            EXPECT_EQ(ns::string(ort::send<id>(exc, ORT_SEL("exceptionReason"))), c.reason) << c.what;
            EXPECT_EQ(ns::string(ort::send<id>(exc, ORT_SEL("name"))), c.name) << c.what;
        NX_ENDHANDLER
        EXPECT_TRUE(caught) << c.what;
    }
}

TEST(Exceptions, OutliveThePoolsTheyCrossAndAreReclaimedAfterTheHandler) {
    // The counter is shared by the whole process, so a repeated run would otherwise start from the
    // previous count.
    countedDeaths = 0;
    // Declared outside the block so that the object's state can be asked after both pools are
    // gone. By then the pointer is good for ort_object_state but not for messages.
    id exc = nil;
    {
        ns::Pool outer;
        try {
            // Unwinding destroys this pool before the catch body starts. The info object was
            // autoreleased here, so it survives only through the dictionary that the exception
            // holds.
            ns::Pool inner;  // drained while the exception propagates
            id info = ns::autorelease(ort::send<id>(ns::asId(countedClass()), ORT_SEL("new")));
            id dict = ns::dict({{ns::str("info"), info}});
            ns::raise(ns::exception(ns::str("E"), ns::str("gone"), dict));
        } catch (const ort::Raised &r) {
            exc = ns::exceptionOf(r.frame);
            EXPECT_EQ(ort_object_state(exc), ORT_INSTANCE);
            EXPECT_EQ(ns::string(ns::exceptionReason(exc)), "gone");
            id info = ns::get(ort::send<id>(exc, ORT_SEL("userInfo")), "info");
            EXPECT_EQ(ort_object_state(info), ORT_INSTANCE);
            EXPECT_EQ(countedDeaths, 0);
            // The raised C++ object carries its own text, made of the name and the reason.
            EXPECT_EQ(*r.owned, "E: gone");
        }
    }
    // the handler is done and every pool has drained: the exception and its user information went
    EXPECT_EQ(ort_object_state(exc), ORT_FREED);
    // One death means the user information was released exactly once, neither leaked nor released
    // twice.
    EXPECT_EQ(countedDeaths, 1);
}

TEST(Exceptions, KeptByAHandlerThatRetainsIt) {
    ns::Pool pool;
    id kept = nil;
    NX_DURING
        ns::raise(NSGenericException, "keep me");
    NX_HANDLER
        kept = ns::retain(ns::exceptionOf(NXLocalHandler));
    NX_ENDHANDLER
    ASSERT_EQ(ort_object_state(kept), ORT_INSTANCE);
    EXPECT_EQ(ns::string(ns::exceptionReason(kept)), "keep me");
    ns::release(kept);
}

TEST(Exceptions, CodesOutsideTheFoundationRangeCarryNoException) {
    // The frame is filled in by hand with plain text where a Foundation exception would have an
    // object. exceptionOf must therefore decide from the code, and 1000 is not one of its own,
    // before treating that pointer as an object.
    NXHandler runtimeError{1000, "text", nullptr};
    EXPECT_EQ(ns::exceptionOf(runtimeError), nil);
}

}  // namespace
