// Method signatures, invocations sent to real methods, and forwarding end to end: a class that
// implements only methodSignatureForSelector: and forwardInvocation: answers typed sends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {
// The three structures differ in size, 16, 32 and 8 bytes, because calling conventions treat them
// differently. On x86-64 System V, for example, the point and the small one return in registers
// while the rectangle returns through memory.
struct FwdPoint {
    double x, y;
};
struct FwdRect {
    double x, y, w, h;
};
// The int is aligned to four bytes, so three bytes of padding follow the char. Copying the fields
// back to back would misplace i.
struct FwdSmall {
    char c;
    int i;
};
}  // namespace

// The text must list the fields in declaration order: d for double, c for char, i for int. The
// same texts appear in echoSignatures and have to stay in step with the structures.
ORT_STRUCT_ENCODING(FwdPoint, "{FwdPoint=dd}");
ORT_STRUCT_ENCODING(FwdRect, "{FwdRect=dddd}");
ORT_STRUCT_ENCODING(FwdSmall, "{FwdSmall=ci}");

namespace {

using std::string;

// --- a class with real methods, for invocations
struct Target : NSObjectBase {
    int count;
};
// As with any method, the receiver and the selector come first, which is why invocation arguments
// are numbered from 2.
int tAdd(Target *, SEL, int a, int b) { return a + b; }
double tScale(Target *, SEL, double a, double b) { return a * b; }
// Moves the origin out by the amount and widens by twice that, so each side moves equally: {1, 2,
// 3, 4} by 0.5 becomes {0.5, 1.5, 4, 5}.
FwdRect tGrow(Target *, SEL, FwdRect r, double by) { return FwdRect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }
FwdSmall tPack(Target *, SEL, char c, int i) { return FwdSmall{c, i}; }
char tNegate(Target *, SEL, char c) { return static_cast<char>(-c); }
unsigned long long tBig(Target *, SEL, unsigned long long x) { return ~x; }
id tGreet(Target *, SEL, id name) { return ns::format("hello %@", name); }
void tSetCount(Target *self, SEL, int n) { self->count = n; }
int tCount(Target *self, SEL) { return self->count; }
// Nine doubles are one more than the eight floating-point argument registers of x86-64 System V
// and 64-bit ARM, so the last must travel on the stack. The ints at both ends check that the two
// kinds of argument are counted separately.
double tMany(Target *, SEL, int a, double b, double c, double d, double e, double f, double g, double h, double i,
             double j, int k) {
    return a + b + c + d + e + f + g + h + i + j + k;
}

Class targetClass() {
    static Class cls = ort::ClassBuilder("FwdTestTarget", "NSObject", sizeof(Target))
                           .method("add:to:", tAdd)
                           .method("scale:by:", tScale)
                           .method("grow:by:", tGrow)
                           .method("pack:with:", tPack)
                           .method("negate:", tNegate)
                           .method("big:", tBig)
                           .method("greet:", tGreet)
                           .method("setCount:", tSetCount)
                           .method("count", tCount)
                           .method("many:::::::::::", tMany)
                           .build();
    return cls;
}

// --- a class that has none of those methods and forwards everything it has a signature for
struct Echo : NSObjectBase {};
// Maps a selector name to its type text: the return type, then @ for the receiver, : for the
// selector, then the arguments. A new forwarded message needs an entry here and a branch in
// echoForward; without the entry the send is not recognized.
std::map<string, string> &echoSignatures() {
    static std::map<string, string> m = {
        {"add:to:", "i@:ii"},
        {"scale:by:", "d@:dd"},
        {"halve:", "f@:f"},
        {"pointX:y:", "{FwdPoint=dd}@:dd"},
        {"area:", "d@:{FwdRect=dddd}"},
        {"grow:by:", "{FwdRect=dddd}@:{FwdRect=dddd}d"},
        {"pack:with:", "{FwdSmall=ci}@:ci"},
        {"negate:", "c@:c"},
        {"minus:", "s@:s"},
        {"big:", "Q@:Q"},
        {"greet:", "@@:@"},
        {"many:::::::::::", "d@:idddddddddi"},
        {"fail:", "v@:i"},
    };
    return m;
}
std::vector<string> &echoLog() {
    static std::vector<string> log;
    return log;
}

// Asked when a send finds no method. Nil means that the message cannot be forwarded, and the send
// then raises.
id echoSignature(Echo *, SEL, SEL sel) {
    auto it = echoSignatures().find(sel_getName(sel));
    return it == echoSignatures().end() ? nil : ns::signature(it->second.c_str());
}

// Plays the part of the missing methods: it reads the arguments from the invocation and stores the
// result there for the waiting send to return. The type given to each ns::argument must match the
// text in echoSignatures.
void echoForward(Echo *, SEL, id inv) {
    string sel = sel_getName(ort::send<SEL>(inv, ORT_SEL("selector")));
    // Logged before the branches, so a message that raises is recorded too.
    echoLog().push_back(sel);
    if (sel == "add:to:") {
        ns::setReturnValue(inv, ns::argument<int>(inv, 2) + ns::argument<int>(inv, 3));
    } else if (sel == "scale:by:") {
        ns::setReturnValue(inv, ns::argument<double>(inv, 2) * ns::argument<double>(inv, 3));
    } else if (sel == "halve:") {
        ns::setReturnValue(inv, ns::argument<float>(inv, 2) / 2);
    } else if (sel == "pointX:y:") {
        ns::setReturnValue(inv, FwdPoint{ns::argument<double>(inv, 2), ns::argument<double>(inv, 3)});
    } else if (sel == "area:") {
        FwdRect r = ns::argument<FwdRect>(inv, 2);
        ns::setReturnValue(inv, r.w * r.h);
    } else if (sel == "grow:by:") {
        FwdRect r = ns::argument<FwdRect>(inv, 2);
        double by = ns::argument<double>(inv, 3);
        ns::setReturnValue(inv, FwdRect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by});
    } else if (sel == "pack:with:") {
        ns::setReturnValue(inv, FwdSmall{ns::argument<char>(inv, 2), ns::argument<int>(inv, 3)});
    } else if (sel == "negate:") {
        ns::setReturnValue(inv, static_cast<char>(-ns::argument<char>(inv, 2)));
    } else if (sel == "minus:") {
        // Negating a short yields an int. The cast restores the two-byte type that the signature
        // promises; negate: does the same for char.
        ns::setReturnValue(inv, static_cast<short>(-ns::argument<short>(inv, 2)));
    } else if (sel == "big:") {
        ns::setReturnValue(inv, ~ns::argument<unsigned long long>(inv, 2));
    } else if (sel == "greet:") {
        ns::setReturnValue(inv, ns::format("hi %@", ns::argument<id>(inv, 2)));
    } else if (sel == "many:::::::::::") {
        // Arguments 2 and 12 are the ints at the two ends, and 3 to 11 are the nine doubles
        // between them.
        double sum = ns::argument<int>(inv, 2) + ns::argument<int>(inv, 12);
        for (int i = 3; i <= 11; i++) sum += ns::argument<double>(inv, i);
        ns::setReturnValue(inv, sum);
    } else if (sel == "fail:") {
        ns::raise(ns::str("EchoFailure"), "failed with %d", ns::argument<int>(inv, 2));
    }
}

