// Parsing and matching of IPv4 address entries.
#include "IPv4.h"

#include <cstdio>


namespace portcull::ipv4 {

namespace {

// A run of decimal digits only, of at most maxDigits, as a number; -1 for anything else.
int digits(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return -1;
    int value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + (ch - '0');
    }
    return value;
}

}  // namespace

// Strict: four decimal octets without leading zeros, and after a "/" nothing or a length of
// 1 to 32; anything else (other bases, fewer parts, a mask written as an address, trailing
// characters) is no address.
std::optional<Entry> parse(std::string_view text) {
    if (text == "All" || text == "Any") return Entry{0, 0, false};
    if (text == "None") return Entry{0xFFFFFFFFu, 0, true};

    uint32_t mask = 0xFFFFFFFFu;
    std::string_view addressPart = text;
    if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        addressPart = text.substr(0, slash);
        std::string_view bits = text.substr(slash + 1);
        if (!bits.empty()) {
            int n = digits(bits, 2);
            if (n < 1 || n > 32 || bits[0] == '0') return std::nullopt;
            mask = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
        }
    }

    uint32_t address = 0;
    int parts = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = addressPart.find('.', from);
        std::string_view part = addressPart.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        if (++parts > 4) return std::nullopt;
        int value = digits(part, 3);
        if (value < 0 || value > 255 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        address = address << 8 | static_cast<uint32_t>(value);
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return Entry{address, mask, false};
}

int compare(uint32_t client, const Entry &entry) {
    if (entry.none) return -1;
    uint32_t masked = client & entry.netmask;
    uint32_t network = netaddress(entry);
    if (masked == network) return 0;
    return masked > network ? 1 : -1;
}

bool sortsBefore(const Entry &a, const Entry &b) {
    if (a.none != b.none) return b.none;
    if (netaddress(a) != netaddress(b)) return netaddress(a) < netaddress(b);
    return a.netmask < b.netmask;
}

unsigned netmaskLength(const Entry &e) {
    unsigned n = 0;
    for (uint32_t m = e.netmask; m & 0x80000000u; m <<= 1) n++;
    return n;
}

std::string describe(const Entry &e) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%02x.%02x.%02x.%02x", e.address >> 24,
                  e.address >> 16 & 0xFF, e.address >> 8 & 0xFF, e.address & 0xFF,
                  e.netmask >> 24, e.netmask >> 16 & 0xFF, e.netmask >> 8 & 0xFF,
                  e.netmask & 0xFF);
    return text;
}

}  // namespace portcull::ipv4
