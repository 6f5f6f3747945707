// The base64 table and decoding, and the NSString category base64 (decodeBase64).
#include "Base64.h"

#include "Objects.h"
#include "Registration.h"
#include "portcull/HTTPAuthentication.h"

// Row by row, 16 bytes a row: "+" is 43, "/" 47, "0".."9" 48..57, "A".."Z" 65..90,
// "a".."z" 97..122; every other byte, the padding "=" included, is 64.
extern "C" {
const int32_t pr2six[256] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 64, 64, 64,
    64,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64,
    64, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
};
}

namespace portcull {

std::string decodeBase64(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    auto value = [&](std::size_t i) { return unsigned(pr2six[static_cast<unsigned char>(text[i])]); };
    std::size_t end = pos;
    while (end < text.size() && value(end) < 64) ++end;

    std::size_t run = end - pos;
    std::size_t tail = run % 4;
    std::string out;
    out.resize(run / 4 * 3 + (tail == 3 ? 2 : tail == 2 ? 1 : 0));
    std::size_t o = 0;
    std::size_t i = pos;
    for (; i + 4 <= end; i += 4) {
        unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        out[o++] = char((a << 2 | b >> 4) & 0xff);
        out[o++] = char((b << 4 | c >> 2) & 0xff);
        out[o++] = char((c << 6 | d) & 0xff);
    }
    if (tail >= 2) {
        unsigned a = value(i), b = value(i + 1);
        out[o++] = char((a << 2 | b >> 4) & 0xff);
        if (tail == 3) out[o++] = char((b << 4 | value(i + 2) >> 2) & 0xff);
    }
    std::size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
}

std::optional<std::string> decodeBasicCredentials(std::string_view text) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    std::size_t from = 0, end = text.size();
    while (from < end && blank(text[from])) ++from;
    while (end > from && blank(text[end - 1])) --end;
    std::size_t run = from;
    while (run < end && pr2six[static_cast<unsigned char>(text[run])] < 64) ++run;
    std::size_t padding = 0;
    while (run + padding < end && text[run + padding] == '=') ++padding;
    if (run + padding != end || padding > 2 || (run - from) % 4 == 1) return std::nullopt;
    std::string out = decodeBase64(text.substr(from, run - from));
    // decodeBase64 stops at a zero byte; the decoded length tells whether it met one.
    std::size_t groups = (run - from) / 4, tail = (run - from) % 4;
    if (out.size() != groups * 3 + (tail == 3 ? 2 : tail == 2 ? 1 : 0)) return std::nullopt;
    return out;
}

namespace {

id decodeBase64Method(id self, SEL) {
    std::string bytes = ns::string(self);
    return ns::str(decodeBase64(bytes));
}

}  // namespace

void registerBase64() {
    ort::CategoryBuilder("base64", NSString_class()).method("decodeBase64", decodeBase64Method).build();
}

}  // namespace portcull