// Has just the two forwarding hooks, so the messages named in echoSignatures cannot be answered by
// a real method.
Class echoClass() {
    static Class cls = ort::ClassBuilder("FwdTestEcho", "NSObject", sizeof(Echo))
                           .method("methodSignatureForSelector:", echoSignature)
                           .method("forwardInvocation:", echoForward)
                           .build();
    return cls;
}

string nameOf(const ort::Raised &r) { return ns::string(ns::exceptionName(ns::exceptionOf(r.frame))); }

class Forwarding : public ::testing::Test {
protected:
    // The log lives as long as the process, so it is emptied before each test.
    void SetUp() override { echoLog().clear(); }
    ns::Pool pool;
};

TEST_F(Forwarding, SignaturesFromTypeTexts) {
    struct Case {
        const char *text;
        NSUInteger args, frame, returnLength;
        const char *full, *returnType, *lastArg;
    };
    // Each argument here fills one 8-byte slot: in i@:ii the receiver is at 0, the selector at 8
    // and the ints at 16 and 24, making a frame of 32. A char also takes a whole slot. An array is
    // passed as a pointer, so [4i] adds 8, not 16. The return value is outside the frame: the
    // rectangle returns 32 bytes with a frame of 24. Offsets already in the text are accepted and
    // come out the same.
    const std::vector<Case> cases = {
        {"i@:ii", 4, 32, 4, "i32@0:8i16i24", "i", "i"},
        {"v@:{?=ii}", 3, 24, 0, "v24@0:8{?=ii}16", "v", "{?=ii}"},
        {"v@:idc", 5, 40, 0, "v40@0:8i16d24c32", "v", "c"},
        {"c24@0:8c16", 3, 24, 1, "c24@0:8c16", "c", "c"},
        {"{FwdRect=dddd}@:d", 3, 24, 32, "{FwdRect=dddd}24@0:8d16", "{FwdRect=dddd}", "d"},
        {"@@:@\"NSString\"[4i]", 4, 32, 8, "@32@0:8@\"NSString\"16[4i]24", "@", "[4i]"},
        {"Vv@:r*", 3, 24, 0, "Vv24@0:8r*16", "Vv", "r*"},
    };
    for (const Case &c : cases) {
        id sig = ns::signature(c.text);
        ASSERT_NE(sig, nil) << c.text;
        EXPECT_EQ(ort::send<NSUInteger>(sig, ORT_SEL("numberOfArguments")), c.args) << c.text;
        EXPECT_EQ(ort::send<NSUInteger>(sig, ORT_SEL("frameLength")), c.frame) << c.text;
        EXPECT_EQ(ort::send<NSUInteger>(sig, ORT_SEL("methodReturnLength")), c.returnLength) << c.text;
        EXPECT_STREQ(ort::send<const char *>(sig, ORT_SEL("types")), c.full) << c.text;
        EXPECT_STREQ(ort::send<const char *>(sig, ORT_SEL("methodReturnType")), c.returnType) << c.text;
        // The count includes the receiver and the selector, so the last argument is at c.args - 1.
        EXPECT_STREQ(ort::send<const char *>(sig, ORT_SEL("getArgumentTypeAtIndex:"), c.args - 1), c.lastArg) << c.text;
        EXPECT_STREQ(ort::send<const char *>(sig, ORT_SEL("getArgumentTypeAtIndex:"), NSUInteger(0)), "@") << c.text;
        // Compares pointers: asking again with the same text must give the same signature object.
        EXPECT_EQ(ort::send<id>(ns::asId(NSMethodSignature_class()), ORT_SEL("signatureWithObjCTypes:"), c.text), sig);
    }
    EXPECT_TRUE(ort::send<BOOL>(ns::signature("Vv@:"), ORT_SEL("isOneway")));
    // Refused in turn: no return type, a structure that never closes, an unknown type letter, and
    // void used as an argument.
    for (const char *bad : {"", "i@:{", "x@:", "i@:v"}) EXPECT_EQ(ns::signature(bad), nil) << bad;
    try {
        // v@: has arguments 0 and 1, so 2 is the first index out of range.
        ort::send<const char *>(ns::signature("v@:"), ORT_SEL("getArgumentTypeAtIndex:"), NSUInteger(2));
        ADD_FAILURE() << "index beyond the arguments answered";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(nameOf(r), "NSInvalidArgumentException");
    }
}

