// Property lists: parsing, the text form written back, malformed texts, files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

using std::string;

// Feeds texts to the property list parser and writes values out as text or files to read them
// back, comparing by isEqual:. Parsing has three outcomes that the tests keep apart: a value, nil
// with an empty error for a text that holds nothing, and nil with a message giving line and
// column. The propertyList message raises that same message instead of returning it. The pool
// keeps each test's autoreleased values until the test ends, and the file tests derive from this
// fixture to add a directory of their own.
class PropertyList : public ::testing::Test {
protected:
    ns::Pool pool;
};

// The length comes from the string, so NUL bytes are carried into the data.
id dataOf(const string &bytes) { return ns::data(bytes.data(), bytes.size()); }

BOOL equal(id a, id b) { return ort::send<BOOL>(a, ORT_SEL("isEqual:"), b); }

// Parses from a heap copy of exactly the text's size, so that a read past the end is caught
// by the address sanitizer.
id parseExact(const string &text, string *error) {
    // No terminator is added, so a parser that looked for a NUL would run off the block. The block
    // is freed on return while callers go on using the value, which therefore must not point into
    // the text.
    std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    return ns::parsePropertyList(std::string_view(copy.get(), text.size()), error);
}

TEST_F(PropertyList, ParsesEachKindOfValue) {
    struct Case {
        const char *text;
        id expected;
    };
    // Octal escapes take at most three digits, so \1010 is 'A' followed by '0', and an unknown
    // escape such as \z drops its backslash. The surrogates D83D and DE00 join as 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. Numbers are not a kind of their own: 1 is read
    // as the string "1".
    const std::vector<Case> cases = {
        {"word", ns::str("word")},
        {"a-Z_0.9$+/:x", ns::str("a-Z_0.9$+/:x")},
        {"\"two words\"", ns::str("two words")},
        {"\"\"", ns::str("")},
        {R"("q\"b\\n\nt\tr\rx\b\f\a\v")", ns::str("q\"b\\n\nt\tr\rx\b\f\a\v")},
        {R"("\101\0\1010\z\'")", ns::str(string("A\0A0z'", 6))},
        {R"("caf\U00e9 \u00E9")", ns::str("caf\xc3\xa9 \xc3\xa9")},
        {R"("\UD83D\UDE00")", ns::str("\xf0\x9f\x98\x80")},        // a surrogate pair joined
        {R"("\UD83D x")", ns::str("\xef\xbf\xbd x")},              // a lone one replaced
        {"\"raw\nlines\tand caf\xc3\xa9\"", ns::str("raw\nlines\tand caf\xc3\xa9")},
        {"<>", ns::data("", 0)},
        {"<0fA0 c1\n d2>", ns::data("\x0f\xa0\xc1\xd2", 4)},
        {"()", ns::array({})},
        {"( a, \"b c\", <ff>, )", ns::array({ns::str("a"), ns::str("b c"), ns::data("\xff", 1)})},
        {"{}", ns::dict({})},
        {"{ a = b; \"k k\" = (1, 2); d = { x = <00>; }; }",
         ns::dict({{ns::str("a"), ns::str("b")},
                   {ns::str("k k"), ns::array({ns::str("1"), ns::str("2")})},
                   {ns::str("d"), ns::dict({{ns::str("x"), ns::data("\0", 1)}})}})},
        {"{ a = 1; a = 2; }", ns::dict({{ns::str("a"), ns::str("2")}})},  // the later entry stays
        {"// lead\n/* block\n comment */ { /**/a/* x */=// y\n b /*;*/; } // tail",
         ns::dict({{ns::str("a"), ns::str("b")}})},
        {"(a/b, a//b\n, c/*x*/)", ns::array({ns::str("a/b"), ns::str("a"), ns::str("c")})},  // words end at comments
        {"\r\n\t\f\v x \r\n", ns::str("x")},
        {"http://host", ns::str("http:")},  // an unquoted word ends where a comment starts
    };
    for (const Case &c : cases) {
        string error;
        id v = parseExact(c.text, &error);
        EXPECT_TRUE(equal(v, c.expected)) << c.text << " gave " << ns::propertyListText(v) << " " << error;
        EXPECT_EQ(error, "") << c.text;
        // the raising form agrees
        EXPECT_TRUE(equal(ort::send<id>(ns::str(c.text), ORT_SEL("propertyList")), c.expected)) << c.text;
    }
    // nothing but white space and comments is no value, and no error
    for (const char *empty : {"", "  \n", "// only a comment", "/* */ // x\n"}) {
        // Preset to something else, so the check below proves that the parser clears the string
        // itself and does not merely leave it alone.
        string error = "unset";
        EXPECT_EQ(parseExact(empty, &error), nil) << empty;
        EXPECT_EQ(error, "") << empty;
    }
    // values are immutable and of the plain classes
    id v = ns::propertyList("{ a = (b); }");
    // Compares isa and not isKindOfClass:, which a mutable subclass would pass as well.
    EXPECT_EQ(v->isa, NSDictionary_class());
    EXPECT_EQ(ns::get(v, "a")->isa, NSArray_class());
}

