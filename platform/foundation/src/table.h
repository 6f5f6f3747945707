// An insertion-ordered hash table of objects (keys with optional values), compared with
// isEqual: and hash. It holds no references: the collection that owns it retains and releases.
#pragma once

#include <cstdint>
#include <vector>

#include "internal.h"

namespace nsi {

class ObjectTable {
public:
    struct Entry {
        id key;  // nil for a removed entry
        id value;
        NSUInteger hash;
    };

    explicit ObjectTable(NSUInteger capacity = 0);

    NSUInteger count() const { return live_; }
    // Keys that are not strings, and a count of the additions and removals of such keys.
    NSUInteger nonStringKeys() const { return nonStrings_; }
    uint64_t nonStringChanges() const { return nonStringChanges_; }
    Entry *find(id key);
    // The entry whose key is a string of these bytes (hash: their bytesHash), or NULL. Answers
    // false when a key that is not a string has that hash: its isEqual: would decide.
    bool findString(const char *bytes, NSUInteger length, NSUInteger hash, Entry *&found);
    // Adds an entry for key, which must not be present; answers it (value still nil).
    Entry &add(id key, NSUInteger hash);
    // Looks key up and, when absent, adds it; inserted tells which.
    Entry &findOrAdd(id key, bool &inserted);
    // Empties the table (as clear) and answers its entries, removed ones among them, for the
    // caller to release.
    std::vector<Entry> takeEntries();
    // Removes the entry; answers it (key and value as they were) for the caller to release.
    bool remove(id key, Entry &removed);
    void clear();

    // The first live entry at or after position (an index among all entries, removed ones
    // included), or NULL; position moves past it.
    const Entry *next(std::size_t &position) const {
        while (position < entries_.size()) {
            const Entry &e = entries_[position++];
            if (e.key) return &e;
        }
        return nullptr;
    }

    template <class F>
    void forEach(F f) const {
        for (const Entry &e : entries_)
            if (e.key) f(e);
    }

private:
    std::size_t slotFor(NSUInteger hash) const;
    void rebuild(std::size_t minimumSlots);
    long findSlot(id key, NSUInteger hash) const;  // index into slots_, or -1

    std::vector<Entry> entries_;
    std::vector<int32_t> slots_;  // -1 empty, -2 removed, else index into entries_
    NSUInteger live_ = 0;
    unsigned shift_ = 64;
    NSUInteger nonStrings_ = 0;
    uint64_t nonStringChanges_ = 0;
};

// releaseMembers (internal.h) for the keys and values of the live entries, key then value.
void releaseEntries(const std::vector<ObjectTable::Entry> &entries);

}  // namespace nsi
