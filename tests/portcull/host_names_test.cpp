// Host-name registration and matching, run over a plain tree; the object tree of the access
// modes runs the same walk.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DomainNames.h"
#include "HostNameCases.h"
#include "MapDomainTree.h"

namespace {

TEST(HostNames, AddAndProbeSequences) {
    for (const HostNameCase &c : kHostNameCases) {
        ptest::MapDomainTree tree;
        for (const char *name : c.added) portcull::domain::add(tree, name);
        for (auto &[probe, present] : c.probes)
            EXPECT_EQ(portcull::domain::isPresent(tree, probe), present) << c.name << ": " << probe;
    }
}

TEST(HostNames, LabelsAreLowerCasedWithAsciiRulesOnly) {
    EXPECT_EQ(portcull::domain::lowerAscii("WwW.ExAmple.COM"), "www.example.com");
    EXPECT_EQ(portcull::domain::lowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
    // Dots at the end stand for the root, not for a label.
    EXPECT_EQ(portcull::domain::labelsOf(".a..b."), (std::vector<std::string>{"", "a", "", "b"}));
    EXPECT_EQ(portcull::domain::labelsOf("Door.Example.NET.."), (std::vector<std::string>{"door", "example", "net"}));
}

}  // namespace
