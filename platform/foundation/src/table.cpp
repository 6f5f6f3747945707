// The shared hash table of dictionaries and sets: open addressing over an index array, with
// the entries kept in insertion order in a second array (removed ones compacted on growth).
#include "table.h"

#include <bit>
#include <cstring>

namespace nsi {

ObjectTable::ObjectTable(NSUInteger capacity) {
    // Picks the smallest power of two, from 8 up, that keeps capacity entries within two thirds of
    // the slots: for 10 entries, 8 slots are too few (16 < 30) and 16 will do, so ten additions
    // need no rebuild.
    std::size_t slots = 8;
    while (slots * 2 < capacity * 3) slots *= 2;
    entries_.reserve(capacity);
    rebuild(slots);
}

// Keeps the top bits of the product as the slot: with 8 slots shift_ is 61, leaving three bits,
// and hash 1 lands in slot 4.
std::size_t ObjectTable::slotFor(NSUInteger hash) const {
    // Fibonacci hashing spreads hashes that differ only in high or low bits
    return static_cast<std::size_t>((uint64_t(hash) * 0x9E3779B97F4A7C15ULL) >> shift_);
}

long ObjectTable::findSlot(id key, NSUInteger hash) const {
    std::size_t mask = slots_.size() - 1;
    // Probing passes over removed slots (-2) and stops at an empty one. add keeps some slots
    // empty, without which a search for an absent key would not end.
    for (std::size_t i = slotFor(hash);; i = (i + 1) & mask) {
        int32_t s = slots_[i];
        if (s == -1) return -1;
        if (s >= 0) {
            const Entry &e = entries_[static_cast<std::size_t>(s)];
            // Comparing the stored hashes first spares most isEqual: sends.
            if (e.hash == hash && equal(e.key, key)) return static_cast<long>(i);
        }
    }
}

ObjectTable::Entry *ObjectTable::find(id key) {
    if (!key || live_ == 0) return nullptr;
    long slot = findSlot(key, hashOf(key));
    return slot < 0 ? nullptr : &entries_[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)])];
}

bool ObjectTable::findString(const char *bytes, NSUInteger length, NSUInteger hash, Entry *&found) {
    found = nullptr;
    if (live_ == 0) return true;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotFor(hash);; i = (i + 1) & mask) {
        int32_t s = slots_[i];
        if (s == -1) return true;
        if (s < 0) continue;
        Entry &e = entries_[static_cast<std::size_t>(s)];
        if (e.hash != hash) continue;
        // Reached only if no matching string came earlier in the probe; found is still null then.
        if (!isStringFast(e.key)) return false;
        const StringObj *key = as<StringObj>(e.key);
        if (key->byteLength == length && std::memcmp(key->bytes, bytes, length) == 0) {
            found = &e;
            return true;
        }
    }
}

// Moves entries and renumbers them, so Entry pointers and positions held for next do not survive
// it. The size leaves room for one more entry: 4 live ones fit 8 slots (15 <= 16), 5 need 16.
void ObjectTable::rebuild(std::size_t minimumSlots) {
    std::size_t slots = 8;
    while (slots < minimumSlots || slots * 2 < live_ * 3 + 3) slots *= 2;
    // drop removed entries, keeping the order of the rest
    std::size_t w = 0;
    for (std::size_t r = 0; r < entries_.size(); r++)
        if (entries_[r].key) entries_[w++] = entries_[r];
    entries_.resize(w);
    slots_.assign(slots, -1);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    std::size_t mask = slots - 1;
    for (std::size_t e = 0; e < entries_.size(); e++) {
        // The stored hash is used, so no key is sent a message while the index is half built.
        std::size_t i = slotFor(entries_[e].hash);
        while (slots_[i] != -1) i = (i + 1) & mask;
        slots_[i] = static_cast<int32_t>(e);
    }
}

// With 8 slots the sixth entry triggers a rebuild (18 > 16): to 16 slots if five are live, but
// again to 8 if only one is. The reference returned holds until the next addition or rebuild.
ObjectTable::Entry &ObjectTable::add(id key, NSUInteger hash) {
    // entries (removed ones included) stay under two thirds of the slots; grow when the live
    // ones alone fill a third, otherwise just drop the removed ones
    if ((entries_.size() + 1) * 3 > slots_.size() * 2)
        rebuild((live_ + 1) * 3 > slots_.size() ? slots_.size() * 2 : slots_.size());
    std::size_t mask = slots_.size() - 1;
    std::size_t i = slotFor(hash);
    while (slots_[i] >= 0) i = (i + 1) & mask;
    // The size before the push is the index the new entry will get. A removed slot may be reused
    // because the key is known to be absent.
    slots_[i] = static_cast<int32_t>(entries_.size());
    entries_.push_back(Entry{key, nil, hash});
    live_++;
    if (!isStringFast(key)) {
        nonStrings_++;
        nonStringChanges_++;
    }
    return entries_.back();
}

// Hashes the key once for both the search and the addition.
ObjectTable::Entry &ObjectTable::findOrAdd(id key, bool &inserted) {
    NSUInteger hash = hashOf(key);
    if (live_) {
        long slot = findSlot(key, hash);
        if (slot >= 0) {
            inserted = false;
            return entries_[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)])];
        }
    }
    inserted = true;
    return add(key, hash);
}

bool ObjectTable::remove(id key, Entry &removed) {
    if (!key || live_ == 0) return false;
    long slot = findSlot(key, hashOf(key));
    if (slot < 0) return false;
    Entry &e = entries_[static_cast<std::size_t>(slots_[static_cast<std::size_t>(slot)])];
    // Copied before the entry is cleared, as the caller still has to release both objects.
    removed = e;
    e.key = nil;
    e.value = nil;
    // Marked removed rather than empty: an empty slot would end the probe for keys placed beyond
    // it.
    slots_[static_cast<std::size_t>(slot)] = -2;
    live_--;
    if (!isStringFast(removed.key)) {
        nonStrings_--;
        nonStringChanges_++;
    }
    return true;
}

std::vector<ObjectTable::Entry> ObjectTable::takeEntries() {
    std::vector<Entry> taken;
    taken.swap(entries_);
    // The table is already empty and usable when the caller starts releasing, so code run by a
    // release does not meet the old entries.
    clear();
    return taken;
}

void ObjectTable::clear() {
    entries_.clear();
    // Must be zero before rebuild, which sizes the index by it.
    live_ = 0;
    if (nonStrings_) {
        nonStrings_ = 0;
        // Goes up once however many such keys there were, and is not reset, so a count noted
        // earlier no longer matches.
        nonStringChanges_++;
    }
    rebuild(8);
}

}  // namespace nsi

namespace nsi {

// obj must not be nil, since its class is read at once.
NSUInteger hashOf(id obj) {
    if (isStringFast(obj)) return stringHash(as<StringObj>(obj));
    return ort::send<NSUInteger>(obj, ORT_SEL("hash"));
}

bool equal(id a, id b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // A string never equals an object that is not one, and b is not asked.
    if (isStringFast(a)) return isStringFast(b) && stringEquals(as<StringObj>(a), as<StringObj>(b));
    return ort::send<BOOL>(a, ORT_SEL("isEqual:"), b) != NO;
}

}  // namespace nsi
