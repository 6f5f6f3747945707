// Host-name entries of the access modes. A tree holds the registered names label by label from
// the top-level label down; the end of a registered name is marked by the leaf. A name is
// present when it or a name it lies below is registered.
//
// Registering is order-independent: a name under a registered one is already covered and adds
// nothing, and a name over registered ones replaces them, since it covers them all.
//
// The walk is written once over a tree type T that provides:
//   using Level = ...;                        // a handle on one level
//   Level top();
//   Kind find(Level level, const std::string &label, Level *child);
//   Level addLevel(Level level, const std::string &label);  // a new empty level under label
//   void setLeaf(Level level, const std::string &label);    // replaces what is there
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace portcull::domain {

enum class Kind { Missing, Level, Leaf };

// ASCII lower case; other bytes stay.
std::string lowerAscii(std::string_view text);

// The name lower-cased and split at each "." (empty labels kept), in the order of the name.
// Dots at the end (the root) are not part of the name: "door.example.net." is
// "door.example.net".
std::vector<std::string> labelsOf(std::string_view name);

// Why a configured host-name entry cannot be read as one ("" when it can): an empty label, a
// character outside letters, digits, "-" and "_", a label that begins with a digit (which
// the tree refuses), a keyword in the wrong case, or more than 253 characters.
std::string nameProblem(std::string_view name);

// A label that reads as a non-zero number or begins with "0" makes a name unacceptable.
bool acceptableLabel(std::string_view label);

template <class T>
bool add(T &tree, std::string_view name) {
    std::vector<std::string> labels = labelsOf(name);
    for (const std::string &label : labels)
        if (!acceptableLabel(label)) return false;
    auto level = tree.top();
    for (std::size_t i = labels.size(); i-- > 0;) {
        const std::string &label = labels[i];
        decltype(level) child{};
        Kind kind = tree.find(level, label, &child);
        if (kind == Kind::Leaf) return true;  // already covered by a shorter name
        if (i == 0) {
            tree.setLeaf(level, label);
            return true;
        }
        level = kind == Kind::Level ? child : tree.addLevel(level, label);
    }
    return true;
}

template <class T>
bool isPresent(T &tree, std::string_view name) {
    std::vector<std::string> labels = labelsOf(name);
    auto level = tree.top();
    for (std::size_t i = labels.size(); i-- > 0;) {
        decltype(level) child{};
        switch (tree.find(level, labels[i], &child)) {
        case Kind::Missing: return false;
        case Kind::Leaf: return true;
        case Kind::Level: level = child; break;
        }
    }
    return false;
}

}  // namespace portcull::domain
