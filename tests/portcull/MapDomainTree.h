// A host-name tree of std::map levels, the plain reference that the library's own tree is
// checked and measured against. A null child marks a leaf.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "DomainNames.h"

namespace ptest {

struct MapDomainTree {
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

}  // namespace ptest
