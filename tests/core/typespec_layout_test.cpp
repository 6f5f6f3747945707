// Skipping, sizing, aligning and validating type encodings; and the layouts they give against
// what the C++ compiler lays out for the same types.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/QFTypeSpec.h"
#include "runtime/typewalk.h"
#include "runtime/types.h"
#include "typespec_support.h"

namespace {

using typespectest::LogCapture;

// A heap copy of exactly strlen + 1 bytes, so that AddressSanitizer sees any read past the NUL.
std::unique_ptr<char[]> exact(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

// One row holds the answers expected from all the routines for the same text. Refused texts carry
// sizes and alignments too, because the routines still answer for them: "?" is expected to be 8
// bytes, aligned to 8 and invalid.
struct EncodingCase {
    const char *text;
    int skip;  // characters of the first complete type
    // Bytes including tail padding, so "{?=ic}" is 8 and not 5. A pointer is 8 whatever it points
    // to.
    int size;
    int align;
    // The size rounded up to the alignment. It equals size in each row, since the sizes are
    // already padded.
    int alignedSize;
    // 1 or 0, covering the whole first type: "^{?=i?}" is 0 because of a member behind the
    // pointer.
    int valid;
    // The raw flags of the leading letters, with no direction filled in from the type: "^i" is 0
    // here, and "Oo^@" is 0x08 + 0x04 = 0x0c.
    int qualifiers;
};

// clang-format off
const EncodingCase kEncodings[] = {
    // text                           skip size align aligned valid quals
    {"c",                               1,   1,   1,   1, 1, 0},
    {"C",                               1,   1,   1,   1, 1, 0},
    {"s",                               1,   2,   2,   2, 1, 0},
    {"S",                               1,   2,   2,   2, 1, 0},
    {"i",                               1,   4,   4,   4, 1, 0},
    {"I",                               1,   4,   4,   4, 1, 0},
    {"l",                               1,   4,   4,   4, 1, 0},
    {"L",                               1,   4,   4,   4, 1, 0},
    {"q",                               1,   8,   8,   8, 1, 0},
    {"Q",                               1,   8,   8,   8, 1, 0},
    {"f",                               1,   4,   4,   4, 1, 0},
    {"d",                               1,   8,   8,   8, 1, 0},
    {"v",                               1,   0,   1,   0, 1, 0},
    {"@",                               1,   8,   8,   8, 1, 0},
    {"#",                               1,   8,   8,   8, 1, 0},
    {":",                               1,   8,   8,   8, 1, 0},
    {"*",                               1,   8,   8,   8, 1, 0},
    {"%",                               1,   8,   8,   8, 1, 0},
    {"?",                               1,   8,   8,   8, 0, 0},
    {"i16",                             1,   4,   4,   4, 1, 0},  // an offset is not part of the type
    // V: the type oneway void at the end or before digits or a quote, else a qualifier
    {"V",                               1,   0,   1,   0, 1, 0},
    {"V8",                              1,   0,   1,   0, 1, 0},
    {"V\"x\"",                          1,   0,   1,   0, 1, 0},
    {"Vv",                              2,   0,   1,   0, 1, 0},
    {"Vi",                              2,   4,   4,   4, 1, 0},
    {"VV",                              2,   0,   1,   0, 1, 0},
    // qualifiers
    {"r^i",                             3,   8,   8,   8, 1, 0x01},
    {"rn^i",                            4,   8,   8,   8, 1, 0x03},
    {"N^i",                             3,   8,   8,   8, 1, 0x06},
    {"Oo^@",                            4,   8,   8,   8, 1, 0x0c},
    {"R@",                              2,   8,   8,   8, 1, 0x10},
    {"Vr^i",                            4,   8,   8,   8, 1, 0},     // V ends the flags
    // objects with class names, bit fields
    {"@\"NSString\"",                  11,   8,   8,   8, 1, 0},
    {"@\"NSString\"8",                 11,   8,   8,   8, 1, 0},
    {"b3",                              2,   4,   4,   4, 1, 0},
    {"b12\"x\"",                        6,   4,   4,   4, 1, 0},
    // pointers: a word whatever they point to
    {"^i",                              2,   8,   8,   8, 1, 0},
    {"^?",                              2,   8,   8,   8, 1, 0},
    {"^v",                              2,   8,   8,   8, 1, 0},
    {"^^d",                             3,   8,   8,   8, 1, 0},
    {"^{?=cd}",                         7,   8,   8,   8, 1, 0},
    {"^{?=i?}",                         7,   8,   8,   8, 0, 0},
    {"^{_objc_class}",                 14,   8,   8,   8, 1, 0},
    // arrays
    {"[4i]",                            4,  16,   4,  16, 1, 0},
    {"[0i]",                            4,   0,   4,   0, 1, 0},
    {"[3{?=ic}]",                       9,  24,   4,  24, 1, 0},
    {"[3{?=i}]",                        8,  12,   4,  12, 1, 0},
    {"[2[3s]]",                         7,  12,   2,  12, 1, 0},
    {"[4?]",                            4,  32,   8,  32, 0, 0},
    {"[32c]",                           5,  32,   1,  32, 1, 0},
    // structures: C layout
    {"{?=ci}",                          6,   8,   4,   8, 1, 0},
    {"{?=ic}",                          6,   8,   4,   8, 1, 0},
    {"{?=cd}",                          6,  16,   8,  16, 1, 0},
    {"{?=cs}",                          6,   4,   2,   4, 1, 0},
    {"{?=sfc}",                         7,  12,   4,  12, 1, 0},
    {"{?=c{?=ii}}",                    11,  12,   4,  12, 1, 0},
    {"{?=c[3s]}",                       9,   8,   2,   8, 1, 0},
    {"{?=d[2c]}",                       9,  16,   8,  16, 1, 0},
    {"{?=c^i}",                         7,  16,   8,  16, 1, 0},
    {"{?=C[3{?=cs}]q}",                15,  24,   8,  24, 1, 0},
    {"{outer=i{inner=cd}c}",           20,  32,   8,  32, 1, 0},
    {"{?=\"a\"i\"b\"c}",               12,   8,   4,   8, 1, 0},
    {"{?=\"x\"{?=\"y\"c\"z\"d}}",      19,  16,   8,  16, 1, 0},
    {"{?=(ic)c}",                       9,   8,   4,   8, 1, 0},
    {"{?=b32}",                         7,   4,   4,   4, 1, 0},
    {"{tag}",                           5,   0,   1,   0, 1, 0},
    {"{tag=}",                          6,   0,   1,   0, 1, 0},
    {"{?=i?}",                          6,   16,  8,  16, 0, 0},
    {"{ort_method=:*^?}",              17,  24,   8,  24, 1, 0},
    {"{NXZone=^?^?^?^?[32c]}",         22,  64,   8,  64, 1, 0},
    // unions: members are not examined for validity
    {"(ic)",                            4,   4,   4,   4, 1, 0},
    {"(_u=ic)",                         7,   4,   4,   4, 1, 0},
    {"(_u)",                            4,   0,   1,   0, 1, 0},
    {"(cd)",                            4,   8,   8,   8, 1, 0},
    {"(c[5c])",                         7,   5,   1,   5, 1, 0},
    {"(s[5c])",                         7,   6,   2,   6, 1, 0},
    {"({?=ic}d)",                       9,   8,   8,   8, 1, 0},
    {"()",                              2,   0,   1,   0, 1, 0},
    {"(?)",                             3,   8,   8,   8, 1, 0},
    {"[3()]",                           5,   0,   1,   0, 1, 0},   // alignment never 0
    // a union tag without "_" is read as members: illegal characters
    {"(u=ic)",                          6,   8,   8,   8, 1, 0},
    // illegal characters and the end of the text
    {"x",                               1,   8,   8,   8, 0, 0},
    {"",                                0,   8,   8,   8, 0, 0},
    {"r",                               1,   8,   8,   8, 0, 0x01},
    {"^",                               1,   8,   8,   8, 0, 0},
    {"^x",                              2,   8,   8,   8, 0, 0},
    // malformed: refused, and the scan stops at the end of the text
    {"[3i",                             3,  12,   4,  12, 0, 0},
    {"[3ii]",                           3,  12,   4,  12, 0, 0},
    {"[",                               1,   0,   8,   0, 0, 0},
    {"{?=ii",                           5,   8,   4,   8, 0, 0},
    {"{abc",                            4,   0,   1,   0, 0, 0},
    {"{",                               1,   0,   1,   0, 0, 0},
    {"{?=\"a",                          5,   0,   1,   0, 0, 0},
    {"{?=\"a\"",                        6,   0,   1,   0, 0, 0},
    {"@\"Foo",                          5,   8,   8,   8, 0, 0},
    {"@\"",                             2,   8,   8,   8, 0, 0},
    {"b4\"x",                           4,   4,   4,   4, 0, 0},
    {"(ic",                             3,   4,   4,   4, 0, 0},
    {"(_u=",                            4,   0,   1,   0, 0, 0},
    {"^{?=i",                           5,   8,   8,   8, 0, 0},
    // sizes up to a little below INT_MAX; a type whose size would pass it is held there and
    // refused, whichever way it grows (a count, a product, a sum, a union's member), and so is
    // a pointer to one
    {"[2147483640c]",                  13, 0x7ffffff8, 1, 0x7ffffff8, 1, 0},
    {"[2147483641c]",                  13, 0x7ffffff8, 1, 0x7ffffff8, 0, 0},
    {"[99999999999999999999c]",        23, 0x7ffffff8, 1, 0x7ffffff8, 0, 0},
    {"[3[1000000000i]]",               16, 0x7ffffff8, 4, 0x7ffffff8, 0, 0},
    {"{?=[2000000000c][2000000000c]}", 30, 0x7ffffff8, 1, 0x7ffffff8, 0, 0},
    {"(c[3000000000c])",               16, 0x7ffffff8, 1, 0x7ffffff8, 0, 0},
    {"^[3[1000000000i]]",              17,   8,   8,   8, 0, 0},
};
// clang-format on

TEST(TypeEncoding, SkipSizeAlignValidityAndQualifiers) {
    // Rows with illegal characters make the skipper and the sizer log. The messages are caught
    // here but not compared; a separate test checks their wording.
    LogCapture quiet;
    for (const EncodingCase &c : kEncodings) {
        SCOPED_TRACE(std::string("encoding \"") + c.text + "\"");
        auto text = exact(c.text);
        const char *t = text.get();
        EXPECT_EQ(QFTypeSpec_SkipTypeSpec(t) - t, c.skip);
        EXPECT_EQ(QFTypeSpec_SizeOfType(t), c.size);
        EXPECT_EQ(QFTypeSpec_AlignOfType(t), c.align);
        EXPECT_EQ(QFTypeSpec_AlignedSizeOfType(t), c.alignedSize);
        // Rounds up to whole 8-byte words: 12 gives 19 / 8 * 8 = 16, and 0 stays 0. The largest
        // size in the table, 0x7ffffff8, plus 7 is exactly INT_MAX, so the int sum still fits.
        EXPECT_EQ(QFTypeSpec_WordSizeOfType(t), (c.size + 7) / 8 * 8);
        EXPECT_EQ(QFTypeSpec_IsValidCType(t), c.valid);
        EXPECT_EQ(QFTypeSpec_GetTypeQualifiers(t), c.qualifiers);
        // the runtime's walk, which every layer asks
        const ort::TypeInfo walked = ort::typeInfo(t);
        // The same row must hold for the runtime's walk, so a change to either side that makes the
        // two disagree fails here under the encoding's own trace.
        EXPECT_EQ(walked.end - t, c.skip);
        EXPECT_EQ(walked.size, c.size);
        EXPECT_EQ(walked.align, c.align);
        // The walk splits its verdict into two flags, and IsValidCType answers 1 only where both
        // are set.
        EXPECT_EQ(walked.valid && walked.complete, c.valid != 0);
    }
}

// The skipper and the sizer each log under their own tag, once for each illegal character they
// meet. In "(u=ic)" the tag lacks its "_", so u and = are read as members and give two messages
// from each routine, while i and c pass silently.
TEST(TypeEncoding, IllegalCharactersAreReportedByTheSkipperAndTheSizer) {
    struct Case {
        const char *text;
        const char *skipLog;
        // Differs from skipLog where a type is stepped over but not measured, as behind a pointer.
        const char *sizeLog;
    };
    const Case cases[] = {
        {"x", "Ostrel: (skip) illegal type: x\n", "Ostrel: (size) illegal type: x\n"},
        {"i", "", ""},
        // a pointee is skipped but never sized
        {"^x", "Ostrel: (skip) illegal type: x\n", ""},
        {"{?=ix}", "Ostrel: (skip) illegal type: x\n", "Ostrel: (size) illegal type: x\n"},
        {"(u=ic)", "Ostrel: (skip) illegal type: u\nOstrel: (skip) illegal type: =\n",
         "Ostrel: (size) illegal type: u\nOstrel: (size) illegal type: =\n"},
        {"[2y]", "Ostrel: (skip) illegal type: y\n", "Ostrel: (size) illegal type: y\n"},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto text = exact(c.text);
        QFTypeSpec_SkipTypeSpec(text.get());
        // The comparisons are exact, so each take must return just what was logged since the one
        // before. Taking between the calls keeps the two routines' messages apart.
        EXPECT_EQ(log.take(), c.skipLog);
        QFTypeSpec_SizeOfType(text.get());
        EXPECT_EQ(log.take(), c.sizeLog);
        // alignment and validity are silent
        QFTypeSpec_AlignOfType(text.get());
        QFTypeSpec_IsValidCType(text.get());
        EXPECT_EQ(log.take(), "");
    }
    // The end of the text, where a size is wanted, is reported as a NUL character.
    QFTypeSpec_SizeOfType("");
    // The message contains a NUL, at which a plain C string would end. The explicit length keeps
    // it: 29 characters of text, the NUL and the newline make 31.
    EXPECT_EQ(log.take(), std::string("Ostrel: (size) illegal type: \0\n", 31));
}

// Covers each construct that can nest. The 100000 pointers followed by i are well formed apart
// from their depth, so their refusal shows a depth limit; the bracketed texts also lack their
// closing characters.
TEST(TypeEncoding, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    LogCapture quiet;
    for (const char *open : {"^", "[1", "{?=", "("}) {
        std::string deep;
        for (int i = 0; i < 100000; i++) deep += open;
        deep += "i";
        SCOPED_TRACE(open);
        auto text = exact(deep.c_str());
        // Even a refused text must be skipped to its very end, or a caller walking on from the
        // answer would resume in the middle of the nesting.
        EXPECT_EQ(QFTypeSpec_SkipTypeSpec(text.get()), text.get() + deep.size());
        EXPECT_EQ(QFTypeSpec_IsValidCType(text.get()), 0);
        // No particular size is expected; the call only has to return.
        QFTypeSpec_SizeOfType(text.get());
    }
    // Ordinary depths are fine.
    std::string pointer(200, '^');
    // With the loop above, this places the limit for pointers at 200 levels or more and below
    // 100000.
    pointer += "i";
    EXPECT_EQ(QFTypeSpec_IsValidCType(pointer.c_str()), 1);
}

// All three skippers start from the beginning of the text and are not chained. A name runs from
// quote to quote or to the end of the text, an offset is a run of signs followed by digits, and an
// argument is a type with its offset: "{?=ii}16" gives 6 + 2 = 8.
TEST(TypeEncoding, MemberNamesAndOffsetsAreSkipped) {
    const struct {
        const char *text;
        int nameSkip, offsetSkip, argumentSkip;
    } cases[] = {
        {"\"name\"i", 6, 0, 7}, {"i", 0, 0, 1},        {"\"open", 5, 0, 0},
        {"12@", 0, 2, 1},       {"-8i", 0, 2, 1},      {"+16", 0, 3, 0},
        {"++16:", 0, 4, 0},     {"+-8@", 0, 3, 0},     {"+", 0, 1, 0},
        {"@\"A\"8:", 0, 0, 5},  {"{?=ii}16", 0, 0, 8}, {"", 0, 0, 0},
    };
    LogCapture quiet;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto text = exact(c.text);
        const char *t = text.get();
        EXPECT_EQ(QFTypeSpec_SkipStructElementName(t) - t, c.nameSkip);
        EXPECT_EQ(QFTypeSpec_SkipOffset(t) - t, c.offsetSkip);
        // An argument starts with its type, so rows that open with a quote, a sign or a digit are
        // left out. The empty text passes the check and must not move the pointer.
        if (c.text[0] != '"' && c.text[0] != '-' && c.text[0] != '+' && (c.text[0] < '0' || c.text[0] > '9')) {
            EXPECT_EQ(QFTypeSpec_SkipArgument(t) - t, c.argumentSkip);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The same layouts from the compiler. Members are placed the way a caller places them with
// these routines: each at the running offset rounded up to its alignment.

struct CI { char c; int i; };
// Shows tail padding: the char ends at 5, and the size is rounded up to 8 so that the int stays
// aligned in an array.
struct IC { int i; char c; };
struct CD { char c; double d; };
struct CS { char c; short s; };
// The float moves from 2 to 4 and the char lands at 8, so 9 bytes are padded to 12.
struct SFC { short s; float f; char c; };
struct II { int a, b; };
struct CII { char c; II s; };
struct CA3S { char c; short a[3]; };
struct DA2C { double d; char a[2]; };
struct CPI { char c; int *p; };
struct CSs { char c; short s; };
// The array needs only its element's alignment, 2, so it sits at 2 and ends at 14; q follows at 16
// and the size is 24.
struct CArrQ { unsigned char c; CSs a[3]; long long q; };
struct Inner { char c; double d; };
// The inner structure brings the alignment of its double: it sits at 8 and ends at 24, and the
// char at 24 pads the whole to 32.
struct Outer { int i; Inner in; char c; };
union UIC { int i; char c; };
union UCD { char c; double d; };
union UC5 { char c; char a[5]; };
// The longest member has 5 bytes, but the short's alignment rounds the union up to 6.
union US5 { short s; char a[5]; };
union USD { IC s; double d; };
struct UnionC { UIC u; char c; };
// offsetof cannot be applied to a bit field, so the table of twins writes this member's offset as
// a plain 0.
struct Bits { unsigned x : 32; };
struct I1 { int i; };
struct XCD { CD inner; };
struct Zone { void *a, *b, *c, *d; char name[32]; };
// each scalar after a char shows the scalar's alignment
struct Cc { char a; char b; };
struct CC { char a; unsigned char b; };
struct Cq { char a; long long b; };
struct CQ { char a; unsigned long long b; };
// The encodings l and L stand for 4 bytes, whereas a C++ long has 8 on common 64-bit systems, so
// fixed-width types are used for both.
struct Cl { char a; int32_t b; };
struct CL { char a; uint32_t b; };
struct Cf { char a; float b; };
struct Cid { char a; id b; };
struct CClass { char a; Class b; };
struct CSel { char a; SEL b; };
struct CStr { char a; char *b; };

// Pairs an encoding with what the compiler says about the matching C++ type. The pairing is made
// by hand: members must agree in order and kind, or the comparison means nothing.
struct Twin {
    // Must be spelled exactly as in the encoding table, because the coverage test finds twins by
    // comparing the text.
    const char *encoding;
    size_t size;
    size_t align;
    std::vector<size_t> offsets;  // structures only
};

// The arguments after the encoding become the offsets vector; with none given, the braces are
// empty and so is the vector. T may be an array type such as short[2][3], whose alignof is that of
// its element.
#define TWIN(T, E, ...) Twin{E, sizeof(T), alignof(T), {__VA_ARGS__}}
#define OFF(T, m) offsetof(T, m)

// A type may appear under several encodings, such as IC with and without member names or UIC with
// and without a tag, since neither names nor tags may change the layout.
const Twin kTwins[] = {
    TWIN(CI, "{?=ci}", OFF(CI, c), OFF(CI, i)),
    TWIN(IC, "{?=ic}", OFF(IC, i), OFF(IC, c)),
    TWIN(IC, "{?=\"a\"i\"b\"c}", OFF(IC, i), OFF(IC, c)),
    TWIN(CD, "{?=cd}", OFF(CD, c), OFF(CD, d)),
    TWIN(CS, "{?=cs}", OFF(CS, c), OFF(CS, s)),
    TWIN(SFC, "{?=sfc}", OFF(SFC, s), OFF(SFC, f), OFF(SFC, c)),
    TWIN(CII, "{?=c{?=ii}}", OFF(CII, c), OFF(CII, s)),
    TWIN(CA3S, "{?=c[3s]}", OFF(CA3S, c), OFF(CA3S, a)),
    TWIN(DA2C, "{?=d[2c]}", OFF(DA2C, d), OFF(DA2C, a)),
    TWIN(CPI, "{?=c^i}", OFF(CPI, c), OFF(CPI, p)),
    TWIN(CArrQ, "{?=C[3{?=cs}]q}", OFF(CArrQ, c), OFF(CArrQ, a), OFF(CArrQ, q)),
    TWIN(Outer, "{outer=i{inner=cd}c}", OFF(Outer, i), OFF(Outer, in), OFF(Outer, c)),
    TWIN(XCD, "{?=\"x\"{?=\"y\"c\"z\"d}}", OFF(XCD, inner)),
    TWIN(UnionC, "{?=(ic)c}", OFF(UnionC, u), OFF(UnionC, c)),
    TWIN(Bits, "{?=b32}", 0),  // a lone bit field starts its structure
    TWIN(ort_method, "{ort_method=:*^?}", OFF(ort_method, method_name), OFF(ort_method, method_types),
         OFF(ort_method, method_imp)),
    TWIN(Zone, "{NXZone=^?^?^?^?[32c]}", OFF(Zone, a), OFF(Zone, b), OFF(Zone, c), OFF(Zone, d),
         OFF(Zone, name)),
    TWIN(Cc, "{?=cc}", OFF(Cc, a), OFF(Cc, b)),
    TWIN(CC, "{?=cC}", OFF(CC, a), OFF(CC, b)),
    TWIN(Cq, "{?=cq}", OFF(Cq, a), OFF(Cq, b)),
    TWIN(CQ, "{?=cQ}", OFF(CQ, a), OFF(CQ, b)),
    TWIN(Cl, "{?=cl}", OFF(Cl, a), OFF(Cl, b)),
    TWIN(CL, "{?=cL}", OFF(CL, a), OFF(CL, b)),
    TWIN(Cf, "{?=cf}", OFF(Cf, a), OFF(Cf, b)),
    TWIN(Cid, "{?=c@}", OFF(Cid, a), OFF(Cid, b)),
    TWIN(CClass, "{?=c#}", OFF(CClass, a), OFF(CClass, b)),
    TWIN(CSel, "{?=c:}", OFF(CSel, a), OFF(CSel, b)),
    TWIN(CStr, "{?=c*}", OFF(CStr, a), OFF(CStr, b)),
    TWIN(int[4], "[4i]"),
    TWIN(IC[3], "[3{?=ic}]"),
    TWIN(I1[3], "[3{?=i}]"),
    TWIN(short[2][3], "[2[3s]]"),
    TWIN(char[32], "[32c]"),
    TWIN(UIC, "(ic)"),
    TWIN(UIC, "(_u=ic)"),
    TWIN(UCD, "(cd)"),
    TWIN(UC5, "(c[5c])"),
    TWIN(US5, "(s[5c])"),
    TWIN(USD, "({?=ic}d)"),
};

#undef TWIN
#undef OFF

// Needs a complete structure with "=" and a closing brace, since both loops look for those
// characters and not for the end of the text. For "{?=ci}", c goes to 0 and the running offset
// becomes 1; i then goes to (1 + 3) / 4 * 4 = 4.
std::vector<size_t> memberOffsets(const char *structure) {
    std::vector<size_t> offsets;
    const char *t = structure + 1;
    while (*t != '=') t++;
    t++;
    size_t offset = 0;
    while (*t != '}') {
        // A quoted name stands before its member's type. Without one the pointer stays where it
        // is.
        t = QFTypeSpec_SkipStructElementName(t);
        const size_t align = static_cast<size_t>(QFTypeSpec_AlignOfType(t));
        // Rounds up by division, which relies on the alignment being at least 1, even for an empty
        // member.
        offset = (offset + align - 1) / align * align;
        offsets.push_back(offset);
        offset += static_cast<size_t>(QFTypeSpec_SizeOfType(t));
        // Has to come last, since the alignment and the size are read at the same t. It passes a
        // nested structure in one step, so only the outer members get an offset and the loop never
        // stops at an inner brace.
        t = QFTypeSpec_SkipTypeSpec(t);
    }
    return offsets;
}

// The walk at compile time, as ORT_STRUCT_ENCODING uses it.
static_assert(ort::typeInfo("{?=cd}").size == sizeof(CD) && ort::typeInfo("{?=cd}").align == alignof(CD));
// Works only while the walk can run in a constant expression; a wrong size here breaks the build
// and not just a test.
static_assert(ort::typeInfo("{?=(ic)c}").size == sizeof(UnionC));
static_assert(ort::typeInfo("(ic)").size == sizeof(UIC) && ort::typeInfo("(ic)").align == alignof(UIC));
static_assert(ort::typeInfo("{?=C[3{?=cs}]q}").size == sizeof(CArrQ));

// libffi's own layout of the type the walk built for it.
size_t ffiSize(ffi_type *t) {
    // Only structures need laying out; a scalar ffi_type already carries its size. The elements
    // list ends with a null pointer, so the loop below adds one slot per element, the room that
    // libffi's offsets need.
    if (t->type == FFI_TYPE_STRUCT) {
        std::vector<size_t> offsets;
        while (t->elements[offsets.size()]) offsets.push_back(0);
        // Besides filling the offsets, this call makes libffi work out the size and alignment of t
        // itself, so the size returned below is libffi's own.
        EXPECT_EQ(ffi_get_struct_offsets(FFI_DEFAULT_ABI, t, offsets.data()), FFI_OK);
    }
    return t->size;
}

// Three sources must agree with the compiler for each twin: the runtime's walk, libffi's layout of
// the type the walk built, and the QFTypeSpec routines.
TEST(TypeEncoding, LayoutsAreTheCompilersLayouts) {
    for (const Twin &twin : kTwins) {
        SCOPED_TRACE(twin.encoding);
        // Unlike typeInfo, this variant also provides the ffi_type that the checks below use.
        const ort::TypeInfo walked = ort::ffiTypeInfo(twin.encoding);
        EXPECT_EQ(static_cast<size_t>(walked.size), twin.size);
        EXPECT_EQ(static_cast<size_t>(walked.align), twin.align);
        // Asserted, because the next lines dereference the pointer.
        ASSERT_NE(walked.ffi, nullptr);
        EXPECT_EQ(ffiSize(walked.ffi), twin.size);
        // Read after ffiSize, which is where libffi lays out a structure and sets its alignment.
        EXPECT_EQ(walked.ffi->alignment, twin.align);
        EXPECT_EQ(static_cast<size_t>(QFTypeSpec_SizeOfType(twin.encoding)), twin.size);
        EXPECT_EQ(static_cast<size_t>(QFTypeSpec_AlignOfType(twin.encoding)), twin.align);
        // sizeof is already a multiple of alignof, so rounding up must change nothing.
        EXPECT_EQ(static_cast<size_t>(QFTypeSpec_AlignedSizeOfType(twin.encoding)), twin.size);
        // Twins of arrays and unions have no offsets, and memberOffsets can only read the
        // structure form.
        if (twin.encoding[0] == '{') {
            EXPECT_EQ(memberOffsets(twin.encoding), twin.offsets);
        }
    }
}

// Every structure and union of the encoding table has its compiler twin above, apart from
// the ones C++ cannot write: members that are not types, and empty aggregates (a C++ class
// is never 0 bytes).
TEST(TypeEncoding, EveryWellFormedAggregateOfTheTableHasATwin) {
    // Ties the two tables together: a new valid structure, union or array among the encodings
    // fails here until it gets a twin. Scalars and pointers are passed over, even a pointer to a
    // structure, since only the first character is looked at.
    for (const EncodingCase &c : kEncodings) {
        if (!c.valid || c.size == 0 || (c.text[0] != '{' && c.text[0] != '(' && c.text[0] != '['))
            continue;
        // The first is an array of nearly 2 GB; the other two have members that stand for no C++
        // type, although their rows count as valid.
        if (std::strcmp(c.text, "[2147483640c]") == 0 || std::strcmp(c.text, "(?)") == 0 ||
            std::strcmp(c.text, "(u=ic)") == 0)
            continue;
        bool found = false;
        for (const Twin &twin : kTwins) found = found || std::strcmp(twin.encoding, c.text) == 0;
        // Does not stop the loop, so one run lists all the encodings that lack a twin.
        EXPECT_TRUE(found) << c.text << " has no compiler twin";
    }
}

}  // namespace
