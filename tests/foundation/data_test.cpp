// NSData (files read whole and mapped), string encodings (including invalid input), NSDate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

using std::string;

// Gives each test its own directory under /tmp and a pool for autoreleased objects. TearDown runs
// before the members are destroyed, so data read from a mapped file can still be alive in the pool
// when the directory goes; POSIX keeps an unlinked file readable through its mapping.
class DataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array,
        // not a pointer to a literal.
        char tmpl[] = "/tmp/foundation-data-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    string path(const char *name) const { return dir + "/" + name; }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test reads it. Inserting a std::string writes its full size, so NUL bytes
    // reach the file.
    void writeRaw(const string &p, const string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

    ns::Pool pool;
    string dir;
};

id classOf(Class c) { return ns::asId(c); }

TEST_F(DataTest, EncodingStringsWithNonAsciiCharactersAndEmbeddedNuls) {
    struct Case {
        string text;
        NSStringEncoding encoding;
        bool representable;
        string bytes;
    };
    // The explicit length keeps the NUL and the b; a plain literal would end after the a.
    const string nul("a\0b", 3);
    // Expected UTF-16 starts with the little-endian mark ff fe, so three units take 2 + 6 = 8
    // bytes. U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose top bits give D83D
    // and low ten bits DE00, stored as 3d d8 00 de. The literal before "a" is split because a is a
    // hex digit and would be read into the \xfe escape.
    const std::vector<Case> cases = {
        {nul, NSASCIIStringEncoding, true, nul},
        {nul, NSUTF8StringEncoding, true, nul},
        {nul, NSISOLatin1StringEncoding, true, nul},
        {nul, NSUnicodeStringEncoding, true, string("\xff\xfe" "a\0\0\0b\0", 8)},
        {"caf\xc3\xa9", NSASCIIStringEncoding, false, ""},
        {"caf\xc3\xa9", NSISOLatin1StringEncoding, true, "caf\xe9"},
        {"caf\xc3\xa9", NSUTF8StringEncoding, true, "caf\xc3\xa9"},
        {"\xe2\x82\xac", NSISOLatin1StringEncoding, false, ""},
        {"\xe2\x82\xac", NSUnicodeStringEncoding, true, "\xff\xfe\xac\x20"},
        {"\xf0\x9f\x98\x80", NSUnicodeStringEncoding, true, string("\xff\xfe\x3d\xd8\x00\xde", 6)},
    };
    for (const Case &c : cases) {
        id s = ns::str(c.text);
        id data = ort::send<id>(s, ORT_SEL("dataUsingEncoding:"), c.encoding);
        // The yes-or-no answer must agree with the conversion itself, which gives nil when a
        // character has no form in the encoding.
        EXPECT_EQ(ort::send<BOOL>(s, ORT_SEL("canBeConvertedToEncoding:"), c.encoding), c.representable);
        if (!c.representable) {
            EXPECT_EQ(data, nil) << c.text << " in " << c.encoding;
            continue;
        }
        ASSERT_NE(data, nil) << c.text << " in " << c.encoding;
        EXPECT_EQ(string(ns::bytes(data)), c.bytes) << c.text << " in " << c.encoding;
        // and back
        id back = ns::autorelease(ort::send<id>(ort::send<id>(classOf(NSString_class()), ORT_SEL("alloc")),
                                                ORT_SEL("initWithData:encoding:"), data, c.encoding));
        EXPECT_EQ(ns::string(back), c.text) << c.encoding;
        EXPECT_EQ(ort::send<NSUInteger>(back, ORT_SEL("length")), ort::send<NSUInteger>(s, ORT_SEL("length")));
    }
    // The euro sign is three bytes of UTF-8 but one character, so the lossy form holds one
    // question mark, not three.
    id lossy = ort::send<id>(ns::str("\xe2\x82\xac 5"), ORT_SEL("dataUsingEncoding:allowLossyConversion:"),
                             NSASCIIStringEncoding, YES);
    EXPECT_EQ(string(ns::bytes(lossy)), "? 5");
}

