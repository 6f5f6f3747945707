// NSString: UTF-8 text with non-ASCII characters and embedded NULs, formats, comparison,
// search, substrings, paths, numeric values and case mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

using std::string;

// Sends messages to string objects and compares the answers with tables of literal bytes, units
// and ranges. Positions, lengths and ranges are counted in UTF-16 units, while text() hands back
// the UTF-8 bytes, so one string is often checked in both measures. Most tests build a table, loop
// over it and name the row in the failure message. The fixture's pool surrounds each test body;
// objects obtained by copy, mutableCopy or alloc are released or autoreleased explicitly.
NSUInteger length(id s) { return ort::send<NSUInteger>(s, ORT_SEL("length")); }
string text(id s) { return ns::string(s); }

class Strings : public ::testing::Test {
protected:
    ns::Pool pool;
};

TEST_F(Strings, LengthCountsUtf16UnitsWhileBytesSurviveUnchanged) {
    struct Case {
        // A std::string with an explicit length keeps what follows an embedded NUL; built from the
        // bare literal, "a\0b" would shrink to "a".
        string bytes;
        NSUInteger units;
        std::vector<unichar> chars;
    };
    // The split in "\xac" "1" ends the hex escape, which would otherwise take the 1 as another
    // digit. The surrogate row works out as U+1F600 - 0x10000 = 0xf600: the top ten bits, 0x3d,
    // added to 0xd800 give 0xd83d, and the low ten, 0x200, added to 0xdc00 give 0xde00.
    const std::vector<Case> cases = {
        {"abc", 3, {'a', 'b', 'c'}},
        {string("a\0b", 3), 3, {'a', 0, 'b'}},
        {"caf\xc3\xa9", 4, {'c', 'a', 'f', 0xe9}},
        {"\xe2\x82\xac" "1", 2, {0x20ac, '1'}},
        {"\xf0\x9f\x98\x80", 2, {0xd83d, 0xde00}},           // outside the BMP: a surrogate pair
        {"\xff\xfe", 2, {0xff, 0xfe}},                       // invalid UTF-8: one unit per byte
        {string("\xc3\xa9\0\xc3\xa9", 5), 3, {0xe9, 0, 0xe9}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        id s = ns::str(c.bytes);
        EXPECT_EQ(length(s), c.units) << c.bytes;
        // cStringLength counts bytes, not units: the "caf\xc3\xa9" row has 4 units but 5 bytes.
        EXPECT_EQ(ort::send<NSUInteger>(s, ORT_SEL("cStringLength")), c.bytes.size());
        EXPECT_EQ(string(ort::send<const char *>(s, ORT_SEL("cString")), c.bytes.size()), c.bytes);
        // The terminator sits just past the counted bytes, so C callers can use the pointer even
        // though the text may hold NULs of its own.
        EXPECT_EQ(ort::send<const char *>(s, ORT_SEL("cString"))[c.bytes.size()], '\0');
        for (NSUInteger i = 0; i < c.chars.size(); i++)
            EXPECT_EQ(ort::send<unichar>(s, ORT_SEL("characterAtIndex:"), i), c.chars[i]) << c.bytes << " @" << i;
        EXPECT_EQ(text(s), c.bytes);
        EXPECT_EQ(ns::view(s), c.bytes);
    }
}

TEST_F(Strings, BytesAsValidUtf8Text) {
    const string r = "\xef\xbf\xbd";  // U+FFFD
    // Each rejected byte becomes its own U+FFFD, so the three bytes ed a0 80 give three of them,
    // not one. Valid sequences and embedded NULs pass through unchanged.
    const struct {
        string bytes, text;
    } cases[] = {
        {"abc", "abc"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {string("a\0b", 3), string("a\0b", 3)},
        {"\xff\xfe", r + r},
        {"a\xc3", "a" + r},                  // a sequence cut short
        {"\xed\xa0\x80", r + r + r},       // a surrogate's encoding
        {"\xc0\xaf", r + r},                // an overlong form
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(ns::validUTF8(c.bytes), c.text) << c.bytes;
}

TEST_F(Strings, CStringsWithExplicitLengthsInBothDirections) {
    const char raw[] = "x\0y\0z";
    id cls = ns::asId(NSString_class());
    // raw is six bytes with its terminator; a length of 5 takes x, NUL, y, NUL, z and leaves the
    // terminator out.
    id s = ort::send<id>(cls, ORT_SEL("stringWithCString:length:"), raw, NSUInteger(5));
    EXPECT_EQ(text(s), string(raw, 5));
    id cut = ort::send<id>(cls, ORT_SEL("stringWithCString:"), raw);  // stops at the first NUL
    EXPECT_EQ(text(cut), "x");
    char buffer[4];
    // maxLength includes the terminator: a limit of 4 yields three characters and a NUL. Writing
    // four characters and then the NUL would overrun buffer.
    ort::send<void>(ns::str("abcdef"), ORT_SEL("getCString:maxLength:"), buffer, NSUInteger(sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    // A null C string gives nil, not an empty string. The cast gives the argument the pointer type
    // the method expects, where a bare nullptr would have a type of its own.
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("stringWithCString:"), static_cast<const char *>(nullptr)), nil);
    unichar chars[] = {'h', 0xe9, 0xd83d, 0xde00};
    // Four units make three characters, since the last two are a surrogate pair that must join
    // into one four-byte UTF-8 sequence.
    id u = ort::send<id>(cls, ORT_SEL("stringWithCharacters:length:"), static_cast<const unichar *>(chars), NSUInteger(4));
    EXPECT_EQ(text(u), "h\xc3\xa9\xf0\x9f\x98\x80");
}

TEST_F(Strings, FormatsWithObjectDescriptions) {
    struct Case {
        string got, want;
    };
    id arr = ns::array({ns::str("a"), ns::num(2)});
    // Width and alignment apply to %@ too: "ab" in %5@ gets three spaces before it. In "%*d|%.*s"
    // the 4 is the width for 7 and the 2 is the precision that cuts "abcdef" to "ab". The short
    // forms keep only the low bits: 300 - 256 = 44 and 70000 - 65536 = 4464.
    const std::vector<Case> cases = {
        {text(ns::format("%@ and %@", ns::str("x"), ns::num(42))), "x and 42"},
        {text(ns::format("[%5@|%-4@]", ns::str("ab"), ns::str("c"))), "[   ab|c   ]"},
        {text(ns::format("%d %u %ld %lld %x %5.2f %s %c %%", -3, 7u, -9L, 1LL << 40, 255, 3.14159, "s", 'q')),
         "-3 7 -9 1099511627776 ff  3.14 s q %"},
        {text(ns::format("%*d|%.*s", 4, 7, 2, "abcdef")), "   7|ab"},
        {text(ns::format("%@ %s", nil, static_cast<const char *>(nullptr))), "(null) (null)"},
        {text(ns::format("%@", arr)), "(a, 2)"},
        {text(ns::format("%@", ns::str(string("a\0b", 3)))), string("a\0b", 3)},
        {text(ns::format("%hhd %hd", 300, 70000)), "44 4464"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
    // The variadic methods, sent through a variadic call: a double reaches its "%f".
    id cls = ns::asId(NSString_class());
    // The signature in angle brackets lists just the fixed argument, the format; "y", 3.5 and 7
    // travel as variable arguments.
    id viaSend = ort::sendVariadic<id(id)>(cls, ORT_SEL("stringWithFormat:"), ns::str("<%@> %.2f %d"), ns::str("y"), 3.5, 7);
    EXPECT_EQ(text(viaSend), "<y> 3.50 7");
    // The alloc and init pair leaves the test owning the string, hence the autorelease in the
    // check below; the other two results are not owned.
    id init = ort::sendVariadic<id(id)>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initWithFormat:"), ns::str("%g|%s"), 0.25, "c");
    EXPECT_EQ(text(ns::autorelease(init)), "0.25|c");
    id appended = ort::sendVariadic<id(id)>(ns::str("a"), ORT_SEL("stringByAppendingFormat:"), ns::str("%.1f"), -1.5);
    EXPECT_EQ(text(appended), "a-1.5");
}

TEST_F(Strings, ComparisonAndEquality) {
    struct Case {
        const char *a, *b;
        int literal, caseless;
    };
    // The literal order follows the encoded bytes: "Zebra" precedes "apple" because Z is 0x5a and
    // a is 0x61, and c3 89 precedes c3 a9. Ignoring case reverses the first result and makes the
    // accented pair equal, so folding must reach beyond ASCII.
    const std::vector<Case> cases = {
        {"abc", "abc", 0, 0},      {"abc", "abd", -1, -1},  {"b", "a", 1, 1},
        {"ABC", "abc", -1, 0},     {"ab", "abc", -1, -1},   {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", -1, 0},
        {"Zebra", "apple", -1, 1},
    };
    for (const Case &c : cases) {
        id a = ns::str(c.a), b = ns::str(c.b);
        EXPECT_EQ(ort::send<NSComparisonResult>(a, ORT_SEL("compare:"), b), c.literal) << c.a << " " << c.b;
        EXPECT_EQ(ort::send<NSComparisonResult>(a, ORT_SEL("caseInsensitiveCompare:"), b), c.caseless) << c.a;
        EXPECT_EQ(ort::send<BOOL>(a, ORT_SEL("isEqualToString:"), b), c.literal == 0);
        // Equal strings must hash alike, but unequal ones may collide, so nothing is asked of
        // their hashes.
        if (c.literal == 0) {
            EXPECT_EQ(ort::send<NSUInteger>(a, ORT_SEL("hash")), ort::send<NSUInteger>(b, ORT_SEL("hash")));
        }
    }
    // A mutable string must equal and hash like an immutable one with the same text, or the two
    // would not find the same dictionary entry.
    id m = ort::send<id>(ns::str("abc"), ORT_SEL("mutableCopy"));
    EXPECT_TRUE(ort::send<BOOL>(ns::str("abc"), ORT_SEL("isEqual:"), m));
    EXPECT_EQ(ort::send<NSUInteger>(m, ORT_SEL("hash")), ort::send<NSUInteger>(ns::str("abc"), ORT_SEL("hash")));
    EXPECT_FALSE(ort::send<BOOL>(ns::str("1"), ORT_SEL("isEqual:"), ns::num(1)));
    ns::release(m);
}

TEST_F(Strings, SearchCountsCharactersNotBytes) {
    struct Case {
        const char *hay, *needle;
        NSUInteger options;
        NSUInteger location, length;
    };
    // In the accented row the match is at 6 with length 2; counting bytes would give 7 and 3.
    // NSAnchoredSearch pins the match to the start, or to the end together with NSBackwardsSearch,
    // so "abc" inside "xabc" is not found. An empty needle is not found either.
    const std::vector<Case> cases = {
        {"hello world", "o", 0, 4, 1},
        {"hello world", "o", NSBackwardsSearch, 7, 1},
        {"h\xc3\xa9llo w\xc3\xb6rld", "w\xc3\xb6", 0, 6, 2},
        {"Hello", "LL", NSCaseInsensitiveSearch, 2, 2},
        {"Hello", "LL", 0, NSNotFound, 0},
        {"abcabc", "abc", NSAnchoredSearch | NSBackwardsSearch, 3, 3},
        {"xabc", "abc", NSAnchoredSearch, NSNotFound, 0},
        {"abc", "", 0, NSNotFound, 0},
    };
    for (const Case &c : cases) {
        NSRange r = ort::send<NSRange>(ns::str(c.hay), ORT_SEL("rangeOfString:options:"), ns::str(c.needle), c.options);
        EXPECT_EQ(r.location, c.location) << c.hay << " / " << c.needle;
        EXPECT_EQ(r.length, c.length) << c.hay << " / " << c.needle;
    }
    EXPECT_TRUE(ort::send<BOOL>(ns::str("prefix-body"), ORT_SEL("hasPrefix:"), ns::str("prefix")));
    EXPECT_TRUE(ort::send<BOOL>(ns::str("body.txt"), ORT_SEL("hasSuffix:"), ns::str(".txt")));
    // The suffix is longer than the string, so the answer must come before any comparison counts
    // back from the end.
    EXPECT_FALSE(ort::send<BOOL>(ns::str("body"), ORT_SEL("hasSuffix:"), ns::str("longbody")));
}

TEST_F(Strings, SubstringsAndTheirRangeErrors) {
    id s = ns::str("na\xc3\xafve \xe2\x82\xac");  // "naïve €": 7 characters
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("substringFromIndex:"), NSUInteger(2))), "\xc3\xafve \xe2\x82\xac");
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("substringToIndex:"), NSUInteger(3))), "na\xc3\xaf");
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("substringWithRange:"), NSRange{6, 1})), "\xe2\x82\xac");
    // An index equal to the length is still valid and gives the empty string; only larger ones are
    // errors.
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("substringFromIndex:"), NSUInteger(7))), "");
    // {8, 0} starts beyond the 7 characters though it is empty, and {5, 3} ends at 8. In the last
    // range location + length wraps round to 1, so a check on the sum alone would accept it.
    for (NSRange bad : {NSRange{8, 0}, NSRange{5, 3}, NSRange{~NSUInteger(0), 2}}) {
        try {
            ort::send<id>(s, ORT_SEL("substringWithRange:"), bad);
            ADD_FAILURE() << "no exception for {" << bad.location << ", " << bad.length << "}";
        } catch (const ort::Raised &r) {
            EXPECT_EQ(r.frame.code, NSExceptionCode);
            EXPECT_EQ(text(ns::exceptionName(ns::exceptionOf(r.frame))), "NSRangeException");
        }
    }
}

