// Naming (T2N, N2T) and converting (I2C, C2I) through a table: entries first, then the
// table's callbacks and fallbacks, then the core's own messages.
#include "ctype_support.h"

using namespace coretest;
using namespace ctypetest;

namespace {

// "int" converts both ways, while "char" is known by name only, so converting it has to leave the
// entry and try the table's fallback.
void fill(QFOstrelCTypeTable *table) {
    QFOstrel_AddCType(table, "i", "int", intToC, nullptr, intFromC, nullptr);
    QFOstrel_AddCType(table, "c", "char", nullptr, nullptr, nullptr, nullptr);  // no handlers
}

// Built on the first call and shared by the tests below, which only read it; what varies between
// cases is the recorded call list, not the table.
QFOstrelCTypeTable *full() {
    static QFOstrelCTypeTable *table = [] {
        QFOstrelCTypeTable *t = fullTable("CTypeDispatchFull");
        fill(t);
        return t;
    }();
    return table;
}
// Same two entries as full() but no callbacks, so a result here comes from an entry or from the
// core's own refusal.
QFOstrelCTypeTable *bare() {
    static QFOstrelCTypeTable *table = [] {
        QFOstrelCTypeTable *t = bareTable("CTypeDispatchBare");
        fill(t);
        return t;
    }();
    return table;
}

// One row for either direction: input is an encoding for T2N and a name for N2T, and output is the
// result text or, when answer is 1, the message left in the same string.
struct NameCase {
    bool withCallbacks;
    const char *input;
    int answer;
    const char *output;
    const char *route;     // the callback reached, "none" for none
    const char *received;  // what it was given
    // Compared only when route is not "none", as is received.
    int flags;
};

// An entry answers alone when there are no qualifiers, and trailing digits as in "i8" don't hinder
// the match. With qualifiers the callback gets the bare "i" and the bits: "nO" gives 0x0a, which
// the test callback prints as "q10". Without an entry the fallback gets the whole "rs", qualifier
// included, plus the flag. The bare table refuses "ri" although it knows "i", since nothing can
// word the qualifier.
TEST(CTypeNames, EncodingToName) {
    const NameCase cases[] = {
        {true, "i", 0, "int", "none", "", 0},
        {true, "i8", 0, "int", "none", "", 0},
        {true, "ri", 0, "const int", "t2n-qualifier", "i", 0x01},
        {true, "nOi", 0, "q10 int", "t2n-qualifier", "i", 0x0a},
        {true, "s", 0, "fallback-name", "t2n-fallback", "s", 0},
        {true, "rs", 0, "fallback-name", "t2n-fallback", "rs", 0x01},
        {false, "i", 0, "int", "none", "", 0},
        {false, "ri", 1, "cannot convert ctype name", "none", "", 0},
        {false, "s", 1, "cannot convert ctype name", "none", "", 0},
        {false, nullptr, 1, "cannot convert ctype name", "none", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.withCallbacks ? "full " : "bare ") + (c.input ? c.input : "(null)"));
        // lastCall() reports "none" only on an empty list, so a call left from the previous row
        // would pass for this one's.
        calls().clear();
        DString out;
        EXPECT_EQ(QFOstrel_T2N(c.withCallbacks ? full() : bare(), c.input, out.get()), c.answer);
        EXPECT_EQ(out.str(), c.output);
        const Call call = lastCall();
        EXPECT_EQ(call.route, c.route);
        if (std::string(c.route) != "none") {
            EXPECT_EQ(call.encoding, c.received);
            EXPECT_EQ(call.flags, c.flags);
        }
    }
}

