// UTF-8 validation and the ISO Latin 1 reading of other bytes.
#include "TextBytes.h"

namespace portcull {

bool isValidUtf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        unsigned char b = *p;
        if (b < 0x80) {
            p++;
            continue;
        }
        int extra;
        unsigned lowest;
        unsigned cp;
        // lowest is the smallest code point that needs this length. The bytes C0 80 give cp 0,
        // below 0x80, and so are refused as overlong.
        if ((b & 0xE0) == 0xC0) {
            extra = 1, lowest = 0x80, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, lowest = 0x800, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, lowest = 0x10000, cp = b & 0x07;
        } else {
            return false;
        }
        // The count left includes the lead byte, so it must exceed extra; this keeps p[i] below
        // inside the text.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::string utf8FromText(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // No byte grows to more than two.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Byte E9 becomes C3 A9: its top two bits go into the first byte, the low six into the
            // second.
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace portcull
