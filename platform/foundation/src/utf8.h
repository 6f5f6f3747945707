// UTF-8 walking that never fails: a byte that does not begin a valid sequence stands for
// itself (as ISO Latin 1 would read it), so every byte string has a well-defined length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nsi::utf8 {

// Decodes the character at p (p < end); answers the bytes it takes (1 to 4).
inline unsigned decode(const unsigned char *p, const unsigned char *end, uint32_t &cp) {
    unsigned char b = *p;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    unsigned need;
    uint32_t c, min;
    if ((b & 0xE0) == 0xC0) { need = 1; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { need = 2; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { need = 3; c = b & 0x07; min = 0x10000; }
    else { cp = b; return 1; }
    if (static_cast<std::size_t>(end - p) <= need) { cp = b; return 1; }
    for (unsigned i = 1; i <= need; i++) {
        if ((p[i] & 0xC0) != 0x80) { cp = b; return 1; }
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { cp = b; return 1; }
    cp = c;
    return need + 1;
}

// Whether every byte belongs to a valid sequence.
inline bool valid(const unsigned char *p, std::size_t n) {
    const unsigned char *end = p + n;
    while (p < end) {
        if (*p < 0x80) { p++; continue; }
        uint32_t cp;
        unsigned k = decode(p, end, cp);
        if (k == 1) return false;
        p += k;
    }
    return true;
}

inline void append(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Simple case mapping that keeps the UTF-8 length of every character (ASCII, Latin 1, Greek,
// Cyrillic), so that folded texts can be searched by byte offsets.
inline uint32_t lower(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}
inline uint32_t upper(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

// The text with each valid character mapped; invalid bytes are copied as they are.
template <class Map>
std::string mapCase(const char *bytes, std::size_t n, Map map) {
    std::string out;
    out.reserve(n);
    auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + n;
    while (p < end) {
        uint32_t cp;
        unsigned k = decode(p, end, cp);
        if (k == 1 && *p >= 0x80)
            out.push_back(static_cast<char>(*p));
        else
            append(out, map(cp));
        p += k;
    }
    return out;
}

}  // namespace nsi::utf8
