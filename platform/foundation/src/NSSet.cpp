// NSSet and NSMutableSet over the shared object table (keys only, retained).
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSException.h"
#include "foundation/NSSet.h"
#include "internal.h"
#include "table.h"

namespace nsi {
namespace {

using St = SetObj;

// The table is created on first use, so a set whose table pointer is still null can go through
// here. count, member and removeObject test the pointer themselves instead and so allocate
// nothing.
ObjectTable &table(St *s) {
    if (!s->table) s->table = new ObjectTable();
    return *s->table;
}

// Raises on nil before the table is touched; method is the selector name quoted in that message.
void addOne(St *s, id obj, const char *method) {
    if (!obj) raiseName(NSInvalidArgumentException, "%s: attempt to insert nil", method);
    bool inserted;
    ObjectTable::Entry &e = table(s).findOrAdd(obj, inserted);
    // findOrAdd hands back the existing entry for a duplicate, and then neither the key nor its
    // retain count changes: the object stored first stays. A new entry gets the retained pointer,
    // which removeAll or removeObject later balances.
    if (inserted) e.key = ns::retain(obj);
}

// Copies the member pointers out without retaining them, so they stay good while the set holds
// them. Callers loop over this vector rather than the table, and so can send messages or empty the
// table meanwhile.
std::vector<id> members(St *s) {
    std::vector<id> out;
    table(s).forEach([&](const ObjectTable::Entry &e) { out.push_back(e.key); });
    return out;
}

id init(St *self, SEL) {
    table(self);
    return asId(self);
}
id initWithCapacity(St *self, SEL, NSUInteger n) {
    // A table that already exists is kept, and n is then ignored.
    if (!self->table) self->table = new ObjectTable(n);
    return asId(self);
}
id initWithObjectsCount(St *self, SEL, const id *objects, NSUInteger n) {
    // n counts duplicates too: for {a, a, b} the table is created for 3 but ends with 2 members.
    initWithCapacity(self, nullptr, n);
    for (NSUInteger i = 0; i < n; i++) addOne(self, objects[i], "initWithObjects:count:");
    return asId(self);
}
id initWithArray(St *self, SEL, id array) {
    NSUInteger n = ns::count(array);
    initWithCapacity(self, nullptr, n);
    for (NSUInteger i = 0; i < n; i++) addOne(self, ns::at(array, i), "initWithArray:");
    return asId(self);
}
// A nil other gives an empty set. Otherwise its table is read directly, not through messages, so
// other has to be a SetObj.
id initWithSet(St *self, SEL, id other) {
    initWithCapacity(self, nullptr, ns::count(other));
    if (other)
        for (id o : members(as<St>(other))) addOne(self, o, "initWithSet:");
    return asId(self);
}
// Allocation is a message to the class, so the constructors below serve subclasses too; the init
// step that follows is a direct function call, not a send.
id alloc(id cls) { return ort::send<id>(cls, ORT_SEL("alloc")); }
id set_(id cls, SEL) { return ns::autorelease(init(as<St>(alloc(cls)), nullptr)); }
id setWithCapacity_(id cls, SEL, NSUInteger n) { return ns::autorelease(initWithCapacity(as<St>(alloc(cls)), nullptr, n)); }
id setWithObject_(id cls, SEL, id obj) {
    // A single object is passed as an array of one, and nil therefore raises in addOne.
    return ns::autorelease(initWithObjectsCount(as<St>(alloc(cls)), nullptr, &obj, 1));
}
id setWithObjectsCount_(id cls, SEL, const id *objects, NSUInteger n) {
    return ns::autorelease(initWithObjectsCount(as<St>(alloc(cls)), nullptr, objects, n));
}
id setWithArray_(id cls, SEL, id array) { return ns::autorelease(initWithArray(as<St>(alloc(cls)), nullptr, array)); }
id setWithSet_(id cls, SEL, id other) { return ns::autorelease(initWithSet(as<St>(alloc(cls)), nullptr, other)); }
// The arguments end at the first nil. They are collected first because the count has to be known
// before the table is sized; a nil first argument gives an empty set.
id setWithObjects_(id cls, SEL, id first, ...) {
    std::vector<id> objects;
    va_list ap;
    va_start(ap, first);
    for (id o = first; o; o = va_arg(ap, id)) objects.push_back(o);
    va_end(ap);
    return setWithObjectsCount_(cls, nullptr, objects.data(), objects.size());
}

void removeAll(St *self) {
    if (!self->table) return;
    // The order matters: pointers are saved, the table is emptied, and the releases come last. A
    // release can run a member's dealloc, and code reached from there finds an empty set instead
    // of entries for objects being destroyed.
    std::vector<id> gone = members(self);
    self->table->clear();
    releaseMembers(gone.data(), gone.size());
}
// Members are released while the table still exists, then the table goes, and the object itself
// last, since self->table can't be read after the super call.
void dealloc(St *self, SEL) {
    removeAll(self);
    delete self->table;
    ns::superDealloc(asId(self), NSSetC);
}

NSUInteger count(St *self, SEL) { return self->table ? self->table->count() : 0; }
// Returns the stored object, which may be a different pointer from the equal one passed in, or nil
// when there is none.
id member(St *self, SEL, id obj) {
    ObjectTable::Entry *e = self->table ? self->table->find(obj) : nullptr;
    return e ? e->key : nil;
}
BOOL containsObject(St *self, SEL, id obj) { return member(self, nullptr, obj) ? YES : NO; }
id anyObject(St *self, SEL) {
    id found = nil;
    // The walk isn't cut short: the first entry visited wins and the rest are skipped over. An
    // empty set gives nil.
    table(self).forEach([&](const ObjectTable::Entry &e) {
        if (!found) found = e.key;
    });
    return found;
}
id allObjects(St *self, SEL) {
    std::vector<id> v = members(self);
    return ort::send<id>(asId(NSArrayC), ORT_SEL("arrayWithObjects:count:"), v.data(), NSUInteger(v.size()));
}
id objectEnumerator(St *self, SEL) {
    std::vector<id> v = members(self);
    return ns::enumeratorOver(v.data(), v.size());
}
// Mutable and immutable sets can be equal, as the class test accepts subclasses of NSSet. Since
// members are unique, equal counts plus one-way membership is enough: {a, b} and {b, c} both count
// 2, but a is missing from the second, so NO.
BOOL isEqualToSet(St *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!ns::isKindOf(other, NSSetC)) return NO;
    St *o = as<St>(other);
    if (count(o, nullptr) != count(self, nullptr)) return NO;
    CompareScope scope(asId(self), other);
    // A true again() answers YES before the members are compared, so the comparison doesn't
    // descend into them a second time.
    if (scope.again()) return YES;
    for (id x : members(self))
        if (!member(o, nullptr, x)) return NO;
    return YES;
}
// Asks other through the member: message, unlike isEqualToSet, so an overriding member: is
// honoured. An empty set is a subset whatever other holds.
BOOL isSubsetOfSet(St *self, SEL, id other) {
    for (id x : members(self))
        if (!ort::send<id>(other, ORT_SEL("member:"), x)) return NO;
    return YES;
}
// Equal sets have equal counts, so they hash alike as isEqual: requires. Sets of the same size
// collide, and a mutable set's hash changes as members come and go.
NSUInteger hash(St *self, SEL) { return count(self, nullptr); }
id description(St *self, SEL) {
    std::string out;
    describe(asId(self), out, 0);
    return ns::str(out);
}
id copyWithZone(St *self, SEL, NSZone *) {
    // An exact NSSet has no mutating methods, so one more reference serves as the copy. Mutable
    // sets and subclasses get a new NSSet with its own table.
    if (self->isa == NSSetC) return ns::retain(asId(self));
    return initWithSet(as<St>(allocate(NSSetC)), nullptr, asId(self));
}
id mutableCopyWithZone(St *self, SEL, NSZone *) { return initWithSet(as<St>(allocate(NSMutableSetC)), nullptr, asId(self)); }

void addObject(St *self, SEL, id obj) { addOne(self, obj, "addObject:"); }
void removeObject(St *self, SEL, id obj) {
    ObjectTable::Entry gone{};
    // The entry leaves the table before its key is released. The release goes to the stored key,
    // not to obj, because the two can be equal but distinct objects.
    if (self->table && self->table->remove(obj, gone)) ns::release(gone.key);
}
void addObjectsFromArray(St *self, SEL, id array) {
    NSUInteger n = ns::count(array);
    for (NSUInteger i = 0; i < n; i++) addOne(self, ns::at(array, i), "addObjectsFromArray:");
}
void removeAllObjects(St *self, SEL) { removeAll(self); }

}  // namespace

