// NSDictionary and NSMutableDictionary over the shared object table: keys copied, values
// retained, enumeration in the order keys were first stored.
#include <vector>

#include "foundation/BridgeSupport.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSException.h"
#include "internal.h"
#include "table.h"

namespace nsi {
namespace {

using D = DictObj;

// The table is created on first use, so a dictionary that was allocated but never stored to may
// still have a null table. Writers and walkers call this function. count, objectForKey, removal
// and dealloc test the pointer themselves and treat null as empty.
ObjectTable &table(D *d) {
    if (!d->table) d->table = new ObjectTable();
    return *d->table;
}

// A mutable dictionary passes as well, since NSMutableDictionary is registered as a subclass of
// NSDictionary. The method name only serves the exception text.
D *checkDict(id obj, const char *method) {
    if (!ns::isKindOf(obj, NSDictionaryC))
        raiseName(NSInvalidArgumentException, "%s: argument is not a dictionary", method);
    return as<D>(obj);
}

// Stores value under a copy of key; the replaced value is released afterwards.
void put(D *d, id value, id key, const char *method) {
    // Both checks come before the table is touched, so a refused store leaves the dictionary as it
    // was. Because nil values are refused, a nil from objectForKey can only mean that the key is
    // absent.
    if (!key) raiseName(NSInvalidArgumentException, "%s: key is nil", method);
    if (!value) raiseName(NSInvalidArgumentException, "%s: value is nil (key %s)", method, ns::cstr(key));
    ObjectTable &t = table(d);
    // An existing key keeps its first copy and its place in the order; only the value changes.
    // Storing a then b under k leaves one entry holding b.
    if (ObjectTable::Entry *e = t.find(key)) {
        // The new value is retained and in place before the old one is released. This matters when
        // both are the same object, whose last reference might otherwise go, and when the release
        // runs code that reads this entry.
        id old = e->value;
        e->value = ns::retain(value);
        ns::release(old);
        return;
    }
    // The copy is already owned, so it goes into the table without another retain. Copying keeps a
    // mutable key that the caller changes later from altering the stored key.
    id copy = ort::send<id>(key, ORT_SEL("copyWithZone:"), static_cast<NSZone *>(nullptr));
    ObjectTable::Entry &e = t.add(copy, hashOf(copy));
    e.value = ns::retain(value);
}

// Empties the table before releasing what it held: a release may run code that reads the
// dictionary. The entries are released where they lie, not copied.
void releaseAll(ObjectTable &t) { releaseEntries(t.takeEntries()); }

// --- creation
id init(D *self, SEL) {
    table(self);
    return asId(self);
}
// A table that already exists is kept and n is then ignored. The other initializers go through
// here to size the table before they fill it.
id initWithCapacity(D *self, SEL, NSUInteger n) {
    if (!self->table) self->table = new ObjectTable(n);
    return asId(self);
}
// Pairs are stored in index order through put, so a repeated key takes the later value: objects
// {a, b} with keys {k, k} give a count of 1 and the value b.
id initWithObjectsForKeysCount(D *self, SEL, const id *objects, const id *keys, NSUInteger count) {
    initWithCapacity(self, nullptr, count);
    for (NSUInteger i = 0; i < count; i++) put(self, objects[i], keys[i], "initWithObjects:forKeys:count:");
    return asId(self);
}
id initWithObjectsForKeys(D *self, SEL, id objects, id keys) {
    NSUInteger n = ns::count(objects);
    // The counts are compared before anything is stored. Three objects with two keys raise here,
    // so the loop can index both arrays with the same i.
    if (n != ns::count(keys))
        raiseName(NSInvalidArgumentException, "initWithObjects:forKeys: %lu objects but %lu keys", n, ns::count(keys));
    initWithCapacity(self, nullptr, n);
    for (NSUInteger i = 0; i < n; i++) put(self, ns::at(objects, i), ns::at(keys, i), "initWithObjects:forKeys:");
    return asId(self);
}
// A nil other skips the copying and leaves an empty dictionary. Otherwise the copy is shallow: put
// copies the keys again, but the values are the same objects, each with one more reference.
id initWithDictionary(D *self, SEL, id other) {
    initWithCapacity(self, nullptr, ns::count(other));
    if (other) {
        D *o = checkDict(other, "initWithDictionary:");
        table(o).forEach([&](const ObjectTable::Entry &e) { put(self, e.value, e.key, "initWithDictionary:"); });
    }
    return asId(self);
}
id alloc(id cls) { return ort::send<id>(cls, ORT_SEL("alloc")); }
// This and the other class constructors send alloc to cls, so a subclass gets an instance of
// itself, but they call the initializer as a plain function and not by message. The result is
// autoreleased, so the caller must retain it to keep it.
id dictionary_(id cls, SEL) { return ns::autorelease(init(as<D>(alloc(cls)), nullptr)); }
id dictionaryWithCapacity_(id cls, SEL, NSUInteger n) {
    return ns::autorelease(initWithCapacity(as<D>(alloc(cls)), nullptr, n));
}
// The addresses of the two parameters serve as arrays of length one, which brings the nil checks
// of put into play here too.
id dictionaryWithObjectForKey_(id cls, SEL, id object, id key) {
    return ns::autorelease(initWithObjectsForKeysCount(as<D>(alloc(cls)), nullptr, &object, &key, 1));
}
id dictionaryWithObjectsForKeysCount_(id cls, SEL, const id *objects, const id *keys, NSUInteger n) {
    return ns::autorelease(initWithObjectsForKeysCount(as<D>(alloc(cls)), nullptr, objects, keys, n));
}
id dictionaryWithObjectsForKeys_(id cls, SEL, id objects, id keys) {
    return ns::autorelease(initWithObjectsForKeys(as<D>(alloc(cls)), nullptr, objects, keys));
}
id dictionaryWithDictionary_(id cls, SEL, id other) {
    return ns::autorelease(initWithDictionary(as<D>(alloc(cls)), nullptr, other));
}
// The arguments alternate value, key and end with a nil where a value would stand. The list a, k1,
// b, k2, nil becomes objects {a, b} and keys {k1, k2}. A nil first argument gives an empty
// dictionary.
id dictionaryWithObjectsAndKeys_(id cls, SEL, id first, ...) {
    std::vector<id> objects, keys;
    va_list ap;
    va_start(ap, first);
    for (id o = first; o; o = va_arg(ap, id)) {
        id k = va_arg(ap, id);
        // Only a nil in a value position ends the list. A nil in a key position means the pair is
        // incomplete, so it raises instead of dropping the value silently.
        if (!k) raiseName(NSInvalidArgumentException, "dictionaryWithObjectsAndKeys: value without a key");
        objects.push_back(o);
        keys.push_back(k);
    }
    va_end(ap);
    return dictionaryWithObjectsForKeysCount_(cls, nullptr, objects.data(), keys.data(), objects.size());
}

void dealloc(D *self, SEL) {
    if (self->table) {
        // The table must outlive releaseAll, because the releases can still reach this dictionary
        // and find an emptied table there. Only then is it deleted.
        releaseAll(*self->table);
        delete self->table;
    }
    // The class named is the one that owns this dealloc, not the object's own isa. A mutable
    // instance inherits this function, and continuing from its isa would lead back here.
    ns::superDealloc(asId(self), NSDictionaryC);
}

// --- reading
NSUInteger count(D *self, SEL) { return self->table ? self->table->count() : 0; }
// The value is returned without a retain, so it is only certain to live while the dictionary holds
// it. A lookup never creates the table.
id objectForKey(D *self, SEL, id key) {
    if (!self->table) return nil;
    ObjectTable::Entry *e = self->table->find(key);
    return e ? e->value : nil;
}
// Gathers bare pointers in storage order, without retaining them. They stay valid only while the
// dictionary holds the entries, so callers hand them straight to an enumerator or an array.
std::vector<id> collect(D *self, bool keys) {
    std::vector<id> out;
    out.reserve(count(self, nullptr));
    table(self).forEach([&](const ObjectTable::Entry &e) { out.push_back(keys ? e.key : e.value); });
    return out;
}
// The enumerator retains its own snapshot of the keys, so the dictionary may be changed while it
// is being walked; keys added later do not appear in it.
id keyEnumerator(D *self, SEL) {
    std::vector<id> v = collect(self, true);
    return ns::enumeratorOver(v.data(), v.size());
}
id objectEnumerator(D *self, SEL) {
    std::vector<id> v = collect(self, false);
    return ns::enumeratorOver(v.data(), v.size());
}
id allKeys(D *self, SEL) {
    std::vector<id> v = collect(self, true);
    return ort::send<id>(asId(NSArrayC), ORT_SEL("arrayWithObjects:count:"), v.data(), NSUInteger(v.size()));
}
id allValues(D *self, SEL) {
    std::vector<id> v = collect(self, false);
    return ort::send<id>(asId(NSArrayC), ORT_SEL("arrayWithObjects:count:"), v.data(), NSUInteger(v.size()));
}
// Looks at every entry, since the table is indexed by key and not by value. Several keys can
// match, and they come back in storage order; no match gives an empty array.
id allKeysForObject(D *self, SEL, id value) {
    std::vector<id> v;
    table(self).forEach([&](const ObjectTable::Entry &e) {
        if (equal(e.value, value)) v.push_back(e.key);
    });
    return ort::send<id>(asId(NSArrayC), ORT_SEL("arrayWithObjects:count:"), v.data(), NSUInteger(v.size()));
}
BOOL isEqualToDictionary(D *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!ns::isKindOf(other, NSDictionaryC)) return NO;
    D *o = as<D>(other);
    // With equal counts it is enough to look up the keys of self in the other dictionary. If both
    // hold 3 entries and all 3 keys of self are found there, the other has no room for an extra
    // key.
    if (count(o, nullptr) != count(self, nullptr)) return NO;
    // Dictionaries can contain each other, and comparing values can come back to the same pair.
    // When the scope reports such a repeat, the pair counts as equal, which ends the recursion.
    CompareScope scope(asId(self), other);
    if (scope.again()) return YES;
    bool same = true;
    table(self).forEach([&](const ObjectTable::Entry &e) {
        // Once a difference is found, the flag makes the remaining entries pass without a
        // comparison. A key missing from the other dictionary compares the value with nil.
        if (same) same = equal(e.value, objectForKey(o, nullptr, e.key));
    });
    return same ? YES : NO;
}
// Equal dictionaries must have equal hashes, and equal ones have the same count. Any two
// dictionaries with one entry collide, and the hash of a mutable dictionary changes as entries
// come and go.
NSUInteger hash(D *self, SEL) { return count(self, nullptr); }
id description(D *self, SEL) {
    std::string out;
    describe(asId(self), out, 0);
    return ns::str(out);
}
// An object whose class is exactly NSDictionary has no mutators, so another reference serves as
// the copy. A mutable dictionary or any subclass is copied into a new plain NSDictionary. Either
// way the caller owns one reference.
id copyWithZone(D *self, SEL, NSZone *) {
    if (self->isa == NSDictionaryC) return ns::retain(asId(self));
    return initWithDictionary(as<D>(allocate(NSDictionaryC)), nullptr, asId(self));
}
id mutableCopyWithZone(D *self, SEL, NSZone *) {
    return initWithDictionary(as<D>(allocate(NSMutableDictionaryC)), nullptr, asId(self));
}

// --- NSMutableDictionary
void setObjectForKey(D *self, SEL, id value, id key) { put(self, value, key, "setObject:forKey:"); }
// The entry is moved out of the table first and its key and value are released afterwards, so code
// run by a release no longer finds it. A key that is not present changes nothing.
void removeObjectForKey(D *self, SEL, id key) {
    ObjectTable::Entry gone{};
    if (self->table && self->table->remove(key, gone)) {
        ns::release(gone.key);
        ns::release(gone.value);
    }
}
void removeAllObjects(D *self, SEL) {
    if (self->table) releaseAll(*self->table);
}
void addEntriesFromDictionary(D *self, SEL, id other) {
    if (!other) return;
    D *o = checkDict(other, "addEntriesFromDictionary:");
    // The pairs are gathered before anything is stored, because other may be self and put must not
    // change a table that is being walked. Keys sit at even indexes and their values right after
    // them.
    std::vector<id> pairs;
    table(o).forEach([&](const ObjectTable::Entry &e) {
        pairs.push_back(e.key);
        pairs.push_back(e.value);
    });
    for (std::size_t i = 0; i < pairs.size(); i += 2) put(self, pairs[i + 1], pairs[i], "addEntriesFromDictionary:");
}
void setDictionary(D *self, SEL, id other) {
    // Emptying self may drop the last reference to other, for instance when other is one of its
    // values. This reference keeps it alive until its entries have been added.
    ns::Ref keep(other);
    removeAllObjects(self, nullptr);
    addEntriesFromDictionary(self, nullptr, other);
}
// Goes through removeObjectForKey for each element, so keys that are absent or listed twice are
// passed over.
void removeObjectsForKeys(D *self, SEL, id keys) {
    NSUInteger n = ns::count(keys);
    for (NSUInteger i = 0; i < n; i++) removeObjectForKey(self, nullptr, ns::at(keys, i));
}

// The dictionary of a store under a key's bytes, and the entry of a string key of those bytes
// (NULL for a new key); nullptr when the store cannot be made so: not NSMutableDictionary
// itself, or a key that is not a string has the hash of those bytes.
D *storeTarget(id dictionary, const char *bytes, NSUInteger length, NSUInteger hash, ObjectTable::Entry *&found) {
    // The class must match exactly: a subclass may override setObject:forKey:, and writing to its
    // table directly would bypass that override.
    if (!dictionary || dictionary->isa != NSMutableDictionaryC) return nullptr;
    D *d = as<D>(dictionary);
    found = nullptr;
    // A null table is accepted with found left null, since an empty dictionary cannot hold a
    // conflicting key. storeTaking creates the table when it adds.
    if (d->table && !d->table->findString(bytes, length, hash, found)) return nullptr;
    return d;
}

// Stores value, whose reference it takes over, in the entry found, or under a new key: the
// string the copy of a string key would be, its hash already known and its only reference the
// dictionary's.
void storeTaking(D *d, ObjectTable::Entry *found, id value, const char *bytes, NSUInteger length, NSUInteger hash) {
    // From here on the reference has an owner, so it is given back if building the key or growing
    // the table throws. detach hands it to the entry at the end.
    ns::Ref held = ns::adopt(value);
    if (found) {
        id old = found->value;
        found->value = held.detach();
        ns::release(old);
        return;
    }
    ns::Ref key = ns::adopt(newString(NSStringC, bytes, length));
    // The hash has to be the one bytesHash gives for these bytes, as the table files the entry
    // under the same number.
    as<StringObj>(key.get())->hashValue = hash;
    ObjectTable::Entry &e = table(d).add(key.get(), hash);
    // The key is given up only after add has returned; until then held and key both still clean up
    // after an exception.
    key.detach();
    e.value = held.detach();
}

}  // namespace