TEST_F(PropertyList, MalformedTextsAreRefusedWithLineAndColumn) {
    struct Case {
        // A string and not a char pointer, because one of the texts contains a NUL byte.
        string text;
        const char *where;  // "line L, column C"
        const char *what;   // part of the message after the position
    };
    const std::vector<Case> cases = {
        {"{ a = b }", "line 1, column 9", "expected ';' after the value, found '}'"},
        {"{ a b; }", "line 1, column 5", "expected '=' after the key, found 'b'"},
        {"{ a = ; }", "line 1, column 7", "unexpected ';', expected a value"},
        {"{ a = b;", "line 1, column 9", "unexpected end of text in a dictionary"},
        {"{ a = b", "line 1, column 8", "expected ';' after the value, found the end of the text"},
        {"{ a =", "line 1, column 6", "unexpected end of text, expected a value"},
        {"{ (a) = b; }", "line 1, column 3", "unexpected '(', expected a key or '}'"},
        {"{ <00> = b; }", "line 1, column 3", "expected a key"},
        {"( a b )", "line 1, column 5", "expected ',' or ')' after an array element, found 'b'"},
        {"( a, , b )", "line 1, column 6", "unexpected ',', expected a value"},
        {"(", "line 1, column 2", "unexpected end of text in an array"},
        {"(a,", "line 1, column 4", "unexpected end of text in an array"},
        {"\"abc", "line 1, column 1", "unterminated quoted string"},
        {"  \"abc\\", "line 1, column 3", "unterminated quoted string"},
        {"<0f", "line 1, column 1", "unterminated data"},
        {"<0fg>", "line 1, column 4", "unexpected 'g' in data"},
        {"<abc>", "line 1, column 5", "odd number of hexadecimal digits"},
        {"<a b c>", "line 1, column 7", "odd number of hexadecimal digits"},
        {"x /* never closed", "line 1, column 3", "unterminated comment"},
        {"a /", "line 1, column 3", "unexpected text after"},  // a lone '/' starts no comment
        {"a b", "line 1, column 3", "unexpected text after the property list"},
        {"{} x", "line 1, column 4", "unexpected text after the property list"},
        {"\"\\U12\"", "line 1, column 2", "\\U needs four hexadecimal digits"},
        {"\"\\400\"", "line 1, column 2", "octal escape above \\377"},
        {"#", "line 1, column 1", "unexpected '#', expected a value"},
        {"\x01", "line 1, column 1", "unexpected byte 0x01, expected a value"},
        {"caf\xc3\xa9", "line 1, column 4", "unexpected text after"},
        {string("(a,\0)", 5), "line 1, column 4", "unexpected byte 0x00"},
        {"{\n  a = b;\n  c = ;\n}", "line 3, column 7", "unexpected ';'"},
        {"(a,\r\nb,\rc,\r\n\r\n  d e)", "line 5, column 5", "expected ',' or ')' after an array element, found 'e'"},
        {string(257, '(') + string(257, ')'), "line 1, column 257", "nested deeper than 256 levels"},
        {string(300, '{'), "line 1, column 2", "expected a key or '}'"},
    };
    for (const Case &c : cases) {
        string error;
        EXPECT_EQ(parseExact(c.text, &error), nil) << c.text;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind("property list parse error at ", 0), 0u) << error;
        // The ": " added to the position makes the column match whole; without it "column 1" would
        // also be found in "column 12".
        EXPECT_NE(error.find(string(c.where) + ": "), string::npos) << c.text << " -> " << error;
        EXPECT_NE(error.find(c.what), string::npos) << c.text << " -> " << error;

        // the raising form raises NSParseErrorException with the same reason
        string name, reason;
        // If nothing is raised, name stays empty and the comparison after the block fails, so no
        // separate failure is needed here.
        try {
            ort::send<id>(ns::str(c.text), ORT_SEL("propertyList"));
        } catch (const ort::Raised &r) {
            id exc = ns::exceptionOf(r.frame);
            name = ns::string(ns::exceptionName(exc));
            reason = ns::string(ns::exceptionReason(exc));
        }
        EXPECT_EQ(name, "NSParseErrorException") << c.text;
        EXPECT_EQ(reason, error) << c.text;
    }
    // 256 levels are still read
    EXPECT_NE(ns::propertyList(string(256, '(') + string(256, ')')), nil);
}

