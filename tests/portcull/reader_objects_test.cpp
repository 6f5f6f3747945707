// The reader's exported functions: files to Foundation objects, text encodings, messages in
// the platform log, and the cursor functions on their own.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "PortcullTestSupport.h"

namespace {

using namespace std::string_literals;

// Tests the reader's exported functions on real files and on bare cursors. TempFile puts the given
// bytes into a file of its own and removes it at the end of the scope. readDictionary() turns its
// path into Foundation objects, or into nil plus lines in the platform log. A LogCapture has to
// exist before the call whose lines it should see, so it is made just ahead of that call. The last
// test leaves files aside and moves cursors through a text with one function after another.
class TempFile {
public:
    // mkstemp() writes the unique name into its argument, so the name must be a writable array and
    // is copied only after the call. Empty bytes skip the write and leave an empty file, which the
    // reader answers with a missing '{'.
    explicit TempFile(const std::string &bytes) {
        char name[] = "/tmp/portcull-reader-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                path_.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    id path() const { return ns::str(path_); }

private:
    std::string path_;
};

TEST(ReadDictionary, FileToFoundationObjects) {
    ns::Pool pool;
    TempFile file(
        "// Access for the application\n"
        "{\n"
        "    Access = {\n"
        "        DefaultAccess = Deny;\n"
        "        Order = (Allow, Deny);\n"
        "        Allow = (\"10.0.0.0/8\", example.com);\n"
        "        Deny = (All);\n"
        "    };\n"
        "    Pages = { Main = { AllowsOverride = 0; }; };\n"
        "    Note = \"say \\\"hi\\\"\";\n"
        "}");  // no final newline
    ptest::LogCapture log;
    id dict = readDictionary(file.path());
    // The rendering lists keys in sorted order, not in the order of the file: Allow comes first
    // although DefaultAccess is written first. Unlike plain::render() in the grammar tests, it
    // leaves inner quotes without a backslash.
    EXPECT_EQ(ptest::render(dict),
              "{Access={Allow=(\"10.0.0.0/8\",\"example.com\");DefaultAccess=\"Deny\";Deny=(\"All\");"
              "Order=(\"Allow\",\"Deny\");};Note=\"say \"hi\"\";Pages={Main={AllowsOverride=\"0\";};};}");
    EXPECT_TRUE(log.lines().empty());
    // The outer dictionary and a nested array are both checked, so mutability is required below
    // the top level too.
    EXPECT_TRUE(ns::isKindOf(dict, NSMutableDictionary_class()));
    EXPECT_TRUE(ns::isKindOf(ns::get(ns::get(dict, "Access"), "Order"), NSMutableArray_class()));
}

TEST(ReadDictionary, DataValues) {
    ns::Pool pool;
    // The pairs may be spaced apart, but the single c has no partner and is dropped, leaving three
    // bytes. An empty <> is a value of zero bytes, not a missing one.
    TempFile file("{d = <0fA0 ab c>; e = <>;}");
    id dict = readDictionary(file.path());
    EXPECT_EQ(ptest::render(dict), "{d=<0fa0ab>;e=<>;}");
    EXPECT_TRUE(ns::isKindOf(ns::get(dict, "d"), ptest::cls("NSMutableData")));
}

// Text that is not valid UTF-8 is taken byte by byte as Latin-1, so the expected values are those
// characters encoded as UTF-8: E9 becomes C3 A9. The bytes ED A0 80 would encode a surrogate,
// which UTF-8 forbids, so they become three separate characters.
TEST(ReadDictionary, BytesThatAreNotUtf8ReadAsLatin1) {
    ns::Pool pool;
    struct {
        std::string text;
        std::string value;
    } cases[] = {
        {"{k = caf\xe9;}", "caf\xc3\xa9"},
        {"{k = \"caf\xc3\xa9\";}", "caf\xc3\xa9"},           // valid UTF-8 stays
        {"{k = \"\xc3\";}", "\xc3\x83"},                     // a lone lead byte
        {"{k = \"\xed\xa0\x80\";}", "\xc3\xad\xc2\xa0\xc2\x80"},  // an encoded surrogate is not UTF-8
    };
    for (auto &c : cases) {
        TempFile file(c.text);
        EXPECT_EQ(ns::string(ns::get(readDictionary(file.path()), "k")), c.value) << c.text;
    }
    TempFile bad("{\n  k\xe9 ; }");
    ptest::LogCapture log;
    EXPECT_FALSE(readDictionary(bad.path()));
    // The message goes through the same conversion as the values. The é counts as one column
    // although it is logged as two bytes: two spaces, k, é and a space put the ';' at Pos 6.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Missing '=' at Line 2, Pos 6:   k\xc3\xa9 ; }"});
}

// A missing file, a directory and a nil path are all silent. An empty file is different: it can be
// read, and its missing '{' is logged.
TEST(ReadDictionary, UnreadableFilesAnswerNilWithoutAMessage) {
    ns::Pool pool;
    ptest::LogCapture log;
    EXPECT_FALSE(readDictionary(ns::str("/nonexistent/Portcull.conf")));
    EXPECT_FALSE(readDictionary(ns::str("/tmp")));
    EXPECT_FALSE(readDictionary(nil));
    EXPECT_TRUE(log.lines().empty());
}

TEST(ReadDictionary, SyntaxErrorsAreLoggedAndAnswerNil) {
    ns::Pool pool;
    struct {
        std::string text;
        // An empty list means that the file must be read. The expected lines carry no final
        // newline, unlike the messages of the grammar tests.
        std::vector<std::string> logs;
    } cases[] = {
        {"# one\n# two\n{}", {"Missing '{' at Line 2, Pos 1: # two"}},
        // Only the error itself is logged, not again by each enclosing level.
        {"{a = {b = c};}", {"Missing ';' at Line 1, Pos 12: {a = {b = c};}"}},
        {"{a = (b,);}", {"Missing value after ',' at Line 1, Pos 9: {a = (b,);}"}},
        // A NUL byte would end the text and leave the rest unread; text after the dictionary
        // would be ignored; a byte-order mark is no part of the grammar.
        {"{a = b;\0 c = d;}"s, {"NUL byte in the file at Line 1, Pos 8: {a = b;"}},
        {"{a = b;}\0"s, {"NUL byte in the file at Line 1, Pos 9: {a = b;}"}},
        {"{a = b;} c = d;}", {"Text after the closing '}' at Line 1, Pos 10: {a = b;} c = d;}"}},
        {"{a = b;}\n// end\n  # end\n/* end */\n", {}},
        {"\xEF\xBB\xBF{a = b;}", {"Byte-order mark before the '{' (save the file without one) at Line 1, Pos 1: \xEF\xBB\xBF{a = b;}"}},
        {"", {"Missing '{' at Line 1, Pos 1: "}},
    };
    for (auto &c : cases) {
        TempFile file(c.text);
        ptest::LogCapture log;
        // One comparison covers both directions: a row with log lines must answer nil, and a row
        // without them must answer a dictionary.
        EXPECT_EQ(bool(readDictionary(file.path())), c.logs.empty()) << c.text;
        EXPECT_EQ(log.lines(), c.logs) << c.text;
    }
}

// A file of exactly one page whose last byte is its last character: read into a buffer of
// exactly that size (the sanitized build checks that nothing past it is read).
TEST(ReadDictionary, FileOfExactlyOnePage) {
    ns::Pool pool;
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The tail decides how the page ends. A whole ending is read, a closing quote alone leaves the
    // ';' missing, and a lone backslash leaves the string unclosed, so its value is missing.
    struct {
        const char *tail;
        const char *message;  // nullptr: read
    } cases[] = {{"\";}", nullptr}, {"\"", "Missing ';'"}, {"\\", "Missing value"}};
    for (auto [tail, message] : cases) {
        std::string text = "{key = \"";
        // The x characters fill what the opening and the tail leave over. With the complete tail
        // that is the page size minus 8 and 3, the page - 11 expected below.
        text += std::string(page - text.size() - std::strlen(tail), 'x') + tail;
        ASSERT_EQ(text.size(), page);
        TempFile file(text);
        ptest::LogCapture log;
        id dict = readDictionary(file.path());
        if (!message) {
            EXPECT_EQ(ns::string(ns::get(dict, "key")).size(), page - 11);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_FALSE(dict);
            ASSERT_EQ(log.lines().size(), 1u);
            // The line is shown cut short, around the position.
            EXPECT_EQ(log.lines()[0].rfind(message + " at Line 1, Pos "s + std::to_string(page + 1) + ": ...xx", 0), 0u)
                << log.lines()[0];
            // Shown in full, the line would be as long as the page, so this bound proves the
            // shortening.
            EXPECT_LT(log.lines()[0].size(), 200u);
        }
    }
}

// One cursor goes through all the steps, so each check relies on where the previous call stopped.
// The first skip stops at the # at offset 2; the second also passes the comment and its newline
// and stops at the quote at offset 6.
TEST(CursorFunctions, EachStepOnItsOwn) {
    ns::Pool pool;
    std::string text = "  # c\n\"q\\\"x\" word, rest";
    ParseCursor c{text.data(), text.data(), text.data() + text.size()};
    skipWhiteSpace(&c);
    EXPECT_EQ(c.pos - c.start, 2);
    skipWhiteSpaceAndComments(&c);
    EXPECT_EQ(c.pos - c.start, 6);
    EXPECT_EQ(ns::string(lineAndPos(&c)), "Line 2, Pos 1: \"q\\\"x\" word, rest");
    EXPECT_EQ(ns::string(parseQuotedString(&c)), "q\"x");
    skipWhiteSpace(&c);
    // parseQuotedString() takes an unquoted word as well and stops before the comma. parseString()
    // then finds no word there, answers nil and leaves the cursor on the comma.
    EXPECT_EQ(ns::string(parseQuotedString(&c)), "word");
    EXPECT_FALSE(parseString(&c));
    EXPECT_EQ(*c.pos, ',');
    skipToEndOfLine(&c);
    EXPECT_EQ(c.pos, c.end);

    std::string comment = "/* a * / b */x";
    // The cursor starts behind the opening slash and star, because skipToEndOfComment() expects to
    // be inside the comment already. The star and slash separated by a space do not end it.
    ParseCursor k{comment.data(), comment.data() + 2, comment.data() + comment.size()};
    skipToEndOfComment(&k);
    EXPECT_EQ(*k.pos, 'x');

    std::string nested = "({k = (a, b);}, \"s\")";
    ParseCursor n{nested.data(), nested.data(), nested.data() + nested.size()};
    EXPECT_EQ(ptest::render(parseToken(&n)), "({k=(\"a\",\"b\");},\"s\")");
    EXPECT_EQ(n.pos, n.end);
    // Each call moves its cursor to where it stops, so the same text gets a new cursor for each
    // function.
    ParseCursor a{nested.data(), nested.data(), nested.data() + nested.size()};
    EXPECT_TRUE(ns::isKindOf(parseArray(&a), NSMutableArray_class()));
    ptest::LogCapture log;
    ParseCursor d{nested.data(), nested.data(), nested.data() + nested.size()};
    EXPECT_FALSE(parseDictionary(&d));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Missing '{' at Line 1, Pos 1: " + nested});

    std::string data = " <00 ff>";
    ParseCursor h{data.data(), data.data(), data.data() + data.size()};
    EXPECT_EQ(ptest::render(parseData(&h)), "<00ff>");
}

}  // namespace