TEST_F(Strings, ComponentsAndPaths) {
    struct Split {
        const char *text, *sep;
        std::vector<string> parts;
    };
    // A string with n separators splits into n + 1 parts, empty ones included: "," gives two empty
    // strings.
    const std::vector<Split> splits = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"a::b", "::", {"a", "b"}},
    };
    for (const Split &c : splits) {
        id parts = ort::send<id>(ns::str(c.text), ORT_SEL("componentsSeparatedByString:"), ns::str(c.sep));
        // An ASSERT, because the loop below indexes by the expected count and must not run past a
        // shorter array.
        ASSERT_EQ(ns::count(parts), c.parts.size()) << c.text;
        for (NSUInteger i = 0; i < c.parts.size(); i++) EXPECT_EQ(text(ns::at(parts, i)), c.parts[i]);
    }
    struct Path {
        const char *path, *selector, *want;
    };
    // A trailing slash does not count as a component, a leading dot starts no extension, and a dot
    // in a directory name is not an extension of the file. Only the last extension is removed, so
    // b.tar.gz becomes b.tar.
    const std::vector<Path> paths = {
        {"/usr/lib/libx.so", "lastPathComponent", "libx.so"},
        {"/usr/lib/", "lastPathComponent", "lib"},
        {"/", "lastPathComponent", "/"},
        {"/usr/lib/libx.so", "pathExtension", "so"},
        {"/usr/.hidden", "pathExtension", ""},
        {"/usr/lib/libx.so", "stringByDeletingLastPathComponent", "/usr/lib"},
        {"/usr", "stringByDeletingLastPathComponent", "/"},
        {"file", "stringByDeletingLastPathComponent", ""},
        {"/a/b.tar.gz", "stringByDeletingPathExtension", "/a/b.tar"},
        {"/a.b/c", "stringByDeletingPathExtension", "/a.b/c"},
    };
    for (const Path &c : paths)
        EXPECT_EQ(text(ort::send<id>(ns::str(c.path), sel_registerName(c.selector))), c.want) << c.path << " " << c.selector;
    // The join has exactly one slash, whichever side brings it.
    EXPECT_EQ(text(ort::send<id>(ns::str("/a/"), ORT_SEL("stringByAppendingPathComponent:"), ns::str("b"))), "/a/b");
    EXPECT_EQ(text(ort::send<id>(ns::str("a"), ORT_SEL("stringByAppendingPathComponent:"), ns::str("/b"))), "a/b");
    EXPECT_EQ(text(ort::send<id>(ns::str("/a/b"), ORT_SEL("stringByAppendingPathExtension:"), ns::str("pl"))), "/a/b.pl");
    // The root is a component of its own, and the doubled slash adds no empty one.
    id comps = ort::send<id>(ns::str("/usr//lib/x"), ORT_SEL("pathComponents"));
    EXPECT_EQ(text(ort::send<id>(comps, ORT_SEL("componentsJoinedByString:"), ns::str("|"))), "/|usr|lib|x");
}

