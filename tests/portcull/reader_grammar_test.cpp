// The configuration reader's grammar: texts to structures or to the messages that refuse them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlainBuilder.h"
#include "ReaderCore.h"

namespace {

using namespace std::string_literals;

// Checks the configuration reader's grammar without files or Foundation objects. Each table row
// pairs a text with the structure it must give, or "nil", and with the exact messages.
// readTopLevel() runs a new parser over a new plain builder and returns both as an Outcome, which
// the single body of ReaderTable compares with the row. The tests after the tables call the other
// entry points directly, probe the nesting limit and check the position report on its own. Since
// builder, parser and cursor are made anew for each text, no message carries over from one case to
// the next.
struct Outcome {
    std::string structure;  // render() of the answer, "nil" when refused
    std::vector<std::string> messages;
};

// Where the parse stopped is not part of the answer, so text left over after the dictionary goes
// unnoticed here, as the row text_after_top_level_ignored expects.
Outcome readTopLevel(const std::string &text) {
    plain::Builder b;
    portcull::reader::Parser<plain::Builder> parser(b);
    // The cursor holds plain pointers into the text, which must therefore outlive the parse. The
    // end comes from size(), so a NUL inside the text still lies within the range given to the
    // parser.
    ParseCursor c{text.data(), text.data(), text.data() + text.size()};
    plain::Value v = parser.dictionary(&c);
    return {plain::render(v), b.messages};
}

// The name becomes the last part of the test's name, so it must be unique within its table and
// hold only letters, digits and underscores. The text is a std::string because a row may contain a
// NUL byte, written with the s suffix.
struct Case {
    const char *name;
    std::string text;
    std::string structure;
    // Compared as a whole list: number, order and the newline at the end of each message all
    // count.
    std::vector<std::string> messages;
};

// GoogleTest finds this function through the namespace of Case, so the two must stay together.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderTable, ReadsOrRefuses) {
    const Case &c = GetParam();
    Outcome out = readTopLevel(c.text);
    EXPECT_EQ(out.structure, c.structure);
    EXPECT_EQ(out.messages, c.messages);
}

// An array may lack its first element: (,a) gives one element, not two. The same gap after a later
// comma is refused, see value_after_comma in kMissing.
const Case kNests[] = {
    {"empty", "{}", "{}", {}},
    {"empty_with_space", "{ \n\t }", "{}", {}},
    {"one_entry", "{a = b;}", "{a=\"b\";}", {}},
    {"later_key_wins", "{a=b;a=c;}", "{a=\"c\";}", {}},
    {"empty_array", "{l = ();}", "{l=();}", {}},
    {"array", "{l = (a, b ,c);}", "{l=(\"a\",\"b\",\"c\");}", {}},
    {"array_missing_first", "{l = (,a);}", "{l=(\"a\");}", {}},
    {"deep_mix", "{a = {b = (c, {d = <0fA0>;});};}", "{a={b=(\"c\",{d=<0fa0>;});};}", {}},
    {"quoted_keys_and_values", "{\"k 1\" = \"v;=}\";}", "{k 1=\"v;=}\";}", {}},
    {"text_after_top_level_ignored", "{a=b;} garbage ( {", "{a=\"b\";}", {}},
    {"crlf_lines", "{\r\na = b;\r\nc = d;\r\n}", "{a=\"b\";c=\"d\";}", {}},
};
// The last argument names each test after its row, so a single one can be run as
// Nests/ReaderTable.ReadsOrRefuses/empty.
INSTANTIATE_TEST_SUITE_P(Nests, ReaderTable, ::testing::ValuesIn(kNests),
                         [](auto &test) { return std::string(test.param.name); });

