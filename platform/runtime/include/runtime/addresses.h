// The runtime's table of known addresses (every live instance it handed out, the instances
// freed lately, every class and metaclass), laid open for an inline probe of the common
// answer: "a live instance" takes a few instructions and no call; anything else asks
// ort_object_state.
//
// The table keeps a record per 4 KB page of memory that holds a known address: two bits of
// state for each 8-byte unit of the page. Objects allocated one after the other share a page
// and so a record, which stays in the cache while the page fills; the table holds as many
// records as pages hold live objects (and a bounded number of pages that hold only freed ones).
// Pages are found by a hash of the page number in an open-addressing table of slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/runtime.h"

extern "C" {
// The state of one page: 2 bits per 8-byte unit, unit i in bits 2*(i%32) of word i/32, each
// one of ort::AddressKind.
struct ort_known_page {
    uint64_t units[16];
};
// One slot of the table: the page number (address >> 12; ~0 for an empty slot) and its record.
struct ort_known_page_slot {
    uintptr_t page;
    const struct ort_known_page *record;
};
// The table as it is now: replaced when the table grows or shrinks (single-threaded, as the
// runtime is).
struct ort_known_addresses_view {
    const struct ort_known_page_slot *slots;
    uintptr_t mask;  // slot count - 1 (a power of two minus one)
    unsigned shift;  // 64 - log2(slot count)
};
extern struct ort_known_addresses_view ort_known_addresses;
}

namespace ort {

enum AddressKind : uintptr_t { kAddressNone = 0, kAddressLive, kAddressFreed, kAddressClass };

constexpr unsigned kAddressPageBits = 12;  // 4 KB pages
constexpr unsigned kAddressUnitBits = 3;   // 8-byte units: every object is 8-byte aligned
constexpr uintptr_t kNoPage = ~uintptr_t(0);

inline size_t pageSlot(uintptr_t page, unsigned shift) {
    return static_cast<size_t>((page * 0x9E3779B97F4A7C15ull) >> shift);
}

inline AddressKind unitKind(const ort_known_page &record, uintptr_t address) {
    const unsigned unit = static_cast<unsigned>(address >> kAddressUnitBits) & ((1u << (kAddressPageBits - kAddressUnitBits)) - 1);
    return static_cast<AddressKind>((record.units[unit / 32] >> (unit % 32 * 2)) & 3);
}

// The kind recorded for address when its page sits in its home slot or the one after it (where
// a page whose home another page took goes first), else kAddressNone (ask ort_object_state
// then: the page may lie further on, or the address be unknown).
inline AddressKind homeSlotKind(const void *address) {
    const auto key = reinterpret_cast<uintptr_t>(address);
    const uintptr_t page = key >> kAddressPageBits;
    const ort_known_addresses_view &t = ort_known_addresses;
    const size_t home = pageSlot(page, t.shift) & t.mask;
    if (key % (uintptr_t(1) << kAddressUnitBits)) return kAddressNone;
    const ort_known_page_slot *s = &t.slots[home];
    if (s->page != page) [[unlikely]] {
        s = &t.slots[(home + 1) & t.mask];
        if (s->page != page) return kAddressNone;
    }
    return unitKind(*s->record, key);
}

// Whether the runtime knows address as a live instance: ort_object_state(address) ==
// ORT_INSTANCE, without a call when its page sits in its home slot or the one after it.
inline bool knownLiveInstance(const void *address) {
    if (AddressKind kind = homeSlotKind(address)) return kind == kAddressLive;
    return ort_object_state(address) == ORT_INSTANCE;
}

}  // namespace ort