TEST_F(Strings, NumericValues) {
    struct Case {
        const char *text;
        int i;
        long long ll;
        double d;
    };
    // Values out of range clamp to the nearest limit instead of wrapping. The integer readings
    // stop at the first character that is not a digit, so "1e3" is 1 as an integer but 1000 as a
    // double. The lowest int is written as a subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {
        {"42", 42, 42, 42.0},
        {"  -17xyz", -17, -17, -17.0},
        {"3.75", 3, 3, 3.75},
        {"abc", 0, 0, 0.0},
        {"99999999999", 2147483647, 99999999999LL, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999LL, -99999999999.0},
        {"99999999999999999999", 2147483647, 9223372036854775807LL, 1e20},
        {"1e3", 1, 1, 1000.0},
    };
    for (const Case &c : cases) {
        id s = ns::str(c.text);
        EXPECT_EQ(ort::send<int>(s, ORT_SEL("intValue")), c.i) << c.text;
        EXPECT_EQ(ort::send<long long>(s, ORT_SEL("longLongValue")), c.ll) << c.text;
        EXPECT_DOUBLE_EQ(ort::send<double>(s, ORT_SEL("doubleValue")), c.d) << c.text;
    }
}

TEST_F(Strings, CaseMappingKeepsOtherBytes) {
    // The sharp s has no single uppercase letter and stays as it is, as does the invalid byte ff,
    // while accented and Cyrillic letters change. The literal is split before "e" because e is a
    // hex digit.
    id s = ns::str("Stra\xc3\x9f" "e \xc3\x89t\xc3\xa9 \xd0\x9c\xd0\xb8\xd1\x80 \xff");
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("lowercaseString"))), "stra\xc3\x9f" "e \xc3\xa9t\xc3\xa9 \xd0\xbc\xd0\xb8\xd1\x80 \xff");
    EXPECT_EQ(text(ort::send<id>(s, ORT_SEL("uppercaseString"))), "STRA\xc3\x9f" "E \xc3\x89T\xc3\x89 \xd0\x9c\xd0\x98\xd0\xa0 \xff");
}