TEST_F(DataTest, DecodingRefusesBytesThatAreNotTextInTheEncoding) {
    struct Case {
        string bytes;
        NSStringEncoding encoding;
        bool valid;
        string text;
    };
    // Literals containing zero bytes carry a length, since they would otherwise be cut at the
    // first one. Three bytes of UTF-16 leave half a unit over, and 3d d8 is D83D with no partner,
    // so both are refused. Empty input is valid and must give an empty string, not nil.
    const std::vector<Case> cases = {
        {"plain", NSASCIIStringEncoding, true, "plain"},
        {"caf\xe9", NSASCIIStringEncoding, false, ""},
        {"caf\xe9", NSISOLatin1StringEncoding, true, "caf\xc3\xa9"},
        {"caf\xe9", NSUTF8StringEncoding, false, ""},
        {"\xc0\x80", NSUTF8StringEncoding, false, ""},          // overlong NUL
        {"\xe2\x82", NSUTF8StringEncoding, false, ""},          // cut short
        {"\xed\xa0\x80", NSUTF8StringEncoding, false, ""},      // a surrogate
        {"\xf4\x90\x80\x80", NSUTF8StringEncoding, false, ""},  // beyond U+10FFFF
        {"\xf0\x9f\x98\x80", NSUTF8StringEncoding, true, "\xf0\x9f\x98\x80"},
        {string("\xfe\xff\x00h\x00i", 6), NSUnicodeStringEncoding, true, "hi"},  // big-endian mark
        {string("h\0i\0", 4), NSUnicodeStringEncoding, true, "hi"},               // no mark: host order
        {string("h\0i", 3), NSUnicodeStringEncoding, false, ""},                  // odd length
        {"\xff\xfe\x3d\xd8", NSUnicodeStringEncoding, false, ""},      // high surrogate at the end
        {string("\xff\xfe\x00\xde", 4), NSUnicodeStringEncoding, false, ""},      // lone low surrogate
        {"", NSUnicodeStringEncoding, true, ""},
        {"abc", 999, false, ""},                                       // unknown encoding
    };
    for (const Case &c : cases) {
        // A refused init answers nil, which then passes through autorelease, so the nil check
        // below also covers that path.
        id s = ns::autorelease(ort::send<id>(ort::send<id>(classOf(NSString_class()), ORT_SEL("alloc")),
                                             ORT_SEL("initWithBytes:length:encoding:"),
                                             static_cast<const void *>(c.bytes.data()), NSUInteger(c.bytes.size()),
                                             c.encoding));
        EXPECT_EQ(s != nil, c.valid) << "encoding " << c.encoding << " bytes " << c.bytes;
        if (s) {
            EXPECT_EQ(ns::string(s), c.text);
        }
    }
}

TEST_F(DataTest, DecodingArbitraryBytesNeverFailsBadly) {
    // The fixed seed makes the generator repeat the same sequence on each run, so a failing round
    // can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; round++) {
        string bytes(rng() % 12, '\0');
        // A quarter of the bytes are forced to 0x80 or above and the rest span the full range, so
        // about 1/4 + 3/4 * 1/2 = 5/8 are non-ASCII. That favours malformed UTF-8 while leaving
        // some decodable strings. Lengths run from 0 to 11.
        for (char &b : bytes) b = static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 0x80 : rng() % 256);
        for (NSStringEncoding e : {NSASCIIStringEncoding, NSUTF8StringEncoding, NSISOLatin1StringEncoding, NSUnicodeStringEncoding}) {
            // Drains after each encoding, so 12000 decodes do not pile up in the fixture's pool.
            ns::Pool inner;
            id data = ns::data(bytes.data(), bytes.size());
            id s = ns::autorelease(ort::send<id>(ort::send<id>(classOf(NSString_class()), ORT_SEL("alloc")),
                                                 ORT_SEL("initWithData:encoding:"), data, e));
            // Refusal is a legitimate result here. UTF-16 is left out of the round trip because
            // encoding adds a mark: four unmarked bytes would come back as six.
            if (!s || e == NSUnicodeStringEncoding) continue;
            // what decodes encodes back to the same bytes
            id again = ort::send<id>(s, ORT_SEL("dataUsingEncoding:"), e);
            ASSERT_NE(again, nil);
            EXPECT_EQ(string(ns::bytes(again)), bytes);
        }
    }
}

