// Text decoding and IANA charset names.
#include "TextDecoding.h"

#include "DomainNames.h"
#include "TextBytes.h"

namespace portcull::text {

namespace {

// Does not check for surrogates or values above U+10FFFF; callers must pass encodable code points.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) appendUtf8(out, b);
    return out;
}

std::string utf16(std::string_view bytes) {
    auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    // Rounds down to whole units, so an odd last byte is dropped. A byte-order mark is skipped by
    // starting at 2 and never reaches the output.
    std::size_t n = bytes.size() & ~std::size_t(1), i = 0;
    bool little = false;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) little = true, i = 2;
    else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) i = 2;
    auto unit = [&](std::size_t at) { return little ? unsigned(p[at] | p[at + 1] << 8) : unsigned(p[at] << 8 | p[at + 1]); };
    std::string out;
    while (i < n) {
        unsigned u = unit(i);
        i += 2;
        // i already points past the high surrogate here, so unit(i) is the candidate low one. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i < n && unit(i) >= 0xDC00 && unit(i) < 0xE000) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
            i += 2;
        } else {
            // Only the one unit is consumed, so whatever follows an unpaired surrogate is still
            // decoded on its own.
            appendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return out;
}

}  // namespace

std::string decode(std::string_view bytes, unsigned long encoding) {
    switch (encoding) {
    case kASCII:
    case kUTF8: return utf8FromText(bytes);  // ASCII is a subset of UTF-8
    case kUTF16: return utf16(bytes);
    // Takes kLatin1 as well as every number not listed above, so a platform encoding the library
    // does not know still gives text.
    default: return latin1(bytes);
    }
}

const char *ianaName(unsigned long encoding) {
    switch (encoding) {
    case kASCII: return "US-ASCII";
    case kUTF8: return "UTF-8";
    case kLatin1: return "ISO-8859-1";
    case kUTF16: return "UTF-16";
    // Callers must expect null; setHtmlContentType then leaves out the charset.
    default: return nullptr;
    }
}

unsigned long encodingForIanaName(std::string_view name) {
    static const struct {
        const char *name;
        unsigned long encoding;
    } names[] = {
        {"utf-8", kUTF8},       {"utf8", kUTF8},         {"iso-8859-1", kLatin1}, {"iso_8859-1", kLatin1},
        {"latin1", kLatin1},    {"l1", kLatin1},         {"us-ascii", kASCII},    {"ascii", kASCII},
        {"utf-16", kUTF16},
    };
    // Only the argument is lowered, so names added to the table must be written in lower case.
    std::string lower = domain::lowerAscii(name);
    for (auto &n : names)
        if (lower == n.name) return n.encoding;
    return 0;
}

}  // namespace portcull::text