// NSDictionary has to be built first, because it is the superclass passed for NSMutableDictionary.
// Both use the size of the same struct, so every function here works on instances of either class.
void registerDictionary() {
    NSDictionaryC = ort::ClassBuilder("NSDictionary", NSObjectC, sizeof(D))
                        .classMethod("dictionary", dictionary_)
                        .classMethod("dictionaryWithObject:forKey:", dictionaryWithObjectForKey_)
                        .classMethod("dictionaryWithObjects:forKeys:", dictionaryWithObjectsForKeys_)
                        .classMethod("dictionaryWithObjects:forKeys:count:", dictionaryWithObjectsForKeysCount_)
                        .classMethod("dictionaryWithDictionary:", dictionaryWithDictionary_)
                        .method("init", init)
                        .method("initWithObjects:forKeys:", initWithObjectsForKeys)
                        .method("initWithObjects:forKeys:count:", initWithObjectsForKeysCount)
                        .method("initWithDictionary:", initWithDictionary)
                        .method("dealloc", dealloc)
                        .method("count", count)
                        .method("objectForKey:", objectForKey)
                        .method("keyEnumerator", keyEnumerator)
                        .method("objectEnumerator", objectEnumerator)
                        .method("allKeys", allKeys)
                        .method("allValues", allValues)
                        .method("allKeysForObject:", allKeysForObject)
                        .method("isEqual:", isEqualToDictionary)
                        .method("isEqualToDictionary:", isEqualToDictionary)
                        .method("hash", hash)
                        .method("description", description)
                        .method("copyWithZone:", copyWithZone)
                        .method("mutableCopyWithZone:", mutableCopyWithZone)
                        .build();
    // Variadic methods are registered by a separate call, apart from the builder's fixed-argument
    // ones.
    addVariadicClassMethod(NSDictionaryC, "dictionaryWithObjectsAndKeys:", dictionaryWithObjectsAndKeys_);
    // Only the mutators and the capacity methods are added here; reading, comparing, copying and
    // dealloc are inherited.
    NSMutableDictionaryC = ort::ClassBuilder("NSMutableDictionary", NSDictionaryC, sizeof(D))
                               .classMethod("dictionaryWithCapacity:", dictionaryWithCapacity_)
                               .method("initWithCapacity:", initWithCapacity)
                               .method("setObject:forKey:", setObjectForKey)
                               .method("removeObjectForKey:", removeObjectForKey)
                               .method("removeAllObjects", removeAllObjects)
                               .method("removeObjectsForKeys:", removeObjectsForKeys)
                               .method("addEntriesFromDictionary:", addEntriesFromDictionary)
                               .method("setDictionary:", setDictionary)
                               .build();
}

}  // namespace nsi

