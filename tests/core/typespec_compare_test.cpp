// Qualifier runs, loose type equality, pointer compatibility, quoted-name stripping,
// selector names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"
#include "typespec_support.h"

namespace {

using typespectest::DString;
using typespectest::LogCapture;

// Allocates exactly strlen + 1 bytes, so the byte after the NUL lies outside the heap block and a
// memory checker can catch a routine that goes one too far. The caller owns the copy, and it is
// writable, which the in-place rewriting test needs.
std::unique_ptr<char[]> exact(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

// The expected values are flag sums: r is 1, n 2, o 4, N 6, O 8 and R 0x10. With no direction
// letter the type supplies one: 6 for a pointer, 2 for a plain value, 0 for void. So "R^i" is 0x10
// + 6 = 0x16, while "r^c" is 1 + 2 = 3, because const limits the default to "in".
TEST(TypeQualifiers, ArgInOutType) {
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"ni", 2},    {"o^i", 4},  {"^i", 6},    {"n^i", 2},  {"N^i", 6},   {"r^c", 3},
        {"Vv", 0},    {"Oo^@", 12}, {"i", 2},    {"v", 0},    {"V", 0},     {"R^i", 0x16},
        {"ri", 3},    {"no^i", 6}, {"O@", 0x0a}, {"", 2},     {"Vn^i", 6},  // V ends the flags
    };
    for (const auto &c : cases) {
        auto text = exact(c.text);
        EXPECT_EQ(QFTypeSpec_GetArgInOutType(text.get()), c.expected) << c.text;
    }
}