TEST_F(Forwarding, InvocationsReachRealMethods) {
    id target = ns::autorelease(ort::send<id>(ns::asId(targetClass()), ORT_SEL("new")));
    // Builds an invocation ready for its arguments. A signature describes types but does not name
    // a method, so the selector has to be set separately, and the target with it.
    auto prepare = [&](const char *selName) {
        SEL sel = sel_registerName(selName);
        id inv = ns::invocation(ort::send<id>(target, ORT_SEL("methodSignatureForSelector:"), sel));
        ort::send<void>(inv, ORT_SEL("setSelector:"), sel);
        ort::send<void>(inv, ORT_SEL("setTarget:"), target);
        return inv;
    };
    struct Case {
        const char *selector;
        std::function<void(id)> setArgs;
        std::function<void(id)> check;
    };
    // Each row stores arguments from index 2 with the C++ types the method declares, then reads
    // the result back. The many row expects 1 + 0.5 * 63 + 100 = 132.5. setCount: returns nothing,
    // so its check asks the target for the count instead.
    const std::vector<Case> cases = {
        {"add:to:", [](id i) { ns::setArgument(i, 2, 40); ns::setArgument(i, 3, 2); },
         [](id i) { EXPECT_EQ(ns::returnValue<int>(i), 42); }},
        {"scale:by:", [](id i) { ns::setArgument(i, 2, 1.5); ns::setArgument(i, 3, -4.0); },
         [](id i) { EXPECT_DOUBLE_EQ(ns::returnValue<double>(i), -6.0); }},
        {"grow:by:", [](id i) { ns::setArgument(i, 2, FwdRect{1, 2, 3, 4}); ns::setArgument(i, 3, 0.5); },
         [](id i) {
             FwdRect r = ns::returnValue<FwdRect>(i);
             EXPECT_EQ(r.x, 0.5); EXPECT_EQ(r.y, 1.5); EXPECT_EQ(r.w, 4.0); EXPECT_EQ(r.h, 5.0);
         }},
        {"pack:with:", [](id i) { ns::setArgument(i, 2, 'z'); ns::setArgument(i, 3, -7); },
         [](id i) { FwdSmall s = ns::returnValue<FwdSmall>(i); EXPECT_EQ(s.c, 'z'); EXPECT_EQ(s.i, -7); }},
        {"negate:", [](id i) { ns::setArgument(i, 2, static_cast<char>(5)); },
         [](id i) { EXPECT_EQ(ns::returnValue<char>(i), -5); }},
        {"big:", [](id i) { ns::setArgument(i, 2, 1ULL); },
         [](id i) { EXPECT_EQ(ns::returnValue<unsigned long long>(i), ~1ULL); }},
        {"greet:", [](id i) { ns::setArgument(i, 2, ns::str("you")); },
         [](id i) { EXPECT_EQ(ns::string(ns::returnValue<id>(i)), "hello you"); }},
        {"many:::::::::::",
         [](id i) {
             ns::setArgument(i, 2, 1);
             for (int k = 3; k <= 11; k++) ns::setArgument(i, k, 0.5 * k);
             ns::setArgument(i, 12, 100);
         },
         [](id i) { EXPECT_DOUBLE_EQ(ns::returnValue<double>(i), 1 + 0.5 * (3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11) + 100); }},
        {"setCount:", [](id i) { ns::setArgument(i, 2, 9); },
         [&](id) { EXPECT_EQ(ort::send<int>(target, ORT_SEL("count")), 9); }},
    };
    for (const Case &c : cases) {
        // The checks run inside lambdas shared by one loop, so the trace is what tells which
        // selector failed.
        SCOPED_TRACE(c.selector);
        id inv = prepare(c.selector);
        c.setArgs(inv);
        ort::send<void>(inv, ORT_SEL("invoke"));
        c.check(inv);
    }
    // the same invocation, another target; and a nil target answers zero
    id other = ns::autorelease(ort::send<id>(ns::asId(targetClass()), ORT_SEL("new")));
    id inv = prepare("setCount:");
    ns::setArgument(inv, 2, 3);
    ort::send<void>(inv, ORT_SEL("invokeWithTarget:"), other);
    EXPECT_EQ(ort::send<int>(other, ORT_SEL("count")), 3);
    // prepare had set the first target; invokeWithTarget: must replace it in the invocation, not
    // just use the new one for the call.
    EXPECT_EQ(ort::send<id>(inv, ORT_SEL("target")), other);
    id add = prepare("add:to:");
    // Argument 3 is left unset, which does not matter because no method runs for a nil target.
    ns::setArgument(add, 2, 1);
    ort::send<void>(add, ORT_SEL("invokeWithTarget:"), nil);
    EXPECT_EQ(ns::returnValue<int>(add), 0);
}

