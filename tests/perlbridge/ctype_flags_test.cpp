// The Perl C type table's handlers called directly: whole result words (0x100), strings owned
// by conversions (0x200), values that cannot be written, and compound failures that must
// release what they built. Perl scripts cannot reach these paths one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "embed_support.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "quillet/ctype.h"
#include "runtime/runtime.h"

namespace {

using quillet::test::Interpreter;

class CTypeFlags : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        interpreter = new Interpreter;
        interpreter->eval("require Quillet; 1");
    }
    static void TearDownTestSuite() {
        delete interpreter;
        interpreter = nullptr;
    }
    void SetUp() override {
        interpreter->makeCurrent();
        my_perl = interpreter->perl();
        ASSERT_NE(QuilletPriv_CTypeTable, nullptr);
        Tcl_DStringInit(&error);
    }
    void TearDown() override { Tcl_DStringFree(&error); }

    int toC(SV *sv, void *location, const char *encoding, int flags) {
        Tcl_DStringSetLength(&error, 0);
        return QFOstrel_I2C(nullptr, &error, QuilletPriv_CTypeTable, sv, location, 0, encoding, flags);
    }
    int toPerl(SV *sv, void *location, const char *encoding, int flags) {
        Tcl_DStringSetLength(&error, 0);
        return QFOstrel_C2I(nullptr, &error, QuilletPriv_CTypeTable, sv, location, 0, encoding, flags);
    }
    std::string text(SV *sv) {
        STRLEN length;
        const char *bytes = SvPV(sv, length);
        return std::string(bytes, length);
    }
    std::string message() { return Tcl_DStringValue(&error); }

    static Interpreter *interpreter;
    PerlInterpreter *my_perl = nullptr;
    Tcl_DString error;
};
Interpreter *CTypeFlags::interpreter = nullptr;

