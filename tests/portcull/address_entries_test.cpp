// IPv4 address entries: what parses, what the text form is, and which clients match.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IPv4.h"

namespace {

namespace ip = portcull::ipv4;

// Tests the IPv4 functions on plain values, without the object layer: parsing an entry, describing
// it, comparing a client with it, sorting entries and measuring a mask. Most checks are tables
// whose texts go through parse first, so a parsing error shows up in the other tests as well. addr
// reduces a client text to its number; if the text does not parse, it records a failure and
// answers 0.
uint32_t addr(const char *dotted) {
    auto e = ip::parse(dotted);
    EXPECT_TRUE(e) << dotted;
    return e ? e->address : 0;
}

TEST(AddressParse, KeywordsMasksAndMalformedTexts) {
    // An accepted text is checked through its description, which shows address and mask together.
    // For /20 the mask has two full bytes and four more bits, hence ff.ff.f0.00; a missing or
    // empty length means the full mask.
    struct {
        const char *text;
        const char *shown;  // nullptr: no address
    } cases[] = {
        {"All", "0.0.0.0/00.00.00.00"},
        {"Any", "0.0.0.0/00.00.00.00"},
        {"None", "255.255.255.255/00.00.00.00"},
        {"all", nullptr},
        {"ANY", nullptr},
        {"none", nullptr},
        {"10.1.2.3", "10.1.2.3/ff.ff.ff.ff"},
        {"10.1.2.3/8", "10.1.2.3/ff.00.00.00"},
        {"192.168.7.9/20", "192.168.7.9/ff.ff.f0.00"},
        {"1.2.3.4/1", "1.2.3.4/80.00.00.00"},
        {"1.2.3.4/32", "1.2.3.4/ff.ff.ff.ff"},
        {"1.2.3.4/", "1.2.3.4/ff.ff.ff.ff"},
        {"255.255.255.255", "255.255.255.255/ff.ff.ff.ff"},
        {"0.0.0.0", "0.0.0.0/ff.ff.ff.ff"},
        // Anything but plain decimal is no address: other bases, leading zeros, short forms,
        // a mask written as an address, trailing characters.
        {"1.2.3.4/ 24", nullptr},
        {"127.0.0.03", nullptr},
        {"127.000.000.003", nullptr},
        {"127.0.0.3x", nullptr},
        {"0x7f.0.0.3", nullptr},
        {"0177.0.0.3", nullptr},
        {"127.3", nullptr},
        {"2130706435", nullptr},
        {"127.0.0.3.", nullptr},
        {"127.0.0.0/255.255.255.0", nullptr},
        {"127.0.0.3/08", nullptr},
        {"127.0.0.3/+8", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.256", nullptr},
        {"1.2.3.-1", nullptr},
        {"1.2.3.00", nullptr},
        {"1.2.3.x", nullptr},
        {"1..3.4", nullptr},
        {"1.2.3.4/33", nullptr},
        {"1.2.3.4/0", nullptr},
        {"1.2.3.4/-8", nullptr},
        {"1.2.3.4/x", nullptr},
        {"", nullptr},
        {"example.com", nullptr},
        {"1.2.3.4/8/9", nullptr},
    };
    for (auto &c : cases) {
        auto e = ip::parse(c.text);
        if (!c.shown) {
            // The entry is described only if there is one, because the message must not
            // dereference an empty result.
            EXPECT_FALSE(e) << c.text << " parsed as " << (e ? ip::describe(*e) : "");
        } else {
            // An ASSERT because the next line dereferences the entry; a failure here ends the test
            // and skips the remaining rows.
            ASSERT_TRUE(e) << c.text;
            EXPECT_EQ(ip::describe(*e), c.shown) << c.text;
        }
    }
}

TEST(AddressMatch, EntriesAgainstClients) {
    struct {
        const char *entry;
        const char *client;
        int compare;
    } cases[] = {
        {"10.1.2.3/8", "10.200.0.1", 0},
        {"10.1.2.3/8", "10.0.0.0", 0},
        {"10.1.2.3/8", "11.0.0.0", 1},
        {"10.1.2.3/8", "9.255.255.255", -1},
        {"10.1.2.3", "10.1.2.3", 0},
        {"10.1.2.3", "10.1.2.4", 1},
        {"All", "203.0.113.9", 0},
        {"Any", "0.0.0.0", 0},
        {"None", "255.255.255.255", -1},
        {"None", "0.0.0.0", -1},
        {"192.168.0.0/16", "192.168.255.255", 0},
        {"192.168.0.0/16", "192.169.0.0", 1},
        // Differences beyond 2^31 keep their order in unsigned arithmetic.
        {"1.0.0.0/8", "200.0.0.1", 1},
        {"200.0.0.0/8", "1.0.0.1", -1},
        {"128.0.0.0/1", "127.255.255.255", -1},
        {"128.0.0.0/1", "255.0.0.0", 0},
    };
    for (auto &c : cases) {
        auto entry = ip::parse(c.entry);
        ASSERT_TRUE(entry) << c.entry;
        EXPECT_EQ(ip::compare(addr(c.client), *entry), c.compare) << c.entry << " vs " << c.client;
    }
}

TEST(AddressOrder, SortingIsConsistentAndKeepsMatchesFindable) {
    std::vector<ip::Entry> entries;
    // The results are dereferenced unchecked, so each text in this list must be a valid entry.
    // None stands first so that sorting has to move it to the end.
    for (const char *t : {"None", "10.1.2.3/8", "10.0.0.0/16", "All", "200.1.1.1", "10.0.0.1", "1.2.3.4/30"})
        entries.push_back(*ip::parse(t));
    std::stable_sort(entries.begin(), entries.end(), ip::sortsBefore);
    // Looks at neighbours only: no entry may sort before the one it follows. Writing i + 1 < size
    // avoids the wrap-around that size - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < entries.size(); i++)
        EXPECT_FALSE(ip::sortsBefore(entries[i + 1], entries[i]));
    EXPECT_TRUE(entries.back().none);
    // Every client that one of the entries matches is still found by a first-match walk.
    for (const char *client : {"10.0.0.1", "10.9.9.9", "200.1.1.1", "1.2.3.7", "99.0.0.1"}) {
        bool any = std::any_of(entries.begin(), entries.end(),
                               [&](const ip::Entry &e) { return ip::matches(addr(client), e); });
        EXPECT_TRUE(any) << client;  // "All" is among them
    }
}

TEST(AddressMask, LengthCountsLeadingOnes) {
    // The length is recovered from the mask: 20 as written, 32 when no length is given, and 0 for
    // All, whose mask has no bits set.
    EXPECT_EQ(ip::netmaskLength(*ip::parse("1.2.3.4/20")), 20u);
    EXPECT_EQ(ip::netmaskLength(*ip::parse("1.2.3.4")), 32u);
    EXPECT_EQ(ip::netmaskLength(*ip::parse("All")), 0u);
}

}  // namespace