// A table with a parser runs it on the trimmed text before looking for an entry. "const short"
// becomes "short" with flag 0x01, has no entry and goes on to the fallback. "const inout char"
// sets 0x01 and 0x06, which come back as "rN" before the "c". Without a parser the whole text must
// be an entry's name, so "const int" fails.
TEST(CTypeNames, NameToEncoding) {
    const NameCase cases[] = {
        {false, "int", 0, "i", "none", "", 0},
        {false, "  char  ", 0, "c", "none", "", 0},
        {false, "\tint\n", 0, "i", "none", "", 0},
        {false, "const int", 1, "cannot convert itype name", "none", "", 0},
        {false, "   ", 1, "cannot convert itype name", "none", "", 0},
        {false, "", 1, "cannot convert itype name", "none", "", 0},
        {false, nullptr, 1, "cannot convert itype name", "none", "", 0},
        {true, "int", 0, "i", "n2t-parser", "int", 0},
        {true, "  const int ", 0, "ri", "n2t-parser", "const int", 0},  // the parser sees the trimmed text
        {true, "const inout char", 0, "rNc", "n2t-parser", "const inout char", 0},
        {true, "broken int", 1, "cannot parse qualifiers", "n2t-parser", "broken int", 0},
        {true, "const short", 0, "?", "n2t-fallback", "short", 0x01},
        {true, "short", 0, "?", "n2t-fallback", "short", 0},
        {true, "  ", 0, "?", "n2t-fallback", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.withCallbacks ? "full " : "bare ") + (c.input ? c.input : "(null)"));
        calls().clear();
        DString out;
        EXPECT_EQ(QFOstrel_N2T(c.withCallbacks ? full() : bare(), c.input, out.get()), c.answer);
        EXPECT_EQ(out.str(), c.output);
        // Only the last callback is compared: rows ending in "n2t-fallback" went through the
        // parser first. The parser records its call before it reads any word, hence flags 0 in its
        // rows.
        const Call call = lastCall();
        EXPECT_EQ(call.route, c.route);
        if (std::string(c.route) != "none") {
            EXPECT_EQ(call.encoding, c.received);
            EXPECT_EQ(call.flags, c.flags);
        }
    }
}

// A null table gives the same answer and message as a failed lookup, so callers need no separate
// case for it.
TEST(CTypeNames, NullTableIsRefused) {
    DString out;
    EXPECT_EQ(QFOstrel_T2N(nullptr, "i", out.get()), 1);
    EXPECT_EQ(out.str(), "cannot convert ctype name");
    DString out2;
    EXPECT_EQ(QFOstrel_N2T(nullptr, "int", out2.get()), 1);
    EXPECT_EQ(out2.str(), "cannot convert itype name");
}

// One row serves both directions; the loop below turns route and error into the I2C or C2I form.
struct ConvertCase {
    bool withFallbacks;
    const char *encoding;
    int callerFlags;
    // Empty means the entry's own handler for the direction, "fallback" the table's fallback.
    const char *route;          // "none": no function was called
    const char *received;       // encoding the function was given
    const char *entryEncoding;  // registered encoding of the entry passed, nullptr for none
    // The caller's flags joined with the qualifier bits: 0x300 with "nO" (0x0a) gives 0x30a.
    int flags;
    // For a fallback, the text after "i2c-" or "c2i-"; for "none", a template whose %s becomes
    // "to" or "from".
    const char *error;
};

