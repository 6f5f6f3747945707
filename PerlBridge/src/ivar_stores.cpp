// Records of what the bridge's instance-variable stores left in objects (see ivar_stores.h).
// A dealloc observer frees a recorded copy still in its slot and forgets the object's record.
// Counters in buckets by address tell, without a lock or a lookup, that an object being freed
// has no record (nearly every object); only objects with a record take the lock.
#include "ivar_stores.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ctype_priv.h"
#include "ostrel/QFLifetime.h"

namespace {

struct Slot {
    int offset;
    char kind;
    void *value;
};

constexpr unsigned kCountBits = 12;
std::atomic<uint32_t> recordCounts[1u << kCountBits];

std::atomic<uint32_t> &recordCount(id object) {
    return recordCounts[(reinterpret_cast<uintptr_t>(object) * 0x9E3779B97F4A7C15ull) >> (64 - kCountBits)];
}

std::mutex recordsLock;
std::unordered_map<id, std::vector<Slot>> &records() {
    static auto *map = new std::unordered_map<id, std::vector<Slot>>;
    return *map;
}

void *slotValue(id object, int offset) {
    void *value = nullptr;
    std::memcpy(&value, reinterpret_cast<char *>(object) + offset, sizeof value);
    return value;
}

void objectGoes(id object) {
    if (!object || recordCount(object).load(std::memory_order_relaxed) == 0) return;
    std::vector<Slot> slots;
    {
        std::lock_guard<std::mutex> hold(recordsLock);
        auto it = records().find(object);
        if (it == records().end()) return;
        slots.swap(it->second);
        records().erase(it);
        recordCount(object).fetch_sub(1, std::memory_order_relaxed);
    }
    // The object's own dealloc has run: a copy still in its slot is the bridge's alone. An
    // object is left to the class (its dealloc releases what its instance variables hold).
    for (const Slot &slot : slots)
        if (slot.kind == '*' && slotValue(object, slot.offset) == slot.value)
            quillet::ctype::freeOwnedString(static_cast<char *>(slot.value));
}

void observe() {
    static std::once_flag once;
    std::call_once(once, [] { QFOstrel_RegisterUnregister(objectGoes); });
}

}  // namespace

namespace quillet::ivars {

void noteStore(id object, int offset, char kind, void *value) noexcept {
    try {
        std::lock_guard<std::mutex> hold(recordsLock);
        auto &map = records();
        auto it = map.find(object);
        if (it == map.end()) {
            if (!value) return;
            observe();
            it = map.emplace(object, std::vector<Slot>{}).first;
            recordCount(object).fetch_add(1, std::memory_order_relaxed);
        }
        std::vector<Slot> &slots = it->second;
        for (auto s = slots.begin(); s != slots.end(); ++s) {
            if (s->offset != offset) continue;
            if (value) {
                *s = Slot{offset, kind, value};
            } else {
                slots.erase(s);
                if (slots.empty()) {
                    map.erase(it);
                    recordCount(object).fetch_sub(1, std::memory_order_relaxed);
                }
            }
            return;
        }
        if (value) slots.push_back(Slot{offset, kind, value});
    } catch (...) {
        // out of memory: the store stands, unrecorded (what it holds is kept for good)
    }
}

void *ownStore(id object, int offset) noexcept {
    if (!object || recordCount(object).load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> hold(recordsLock);
    auto it = records().find(object);
    if (it == records().end()) return nullptr;
    for (const Slot &slot : it->second)
        if (slot.offset == offset) return slotValue(object, offset) == slot.value ? slot.value : nullptr;
    return nullptr;
}

}  // namespace quillet::ivars
