// C-variadic methods reached through a variadic call type, and (with ORT_CHECK_SENDS, the
// sanitizer build) typed sends whose C++ types do not fit the method they reach.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>

#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

// A probe class with plain and C-variadic methods is built once, and one shared instance of it
// receives the sends of all the tests. The first tests check results of sends whose types fit,
// including a variadic method called on the instance and on the class. With ORT_CHECK_SENDS
// defined, a table of misfitting sends follows, each run in a death test that must abort with a
// message naming the mismatch. The C++ types given at the call are what gets compared with the
// types the methods were registered with.
struct Wide {
    double x, y, z;
};
// Two ints make 8 bytes against the 24 of Wide, which gives the table a structure argument of the
// wrong size.
struct Narrow {
    int a;
    int b;
};

}  // namespace

// The mismatch messages quote these encodings, so the patterns in the table must change along with
// them.
ORT_STRUCT_ENCODING(Wide, "{Wide=ddd}");
ORT_STRUCT_ENCODING(Narrow, "{Narrow=ii}");

namespace {

// Sums count doubles after the label's length.
double cSum(id, SEL, const char *label, int count, ...) {
    va_list ap;
    // count must tell the truth: va_arg cannot notice the end of the arguments, and reading past
    // the last one, or reading one that is not a double, is undefined behaviour.
    va_start(ap, count);
    double total = static_cast<double>(std::string(label).size());
    for (int i = 0; i < count; i++) total += va_arg(ap, double);
    va_end(ap);
    return total;
}
long long cTwice(id, SEL, long long v) { return v * 2; }
int cCount(id, SEL) { return 3; }
Wide cWide(id, SEL) { return Wide{1, 2, 3}; }
double cNarrow(id, SEL, Narrow n) { return n.a + n.b; }
void cNothing(id, SEL) {}

Class checkedClass() {
    // The function types given here become the method encodings the tests expect, so changing a
    // signature above also changes the strings in the table.
    static Class cls = ort::ClassBuilder("SendCheckProbe", "Object", sizeof(ort_object))
                           .method("sum:count:", cSum)
                           .method("twice:", cTwice)
                           .method("count", cCount)
                           .method("wide", cWide)
                           .method("narrow:", cNarrow)
                           .method("nothing", cNothing)
                           .classMethod("classSum:count:", cSum)
                           .build();
    return cls;
}

// Created on first use, after its class, and never freed, so tests can share it in any order.
id probe() {
    static id obj = ort::send<id>(reinterpret_cast<id>(checkedClass()), ORT_SEL("new"));
    return obj;
}

TEST(VariadicSend, PassesDoublesAfterTheFixedArguments) {
    // The function type names only the fixed parameters; the three doubles follow as variadic
    // arguments. The label has length 2, so the sum is 2 + 0.5 + 1.25 + 4.0 = 7.75.
    EXPECT_EQ(ort::sendVariadic<double(const char *, int)>(probe(), ORT_SEL("sum:count:"), "ab", 3, 0.5, 1.25, 4.0), 7.75);
    EXPECT_EQ(ort::sendVariadic<double(const char *, int)>(reinterpret_cast<id>(checkedClass()), ORT_SEL("classSum:count:"),
                                                           "", 1, 2.5f),  // a float travels as a double
              2.5);
    EXPECT_TRUE(ort_imp_is_variadic(reinterpret_cast<IMP>(cSum)));
    EXPECT_FALSE(ort_imp_is_variadic(reinterpret_cast<IMP>(cTwice)));
    // encoded with the fixed arguments
    EXPECT_STREQ(class_getInstanceMethod(checkedClass(), ORT_SEL("sum:count:"))->method_types, "d32@0:8*16i24");
}

TEST(TypedSendCheck, MatchingTypesPass) {
    // Integer signedness, void results and pointers of any kind are not mismatches.
    EXPECT_EQ(ort::send<long long>(probe(), ORT_SEL("twice:"), 21LL), 42);
    // The call says unsigned and the method is signed, but both are 8 bytes wide, so this passes.
    EXPECT_EQ(ort::send<unsigned long long>(probe(), ORT_SEL("twice:"), 4ULL), 8u);
    // Dropping an int result is allowed, unlike dropping the structure result of wide, which the
    // table below expects to abort.
    ort::send<void>(probe(), ORT_SEL("count"));
    EXPECT_EQ(ort::send<Wide>(probe(), ORT_SEL("wide")).z, 3);
    EXPECT_EQ(ort::send<double>(probe(), ORT_SEL("narrow:"), Narrow{2, 3}), 5);
}

#ifdef ORT_CHECK_SENDS
// Compiled only with the checks on, since without them these sends would really run with the wrong
// types.
TEST(TypedSendCheck, MismatchesAbortNamingTheMethodAndTheTypes) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        // Deferred in a closure so that the bad send happens inside EXPECT_DEATH, in the child,
        // and not while the table is built.
        std::function<void()> send;
        const char *message;  // a regular expression for standard error
    };
    // No conversion to the method's parameter type takes place: a bare 21 travels as an int and is
    // refused where 21LL passes. Argument numbers in the messages leave out the receiver and
    // selector, so count in sum:count: is argument 2.
    const Case cases[] = {
        {"an int where the method takes a long long", [] { ort::send<long long>(probe(), ORT_SEL("twice:"), 21); },
         "-\\[SendCheckProbe twice:\\] \\(q24@0:8q16\\): argument 1 is \"i\" \\(a 4-byte integer\\) in the call, \"q\" in the method"},
        {"a double where the method takes a long long", [] { ort::send<long long>(probe(), ORT_SEL("twice:"), 2.0); },
         "argument 1 is \"d\" \\(double\\) in the call, \"q\" in the method"},
        {"a result of another width", [] { ort::send<long long>(probe(), ORT_SEL("count")); },
         "-\\[SendCheckProbe count\\] \\(i16@0:8\\): the call takes its result as \"q\" \\(a 8-byte integer\\), the method answers \"i\""},
        {"a value from a void method", [] { ort::send<int>(probe(), ORT_SEL("nothing")); },
         "the call takes its result as \"i\" \\(a 4-byte integer\\), the method answers \"v\""},
        {"a large structure result ignored", [] { ort::send<void>(probe(), ORT_SEL("wide")); },
         "the call takes its result as \"v\" \\(void\\), the method answers \"\\{Wide=ddd\\}\""},
        {"a structure of another size", [] { ort::send<double>(probe(), ORT_SEL("narrow:"), Wide{}); },
         "argument 1 is \"\\{Wide=ddd\\}\" \\(a 24-byte aggregate\\) in the call, \"\\{Narrow=ii\\}\" in the method"},
        {"an argument too few", [] { ort::send<long long>(probe(), ORT_SEL("twice:")); },
         "the method takes 1 or more arguments, the call passes 0"},
        {"an argument too many", [] { ort::send<int>(probe(), ORT_SEL("count"), 1); },
         "the method takes 0 arguments, the call passes 1"},
        {"a variadic method sent plainly", [] { ort::send<double>(probe(), ORT_SEL("sum:count:"), "a", 1, 2.0); },
         "-\\[SendCheckProbe sum:count:\\] \\(d32@0:8\\*16i24\\): the method is C-variadic: send it with ort::sendVariadic"},
        {"a class method sent plainly", [] { ort::send<double>(reinterpret_cast<id>(checkedClass()), ORT_SEL("classSum:count:"), "", 0); },
         "\\+\\[SendCheckProbe classSum:count:\\]"},
        {"a plain method sent variadically", [] { ort::sendVariadic<long long(long long)>(probe(), ORT_SEL("twice:"), 1LL); },
         "the method is not variadic: send it with ort::send"},
        {"a variadic method with other fixed types", [] { ort::sendVariadic<double(const char *, double)>(probe(), ORT_SEL("sum:count:"), "a", 1.0); },
         "argument 2 is \"d\" \\(double\\) in the call, \"i\" in the method"},
        {"a super send", [] { ort::sendSuper<int>(ort_super{probe(), checkedClass()}, ORT_SEL("twice:"), 1LL); },
         "the call takes its result as \"i\" \\(a 4-byte integer\\), the method answers \"q\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern has to match within the child's standard error. The ".*" skips whatever
        // stands between the prefix and the part a case cares about, so a case may leave out the
        // method name.
        EXPECT_DEATH(c.send(), std::string("ort::send: ") + ".*" + c.message);
    }
}
#endif

}  // namespace