// Hex digits count only as adjacent pairs: <abc> keeps ab and drops c, and <a b> keeps nothing. In
// quoted text only \" loses its backslash. Other escapes keep both characters, and render() then
// doubles each backslash, so the two after y appear as four. Positions are one-based: in {d =
// <0g>;} the g is the eighth character, and an unclosed text of eight characters is reported at 9.
const Case kScalars[] = {
    {"data_pairs", "{d = <0fA0>;}", "{d=<0fa0>;}", {}},
    {"data_odd_digit_dropped", "{d = <abc>;}", "{d=<ab>;}", {}},
    {"data_split_pair_dropped", "{d = <a b>;}", "{d=<>;}", {}},
    {"data_space_between_pairs", "{d = < 0f\ta0\n>;}", "{d=<0fa0>;}", {}},
    {"data_empty", "{d = <>;}", "{d=<>;}", {}},
    {"data_bad_digit", "{d = <0g>;}", "nil", {"Missing value at Line 1, Pos 8: {d = <0g>;}\n"}},
    {"data_unclosed", "{d = <0f", "nil", {"Missing value at Line 1, Pos 9: {d = <0f\n"}},
    {"escaped_quote", "{s = \"x\\\"y\";}", "{s=\"x\\\"y\";}", {}},
    {"other_escape_kept", "{s = \"x\\ny\\\\\";}", "{s=\"x\\\\ny\\\\\\\\\";}", {}},
    {"empty_quoted", "{s = \"\";}", "{s=\"\";}", {}},
    {"quoted_over_lines", "{s = \"a\nb\";}", "{s=\"a\nb\";}", {}},
    {"unquoted_specials", "{s = ab\"c#d/e(f{g[h<>;}", "{s=\"ab\\\"c#d/e(f{g[h<>\";}", {}},
    {"unquoted_high_bytes", "{s = caf\xe9\x01;}", "{s=\"caf\xe9\x01\";}", {}},
    {"unclosed_quote", "{s = \"abc", "nil", {"Missing value at Line 1, Pos 10: {s = \"abc\n"}},
    {"backslash_at_end", "{s = \"ab\\", "nil", {"Missing value at Line 1, Pos 10: {s = \"ab\\\n"}},
};
INSTANTIATE_TEST_SUITE_P(Scalars, ReaderTable, ::testing::ValuesIn(kScalars),
                         [](auto &test) { return std::string(test.param.name); });

const Case kComments[] = {
    {"line_comment_before_file", "# head\n{a=b;}", "{a=\"b\";}", {}},
    {"slash_comment_before_file", "// head\r\n{a=b;}", "{a=\"b\";}", {}},
    {"block_comment_before_file", "/* head */{a=b;}", "{a=\"b\";}", {}},
    {"two_comment_lines_first_column", "# one\n# two\n{}", "nil",
     {"Missing '{' at Line 2, Pos 1: # two\n"}},
    {"after_brace", "{ # c\n a = b; }", "{a=\"b\";}", {}},
    {"between_entries_indented", "{a=b; # one\n # two\n c=d;}", "{a=\"b\";c=\"d\";}", {}},
    {"between_entries_first_column", "{a=b; # one\n# two\nc=d;}", "nil",
     {"Missing '=' at Line 2, Pos 3: # two\n"}},
    {"before_closing_brace", "{a=b; /* c */ }", "{a=\"b\";}", {}},
    {"before_value", "{a = /* c */b;}", "{a=\"b\";}", {}},
    {"before_value_then_space", "{a = # c\n b;}", "nil", {"Missing value at Line 2, Pos 1:  b;}\n"}},
    {"after_open_paren", "{l = (/* c */a);}", "{l=(\"a\");}", {}},
    {"after_later_element", "{l = (a, \"b\"/* c */);}", "{l=(\"a\",\"b\");}", {}},
    {"slash_belongs_to_unquoted_element", "{l = (a, b/* c */);}", "nil",
     {"Missing ')' at Line 1, Pos 14: {l = (a, b/* c */);}\n",
      "Missing value at Line 1, Pos 14: {l = (a, b/* c */);}\n"}},
    {"after_comma", "{l = (a, // c\nb);}", "{l=(\"a\",\"b\");}", {}},
    {"after_first_element", "{l = (a /* c */, b);}", "nil",
     {"Missing ')' at Line 1, Pos 9: {l = (a /* c */, b);}\n",
      "Missing value at Line 1, Pos 9: {l = (a /* c */, b);}\n"}},
    {"after_later_element_then_space", "{l = (a, \"b\"/* c */ );}", "nil",
     {"Missing ')' at Line 1, Pos 20: {l = (a, \"b\"/* c */ );}\n",
      "Missing value at Line 1, Pos 20: {l = (a, \"b\"/* c */ );}\n"}},
    {"after_angle", "{d = <# c\n0f>;}", "{d=<0f>;}", {}},
    {"block_ends_with_stars", "/* x **/{}", "{}", {}},
    {"block_never_closed", "{a=b; /* never", "nil", {"Missing '}' at Line 1, Pos 15: {a=b; /* never\n"}},
    {"line_comment_at_end_without_newline", "{a=b; # c", "nil", {"Missing '}' at Line 1, Pos 10: {a=b; # c\n"}},
    {"only_a_comment", "# c", "nil", {"Missing '{' at Line 1, Pos 4: # c\n"}},
};
INSTANTIATE_TEST_SUITE_P(Comments, ReaderTable, ::testing::ValuesIn(kComments),
                         [](auto &test) { return std::string(test.param.name); });