TEST_F(PropertyList, EveryPrefixOfAValidTextStopsWithinItsBounds) {
    // Holds comments of both kinds, a quoted key, octal and \U escapes, a surrogate pair, data and
    // a trailing comma, so that some cut falls in the middle of each.
    const string text =
        "{ // config\n  name = \"caf\\U00e9 \\\"x\\\"\\101\";\n  list = (a, <0fa0 c1>, { k = v; }, );\n"
        "  /* block */ \"quoted key\" = \"\\UD83D\\UDE00\";\n}\n";
    ASSERT_NE(ns::propertyList(text), nil);
    // Length 0 is the empty text, and the longest prefix lacks just the final newline and so is
    // still a complete value. Reads past the cut show up through the exact-size copy that
    // parseExact makes.
    for (size_t n = 0; n < text.size(); n++) {
        ns::Pool inner;
        string error;
        id v = parseExact(text.substr(0, n), &error);
        // a prefix is either nothing, a complete value or an error; never a crash
        if (!v && !error.empty()) {
            EXPECT_NE(error.find("line "), string::npos);
        }
    }
}

// Strings that need care when written: quoting, escapes, comment starts, bytes of every kind.
std::vector<string> awkwardStrings() {
    std::vector<string> s = {"", "plain", "two words", "//x", "/*x", "a//b", "+1", "-", "a=b;", "(x)", "{}",
                             "<00>", "\"", "\\", "\\\"", "line\nbreak", "tab\there", "cr\rlf\n",
                             string("nul\0byte", 8), "\x01\x1f\x7f", "caf\xc3\xa9", "\xff\xfe", "#"};
    string all;
    // One string of all 256 byte values. It is not valid UTF-8, so writing has to preserve bytes
    // and not just characters.
    for (int c = 0; c < 256; c++) all.push_back(static_cast<char>(c));
    s.push_back(all);
    return s;
}

TEST_F(PropertyList, WrittenTextReadsBackEqual) {
    std::vector<id> values;
    for (const string &t : awkwardStrings()) values.push_back(ns::str(t));
    values.push_back(dataOf(string("\0\x01\xff\x10 binary", 10)));
    values.push_back(ns::data("", 0));
    values.push_back(ns::array({}));
    values.push_back(ns::dict({}));
    id strings = ns::mutableArray();
    id byKey = ns::mutableDict();
    for (const string &t : awkwardStrings()) {
        ort::send<void>(strings, ORT_SEL("addObject:"), ns::str(t));
        // Each awkward string is used as a key, as a string element and as data with the same
        // bytes, so quoting is tried in key position too.
        ort::send<void>(byKey, ORT_SEL("setObject:forKey:"), ns::array({ns::str(t), dataOf(t)}), ns::str(t));
    }
    values.push_back(strings);
    values.push_back(byKey);
    values.push_back(ns::dict({{ns::str("nested"), ns::array({ns::dict({{ns::str("deep"), ns::array({})}})})}}));

    for (id v : values) {
        string text = ns::propertyListText(v);
        string error;
        id back = parseExact(text, &error);
        EXPECT_TRUE(equal(back, v)) << text << " : " << error;
        // and the collections' own description is that same text
        if (!ns::isString(v)) {
            EXPECT_EQ(ns::string(v), text);
        }
    }
}