TEST_F(Forwarding, RetainedArgumentsKeepObjectsAlive) {
    id target = ns::autorelease(ort::send<id>(ns::asId(targetClass()), ORT_SEL("new")));
    // Retained so that the test owns the invocation and ends its life with the release at the
    // bottom. No target is set, since invokeWithTarget: supplies one.
    id inv = ns::retain(ns::invocation(ort::send<id>(target, ORT_SEL("methodSignatureForSelector:"), ORT_SEL("greet:"))));
    ort::send<void>(inv, ORT_SEL("setSelector:"), ORT_SEL("greet:"));
    // A mutable copy is owned by the test and is in no pool, so its references can be followed
    // exactly: one from the copy, one more from retainArguments.
    id name = ort::send<id>(ns::str("kept"), ORT_SEL("mutableCopy"));
    ns::setArgument(inv, 2, name);
    ort::send<void>(inv, ORT_SEL("retainArguments"));
    EXPECT_TRUE(ort::send<BOOL>(inv, ORT_SEL("argumentsRetained")));
    ns::release(name);  // the invocation's reference remains
    EXPECT_EQ(ort_object_state(name), ORT_INSTANCE);
    ns::setArgument(inv, 2, ns::str("other"));  // replaces and releases the old argument
    // The old argument must go at once, not when a pool drains. With the test's own reference
    // already dropped, the invocation held the last one.
    EXPECT_EQ(ort_object_state(name), ORT_FREED);
    ort::send<void>(inv, ORT_SEL("invokeWithTarget:"), target);
    EXPECT_EQ(ns::string(ns::returnValue<id>(inv)), "hello other");
    ns::release(inv);
}