const Case kMissing[] = {
    {"open_brace", "x", "nil", {"Missing '{' at Line 1, Pos 1: x\n"}},
    {"close_brace", "{a=b;", "nil", {"Missing '}' at Line 1, Pos 6: {a=b;\n"}},
    {"close_brace_empty_text", "", "nil", {"Missing '{' at Line 1, Pos 1: \n"}},
    {"equals_key_then_semicolon", "{a;}", "nil", {"Missing '=' at Line 1, Pos 3: {a;}\n"}},
    {"value", "{a=;}", "nil", {"Missing value at Line 1, Pos 4: {a=;}\n"}},
    {"semicolon", "{a=b}", "nil", {"Missing ';' at Line 1, Pos 5: {a=b}\n"}},
    {"semicolon_in_nested", "{a={b=c};}", "nil",
     {"Missing ';' at Line 1, Pos 8: {a={b=c};}\n", "Missing value at Line 1, Pos 8: {a={b=c};}\n"}},
    {"close_paren", "{a=(b c);}", "nil",
     {"Missing ')' at Line 1, Pos 7: {a=(b c);}\n", "Missing value at Line 1, Pos 7: {a=(b c);}\n"}},
    {"value_after_comma", "{a=(b,);}", "nil",
     {"Missing value after ',' at Line 1, Pos 7: {a=(b,);}\n",
      "Missing value at Line 1, Pos 7: {a=(b,);}\n"}},
    {"first_element_fails", "{a=({b=c;);}", "nil",
     {"Missing key or '}' at Line 1, Pos 10: {a=({b=c;);}\n",
      "Missing ')' at Line 1, Pos 10: {a=({b=c;);}\n",
      "Missing value at Line 1, Pos 10: {a=({b=c;);}\n"}},
    {"doubled_semicolon", "{a=b;;}", "nil", {"Missing key or '}' at Line 1, Pos 6: {a=b;;}\n"}},
    {"equals_at_key", "{=b;}", "nil", {"Missing key or '}' at Line 1, Pos 2: {=b;}\n"}},
    {"line_counts_crlf_once", "{\r\na=b;\r\n;}", "nil", {"Missing key or '}' at Line 3, Pos 1: ;}\n"}},
    {"line_counts_lone_cr", "{\ra=b;\r;}", "nil", {"Missing key or '}' at Line 3, Pos 1: ;}\n"}},
    {"nul_ends_text", "{a=b;\0}"s, "nil", {"Missing '}' at Line 1, Pos 6: {a=b;\n"}},
    {"unclosed_quoted_key", "{\"abc", "nil", {"Missing '}' at Line 1, Pos 6: {\"abc\n"}},
    {"position_in_middle_line", "{\na = b;\nc = (d e);\n}", "nil",
     {"Missing ')' at Line 3, Pos 8: c = (d e);\n", "Missing value at Line 3, Pos 8: c = (d e);\n"}},
};
INSTANTIATE_TEST_SUITE_P(Missing, ReaderTable, ::testing::ValuesIn(kMissing),
                         [](auto &test) { return std::string(test.param.name); });