// Random nested collections of awkward strings and data, written and read back.
TEST_F(PropertyList, RandomStructuresRoundTrip) {
    // The fixed seed repeats the same sequence of numbers on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(12345);
    std::vector<string> words = awkwardStrings();
    // A std::function captured by reference lets the lambda call itself, which a plain auto
    // variable would not allow.
    std::function<id(int)> make = [&](int depth) -> id {
        // Beyond depth 5 only kinds 0 and 1 remain, a string or data, and this ends the recursion:
        // collections occur at depths 0 to 5 and leaves no deeper than 6.
        int kind = static_cast<int>(rng() % (depth > 5 ? 2 : 4));
        switch (kind) {
        case 0: return ns::str(words[rng() % words.size()]);
        case 1: {
            string bytes;
            for (auto i = rng() % 9; i > 0; i--) bytes.push_back(static_cast<char>(rng()));
            return dataOf(bytes);
        }
        case 2: {
            id a = ns::mutableArray();
            for (auto i = rng() % 5; i > 0; i--) ort::send<void>(a, ORT_SEL("addObject:"), make(depth + 1));
            return a;
        }
        default: {
            id d = ns::mutableDict();
            // A key can be drawn twice, and then the later value replaces the earlier, so the
            // dictionary may hold fewer entries than were drawn. C++ leaves open which argument is
            // evaluated first, so another compiler may build different values from the same seed;
            // the round trip has to hold either way.
            for (auto i = rng() % 5; i > 0; i--)
                ort::send<void>(d, ORT_SEL("setObject:forKey:"), make(depth + 1), ns::str(words[rng() % words.size()]));
            return d;
        }
        }
    };
    for (int i = 0; i < 200; i++) {
        // Releases what each round autoreleased at its end, so that 200 rounds do not pile up in
        // the fixture's pool.
        ns::Pool inner;
        id v = make(0);
        string text = ns::propertyListText(v);
        string error;
        EXPECT_TRUE(equal(parseExact(text, &error), v)) << text << " : " << error;
    }
}

TEST_F(PropertyList, DeepestWrittenCollectionsReadBack) {
    id v = ns::str("core");
    // Wraps the word 256 times, exactly the deepest nesting the parser accepts.
    for (int i = 0; i < 256; i++) v = ns::array({v});
    string text = ns::propertyListText(v);
    EXPECT_TRUE(equal(ns::propertyList(text), v));
    // one level more is written cut off, and reading it back refuses the depth instead
    string error;
    // The 257th level is made by putting brackets around the text, so the limit is met while
    // reading, whatever the writer does.
    EXPECT_EQ(ns::parsePropertyList("(" + text + ")", &error), nil);
    EXPECT_NE(error.find("nested deeper"), string::npos);
}

