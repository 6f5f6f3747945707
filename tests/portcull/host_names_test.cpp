// Host-name registration and matching, run over a plain tree; the object tree of the access
// modes runs the same walk.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DomainNames.h"
#include "HostNameCases.h"

namespace {

// A tree of std::map levels; a null child marks the leaf.
struct PlainTree {
    struct Node {
        std::map<std::string, std::unique_ptr<Node>> children;
    };
    using Level = Node *;
    Node root;

    Level top() { return &root; }
    portcull::domain::Kind find(Level level, const std::string &label, Level *child) {
        auto it = level->children.find(label);
        if (it == level->children.end()) return portcull::domain::Kind::Missing;
        if (!it->second) return portcull::domain::Kind::Leaf;
        *child = it->second.get();
        return portcull::domain::Kind::Level;
    }
    Level addLevel(Level level, const std::string &label) {
        auto &slot = level->children[label];
        slot = std::make_unique<Node>();
        return slot.get();
    }
    void setLeaf(Level level, const std::string &label) { level->children[label].reset(); }
};

TEST(HostNames, AddAndProbeSequences) {
    for (const HostNameCase &c : kHostNameCases) {
        PlainTree tree;
        for (const char *name : c.added) portcull::domain::add(tree, name);
        for (auto &[probe, present] : c.probes)
            EXPECT_EQ(portcull::domain::isPresent(tree, probe), present) << c.name << ": " << probe;
    }
}

TEST(HostNames, LabelsAreLowerCasedWithAsciiRulesOnly) {
    EXPECT_EQ(portcull::domain::lowerAscii("WwW.ExAmple.COM"), "www.example.com");
    EXPECT_EQ(portcull::domain::lowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
    EXPECT_EQ(portcull::domain::labelsOf(".a..b."), (std::vector<std::string>{"", "a", "", "b", ""}));
}

}  // namespace
