// The ownership vocabulary: a borrowed id or text read after the bridge ran Perl code fails at
// once in checked builds, the owning handles keep what they hold, and a statement keeper lets
// its object go when the statement ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "embed_support.h"
#include "foundation/Foundation.h"
#include "quillet/ownership.h"

namespace {

using quillet::own::BorrowedId;
using quillet::own::BorrowedText;
using quillet::own::ObjectRef;
using quillet::own::OwnedText;

// Perl code that the bridge runs: a send whose argument is tied (its FETCH runs under the
// bridge's guarded entry).
const char kPerlThroughTheBridge[] =
    "package Tied { sub TIESCALAR { bless {}, shift } sub FETCH { 'x' } }"
    "use Quillet; tie my $t, 'Tied'; NSString->stringWithCString_($t)->cString";

TEST(Borrows, ReadBeforePerlCodeRunsTheyAnswerWhatWasTaken) {
    quillet::test::Interpreter perl;
    ns::Pool pool;
    id object = ns::str("kept");
    BorrowedId borrowed(object);
    const char text[] = "abc";
    BorrowedText view(text, 3);
    EXPECT_EQ(borrowed.get(), object);
    EXPECT_EQ(view.data(), text);
    EXPECT_EQ(perl.eval(kPerlThroughTheBridge), "x");
    BorrowedId again(object);  // taken anew after the Perl code
    EXPECT_EQ(again.get(), object);
}

TEST(Borrows, ABorrowHeldAcrossPerlCodeFailsInCheckedBuilds) {
    if (!QUILLET_CHECK_BORROWS) GTEST_SKIP() << "borrows are checked in sanitized and debug builds";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            quillet::test::Interpreter perl;
            ns::Pool pool;
            BorrowedId borrowed(ns::str("lent"));
            perl.eval(kPerlThroughTheBridge);
            (void)borrowed.get();
        },
        "an object borrowed before Perl code ran was used after it");
    EXPECT_DEATH(
        {
            quillet::test::Interpreter perl;
            BorrowedText view("lent", 4);
            perl.eval(kPerlThroughTheBridge);
            (void)view.data();
        },
        "a text borrowed before Perl code ran was used after it");
}

TEST(Owners, HandlesKeepWhatTheyHoldAndTextsTheirBuffers) {
    ns::Pool pool;
    id object = ns::str("held");
    const NSUInteger before = ns::retainCount(object);
    {
        ObjectRef ref = ObjectRef::retain(object);
        ASSERT_TRUE(ref);
        EXPECT_EQ(ns::retainCount(ref.get()), before + 1);
        ObjectRef moved = std::move(ref);
        EXPECT_FALSE(ref);
        EXPECT_EQ(moved.get(), object);
        EXPECT_EQ(ns::retainCount(object), before + 1);
    }
    EXPECT_EQ(ns::retainCount(object), before);
    static_assert(!std::is_convertible_v<ObjectRef, id>, "a handle turns into an id only explicitly");

    OwnedText copy = OwnedText::copy("a\0b", 3);
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::string(copy.data(), copy.size()), std::string("a\0b", 3));
    EXPECT_EQ(copy.data()[3], '\0');
}

TEST(Owners, AStatementKeeperReleasesWhenTheStatementEnds) {
    quillet::test::Interpreter perl;
    ns::Pool pool;
    id object = ns::str("kept for a statement");
    const NSUInteger before = ns::retainCount(object);
    {
        PerlInterpreter *my_perl = perl.perl();
        ENTER;
        SAVETMPS;
        ASSERT_TRUE(quillet::own::keepForStatement(aTHX_ object));
        EXPECT_EQ(ns::retainCount(object), before + 1);
        FREETMPS;
        LEAVE;
    }
    EXPECT_EQ(ns::retainCount(object), before);
}

}  // namespace