class PropertyListFiles : public PropertyList {
protected:
    PropertyListFiles() {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/plist-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~PropertyListFiles() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    string write(const string &name, const string &text) {
        string path = dir_ + "/" + name;
        // The stream is a temporary destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned. Binary mode and the string's own length keep NUL
        // bytes and line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    string dir_;
};

TEST_F(PropertyListFiles, DictionariesAndArraysFromFiles) {
    struct Case {
        const char *name;
        string text;
        bool dictionary;  // what the file holds when it reads
        bool array;
    };
    // With both flags false the file exists but neither class accepts it. "string" is a
    // well-formed property list of the wrong kind, while "broken" lacks a ';' and must give nil
    // here, where the propertyList message would raise.
    const std::vector<Case> cases = {
        {"dict", "// users\n{ alice = secret; bob = \"pass word\"; }\n", true, false},
        {"array", "( Allow, Deny )", false, true},
        {"string", "just-a-word", false, false},
        {"broken", "{ alice = secret }", false, false},
        {"empty", "", false, false},
        {"binary", string("\x7f" "ELF\0\0", 6), false, false},
    };
    id D = ns::asId(NSDictionary_class()), MD = ns::asId(NSMutableDictionary_class());
    id A = ns::asId(NSArray_class()), MA = ns::asId(NSMutableArray_class());
    for (const Case &c : cases) {
        id path = ns::str(write(c.name, c.text));
        id d = ort::send<id>(D, ORT_SEL("dictionaryWithContentsOfFile:"), path);
        id a = ort::send<id>(A, ORT_SEL("arrayWithContentsOfFile:"), path);
        EXPECT_EQ(d != nil, c.dictionary) << c.name;
        EXPECT_EQ(a != nil, c.array) << c.name;
        // The init form answers nil for a file without a dictionary, so autorelease is handed nil
        // in those cases.
        id di = ns::autorelease(ort::send<id>(ort::send<id>(D, ORT_SEL("alloc")), ORT_SEL("initWithContentsOfFile:"), path));
        EXPECT_EQ(di != nil, c.dictionary) << c.name;
        if (c.dictionary) {
            EXPECT_EQ(ns::string(ns::get(d, "bob")), "pass word");
            EXPECT_TRUE(equal(d, di));
            // The same class method sent to the mutable class must answer an instance of that
            // class. Adding carol to alice and bob proves that it can be changed, and gives the
            // count of 3.
            id md = ort::send<id>(MD, ORT_SEL("dictionaryWithContentsOfFile:"), path);
            EXPECT_EQ(md->isa, NSMutableDictionary_class());
            ort::send<void>(md, ORT_SEL("setObject:forKey:"), ns::str("x"), ns::str("carol"));
            EXPECT_EQ(ns::count(md), 3u);
        }
        if (c.array) {
            id ma = ort::send<id>(MA, ORT_SEL("arrayWithContentsOfFile:"), path);
            EXPECT_EQ(ma->isa, NSMutableArray_class());
            EXPECT_EQ(ns::string(ns::at(a, 1)), "Deny");
        }
    }
    // Three paths without a readable file behind them, an absent name, a directory and nil, give
    // nil and raise nothing.
    id missing = ns::str(dir_ + "/missing");
    EXPECT_EQ(ort::send<id>(D, ORT_SEL("dictionaryWithContentsOfFile:"), missing), nil);
    EXPECT_EQ(ort::send<id>(A, ORT_SEL("arrayWithContentsOfFile:"), ns::str(dir_)), nil);
    EXPECT_EQ(ort::send<id>(D, ORT_SEL("dictionaryWithContentsOfFile:"), nil), nil);
}

TEST_F(PropertyListFiles, WriteToFileReadsBack) {
    id d = ns::dict({{ns::str("k"), ns::array({ns::str("two words"), ns::data("\x01\x02", 2)})},
                     {ns::str("//"), ns::str("/*")}});
    id a = ns::array({d, ns::str("")});
    // The second pass uses the same two paths, so the atomic write also has to replace files that
    // already exist.
    for (BOOL atomically : {NO, YES}) {
        string dpath = dir_ + "/d.plist", apath = dir_ + "/a.plist";
        ASSERT_TRUE(ort::send<BOOL>(d, ORT_SEL("writeToFile:atomically:"), ns::str(dpath), atomically));
        ASSERT_TRUE(ort::send<BOOL>(a, ORT_SEL("writeToFile:atomically:"), ns::str(apath), atomically));
        EXPECT_TRUE(equal(ort::send<id>(ns::asId(NSDictionary_class()), ORT_SEL("dictionaryWithContentsOfFile:"),
                                        ns::str(dpath)),
                          d));
        EXPECT_TRUE(equal(
            ort::send<id>(ns::asId(NSArray_class()), ORT_SEL("arrayWithContentsOfFile:"), ns::str(apath)), a));
    }
    // The directory "none" was never created, so the write must fail, and it reports this through
    // its result.
    EXPECT_FALSE(ort::send<BOOL>(d, ORT_SEL("writeToFile:atomically:"), ns::str(dir_ + "/none/x"), YES));
}

}  // namespace
