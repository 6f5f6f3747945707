// Access modes as objects: address entries, host-name trees, and the check of a request by its
// client-address and host-name headers.
#include <cinttypes>
#include <cstdio>

#include "HostNameCases.h"
#include "PortcullTestSupport.h"

namespace {

using ptest::clsId;

// Exercises the access modes by sending messages to the library's Objective-C classes, from single
// address entries and host-name trees up to the check of a whole request. strs and mode turn C
// strings into the arrays and mode objects that the tests question with an address, a host name or
// a context. Most tests stand alone within their own autorelease pool. The header check is
// different: the record of warnings already logged outlives its cases, so their order is part of
// the test.
id strs(std::initializer_list<const char *> texts) {
    id a = ns::mutableArray();
    for (const char *t : texts) ort::send<void>(a, ORT_SEL("addObject:"), ns::str(t));
    return a;
}

// Suits factories that take a single array, such as allowForConfig:; one with two arguments has to
// be sent directly. The selector is looked up at run time because its name arrives as text.
id mode(const char *factory, std::initializer_list<const char *> entries) {
    return ort::send<id>(clsId("PortcullMode"), sel_registerName(factory), strs(entries));
}

TEST(IPAddressObject, ParsesDescribesAndCompares) {
    ns::Pool pool;
    id entry = ort::send<id>(clsId("PortcullIPAddress"), ORT_SEL("addressWithString:"), ns::str("10.1.2.3/8"));
    ASSERT_TRUE(entry);
    // The description keeps the address as written, host bits included, and shows the mask in
    // hexadecimal.
    EXPECT_EQ(ns::string(ort::send<id>(entry, ORT_SEL("description"))), "10.1.2.3/ff.00.00.00");
    EXPECT_EQ(ort::send<unsigned>(entry, ORT_SEL("address")), 0x0A010203u);
    EXPECT_EQ(ort::send<unsigned>(entry, ORT_SEL("netmask")), 0xFF000000u);
    // The address under its mask: 0x0A010203 & 0xFF000000 leaves 0x0A000000.
    EXPECT_EQ(ort::send<unsigned>(entry, ORT_SEL("netaddress")), 0x0A000000u);

    auto client = [](const char *t) {
        return ort::send<id>(clsId("PortcullIPAddress"), ORT_SEL("addressWithString:"), ns::str(t));
    };
    EXPECT_EQ(ort::send<int>(client("10.9.9.9"), ORT_SEL("compare:"), entry), 0);
    EXPECT_EQ(ort::send<int>(client("11.0.0.0"), ORT_SEL("compare:"), entry), 1);
    EXPECT_EQ(ort::send<int>(client("9.0.0.0"), ORT_SEL("compare:"), entry), -1);
    id none = client("None");
    EXPECT_EQ(ns::string(ort::send<id>(none, ORT_SEL("description"))), "255.255.255.255/00.00.00.00");
    for (const char *t : {"0.0.0.0", "255.255.255.255", "10.9.9.9"})
        EXPECT_NE(ort::send<int>(client(t), ORT_SEL("compare:"), none), 0) << t;

    // Rejected texts give nil: a part with a leading zero, a mask length above 32, and a null
    // text.
    EXPECT_FALSE(client("1.2.3.00"));
    EXPECT_FALSE(client("1.2.3.4/33"));
    EXPECT_FALSE(client(nullptr));
}

TEST(AccessModeClasses, NamesAndCodes) {
    ns::Pool pool;
    // The base class has no name and code 0, which is also what the request check answers when no
    // entry matches.
    struct {
        const char *cls;
        const char *name;
        int code;
    } cases[] = {{"PortcullMode", "", 0},
                 {"PortcullModeAllow", "Allow", 1},
                 {"PortcullModeDeny", "Deny", 2},
                 {"PortcullModeAuthenticate", "Authenticate", 3}};
    for (auto &c : cases) {
        EXPECT_EQ(ns::string(ort::send<id>(clsId(c.cls), ORT_SEL("name"))), c.name);
        id m = ns::autorelease(ort::send<id>(clsId(c.cls), ORT_SEL("new")));
        EXPECT_EQ(ort::send<int>(m, ORT_SEL("code")), c.code);
    }
    // The factory is sent to the base class but answers an instance of the matching subclass. An
    // empty list still makes a mode, while a nil configuration makes none.
    EXPECT_TRUE(ns::isKindOf(mode("denyForConfig:", {}), ptest::cls("PortcullModeDeny")));
    EXPECT_FALSE(ort::send<id>(clsId("PortcullMode"), ORT_SEL("allowForConfig:"), nil));
}

// Each configured list against clients given by address or host name.
TEST(AccessModeMatching, EntriesAgainstClients) {
    ns::Pool pool;
    struct {
        std::initializer_list<const char *> entries;
        const char *address;  // nullptr: not asked
        const char *host;
        bool matches;
    } cases[] = {
        {{"10.1.2.3/8"}, "10.200.1.1", nullptr, true},
        {{"10.1.2.3/8"}, "11.0.0.1", nullptr, false},
        {{"192.168.1.0/24", "10.0.0.1"}, "10.0.0.1", nullptr, true},
        {{"192.168.1.0/24", "10.0.0.1"}, "192.168.1.77", nullptr, true},
        {{"192.168.1.0/24", "10.0.0.1"}, "192.168.2.1", nullptr, false},
        {{"All"}, "203.0.113.5", nullptr, true},
        {{"Any"}, "0.0.0.0", nullptr, true},
        {{"None"}, "255.255.255.255", nullptr, false},
        {{"None", "1.2.3.4"}, "1.2.3.4", nullptr, true},
        {{"10.0.0.1"}, "not an address", nullptr, false},
        {{"10.0.0.1"}, "10.0.0.1/8", nullptr, true},  // a client text is parsed like an entry
        {{"b.c"}, nullptr, "X.B.C", true},
        {{"b.c"}, nullptr, "b.d", false},
        {{"b.c", "10.0.0.1"}, nullptr, "b.c", true},
        {{"1.2.3.4/33"}, nullptr, "1.2.3.4/33", false},  // no address and no name either
        {{"1host.b.c"}, nullptr, "1host.b.c", false},
    };
    for (auto &c : cases) {
        id m = mode("allowForConfig:", c.entries);
        // Stops the test here, since a nil mode would answer NO and let the rows that expect no
        // match pass for the wrong reason.
        ASSERT_TRUE(m);
        BOOL got = c.address ? ort::send<BOOL>(m, ORT_SEL("haveIPAddress:"), ns::str(c.address))
                             : ort::send<BOOL>(m, ORT_SEL("haveDomainName:"), ns::str(c.host));
        EXPECT_EQ(got != 0, c.matches) << (c.address ? c.address : c.host);
    }
}

TEST(AccessModeMatching, AddressesAndDomainsFactorySortsAndDropsNonAddresses) {
    ns::Pool pool;
    // host.example is put among the addresses on purpose: it is dropped there and not moved to the
    // domains, as the last haveDomainName: check shows.
    id m = ort::send<id>(clsId("PortcullMode"), ORT_SEL("denyForAddresses:andDomains:"),
                         strs({"None", "10.0.0.9", "host.example", "10.0.0.0/8", "1.2.3.4"}), strs({"Example.ORG"}));
    ASSERT_TRUE(m);
    // Reads the object's fields directly, to see the stored order and not just the answers.
    auto *fields = reinterpret_cast<PortcullMode *>(m);
    std::string shown;
    for (NSUInteger i = 0; i < ns::count(fields->ipAddresses); i++)
        shown += ns::string(ort::send<id>(ns::at(fields->ipAddresses, i), ORT_SEL("description"))) + " ";
    // Ascending by address, with None at the end: 0x01020304, 0x0A000000, 0x0A000009.
    EXPECT_EQ(shown, "1.2.3.4/ff.ff.ff.ff 10.0.0.0/ff.00.00.00 10.0.0.9/ff.ff.ff.ff 255.255.255.255/00.00.00.00 ");
    EXPECT_TRUE(ort::send<BOOL>(m, ORT_SEL("haveIPAddress:"), ns::str("10.3.3.3")));
    EXPECT_TRUE(ort::send<BOOL>(m, ORT_SEL("haveDomainName:"), ns::str("www.example.org")));
    EXPECT_FALSE(ort::send<BOOL>(m, ORT_SEL("haveDomainName:"), ns::str("host.example")));

    char expected[128];
    // The description contains the object's own address, so the expected beginning can only be put
    // together at run time.
    std::snprintf(expected, sizeof expected, "Deny(0x%" PRIxPTR ") [ IP = ", reinterpret_cast<uintptr_t>(m));
    std::string description = ns::string(ort::send<id>(m, ORT_SEL("description")));
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test; the rest of the description is left open.
    EXPECT_EQ(description.rfind(expected, 0), 0u) << description;
}

TEST(DomainTreeObject, AddAndProbeSequences) {
    for (const HostNameCase &c : kHostNameCases) {
        ns::Pool pool;
        // A new tree for each case keeps the names of one case out of the probes of the next.
        // Names are added in the listed order, before the first probe.
        id tree = ns::autorelease(ort::send<id>(clsId("PortcullDomainTree"), ORT_SEL("new")));
        for (const char *name : c.added) ort::send<void>(tree, ORT_SEL("addDomainName:"), ns::str(name));
        for (auto &[probe, present] : c.probes)
            EXPECT_EQ(ort::send<BOOL>(tree, ORT_SEL("isPresent:"), ns::str(probe)) != 0, present)
                << c.name << ": " << probe;
    }
}

TEST(DomainTreeObject, SharedLeafAndDescription) {
    ns::Pool pool;
    id leaf = ort::send<id>(clsId("PortcullDomainTreeLeaf"), ORT_SEL("leaf"));
    // Even alloc answers the shared leaf, so there is one object to compare by pointer and nothing
    // here to release.
    EXPECT_EQ(ort::send<id>(clsId("PortcullDomainTreeLeaf"), ORT_SEL("alloc")), leaf);
    EXPECT_EQ(ns::string(ort::send<id>(leaf, ORT_SEL("description"))), ".");
    id tree = ns::autorelease(ort::send<id>(clsId("PortcullDomainTree"), ORT_SEL("new")));
    ort::send<void>(tree, ORT_SEL("addDomainName:"), ns::str("B.c"));
    // Names are stored from the last label inwards and in lower case, so B.c becomes level c
    // holding leaf b.
    EXPECT_EQ(ns::string(ort::send<id>(tree, ORT_SEL("description"))), "{ c = { b = .; }; }");
    id level = ns::get(reinterpret_cast<PortcullDomainTree *>(tree)->branches, "c");
    // Identity, not equality: the end of a name is the shared leaf itself.
    EXPECT_EQ(ns::get(level, "b"), leaf);
}

// The request check: the client address first, then the host name, each header's absence
// logged once per client address and minute.
TEST(AccessModeCheck, HeaderPathsAndTheirLogLines) {
    const char *addrLog = "Portcull: Can't determine remote IP address, using default access";
    const char *hostLog = "Portcull: Can't determine remote host name, using default access";
    struct {
        const char *name;
        const char *address;
        const char *host;
        int code;
        std::vector<std::string> logs;
    } cases[] = {
        {"address_matches", "10.0.0.7", "elsewhere.org", 2, {}},
        {"address_matches_no_host_header", "10.0.0.7", nullptr, 2, {}},
        {"host_matches_after_address_miss", "192.0.2.1", "www.Example.com", 2, {}},
        {"neither_matches", "192.0.2.1", "elsewhere.org", 0, {}},
        {"no_address_header_host_matches", nullptr, "example.com", 2, {addrLog}},
        // The address warning was logged by the case before, within the minute: not again.
        {"no_headers", nullptr, nullptr, 0, {hostLog}},
        {"address_miss_no_host_header", "192.0.2.1", nullptr, 0, {hostLog}},
        {"malformed_address_falls_to_host", "10.0.0.700", "a.example.com", 2, {}},
        {"host_warning_once_per_address", "192.0.2.1", nullptr, 0, {}},
        {"host_warning_for_another_address", "192.0.2.2", nullptr, 0, {hostLog}},
    };
    for (auto &c : cases) {
        ns::Pool pool;
        // The mode is built anew for each row, so the silence expected in later rows cannot come
        // from anything kept in the mode object.
        id m = mode("denyForConfig:", {"10.0.0.0/8", "example.com"});
        id headers = ns::mutableDict();
        // A null column leaves its header out, which is the condition the warnings report; an
        // empty value would be another case.
        if (c.address) ort::send<void>(headers, ORT_SEL("setObject:forKey:"), ns::str(c.address), ns::str("x-veltrane-remote-addr"));
        if (c.host) ort::send<void>(headers, ORT_SEL("setObject:forKey:"), ns::str(c.host), ns::str("x-veltrane-remote-host"));
        // Lives for one row only, so the lines it returns belong to that row's check and stderr is
        // restored before the next.
        ptest::LogCapture log;
        int code = ort::send<int>(m, ORT_SEL("checkAccessWithContext:"), ptest::contextWithHeaders(headers));
        EXPECT_EQ(code, c.code) << c.name;
        // Compares the whole list, so an unexpected extra line fails as surely as a missing one.
        EXPECT_EQ(log.lines(), c.logs) << c.name;
    }

    // A mode without entries answers 0 for every request.
    ns::Pool pool;
    id empty = mode("allowForConfig:", {});
    // Both headers are present, so the 0 comes from the lack of entries and not from a client that
    // could not be determined.
    id headers = ns::dict({{ns::str("x-veltrane-remote-addr"), ns::str("1.2.3.4")},
                           {ns::str("x-veltrane-remote-host"), ns::str("a.b")}});
    EXPECT_EQ(ort::send<int>(empty, ORT_SEL("checkAccessWithContext:"), ptest::contextWithHeaders(headers)), 0);
}

}  // namespace