// NSSet has to be built first because NSMutableSet names it as its superclass. Both use the same
// object layout, so the functions above work on either.
void registerSet() {
    NSSetC = ort::ClassBuilder("NSSet", NSObjectC, sizeof(St))
                 .classMethod("set", set_)
                 .classMethod("setWithObject:", setWithObject_)
                 .classMethod("setWithObjects:count:", setWithObjectsCount_)
                 .classMethod("setWithArray:", setWithArray_)
                 .classMethod("setWithSet:", setWithSet_)
                 .method("init", init)
                 .method("initWithObjects:count:", initWithObjectsCount)
                 .method("initWithArray:", initWithArray)
                 .method("initWithSet:", initWithSet)
                 .method("dealloc", dealloc)
                 .method("count", count)
                 .method("member:", member)
                 .method("containsObject:", containsObject)
                 .method("anyObject", anyObject)
                 .method("allObjects", allObjects)
                 .method("objectEnumerator", objectEnumerator)
                 .method("isEqual:", isEqualToSet)
                 .method("isEqualToSet:", isEqualToSet)
                 .method("isSubsetOfSet:", isSubsetOfSet)
                 .method("hash", hash)
                 .method("description", description)
                 .method("copyWithZone:", copyWithZone)
                 .method("mutableCopyWithZone:", mutableCopyWithZone)
                 .build();
    addVariadicClassMethod(NSSetC, "setWithObjects:", setWithObjects_);
    NSMutableSetC = ort::ClassBuilder("NSMutableSet", NSSetC, sizeof(St))
                        .classMethod("setWithCapacity:", setWithCapacity_)
                        .method("initWithCapacity:", initWithCapacity)
                        .method("addObject:", addObject)
                        .method("removeObject:", removeObject)
                        .method("addObjectsFromArray:", addObjectsFromArray)
                        .method("removeAllObjects", removeAllObjects)
                        .build();
}

}  // namespace nsi

extern "C" {
Class NSSet_class(void) { return nsi::NSSetC; }
Class NSMutableSet_class(void) { return nsi::NSMutableSetC; }
}

namespace ns {
// The result is autoreleased, and a nil in the list raises as it does for initWithObjects:count:.
id set(std::initializer_list<id> objects) {
    return nsi::setWithObjectsCount_(asId(nsi::NSSetC), nullptr, objects.begin(), objects.size());
}
}  // namespace ns
