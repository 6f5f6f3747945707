// The runtime's pointer hash table: elements in insertion order (for iteration with a state
// value) and an index by the prototype's hash and equality.
#include "runtime/hashtable.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

// Stores caller-owned pointers twice: in a vector that gives iteration its order, and in a set
// that finds them through the prototype's callbacks. Insert and remove must change both together,
// or counting and walking would disagree with lookup. Iteration state is just a position in the
// vector.
struct NXHashTable {
    struct Hasher {
        const NXHashTable *table;
        size_t operator()(const void *d) const { return table->prototype.hash(table->info, d); }
    };
    struct Equal {
        const NXHashTable *table;
        bool operator()(const void *a, const void *b) const {
            return table->prototype.isEqual(table->info, a, b) != 0;
        }
    };
    NXHashTablePrototype prototype;
    const void *info;
    std::vector<void *> order;
    std::unordered_set<const void *, Hasher, Equal> index;

    // The functors keep this table's address to reach prototype and info, so a table must stay
    // where it was built. A capacity of 0 asks for 16 buckets.
    NXHashTable(NXHashTablePrototype p, unsigned capacity, const void *i)
        : prototype(p), info(i), index(capacity ? capacity : 16, Hasher{this}, Equal{this}) {}
};

extern "C" {

unsigned NXStrHash(const void *, const void *data) {
    // FNV-1a over the text
    unsigned h = 2166136261u;
    // A null pointer hashes like an empty string, yet NXStrIsEqual keeps the two apart.
    for (const unsigned char *p = static_cast<const unsigned char *>(data); p && *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

int NXStrIsEqual(const void *, const void *a, const void *b) {
    if (a == b) return 1;
    if (!a || !b) return 0;
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

static unsigned ptrHash(const void *, const void *data) {
    auto v = reinterpret_cast<uintptr_t>(data);
    // Dropping the low three bits spreads aligned pointers: 0x1000 and 0x1008 give 0x200 and
    // 0x201. The second term mixes in the high half of the address.
    return static_cast<unsigned>((v >> 3) ^ (v >> 32));
}
static int ptrEqual(const void *, const void *a, const void *b) { return a == b; }

const NXHashTablePrototype NXStrPrototype = {NXStrHash, NXStrIsEqual, nullptr, 0};
const NXHashTablePrototype NXPtrPrototype = {ptrHash, ptrEqual, nullptr, 0};

NXHashTable *NXCreateHashTable(NXHashTablePrototype prototype, unsigned capacity, const void *info) {
    return new NXHashTable(prototype, capacity, info);
}

void NXFreeHashTable(NXHashTable *table) {
    if (!table) return;
    // Without a free callback, as in both prototypes above, the elements are left to the caller.
    if (table->prototype.free)
        for (void *d : table->order) table->prototype.free(table->info, d);
    delete table;
}

unsigned NXCountHashTable(NXHashTable *table) { return static_cast<unsigned>(table->order.size()); }

int NXHashMember(NXHashTable *table, const void *data) { return table->index.count(data) ? 1 : 0; }

void *NXHashGet(NXHashTable *table, const void *data) {
    auto it = table->index.find(data);
    // Answers the stored pointer, which may differ from data when the two are merely equal.
    return it == table->index.end() ? nullptr : const_cast<void *>(*it);
}

void *NXHashInsert(NXHashTable *table, const void *data) {
    void *previous = nullptr;
    auto it = table->index.find(data);
    if (it != table->index.end()) {
        previous = const_cast<void *>(*it);
        // The set would ignore an equal element, so the old one goes first. The new pointer takes
        // its place in the order, and the old one is returned, not freed.
        table->index.erase(it);
        std::replace(table->order.begin(), table->order.end(), previous, const_cast<void *>(data));
    } else {
        table->order.push_back(const_cast<void *>(data));
    }
    table->index.insert(data);
    return previous;
}

void *NXHashRemove(NXHashTable *table, const void *data) {
    auto it = table->index.find(data);
    if (it == table->index.end()) return nullptr;
    void *stored = const_cast<void *>(*it);
    table->index.erase(it);
    // Searches for the stored pointer because data may only be equal to it. Later elements move
    // down one place, so a state already past this point skips one.
    table->order.erase(std::find(table->order.begin(), table->order.end(), stored));
    return stored;
}

NXHashState NXInitHashState(NXHashTable *) { return NXHashState{0}; }

int NXNextHashState(NXHashTable *table, NXHashState *state, void **data) {
    // At the end, or for a negative position, *data is left untouched.
    if (state->index < 0 || static_cast<size_t>(state->index) >= table->order.size()) return 0;
    *data = table->order[static_cast<size_t>(state->index++)];
    return 1;
}

}  // extern "C"