TEST(TypeQualifiers, ConstOutIsWarnedAbout) {
    testing::internal::CaptureStderr();
    // 1 for r and 4 for o, and const adds the "in" flag 2 as well, which makes 7.
    EXPECT_EQ(QFTypeSpec_GetArgInOutType("ro^i"), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: type is \"const out\"\n");
    // A second capture keeps the first warning out, so the empty string below shows that "rn^i"
    // itself printed nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(QFTypeSpec_GetArgInOutType("rn^i"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The canonical letters end up right against the type, and the answer points at the first of them.
// In "No*" the flags 6 | 4 collapse to a single N, written next to the star, so the buffer becomes
// "NN*" and the answer is offset 1. The text keeps its length.
TEST(TypeQualifiers, FixRewritesTheRunInPlace) {
    const struct {
        const char *text;
        const char *after;  // the whole buffer afterwards
        int answer;         // the answer's offset into the buffer
    } cases[] = {
        {"i", "i", 0},          // no run
        {"ri", "ri", 1},        // const means nothing for an int
        {"r^i", "r^i", 0},
        {"nr^i", "rn^i", 0},    // canonical order
        {"Oo^@", "oO^@", 0},
        {"On^i", "nO^i", 0},
        {"O@", "O@", 0},
        {"Oi", "Oi", 0},        // nothing follows the type
        {"Oi@", "Oi@", 1},      // a type before an object loses bycopy
        {"Ri@", "Ri@", 1},
        {"RO@", "RO@", 1},      // both: only O
        {"R^v", "R^v", 0},
        {"No*", "NN*", 1},      // letters in front of the answer stay
        {"rnR*", "rnR*", 0},
        {"Vr^i", "Vr^i", 2},    // V ends the flags
        {"O", "O", 0},          // the end of the text as the type
        {"rrrr^i", "rrrr^i", 3},
    };
    for (const auto &c : cases) {
        auto text = exact(c.text);
        char *answer = QFTypeSpec_FixTypeQualifiers(text.get());
        EXPECT_EQ(std::string(text.get()), c.after) << c.text;
        EXPECT_EQ(answer - text.get(), c.answer) << c.text;
    }
}

// Letters come out as O, R, r and then the direction, so 0x0b gives "Orn". The in-place rewrite
// uses another order, with r and the direction in front of O.
TEST(TypeQualifiers, FlagsToLetters) {
    const struct {
        int flags;
        const char *letters;
    } cases[] = {
        {0, ""},   {0x01, "r"}, {0x02, "n"},     {0x04, "o"},   {0x06, "N"},
        {0x08, "O"}, {0x10, "R"}, {0x1f, "ORrN"}, {0x0b, "Orn"}, {0x15, "Rro"},
    };
    for (const auto &c : cases) {
        // Starting from "x" tells appending apart from overwriting.
        DString out("x");
        EXPECT_EQ(QFTypeSpec_Qualifiers(out.get(), c.flags), out.get());
        EXPECT_EQ(out.str(), std::string("x") + c.letters) << c.flags;
    }
    EXPECT_EQ(QFTypeSpec_Qualifiers(nullptr, 0x1f), nullptr);
    EXPECT_EQ(QFTypeSpec_GetTypeQualifiers("rnoNOR@"), 0x1f);
}

// A match is loose: qualifiers, signs, digits and quoted member names are passed over, and running
// out of either text counts as equal. "v24@0:8i16" thus reduces to v, @, :, i and matches "v@:i".
// Class names count only when both sides have one. An answer of 1 does not prove equal layouts, as
// "[2i]" against "[3i]" shows.
TEST(TypeCompare, EqTypes) {
    const struct {
        const char *a;
        const char *b;
        int equal;
    } cases[] = {
        {"@\"Foo\"", "@", 1},
        {"@", "@\"Foo\"", 1},
        {"@\"Foo\"", "@\"Foo\"", 1},
        {"@\"Foo\"", "@\"Fo\"", 0},
        {"@\"Foo\"", "@\"Bar\"", 0},
        {"i4", "i8", 1},
        {"ri", "i", 1},
        {"i", "ic", 1},             // a leading part
        {"i", "c", 0},
        {"{a=i}", "{b=i}", 1},      // tags differing from the first character on
        {"{ab=i}", "{ac=i}", 0},
        {"{ab=i}", "{ab=c}", 0},
        {"{a=i}", "{b=c}", 0},
        {"{a}", "{b}", 1},
        {"^{a=i}", "^{b=i}", 1},
        {"{?=\"x\"i}", "{?=\"y\"i}", 1},  // member names do not count
        {"+8i", "i", 1},
        {"v24@0:8i16", "v@:i", 1},
        {"v24@0:8i16", "v@:c", 0},
        {"@\"Foo", "@\"Foo\"", 1},  // a text ends inside the name
        {"@\"Fo", "@\"Foo\"", 1},
        {"", "i", 1},
        {"i", "", 1},
        {"{", "{", 1},
        {"[2i]", "[3i]", 1},        // counts are digits, and digits are passed
    };
    for (const auto &c : cases) {
        auto a = exact(c.a), b = exact(c.b);
        EXPECT_EQ(QFTypeSpec_EqTypes(a.get(), b.get()), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
    // Null equals nothing here, not even "", although an empty text matches "i" in the table.
    EXPECT_EQ(QFTypeSpec_EqTypes(nullptr, "i"), 0);
    EXPECT_EQ(QFTypeSpec_EqTypes("i", nullptr), 0);
    EXPECT_EQ(QFTypeSpec_EqTypes("", nullptr), 0);
}

// Both texts must start with ^. A "^v" on either side accepts the other pointer; otherwise the
// pointees are compared loosely. A qualifier in front is not passed over, so "r^i" fails against
// "^i" although EqTypes takes "ri" for "i".
TEST(TypeCompare, CompatiblePtrTypes) {
    const struct {
        const char *a;
        const char *b;
        int compatible;
    } cases[] = {
        {"^v", "^{x=i}", 1}, {"^{x=i}", "^v", 1}, {"^i", "^i", 1},       {"^i", "^c", 0},
        {"^@\"A\"", "^@", 1}, {"i", "^i", 0},      {"^i", "i", 0},        {"^{a=i}", "^{b=i}", 1},
        {"^", "^", 1},       {"^^i", "^^c", 0},   {"r^i", "^i", 0},      {"", "^v", 0},
    };
    for (const auto &c : cases) {
        auto a = exact(c.a), b = exact(c.b);
        EXPECT_EQ(QFTypeSpec_CompatiblePtrTypes(a.get(), b.get()), c.compatible) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(QFTypeSpec_CompatiblePtrTypes(nullptr, "^v"), 0);
    EXPECT_EQ(QFTypeSpec_CompatiblePtrTypes("^v", nullptr), 0);
}

TEST(TypeCompare, StripCTypeQuote) {
    const struct {
        const char *text;
        const char *stripped;
        int quoted;
    } cases[] = {
        {"{?=\"x\"i\"y\"i}", "{?=ii}", 1}, {"i", "i", 0},     {"", "", 0},
        {"@\"Foo\"", "@", 1},              {"@\"Foo", "@", 1}, {"\"\"c", "c", 1},
    };
    for (const auto &c : cases) {
        auto text = exact(c.text);
        // Stripping only removes characters, so a buffer as long as the source is enough even when
        // nothing is quoted.
        auto buffer = std::make_unique<char[]>(std::strlen(c.text) + 1);
        EXPECT_EQ(QFTypeSpec_StripCTypeQuote(text.get(), buffer.get()), c.quoted) << c.text;
        EXPECT_STREQ(buffer.get(), c.stripped);
    }
}

// The count is the number of colons, and -1 marks a malformed name. Once a name has a colon it
// must also end in one: "setX:y:" gives 2, "setX:y" gives -1. A lone "@" and the empty name count
// as 0 arguments.
TEST(SelectorNames, ArgcForMName) {
    const struct {
        const char *name;
        int argc;
    } cases[] = {
        {"setX:y:", 2}, {"setX:y", -1}, {"count", 0}, {"@", 0},      {"9a", -1},  {"a-b", -1},
        {"", 0},        {"a_b:c2:", 2}, {":", 1},     {"_x", 0},     {"a9", 0},   {"@@", -1},
        {"a:@", -1},    {"a b:", -1},   {"\xc3\xa9:", -1}, {"::", 2},
    };
    for (const auto &c : cases) {
        auto name = exact(c.name);
        EXPECT_EQ(QFOstrel_ArgcForMName(name.get()), c.argc) << '"' << c.name << '"';
    }
    EXPECT_EQ(QFOstrel_ArgcForMName(nullptr), -1);
}

TEST(SelectorNames, Str2SELRegistersOnce) {
    SEL fresh = QFTypeSpec_Str2SEL("typespecTestFreshSelector:with:");
    // Stops the test here on null, so that sel_getName below is not handed one.
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(sel_getName(fresh), "typespecTestFreshSelector:with:");
    // The same characters at another address: equal selectors must come from the name, not from
    // the string's pointer.
    std::string again = "typespecTestFreshSelector:with:";
    EXPECT_EQ(QFTypeSpec_Str2SEL(again.c_str()), fresh);
    EXPECT_EQ(sel_getUid("typespecTestFreshSelector:with:"), fresh);
    EXPECT_EQ(QFTypeSpec_Str2SEL("init"), sel_registerName("init"));
    EXPECT_EQ(QFTypeSpec_Str2SEL(nullptr), nullptr);
}

}  // namespace
