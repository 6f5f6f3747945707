// PortcullDomainTree: the host-name entries of one access mode, as nested dictionaries keyed by
// label from the top-level label down; PortcullDomainTreeLeaf marks where a registered name ends.
#include <string>

#include "DomainNames.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"

namespace portcull {
namespace {

Class TreeC, LeafC;
id sharedLeaf;

// --- the leaf: one instance for the whole process

id leaf(id, SEL) {
    if (!sharedLeaf) {
        // Allocates directly, because the class's own alloc and allocWithZone: lead back to this
        // function and would recurse. Being immortal, the leaf survives whatever releases its many
        // holders send.
        sharedLeaf = _zoneAlloc(LeafC, 0, NXDefaultMallocZone());
        ns::makeImmortal(sharedLeaf);
    }
    return sharedLeaf;
}
id leafAlloc(id cls, SEL) { return leaf(cls, nullptr); }
id leafAllocWithZone(id cls, SEL, NSZone *) { return leaf(cls, nullptr); }
id leafInit(id self, SEL) { return self; }
id leafDescription(id, SEL) { return ns::str("."); }
// Returning self without a retain is enough for an immortal object, and a copied tree keeps the
// pointer that find compares.
id leafCopy(id self, SEL, NSZone *) { return self; }
void leafEncode(id, SEL, id) {}
// Nothing was encoded, so nothing is read. The freshly allocated object is ignored in favour of
// the shared leaf, which keeps find's comparison true in an unarchived tree.
id leafInitWithCoder(id self, SEL, id) { return leaf(ns::asId(self->isa), nullptr); }

// --- the tree over NSMutableDictionary levels

struct Levels {
    using Level = id;
    id branches;

    Level top() { return branches; }
    domain::Kind find(Level level, const std::string &label, Level *child) {
        id entry = ort::send<id>(level, ORT_SEL("objectForKey:"), ns::str(label));
        // This test must come first: until a leaf is first asked for, sharedLeaf is nil, and a
        // missing entry would compare equal to it. The child pointer is written only when the
        // answer is Level.
        if (!entry) return domain::Kind::Missing;
        if (entry == sharedLeaf) return domain::Kind::Leaf;
        *child = entry;
        return domain::Kind::Level;
    }
    Level addLevel(Level level, const std::string &label) {
        id next = newMutableDictionary(2);
        ort::send<void>(level, ORT_SEL("setObject:forKey:"), next, ns::str(label));
        // The parent dictionary now holds the new level, so the returned pointer is borrowed and
        // good only while that entry stays in place.
        ns::release(next);
        return next;
    }
    void setLeaf(Level level, const std::string &label) {
        // Replaces whatever stood under the label, so a level there goes away with all the names
        // below it.
        ort::send<void>(level, ORT_SEL("setObject:forKey:"), leaf(nil, nullptr), ns::str(label));
    }
};

using Self = PortcullDomainTree;

id init(Self *self, SEL) {
    if (!superInit(ns::asId(self), TreeC)) return nil;
    self->branches = newMutableDictionary(4);
    return ns::asId(self);
}

void addDomainName(Self *self, SEL, id name) {
    if (!name) return;
    // Levels only borrows branches for the length of the call; changes made through it land
    // directly in this tree.
    Levels tree{self->branches};
    domain::add(tree, ns::string(name));
}

BOOL isPresent(Self *self, SEL, id name) {
    if (!name) return NO;
    Levels tree{self->branches};
    return domain::isPresent(tree, ns::string(name)) ? YES : NO;
}

id description(Self *self, SEL) { return ort::send<id>(self->branches, ORT_SEL("description")); }

void encodeWithCoder(Self *self, SEL, id coder) {
    // The nested dictionaries are the whole state, written as one object that initWithCoder reads
    // back with one decodeObject.
    ort::send<void>(coder, ORT_SEL("encodeObject:"), self->branches);
}

id initWithCoder(Self *self, SEL, id coder) {
    if (!superInit(ns::asId(self), TreeC)) return nil;
    // mutableCopy gives a top level that can take new names and a reference of its own, which
    // dealloc releases. If no copy results, the tree starts empty.
    self->branches = ort::send<id>(ort::send<id>(coder, ORT_SEL("decodeObject")), ORT_SEL("mutableCopy"));
    if (!self->branches) self->branches = newMutableDictionary(4);
    return ns::asId(self);
}

void dealloc(Self *self, SEL) {
    ns::release(self->branches);
    ns::superDealloc(ns::asId(self), TreeC);
}

}  // namespace

void registerDomainTree() {
    // LeafC must be set before the first call of leaf, which allocates from it.
    LeafC = ort::ClassBuilder("PortcullDomainTreeLeaf", NSObject_class(), sizeof(NSObjectBase))
                .classMethod("leaf", leaf)
                .classMethod("alloc", leafAlloc)
                .classMethod("allocWithZone:", leafAllocWithZone)
                .method("init", leafInit)
                .method("description", leafDescription)
                .method("copyWithZone:", leafCopy)
                .method("encodeWithCoder:", leafEncode)
                .method("initWithCoder:", leafInitWithCoder)
                .build();
    TreeC = ort::ClassBuilder("PortcullDomainTree", NSObject_class(), sizeof(Self))
                .ivar(ORT_IVAR(Self, branches))
                .method("init", init)
                .method("addDomainName:", addDomainName)
                .method("isPresent:", isPresent)
                .method("description", description)
                .method("encodeWithCoder:", encodeWithCoder)
                .method("initWithCoder:", initWithCoder)
                .method("dealloc", dealloc)
                .build();
}

}  // namespace portcull

extern "C" {
Class PortcullDomainTree_class(void) { return portcull::TreeC; }
Class PortcullDomainTreeLeaf_class(void) { return portcull::LeafC; }
}
