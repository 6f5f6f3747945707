// Client address text and host names confirmed by a forward lookup, over a fixed table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "veltrane/peer.h"

using namespace veltrane;

// The expected text drops the ::ffff: prefix of an IPv4-mapped address, so one client reads the
// same over an IPv4 or an IPv6 socket.
TEST(PeerAddress, ShowsIpv4AndMappedIpv6AsDottedQuad) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &in.sin_addr);
    EXPECT_EQ(peerAddressText(reinterpret_cast<sockaddr *>(&in)), "10.1.2.3");

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:192.168.7.9", &in6.sin6_addr);
    EXPECT_EQ(peerAddressText(reinterpret_cast<sockaddr *>(&in6)), "192.168.7.9");
    inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
    EXPECT_EQ(peerAddressText(reinterpret_cast<sockaddr *>(&in6)), "2001:db8::1");

    EXPECT_EQ(canonicalAddress("::ffff:1.2.3.4"), "1.2.3.4");
    // Text that is not a complete numeric address gives an empty string, whether it has too few
    // parts or is a host name.
    EXPECT_EQ(canonicalAddress("1.2.3"), "");
    EXPECT_EQ(canonicalAddress("host.example"), "");
}

TEST(HostNames, KeptOnlyWhenTheNameResolvesBack) {
    TableResolver table;
    // The first case expects this name without an addReverse call, so addName has to answer the
    // reverse lookup as well as the forward one.
    table.addName("good.example", "10.0.0.1");
    table.addName("multi.example", "10.0.0.9");
    // The address under test is the second one added for this name, so confirming has to look
    // beyond the first forward result.
    table.addName("multi.example", "10.0.0.2");
    table.addReverse("10.0.0.3", "liar.example");  // claims a name that does not resolve back
    table.addName("liar.example", "10.9.9.9");
    table.addReverse("10.0.0.4", "nowhere.example");
    struct Case {
        const char *address;
        const char *host;  // nullptr: no header
    } cases[] = {
        {"10.0.0.1", "good.example"}, {"10.0.0.2", "multi.example"}, {"10.0.0.3", nullptr},
        {"10.0.0.4", nullptr},        {"10.0.0.5", nullptr},         {"::ffff:10.0.0.1", "good.example"},
    };
    for (const Case &c : cases) {
        auto host = confirmedHostName(table, c.address);
        if (c.host) {
            // Fatal, because the next line dereferences the optional.
            ASSERT_TRUE(host) << c.address;
            EXPECT_EQ(*host, c.host);
        } else {
            EXPECT_FALSE(host) << c.address;
        }
    }
}

TEST(HostNames, TableFileAndCache) {
    std::string path = ::testing::TempDir() + "/hosts-table-" + std::to_string(getpid());
    {
        // The inner block closes the stream, which flushes the text before loadFile reads it.
        std::ofstream f(path);
        f << "# test hosts\n10.0.0.1 one.example alias.example\n\n!10.0.0.2 fake.example\n";
    }
    auto table = std::make_shared<TableResolver>();
    std::string error;
    ASSERT_TRUE(table->loadFile(path, &error)) << error;
    HostNameCache cache(table);
    EXPECT_EQ(cache.lookup("10.0.0.1").value_or("-"), "one.example");
    EXPECT_EQ(cache.lookup("10.0.0.2").value_or("-"), "-");
    // A table changed after the first lookup is not consulted again while the entry lives.
    table->addName("late.example", "10.0.0.2");
    table->addReverse("10.0.0.2", "late.example");
    // A miss is cached like a hit: a fresh lookup would now confirm late.example.
    EXPECT_EQ(cache.lookup("10.0.0.2").value_or("-"), "-");

    {
        std::ofstream f(path);
        f << "10.0.0.1\n";
    }
    TableResolver broken;
    EXPECT_FALSE(broken.loadFile(path, &error));
    EXPECT_NE(error.find(":1: expected: address name"), std::string::npos) << error;
    std::remove(path.c_str());
}