TEST(CTypeConvert, Routing) {
    const ConvertCase cases[] = {
        // An entry with a handler of the direction.
        {true, "i", 0, "", "i", "i", 0, ""},
        {true, "ri", 0x100, "", "i", "i", 0x101, ""},
        {false, "nOi4", 0x300, "", "i", "i", 0x30a, ""},
        // An entry without a handler: the fallback gets the entry and its registered encoding.
        {true, "rc", 0x200, "fallback", "c", "c", 0x201, "fallback c"},
        // No entry: the fallback gets NULL and the encoding after its qualifiers.
        {true, "^{_objc_class}", 0, "fallback", "^{_objc_class}", nullptr, 0, "fallback ^{_objc_class}"},
        {true, "r^{?=ii}8", 0x100, "fallback", "^{?=ii}8", nullptr, 0x101, "fallback ^{?=ii}8"},
        // No fallback: the core's message with the encoding unchanged.
        {false, "rc", 0, "none", "", nullptr, 0, "cannot convert %s type \"rc\" (no conversion function)"},
        {false, "s8", 0, "none", "", nullptr, 0, "cannot convert %s type \"s8\" (no conversion function)"},
    };
    for (bool toC : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(toC ? "I2C " : "C2I ") + c.encoding);
            calls().clear();
            DString error;
            std::string value = "5";
            // Eight bytes, so the location is large enough whether a handler treats it as an int
            // or as a whole result word.
            int64_t word = 5;
            QFOstrelCTypeTable *table = c.withFallbacks ? full() : bare();
            const int answer = toC ? QFOstrel_I2C(nullptr, error.get(), table, &value, &word, 'b', c.encoding,
                                                  c.callerFlags)
                                   : QFOstrel_C2I(nullptr, error.get(), table, &value, &word, 'b', c.encoding,
                                                  c.callerFlags);
            const std::string route = c.route;
            // For example "fallback" becomes "i2c-fallback" when converting to C and
            // "c2i-fallback" when converting from it.
            std::string expectedRoute = route == "" ? (toC ? "i2c" : "c2i")
                                        : route == "fallback" ? (toC ? "i2c-fallback" : "c2i-fallback")
                                                              : "none";
            const Call call = lastCall();
            EXPECT_EQ(call.route, expectedRoute);
            EXPECT_EQ(answer, route == "" ? 0 : 1);
            if (route == "none") {
                std::string message = c.error;
                message.replace(message.find("%s"), 2, toC ? "to" : "from");
                EXPECT_EQ(error.str(), message);
                EXPECT_EQ(calls().size(), 0u);
                // Nothing was called, so the row's received, entryEncoding and flags have nothing
                // to be compared with.
                continue;
            }
            if (route == "fallback") {
                EXPECT_EQ(error.str(), (toC ? "i2c-" : "c2i-") + std::string(c.error));
            }
            EXPECT_EQ(call.encoding, c.received);
            EXPECT_EQ(call.flags, c.flags);
            EXPECT_EQ(call.byte, 'b');
            if (c.entryEncoding) {
                // An assertion rather than an expectation, because the next line reads through the
                // pointer.
                ASSERT_NE(call.entry, nullptr);
                EXPECT_STREQ(call.entry->encoding, c.entryEncoding);
                // Same address, not just equal text: the routine is handed the table's own entry.
                EXPECT_EQ(call.entry, QFOstrel__CTypeTFind(table, c.entryEncoding));
            } else {
                EXPECT_EQ(call.entry, nullptr);
            }
        }
    }
}

// Runs the real handlers through the core and checks the values they leave behind, where the
// routing test checks only which routine was reached.
TEST(CTypeConvert, HandlersMoveValues) {
    DString error;
    std::string value = "-42";
    int number = 0;
    // Success adds nothing to error, which is why the same string can be compared in full after
    // the failure at the end.
    ASSERT_EQ(QFOstrel_I2C(nullptr, error.get(), full(), &value, &number, 0, "i", 0), 0);
    EXPECT_EQ(number, -42);

    // A result word: the handler reads the whole word it is told holds the value.
    int64_t word = -7;
    ASSERT_EQ(QFOstrel_C2I(nullptr, error.get(), full(), &value, &word, 0, "i", QFOSTREL_FLAG_WHOLE_WORD), 0);
    EXPECT_EQ(value, "-7");

    // A handler's own failure passes through with its message.
    value = "forty";
    // The const qualifier doesn't keep the handler from being reached; strtol stops at the 'f' of
    // "forty" and the handler reports it.
    EXPECT_EQ(QFOstrel_I2C(nullptr, error.get(), full(), &value, &number, 0, "ri", 0), 1);
    EXPECT_EQ(error.str(), "not an integer: forty");
    // The handler returns before it stores anything, so the number from the first conversion is
    // still there.
    EXPECT_EQ(number, -42);
}

// Both refusals come from the core itself, and a null encoding is shown as empty text between the
// quotes.
TEST(CTypeConvert, MissingTableOrEncodingIsRefused) {
    std::string value = "1";
    int number = 0;
    DString error;
    EXPECT_EQ(QFOstrel_I2C(nullptr, error.get(), nullptr, &value, &number, 0, "i", 0), 1);
    EXPECT_EQ(error.str(), "cannot convert to type \"i\" (no conversion function)");
    DString error2;
    calls().clear();
    EXPECT_EQ(QFOstrel_C2I(nullptr, error2.get(), full(), &value, &number, 0, nullptr, 0), 1);
    EXPECT_EQ(error2.str(), "cannot convert from type \"\" (no conversion function)");
    // The full table has fallbacks, yet a missing encoding reaches none of them.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
