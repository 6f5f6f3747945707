// Base64 decoding and the table behind it. Every input lies in a heap block of exactly its
// size, so that a read past the encoded run shows up under AddressSanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Base64.h"
#include "foundation/Foundation.h"
#include "portcull/HTTPAuthentication.h"

namespace {

std::string decodeExact(const std::string &text) {
    // The block has no terminating NUL, so the decoder must rely on the length of the view. For
    // empty text, new char[0] still gives a valid pointer.
    std::unique_ptr<char[]> block(new char[text.size()]);
    std::copy(text.begin(), text.end(), block.get());
    return portcull::decodeBase64(std::string_view(block.get(), text.size()));
}

TEST(Base64, TableHoldsTheAlphabetAndSixtyFourElsewhere) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int b = 0; b < 256; ++b) {
        std::size_t at = alphabet.find(char(b));
        // Alphabet characters map to their index, such as 'a' to 26 and '/' to 63, so 64 can never
        // be a six-bit value. '=' gets 64 too, which is why padding ends a run.
        int32_t want = at == std::string::npos ? 64 : int32_t(at);
        EXPECT_EQ(pr2six[b], want) << "byte " << b;
    }
}

// A final group of three characters yields two bytes and one of two yields one byte; a single
// character carries only six bits and yields none. Decoded bytes end at the first NUL: "YQBi"
// holds 'a', NUL, 'b' and gives "a".
TEST(Base64, Decodes) {
    struct Case {
        const char *name;
        // The text is a std::string with its own length, so one case can carry a NUL inside it.
        std::string text, bytes;
    } cases[] = {
        {"four characters give three bytes", "YWJj", "abc"},
        {"padding is where the run ends", "YWI=", "ab"},
        {"three characters give two bytes", "YWI", "ab"},
        {"two padding characters", "YQ==", "a"},
        {"two characters give one byte", "YQ", "a"},
        {"a single last character gives nothing", "YWJjZ", "abc"},
        {"one character alone", "Y", ""},
        {"empty", "", ""},
        {"leading blanks and tabs are skipped", " \t  dXNlcjpwdw==", "user:pw"},
        {"a newline is not skipped", "\ndXNlcjpwdw==", ""},
        {"stops at the first character outside the alphabet", "YWJj*ZGVm", "abc"},
        {"stops at a blank", "YWJj ZGVm", "abc"},
        {"stops at a byte of 128 and above", "YWJj\xc3\xa9ZGVm", "abc"},
        {"nothing after the padding is read", "YQ==YWJj", "a"},
        {"url-safe characters are outside", "-_-_", ""},
        {"bytes of 128 and above come out whole", "/+7/", "\xff\xee\xff"},
        {"latin-1 password bytes", "dTpw6XNzZQ==", "u:p\xe9sse"},
        {"stops before an embedded NUL", "YQBi", "a"},
        {"NUL first gives nothing", "AGFi", ""},
        {"a NUL in the text ends the run", std::string("YWJj\0ZGVm", 9), "abc"},
        {"longer text", "dGhlIHF1aWNrIGJyb3duIGZveA", "the quick brown fox"},
    };
    for (const Case &c : cases) EXPECT_EQ(decodeExact(c.text), c.bytes) << c.name;
}

TEST(Base64, EveryByteValueRoundTrips) {
    // Encode each run of three bytes 1..255 by hand and decode it back.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Zero is left out because decoding stops at a NUL byte.
    for (int b = 1; b < 256; ++b) {
        // The other two bytes must not be zero either: 256 - b runs from 255 down to 1, and b ^
        // 0x5a is zero only for b = 0x5a, where 1 takes its place.
        unsigned char in[3] = {static_cast<unsigned char>(b), static_cast<unsigned char>(255 - b + 1),
                               static_cast<unsigned char>(b ^ 0x5a ? b ^ 0x5a : 1)};
        std::string text;
        unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        // Takes the 24 bits six at a time from the top. For b = 1 the bytes 01 ff 5b give the
        // indices 0, 31, 61 and 27, so "Af9b"; three whole bytes never need padding.
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(v >> shift) & 63];
        EXPECT_EQ(decodeExact(text), std::string(reinterpret_cast<char *>(in), 3)) << "byte " << b;
    }
}

TEST(Base64, StringCategoryAnswersTheDecodedBytes) {
    ns::Pool pool;
    id decoded = ort::send<id>(ns::str("  bWU6c2VjcmV0OnRvbw=="), ORT_SEL("decodeBase64"));
    EXPECT_EQ(ns::string(decoded), "me:secret:too");
    // "/w" holds the single byte 0xff, which is not valid UTF-8 and must still come out unchanged.
    id high = ort::send<id>(ns::str("/w=="), ORT_SEL("decodeBase64"));
    EXPECT_EQ(ns::string(high), "\xff");
}

}  // namespace