TEST_F(Strings, MutableStringEdits) {
    // The capacity is a hint, not a limit: the text outgrows 2 at once.
    id m = ort::send<id>(ns::asId(NSMutableString_class()), ORT_SEL("stringWithCapacity:"), NSUInteger(2));
    ort::send<void>(m, ORT_SEL("appendString:"), ns::str("h\xc3\xa9llo"));
    ort::sendVariadic<void(id)>(m, ORT_SEL("appendFormat:"), ns::str(" %d"), 5);
    // Index 2 counts characters, so the insertion falls after the two-byte \xc3\xa9, at byte 3.
    ort::send<void>(m, ORT_SEL("insertString:atIndex:"), ns::str("\xe2\x82\xac"), NSUInteger(2));
    EXPECT_EQ(text(m), "h\xc3\xa9\xe2\x82\xacllo 5");
    ort::send<void>(m, ORT_SEL("deleteCharactersInRange:"), NSRange{1, 2});
    EXPECT_EQ(text(m), "hllo 5");
    // The receiver is its own replacement, so its old text must be read before the buffer changes:
    // "h" gives way to all of "hllo 5", followed by the remaining "llo 5".
    ort::send<void>(m, ORT_SEL("replaceCharactersInRange:withString:"), NSRange{0, 1}, m);
    EXPECT_EQ(text(m), "hllo 5llo 5");
    // The copy must be independent and immutable; one that merely retained m would show "x" after
    // setString:.
    id frozen = ort::send<id>(m, ORT_SEL("copy"));
    ort::send<void>(m, ORT_SEL("setString:"), ns::str("x"));
    EXPECT_EQ(text(frozen), "hllo 5llo 5");
    EXPECT_EQ(length(m), 1u);
    EXPECT_TRUE(ns::isKindOf(frozen, NSString_class()));
    EXPECT_FALSE(ns::isKindOf(frozen, NSMutableString_class()));
    ns::release(frozen);
}

}  // namespace