TEST_F(DataTest, AvailableEncodingsHaveNames) {
    auto *list = ort::send<const NSStringEncoding *>(classOf(NSString_class()), ORT_SEL("availableStringEncodings"));
    std::vector<string> names;
    // The list ends with a zero encoding, so no count is needed. The comparison below fixes the
    // order as well as the names.
    for (; *list; list++)
        names.push_back(ns::string(ort::send<id>(classOf(NSString_class()), ORT_SEL("localizedNameOfStringEncoding:"), *list)));
    EXPECT_EQ(names, (std::vector<string>{"Western (ASCII)", "Unicode (UTF-8)", "Western (ISO Latin 1)", "Unicode (UTF-16)"}));
}

TEST_F(DataTest, FilesReadWholeOrMapped) {
    string bytes("head\0\xff tail", 11);
    id p = ns::str(path("f.bin"));
    ASSERT_TRUE(ort::send<BOOL>(ns::data(bytes.data(), bytes.size()), ORT_SEL("writeToFile:atomically:"), p, YES));
    for (const char *sel : {"dataWithContentsOfFile:", "dataWithContentsOfMappedFile:"}) {
        id d = ort::send<id>(classOf(NSData_class()), sel_registerName(sel), p);
        ASSERT_NE(d, nil) << sel;
        EXPECT_EQ(string(ns::bytes(d)), bytes) << sel;
        EXPECT_EQ(ort::send<NSUInteger>(d, ORT_SEL("length")), bytes.size());
        // Bytes 5 to 7 are ff, the space and t. ns::string gives the data object's hex
        // description, hence <ff2074>.
        EXPECT_EQ(ns::string(ort::send<id>(d, ORT_SEL("subdataWithRange:"), NSRange{5, 3})), "<ff2074>");
        // The dot names the directory itself, which exists but has no contents to read, so
        // existence is not enough for either reader.
        for (const char *missing : {"absent", "."})
            EXPECT_EQ(ort::send<id>(classOf(NSData_class()), sel_registerName(sel), ns::str(path(missing))), nil) << missing;
    }
    writeRaw(path("empty"), "");
    // mmap rejects a length of zero, yet an empty file must still give empty data and not nil.
    id empty = ort::send<id>(classOf(NSData_class()), ORT_SEL("dataWithContentsOfMappedFile:"), ns::str(path("empty")));
    ASSERT_NE(empty, nil);
    EXPECT_EQ(ort::send<NSUInteger>(empty, ORT_SEL("length")), 0u);
    // a mapped file's data copies into mutable data that can grow
    id mapped = ort::send<id>(classOf(NSData_class()), ORT_SEL("dataWithContentsOfMappedFile:"), p);
    id m = ns::autorelease(ort::send<id>(mapped, ORT_SEL("mutableCopy")));
    // Source and destination are the same object, so growing from 11 to 22 bytes may move the very
    // bytes being appended.
    ort::send<void>(m, ORT_SEL("appendData:"), m);
    EXPECT_EQ(string(ns::bytes(m)), bytes + bytes);
}