// A result word as libffi leaves it: the C value in its low bytes, anything above.
TEST_F(CTypeFlags, WholeResultWordsAreNarrowedByTheirType) {
    const struct {
        const char *encoding;
        uint64_t word;
        const char *perl;
    } cases[] = {
        {"c", 0xAAAAAAAAAAAAAAFFull, "-1"},
        {"C", 0xFFFFFFFFFFFFFF80ull, "128"},
        {"s", 0xAAAAAAAAAAAA8000ull, "-32768"},
        {"S", 0xFFFFFFFFFFFF8000ull, "32768"},
        {"i", 0x00000000FFFFFFFEull, "-2"},
        {"I", 0xFFFFFFFF80000000ull, "2147483648"},
        {"l", 0x0000000080000000ull, "-2147483648"},
        {"L", 0xFFFFFFFFFFFFFFFFull, "4294967295"},
        {"q", 0xFFFFFFFFFFFFFFFFull, "-1"},
        {"Q", 0xFFFFFFFFFFFFFFFFull, "18446744073709551615"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        SV *sv = sv_2mortal(newSV(0));
        uint64_t word = c.word;
        ASSERT_EQ(toPerl(sv, &word, c.encoding, QFOSTREL_FLAG_WHOLE_WORD), 0) << message();
        EXPECT_EQ(text(sv), c.perl);
    }
}

// Into a result word the value goes whole, extended by its type; otherwise only its own bytes
// are written.
TEST_F(CTypeFlags, IntegersFillAWholeWordOnlyWhenAsked) {
    const struct {
        const char *encoding;
        const char *perl;
        uint64_t narrow;  // the word after a plain conversion
        uint64_t whole;   // after one with 0x100
    } cases[] = {
        {"c", "-1", 0xAAAAAAAAAAAAAAFFull, 0xFFFFFFFFFFFFFFFFull},
        {"C", "200", 0xAAAAAAAAAAAAAAC8ull, 0x00000000000000C8ull},
        {"s", "-2", 0xAAAAAAAAAAAAFFFEull, 0xFFFFFFFFFFFFFFFEull},
        {"S", "65535", 0xAAAAAAAAAAAAFFFFull, 0x000000000000FFFFull},
        {"i", "-2", 0xAAAAAAAAFFFFFFFEull, 0xFFFFFFFFFFFFFFFEull},
        {"I", "4294967294", 0xAAAAAAAAFFFFFFFEull, 0x00000000FFFFFFFEull},
        {"q", "-2", 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFEull},
        {"Q", "18446744073709551614", 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFEull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        SV *sv = sv_2mortal(newSVpv(c.perl, 0));
        uint64_t word = 0xAAAAAAAAAAAAAAAAull;
        ASSERT_EQ(toC(sv, &word, c.encoding, 0), 0) << message();
        EXPECT_EQ(word, c.narrow);
        word = 0xAAAAAAAAAAAAAAAAull;
        ASSERT_EQ(toC(sv, &word, c.encoding, QFOSTREL_FLAG_WHOLE_WORD), 0) << message();
        EXPECT_EQ(word, c.whole);
    }
}

// Without 0x200 a C string points into the Perl value; with it, it is a copy that a later
// 0x200 conversion frees. A string the conversions did not allocate is never freed (the
// sanitizer build reports a free of a literal, a double free or a leak).
TEST_F(CTypeFlags, OnlyStringsThatConversionsAllocatedAreFreed) {
    SV *sv = sv_2mortal(newSVpvs("first"));
    const char *location = nullptr;
    ASSERT_EQ(toC(sv, &location, "*", 0), 0);
    EXPECT_EQ(location, SvPVX(sv));

    const char *literal = "a literal, never freed";
    location = literal;
    ASSERT_EQ(toC(sv, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);
    ASSERT_NE(location, literal);
    ASSERT_NE(location, SvPVX(sv));
    EXPECT_STREQ(location, "first");

    SV *second = sv_2mortal(newSVpvs("second"));
    ASSERT_EQ(toC(second, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);  // frees "first"
    EXPECT_STREQ(location, "second");

    SV *out = sv_2mortal(newSV(0));
    const char *kept = location;
    location = literal;
    ASSERT_EQ(toPerl(out, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);  // not ours: kept
    EXPECT_EQ(text(out), literal);

    location = kept;
    ASSERT_EQ(toPerl(out, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);  // ours: freed
    EXPECT_EQ(text(out), "second");

    // undef stores NULL, freeing an owned string that was there.
    ASSERT_EQ(toC(second, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);
    ASSERT_EQ(toC(&PL_sv_undef, &location, "*", QFOSTREL_FLAG_OWNED_STRING), 0);
    EXPECT_EQ(location, nullptr);
    ASSERT_EQ(toPerl(out, &location, "*", 0), 0);
    EXPECT_FALSE(SvOK(out));

    // Unique strings are the runtime's; undef is NULL for them too.
    ASSERT_EQ(toC(second, &location, "%", QFOSTREL_FLAG_OWNED_STRING), 0);
    EXPECT_EQ(location, NXUniqueString("second"));
    ASSERT_EQ(toC(&PL_sv_undef, &location, "%", 0), 0);
    EXPECT_EQ(location, nullptr);
}

TEST_F(CTypeFlags, FailuresAndTheirMessages) {
    const struct {
        bool toPerl;
        const char *encoding;
        SV *(*value)(pTHX);
        const char *message;
    } cases[] = {
        {true, "?", [](pTHX) { return sv_2mortal(newSV(0)); }, "cannot convert from type ?"},
        {false, "?", [](pTHX) { return sv_2mortal(newSViv(1)); }, "cannot convert to type ?"},
        {true, "b4", [](pTHX) { return sv_2mortal(newSV(0)); }, "cannot convert from type b4"},
        {false, "b4", [](pTHX) { return sv_2mortal(newSViv(1)); }, "cannot convert to type b4"},
        // Read-only values are never written.
        {true, "i", [](pTHX) { SV *sv = sv_2mortal(newSViv(1)); SvREADONLY_on(sv); return sv; },
         "Modification of a read-only value attempted"},
        {true, "{?=ii}", [](pTHX) { SV *sv = sv_2mortal(newSViv(1)); SvREADONLY_on(sv); return sv; },
         "Modification of a read-only value attempted"},
        // A failed member names itself; what was built is released (the sanitizer build checks).
        {true, "{?=i?}", [](pTHX) { return sv_2mortal(newSV(0)); },
         "cannot convert from type ? (while converting element \"_1\")"},
        {true, "{?=\"a\"i\"b\"{?=i?}}", [](pTHX) { return sv_2mortal(newSV(0)); },
         "cannot convert from type ? (while converting element \"_1\") (while converting element \"b\")"},
        {true, "[3{?=i?}]", [](pTHX) { return sv_2mortal(newSV(0)); },
         "cannot convert from type ? (while converting element \"_1\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        alignas(8) char buffer[64] = {};
        SV *sv = c.value(aTHX);
        EXPECT_EQ(c.toPerl ? toPerl(sv, buffer, c.encoding, 0) : toC(sv, buffer, c.encoding, 0), 1);
        EXPECT_EQ(message(), c.message);
    }
}

}  // namespace
