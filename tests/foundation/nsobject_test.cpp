// NSObject's identity, introspection and performSelector: forms, and NSLog's line.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "foundation/Foundation.h"

namespace {

// Builds two classes at run time, a shape and a square derived from it that adds nothing, and
// sends them NSObject's introspection, method description, perform and copy messages. Whatever the
// square answers beyond NSObject's own methods it inherits, so the tests go through the superclass
// chain. Both classes are made on first use and kept in function statics, since the tests compare
// class pointers. The last test needs no object of these classes: it takes a log line apart and
// then captures what NSLog writes to stderr.
struct Shape : NSObjectBase {
    int sides;
};
int shapeSides(Shape *self, SEL) { return self->sides; }
id shapeName(Shape *, SEL) { return ns::str("shape"); }
id shapeJoin(Shape *, SEL, id a, id b) { return ns::format("%@+%@", a, b); }
id shapeEcho(Shape *, SEL, id a) { return a; }

// No method in the classes below implements draw, so a description of it can come only from this
// protocol. Its type string is derived from the function pointer type given to describe.
Protocol *drawable() {
    static Protocol *p = ort::makeProtocol("NSObjectTestDrawable", {}, {ort::describe<id (*)(Shape *, SEL)>("draw")});
    return p;
}

Class shapeClass() {
    static Class cls = ort::ClassBuilder("NSObjectTestShape", "NSObject", sizeof(Shape))
                           .ivar(ORT_IVAR(Shape, sides))
                           .method("sides", shapeSides)
                           .method("name", shapeName)
                           .method("join:with:", shapeJoin)
                           .method("echo:", shapeEcho)
                           .protocol(drawable())
                           .build();
    return cls;
}
// Passing the superclass as a Class rather than by name calls shapeClass() first, so the shape is
// built before the square whichever test runs first. The instance size stays that of Shape because
// no ivar is added.
Class squareClass() {
    static Class cls = ort::ClassBuilder("NSObjectTestSquare", shapeClass(), sizeof(Shape)).build();
    return cls;
}

// A named Ref lends its object; a temporary one would release it at the end of the statement,
// so it never turns into an id.
static_assert(std::is_convertible_v<ns::Ref &, id> && std::is_convertible_v<const ns::Ref &, id>);
static_assert(!std::is_convertible_v<ns::Ref &&, id> && !std::is_convertible_v<ns::Ref, id>);

class NSObjectTest : public ::testing::Test {
protected:
    // Opened before each test body and drained when the fixture is destroyed, so instances
    // autoreleased in a test last until its end.
    ns::Pool pool;
};

TEST_F(NSObjectTest, IntrospectionAnswers) {
    id sq = ns::autorelease(ort::send<id>(ns::asId(squareClass()), ORT_SEL("new")));
    id sh = ns::asId(shapeClass());
    struct Case {
        const char *what;
        bool got, want;
    };
    // The messages are sent while the table is filled, before the first expectation. The receiver
    // decides what is asked: sq is an instance and sh a class object, so respondsToSelector: with
    // sides is true for sq and false for sh, while instancesRespondToSelector: on sh is true
    // again.
    const std::vector<Case> cases = {
        {"isKindOfClass: own", ort::send<BOOL>(sq, ORT_SEL("isKindOfClass:"), squareClass()) != 0, true},
        {"isKindOfClass: super", ort::send<BOOL>(sq, ORT_SEL("isKindOfClass:"), shapeClass()) != 0, true},
        {"isKindOfClass: root", ort::send<BOOL>(sq, ORT_SEL("isKindOfClass:"), NSObject_class()) != 0, true},
        {"isKindOfClass: other", ort::send<BOOL>(sq, ORT_SEL("isKindOfClass:"), NSString_class()) != 0, false},
        {"isMemberOfClass: super", ort::send<BOOL>(sq, ORT_SEL("isMemberOfClass:"), shapeClass()) != 0, false},
        {"isMemberOfClass: own", ort::send<BOOL>(sq, ORT_SEL("isMemberOfClass:"), squareClass()) != 0, true},
        {"respondsToSelector: inherited", ort::send<BOOL>(sq, ORT_SEL("respondsToSelector:"), ORT_SEL("sides")) != 0, true},
        {"respondsToSelector: missing", ort::send<BOOL>(sq, ORT_SEL("respondsToSelector:"), ORT_SEL("nope")) != 0, false},
        {"class responds to class method", ort::send<BOOL>(sh, ORT_SEL("respondsToSelector:"), ORT_SEL("alloc")) != 0, true},
        {"class does not respond to instance method", ort::send<BOOL>(sh, ORT_SEL("respondsToSelector:"), ORT_SEL("sides")) != 0, false},
        {"instancesRespondToSelector:", ort::send<BOOL>(sh, ORT_SEL("instancesRespondToSelector:"), ORT_SEL("sides")) != 0, true},
        {"conformsToProtocol: inherited", ort::send<BOOL>(sq, ORT_SEL("conformsToProtocol:"), drawable()) != 0, true},
        {"class conformsToProtocol:", ort::send<BOOL>(sh, ORT_SEL("conformsToProtocol:"), drawable()) != 0, true},
        {"isProxy", ort::send<BOOL>(sq, ORT_SEL("isProxy")) != 0, false},
        {"class", ort::send<id>(sq, ORT_SEL("class")) == ns::asId(squareClass()), true},
        {"superclass", ort::send<id>(sq, ORT_SEL("superclass")) == sh, true},
        {"class of a class", ort::send<id>(sh, ORT_SEL("class")) == sh, true},
        {"isEqual: self", ort::send<BOOL>(sq, ORT_SEL("isEqual:"), sq) != 0, true},
        {"isSubclassOfClass:", ort::send<BOOL>(ns::asId(squareClass()), ORT_SEL("isSubclassOfClass:"), shapeClass()) != 0, true},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(ns::string(sq), ns::string(ns::format("<NSObjectTestSquare: 0x%" PRIxPTR ">", uintptr_t(sq))));
    EXPECT_EQ(ns::string(sh), "NSObjectTestShape");
}

TEST_F(NSObjectTest, MethodDescriptionsComeFromMethodsThenProtocols) {
    id sq = ns::autorelease(ort::send<id>(ns::asId(squareClass()), ORT_SEL("new")));
    auto *d = ort::send<ort_method_description *>(sq, ORT_SEL("methodDescriptionForSelector:"), ORT_SEL("join:with:"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, ORT_SEL("join:with:"));
    // The encoding reads: returns an object, 32 bytes of arguments, self at 0, the selector at 8,
    // the two objects at 16 and 24. The offsets assume 8-byte pointers.
    EXPECT_STREQ(d->types, "@32@0:8@16@24");
    auto *p = ort::send<ort_method_description *>(ns::asId(squareClass()), ORT_SEL("instanceMethodDescriptionForSelector:"),
                                                  ORT_SEL("draw"));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->types, "@16@0:8");
    // Sent to a class, methodDescriptionForSelector: looks among the class methods, which is where
    // alloc is found; the instance form above looks among the methods of instances.
    auto *c = ort::send<ort_method_description *>(ns::asId(squareClass()), ORT_SEL("methodDescriptionForSelector:"),
                                                  ORT_SEL("alloc"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ort::send<ort_method_description *>(sq, ORT_SEL("methodDescriptionForSelector:"), ORT_SEL("nope")), nullptr);
}

TEST_F(NSObjectTest, PerformSelectorForms) {
    id sq = ns::autorelease(ort::send<id>(ns::asId(squareClass()), ORT_SEL("new")));
    EXPECT_EQ(ns::string(ort::send<id>(sq, ORT_SEL("performSelector:"), ORT_SEL("name"))), "shape");
    EXPECT_EQ(ns::string(ort::send<id>(sq, ORT_SEL("performSelector:withObject:"), ORT_SEL("echo:"), ns::str("e"))), "e");
    // join:with: sets its arguments apart by position, so passing them on in the wrong order would
    // give "b+a".
    EXPECT_EQ(ns::string(ort::send<id>(sq, ORT_SEL("performSelector:withObject:withObject:"), ORT_SEL("join:with:"),
                                       ns::str("a"), ns::str("b"))),
              "a+b");
}

TEST_F(NSObjectTest, CopyOfAPlainObjectIsRefused) {
    id sq = ns::autorelease(ort::send<id>(ns::asId(squareClass()), ORT_SEL("new")));
    try {
        ort::send<id>(sq, ORT_SEL("copy"));
        ADD_FAILURE() << "copy of an object without copyWithZone: answered";
    } catch (const ort::Raised &r) {
        // The reason names copyWithZone: although copy was sent, because copy relies on it, and it
        // names the receiver's own class, not the shape it inherits from.
        EXPECT_EQ(ns::string(ns::exceptionReason(ns::exceptionOf(r.frame))),
                  "-[NSObjectTestSquare copyWithZone:]: selector not recognized");
    }
}

TEST(NSLogLine, HasTimeStampProgramAndPid) {
    std::string line = ns::logLine("hello");
    int y, mo, d, h, mi, sec, ms, used = 0;
    // %n stores the number of characters read so far and is not counted in the result, hence 7 and
    // not 8. The space before it skips the blank after the milliseconds, so used is the index
    // where the program name starts.
    ASSERT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d %n", &y, &mo, &d, &h, &mi, &sec, &ms, &used), 7) << line;
    std::string rest = line.substr(static_cast<size_t>(used));  // "program[pid] hello"
    std::string pid = "[" + std::to_string(getpid()) + "] hello";
    // Strictly greater, so that at least one character is left for the program name.
    ASSERT_GT(rest.size(), pid.size()) << line;
    EXPECT_EQ(rest.substr(rest.size() - pid.size()), pid) << line;
    // The first space must be the one before the message. For "prog[12] hello" the sizes are 14
    // and 10 and the space in pid is at 4, giving 14 - 10 + 4 = 8.
    EXPECT_EQ(rest.find(' '), rest.size() - pid.size() + pid.find(' ')) << line;
    testing::internal::CaptureStderr();
    NSLog(ns::str("value %@ %d"), ns::str("v"), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] value v 3\n"), std::string::npos) << err;
}

}  // namespace