TEST_F(DataTest, MutableDataEditsAndRangeErrors) {
    id m = ns::mutableData();
    ort::send<void>(m, ORT_SEL("appendBytes:length:"), static_cast<const void *>("abc"), NSUInteger(3));
    ort::send<void>(m, ORT_SEL("setLength:"), NSUInteger(5));
    ort::send<void>(m, ORT_SEL("replaceBytesInRange:withBytes:"), NSRange{3, 2}, static_cast<const void *>("XY"));
    EXPECT_EQ(string(ns::bytes(m)), "abcXY");
    ort::send<void>(m, ORT_SEL("resetBytesInRange:"), NSRange{0, 1});
    EXPECT_EQ(string(ns::bytes(m)), string("\0bcXY", 5));
    // The data is five bytes long. {4, 2} starts inside but ends at 6; {6, 0} is empty but starts
    // past the end. Both must raise.
    for (NSRange bad : {NSRange{4, 2}, NSRange{6, 0}}) {
        try {
            ort::send<id>(m, ORT_SEL("subdataWithRange:"), bad);
            ADD_FAILURE() << "range accepted";
        } catch (const ort::Raised &r) {
            EXPECT_EQ(ns::string(ns::exceptionName(ns::exceptionOf(r.frame))), "NSRangeException");
        }
    }
    // Besides equality, this shows that the refused ranges left the contents unchanged.
    EXPECT_TRUE(ort::send<BOOL>(ns::data("\0bcXY", 5), ORT_SEL("isEqual:"), m));
}

TEST_F(DataTest, StringsFromFiles) {
    writeRaw(path("utf16"), string("\xff\xfeh\0\xe9\0", 6));
    // There is no UTF-16 mark, and e9 followed by NUL is not valid UTF-8, yet the six bytes must
    // come back unchanged.
    writeRaw(path("raw"), string("l1\n\xe9\0z", 6));
    id cls = classOf(NSString_class());
    EXPECT_EQ(ns::string(ort::send<id>(cls, ORT_SEL("stringWithContentsOfFile:"), ns::str(path("utf16")))), "h\xc3\xa9");
    EXPECT_EQ(ns::string(ort::send<id>(cls, ORT_SEL("stringWithContentsOfFile:"), ns::str(path("raw")))), string("l1\n\xe9\0z", 6));
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("stringWithContentsOfFile:"), ns::str(path("none"))), nil);
    ASSERT_TRUE(ort::send<BOOL>(ns::str("written"), ORT_SEL("writeToFile:atomically:"), ns::str(path("out")), NO));
    EXPECT_EQ(ns::string(ort::send<id>(cls, ORT_SEL("stringWithContentsOfFile:"), ns::str(path("out")))), "written");
}

TEST(Dates, IntervalsAndOrder) {
    ns::Pool pool;
    id cls = ns::asId(NSDate_class());
    // 978307200 seconds separate 1970 from the reference date at the start of 2001 (11323 days of
    // 86400 seconds), so the extra 60 is what remains.
    id a = ort::send<id>(cls, ORT_SEL("dateWithTimeIntervalSince1970:"), 978307200.0 + 60);
    EXPECT_DOUBLE_EQ(ort::send<double>(a, ORT_SEL("timeIntervalSinceReferenceDate")), 60.0);
    id b = ort::send<id>(a, ORT_SEL("dateByAddingTimeInterval:"), 30.5);
    EXPECT_DOUBLE_EQ(ort::send<double>(b, ORT_SEL("timeIntervalSinceDate:"), a), 30.5);
    EXPECT_EQ(ort::send<NSComparisonResult>(a, ORT_SEL("compare:"), b), NSOrderedAscending);
    // This compares pointers: laterDate: and earlierDate: must answer one of the two objects, not
    // an equal copy.
    EXPECT_EQ(ort::send<id>(a, ORT_SEL("laterDate:"), b), b);
    EXPECT_EQ(ort::send<id>(a, ORT_SEL("earlierDate:"), b), a);
    id now = ort::send<id>(cls, ORT_SEL("date"));
    // time() drops the fraction of a second and is read after the date, so the two cannot match
    // exactly.
    EXPECT_NEAR(ort::send<double>(now, ORT_SEL("timeIntervalSince1970")), double(time(nullptr)), 2.0);
    string text = ns::string(now);
    int y, mo, d, h, mi, s, zone;
    // Checks the layout, not the values. Seven conversions must succeed, and %5d takes a zone's
    // sign with its four digits.
    EXPECT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %5d", &y, &mo, &d, &h, &mi, &s, &zone), 7) << text;
}

}  // namespace