// Follows a send from end to end: no method is found, echoSignature supplies the types, the
// arguments are packed into an invocation, echoForward stores a result, and the send returns it in
// the caller's type.
TEST_F(Forwarding, TypedSendsOfManySignaturesReachForwardInvocation) {
    id echo = ns::autorelease(ort::send<id>(ns::asId(echoClass()), ORT_SEL("new")));
    struct Case {
        const char *selector;
        std::function<void()> sendAndCheck;
    };
    // The rows cover integer, float, double, structure and object results. In the many row the
    // doubles 0.5 to 4.5 add up to 22.5 and the ints to 1001, giving 1023.5.
    const std::vector<Case> cases = {
        {"add:to:", [&] { EXPECT_EQ(ort::send<int>(echo, ORT_SEL("add:to:"), 40, 2), 42); }},
        {"scale:by:", [&] { EXPECT_DOUBLE_EQ(ort::send<double>(echo, ORT_SEL("scale:by:"), 2.5, 4.0), 10.0); }},
        {"halve:", [&] { EXPECT_FLOAT_EQ(ort::send<float>(echo, ORT_SEL("halve:"), 3.0f), 1.5f); }},
        {"pointX:y:", [&] {
             FwdPoint p = ort::send<FwdPoint>(echo, ORT_SEL("pointX:y:"), 1.25, -2.5);
             EXPECT_EQ(p.x, 1.25);
             EXPECT_EQ(p.y, -2.5);
         }},
        {"area:", [&] { EXPECT_DOUBLE_EQ(ort::send<double>(echo, ORT_SEL("area:"), FwdRect{9, 9, 3, 7}), 21.0); }},
        {"grow:by:", [&] {
             FwdRect r = ort::send<FwdRect>(echo, ORT_SEL("grow:by:"), FwdRect{1, 2, 3, 4}, 1.0);
             EXPECT_EQ(r.x, 0.0); EXPECT_EQ(r.y, 1.0); EXPECT_EQ(r.w, 5.0); EXPECT_EQ(r.h, 6.0);
         }},
        {"pack:with:", [&] {
             FwdSmall s = ort::send<FwdSmall>(echo, ORT_SEL("pack:with:"), 'q', 123456);
             EXPECT_EQ(s.c, 'q');
             EXPECT_EQ(s.i, 123456);
         }},
        {"negate:", [&] { EXPECT_EQ(ort::send<char>(echo, ORT_SEL("negate:"), static_cast<char>(100)), -100); }},
        {"minus:", [&] { EXPECT_EQ(ort::send<short>(echo, ORT_SEL("minus:"), static_cast<short>(300)), -300); }},
        {"big:", [&] { EXPECT_EQ(ort::send<unsigned long long>(echo, ORT_SEL("big:"), 0x0123456789abcdefULL), ~0x0123456789abcdefULL); }},
        {"greet:", [&] { EXPECT_EQ(ns::string(ort::send<id>(echo, ORT_SEL("greet:"), ns::str("there"))), "hi there"); }},
        {"many:::::::::::", [&] {
             EXPECT_DOUBLE_EQ(ort::send<double>(echo, ORT_SEL("many:::::::::::"), 1, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 1000),
                              1001 + 22.5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        // An unexpected raise becomes an ordinary failure, so the remaining rows still run. The
        // owned text may be null, hence the test before it is read.
        try {
            c.sendAndCheck();
        } catch (const ort::Raised &r) {
            ADD_FAILURE() << "raised " << r.frame.code << " " << (r.owned ? *r.owned : string());
        }
    }
    std::vector<string> expected;
    for (const Case &c : cases) expected.push_back(c.selector);
    // Shows that each send reached forwardInvocation: exactly once and in order, so the results
    // did come from there.
    EXPECT_EQ(echoLog(), expected);
}

TEST_F(Forwarding, InvocationSeesTheCallsOwnTargetAndSelector) {
    id echo = ns::autorelease(ort::send<id>(ns::asId(echoClass()), ORT_SEL("new")));
    // The replacement method is a lambda turned into a plain function pointer, which cannot
    // capture locals. Statics carry what it saw back to the test.
    static id seenTarget;
    static SEL seenSelector;
    static id seenSignature;
    // Replaces forwardInvocation: on the class that the other tests share, so the change lasts
    // until it is undone at the end of this test.
    ort::CategoryBuilder("FwdTestSpy", echoClass())
        .method("forwardInvocation:", +[](Echo *, SEL, id inv) {
            seenTarget = ort::send<id>(inv, ORT_SEL("target"));
            seenSelector = ort::send<SEL>(inv, ORT_SEL("selector"));
            seenSignature = ort::send<id>(inv, ORT_SEL("methodSignature"));
            ns::setReturnValue(inv, 7);
        })
        .build();
    // echoForward would answer 1 + 1 = 2, so 7 proves that the replacement handled the call.
    EXPECT_EQ(ort::send<int>(echo, ORT_SEL("add:to:"), 1, 1), 7);
    EXPECT_EQ(seenTarget, echo);
    EXPECT_EQ(seenSelector, ORT_SEL("add:to:"));
    // The same signature, though not necessarily the same object: another test may have
    // made this class's signature for the selector first.
    EXPECT_STREQ(ort::send<const char *>(seenSignature, ORT_SEL("types")),
                 ort::send<const char *>(ns::signature("i@:ii"), ORT_SEL("types")));
    // Puts echoForward back; otherwise tests that run later in the process would also get 7. The
    // checks above are non-fatal, so a failed one does not skip this step.
    ort::CategoryBuilder("FwdTestSpyUndo", echoClass()).method("forwardInvocation:", echoForward).build();
}

TEST_F(Forwarding, WithoutASignatureTheReceiverDoesNotRecognizeTheSelector) {
    id echo = ns::autorelease(ort::send<id>(ns::asId(echoClass()), ORT_SEL("new")));
    try {
        ort::send<int>(echo, ORT_SEL("unknown:"), 1);
        ADD_FAILURE() << "a send without a signature answered";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(r.frame.code, NSExceptionCode);
        EXPECT_EQ(nameOf(r), "NSInvalidArgumentException");
        EXPECT_EQ(ns::string(ns::exceptionReason(ns::exceptionOf(r.frame))), "-[FwdTestEcho unknown:]: selector not recognized");
    }
    try {
        // The class itself is the receiver here, so the hooks defined for instances do not apply.
        // The reason marks the difference with + in place of -.
        ort::send<id>(ns::asId(echoClass()), ORT_SEL("classUnknown"));
        ADD_FAILURE() << "a class message without a method answered";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(ns::string(ns::exceptionReason(ns::exceptionOf(r.frame))), "+[FwdTestEcho classUnknown]: selector not recognized");
    }
    // Without a signature no invocation can be built, so forwardInvocation: must not have been
    // called for either send.
    EXPECT_TRUE(echoLog().empty());
}

// The exception starts inside echoForward and has to pass through the runtime's forwarding step to
// reach the sender. The 5 in the reason also shows that the argument arrived intact.
TEST_F(Forwarding, ExceptionsFromForwardInvocationReachTheCaller) {
    id echo = ns::autorelease(ort::send<id>(ns::asId(echoClass()), ORT_SEL("new")));
    try {
        ort::send<void>(echo, ORT_SEL("fail:"), 5);
        ADD_FAILURE() << "no exception";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(nameOf(r), "EchoFailure");
        EXPECT_EQ(ns::string(ns::exceptionReason(ns::exceptionOf(r.frame))), "failed with 5");
    }
}

TEST_F(Forwarding, NamesOfClassesAndSelectors) {
    EXPECT_EQ(NSClassFromString(ns::str("NSMutableArray")), NSMutableArray_class());
    // A name without a class answers Nil and does not raise, and nil is accepted as a name.
    EXPECT_EQ(NSClassFromString(ns::str("NoSuchClassAnywhere")), Nil);
    EXPECT_EQ(NSClassFromString(nil), Nil);
    EXPECT_EQ(ns::string(NSStringFromClass(NSString_class())), "NSString");
    EXPECT_EQ(NSStringFromClass(Nil), nil);
    EXPECT_EQ(ns::string(NSStringFromSelector(ORT_SEL("add:to:"))), "add:to:");
    // Selectors are compared as pointers, so looking one up by name must give the same registered
    // selector.
    EXPECT_EQ(NSSelectorFromString(ns::str("add:to:")), ORT_SEL("add:to:"));
    EXPECT_EQ(NSSelectorFromString(nil), nullptr);
}

}  // namespace