// The direct entry points of the grammar.
TEST(ReaderEntryPoints, ArrayDataAndTokenOnTheirOwn) {
    // Given x, array() reports the missing '(' while data() answers nil silently. token() is
    // silent on ';' too; in {a=;} it is the dictionary that reports the missing value.
    struct Entry {
        std::string text;
        int which;  // 0 token, 1 array, 2 data
        std::string structure;
        std::vector<std::string> messages;
    } cases[] = {
        {"x", 1, "nil", {"Missing '(' at Line 1, Pos 1: x\n"}},
        {"  (a)", 1, "(\"a\")", {}},
        {"x", 2, "nil", {}},
        {"<00ff>", 2, "<00ff>", {}},
        {" /* c */(a,<01>,{k=v;})", 0, "(\"a\",<01>,{k=\"v\";})", {}},
        {"\"q\"", 0, "\"q\"", {}},
        {";", 0, "nil", {}},
    };
    for (auto &e : cases) {
        plain::Builder b;
        portcull::reader::Parser<plain::Builder> parser(b);
        ParseCursor c{e.text.data(), e.text.data(), e.text.data() + e.text.size()};
        plain::Value v = e.which == 0 ? parser.token(&c) : e.which == 1 ? parser.array(&c) : parser.data(&c);
        EXPECT_EQ(plain::render(v), e.structure) << e.text;
        EXPECT_EQ(b.messages, e.messages) << e.text;
    }
}

TEST(ReaderNesting, Accepts256LevelsAndRefusesDeeper) {
    // Gives one dictionary around the given number of arrays, so the depth is that number plus
    // one.
    auto nest = [](int arrays) {
        return "{a=" + std::string(arrays, '(') + "x" + std::string(arrays, ')') + ";}";
    };
    Outcome ok = readTopLevel(nest(255));  // with the top-level dictionary: 256 levels
    EXPECT_NE(ok.structure, "nil");
    EXPECT_TRUE(ok.messages.empty());

    Outcome deep = readTopLevel(nest(256));
    EXPECT_EQ(deep.structure, "nil");
    // The array at level 257 gives the nesting message, the 255 arrays around it each miss their
    // ')', and the dictionary misses its value: 1 + 255 + 1 = 257.
    ASSERT_EQ(deep.messages.size(), 257u);
    // The opening "{a=" takes three columns, so the 256th parenthesis stands at 3 + 256 = 259. The
    // outermost message names the same place because the cursor does not move while the levels
    // give up.
    EXPECT_EQ(deep.messages.front().rfind("Nesting deeper than 256 levels at Line 1, Pos 259: ", 0), 0u);
    EXPECT_EQ(deep.messages.back().rfind("Missing value at Line 1, Pos 259: ", 0), 0u);

    // Very deep input neither overflows the stack nor takes long.
    Outcome huge = readTopLevel("{a=" + std::string(1000000, '{'));
    // Only the refusal is checked, not the messages. A stack overflow would end the whole test
    // program before this line.
    EXPECT_EQ(huge.structure, "nil");
}

TEST(ReaderPosition, ReportsLineColumnAndWholeLine) {
    struct {
        std::string text;
        // Counted in bytes from zero and allowed to equal the length of the text, the place where
        // a parser stands after reading it all; the reported position is one-based.
        long offset;
        std::string report;
    } cases[] = {
        {"abc", 0, "Line 1, Pos 1: abc"},
        {"abc", 3, "Line 1, Pos 4: abc"},
        {"ab\ncd\r\nef\rgh", 4, "Line 2, Pos 2: cd"},
        {"ab\ncd\r\nef\rgh", 7, "Line 3, Pos 1: ef"},
        {"ab\ncd\r\nef\rgh", 11, "Line 4, Pos 2: gh"},
        {"ab\r\n", 3, "Line 2, Pos 1: "},
        {"ab\0cd"s, 2, "Line 1, Pos 3: ab"},
    };
    for (auto &e : cases) {
        ParseCursor c{e.text.data(), e.text.data() + e.offset, e.text.data() + e.text.size()};
        EXPECT_EQ(portcull::reader::positionReport(&c), e.report) << e.offset;
    }
}

}  // namespace