extern "C" {
Class NSDictionary_class(void) { return nsi::NSDictionaryC; }
Class NSMutableDictionary_class(void) { return nsi::NSMutableDictionaryC; }

// Answers only for the two exact classes and otherwise returns NO with the outputs untouched. A
// dictionary without a table reports zero for both numbers.
BOOL NSDictionary_nonStringKeys(id dictionary, NSUInteger *count, unsigned long long *changes) {
    if (!dictionary || (dictionary->isa != nsi::NSDictionaryC && dictionary->isa != nsi::NSMutableDictionaryC))
        return NO;
    const nsi::ObjectTable *t = nsi::as<nsi::DictObj>(dictionary)->table;
    *count = t ? t->nonStringKeys() : 0;
    *changes = t ? t->nonStringChanges() : 0;
    return YES;
}

// NO means the question cannot be settled from the bytes alone, while YES with a nil key and value
// means there is no such key. The objects handed out are not retained.
BOOL NSDictionary_entryForBytes(id dictionary, const char *bytes, NSUInteger length, id *key, id *value) {
    if (!dictionary || (dictionary->isa != nsi::NSDictionaryC && dictionary->isa != nsi::NSMutableDictionaryC))
        return NO;
    nsi::ObjectTable *t = nsi::as<nsi::DictObj>(dictionary)->table;
    nsi::ObjectTable::Entry *found = nullptr;
    if (t && !t->findString(bytes, length, nsi::bytesHash(bytes, length), found)) return NO;
    *key = found ? found->key : nil;
    *value = found ? found->value : nil;
    return YES;
}

// Steps through the entries one call at a time, with the caller keeping the position between
// calls. At the end it returns NO and leaves position, key and value as they were.
BOOL NSDictionary_nextEntry(id dictionary, NSUInteger *position, id *key, id *value) {
    if (!dictionary || (dictionary->isa != nsi::NSDictionaryC && dictionary->isa != nsi::NSMutableDictionaryC))
        return NO;
    const nsi::ObjectTable *t = nsi::as<nsi::DictObj>(dictionary)->table;
    std::size_t at = *position;
    const nsi::ObjectTable::Entry *e = t ? t->next(at) : nullptr;
    if (!e) return NO;
    *position = at;
    *key = e->key;
    *value = e->value;
    return YES;
}

// NO means nothing was stored and value was not even checked for nil, so the caller can still take
// the ordinary path.
BOOL NSMutableDictionary_setObjectForBytes(id dictionary, id value, const char *bytes, NSUInteger length) {
    const NSUInteger hash = nsi::bytesHash(bytes, length);
    nsi::ObjectTable::Entry *found = nullptr;
    nsi::DictObj *d = nsi::storeTarget(dictionary, bytes, length, hash, found);
    if (!d) return NO;
    // The length bounds the print, since the bytes carry their own length and need not end in a
    // NUL.
    if (!value) nsi::raiseName(NSInvalidArgumentException, "setObject:forKey: value is nil (key %.*s)", int(length), bytes);
    // storeTaking consumes one reference, so the caller's value is retained first and the caller
    // keeps its own.
    nsi::storeTaking(d, found, ns::retain(value), bytes, length, hash);
    return YES;
}

BOOL NSMutableDictionary_setStringForBytes(id dictionary, const char *valueBytes, NSUInteger valueLength,
                                           const char *bytes, NSUInteger length) {
    const NSUInteger hash = nsi::bytesHash(bytes, length);
    nsi::ObjectTable::Entry *found = nullptr;
    nsi::DictObj *d = nsi::storeTarget(dictionary, bytes, length, hash, found);
    if (!d) return NO;
    // The new string is created only once the target is accepted, and its first reference goes
    // straight to the dictionary, so no retain is needed.
    nsi::storeTaking(d, found, nsi::newString(nsi::NSStringC, valueBytes, valueLength), bytes, length, hash);
    return YES;
}
}

namespace ns {

// Fills an immutable dictionary by calling put directly, as NSDictionary has no setObject:forKey:
// to send. Each pair is key first, while put takes the value first. A repeated key keeps the last
// value.
id dict(std::initializer_list<std::pair<id, id>> keysAndValues) {
    id d = nsi::dictionaryWithCapacity_(asId(nsi::NSDictionaryC), nullptr, keysAndValues.size());
    for (const auto &kv : keysAndValues) nsi::put(nsi::as<nsi::DictObj>(d), kv.second, kv.first, "ns::dict");
    return d;
}
id mutableDict(NSUInteger capacity) {
    return nsi::dictionaryWithCapacity_(asId(nsi::NSMutableDictionaryC), nullptr, capacity);
}
// Sends a message instead of calling the function above, so a subclass's own objectForKey: is
// honoured.
id get(id dictionary, id key) { return ort::send<id>(dictionary, ORT_SEL("objectForKey:"), key); }
id get(id dictionary, const char *key) { return get(dictionary, str(key)); }

}  // namespace ns
