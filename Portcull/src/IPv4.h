// IPv4 address entries of the access modes: parsing, matching and their text form. All
// arithmetic is unsigned 32-bit; the first octet is the most significant byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portcull::ipv4 {

struct Entry {
    uint32_t address = 0;  // host bits kept; the mask is applied when matching
    uint32_t netmask = 0;  // one bits from the most significant end
    bool none = false;     // the entry "None": matches no client
};

// "All" or "Any" (every client), "None" (no client), a.b.c.d, a.b.c.d/n (n 1..32) and
// a.b.c.d/ (all ones), in decimal without leading zeros. Keywords are exact, case included.
// Anything else, trailing characters included: no entry.
std::optional<Entry> parse(std::string_view text);

inline uint32_t netaddress(const Entry &e) { return e.address & e.netmask; }

// The client's address against a configured entry: 0 when the client lies in the entry's
// network, otherwise 1 or -1 as the masked client address lies above or below the entry's
// network address. The entry "None" never answers 0.
int compare(uint32_t client, const Entry &entry);

inline bool matches(uint32_t client, const Entry &entry) { return compare(client, entry) == 0; }

// A strict weak order of entries for sorting: by network address, then mask, "None" last.
bool sortsBefore(const Entry &a, const Entry &b);

// Number of leading one bits of the mask.
unsigned netmaskLength(const Entry &e);

// "a.b.c.d/mm.mm.mm.mm": the address in decimal, the mask bytes in lower-case hexadecimal.
std::string describe(const Entry &e);

}  // namespace portcull::ipv4
