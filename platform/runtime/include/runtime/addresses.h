// The runtime's table of known addresses (every instance it handed out, live or freed, every
// class and metaclass), laid open for an inline probe of the common answer: "a live instance"
// in the address's home slot takes a few instructions and no call; anything else asks
// ort_object_state.
//
// The slot function keeps nearby addresses together: a 512-byte region of memory hashes to a
// random place in the table, and the 16-byte units within it take consecutive slots from
// there. Objects allocated one after the other then share cache lines in the table, while
// regions (pages, arenas) spread over it as a plain hash would spread them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/runtime.h"

extern "C" {
// One slot: key 0 is an empty slot; kind is one of ort::AddressKind.
struct ort_known_address {
    uintptr_t key;
    uintptr_t kind;
};
// The table as it is now: replaced when the table grows (single-threaded, as the runtime is).
struct ort_known_addresses_view {
    const struct ort_known_address *entries;
    uintptr_t mask;   // slot count - 1 (a power of two minus one)
    unsigned shift;   // 64 - log2(slot count)
};
extern struct ort_known_addresses_view ort_known_addresses;
}

namespace ort {

enum AddressKind : uintptr_t { kAddressNone = 0, kAddressLive, kAddressFreed, kAddressClass };

constexpr unsigned kAddressRegionBits = 9;  // 512-byte regions
constexpr unsigned kAddressUnitBits = 4;    // allocations are 16-byte aligned

inline size_t addressSlot(uintptr_t key, uintptr_t mask, unsigned shift) {
    uintptr_t region = static_cast<uintptr_t>(((key >> kAddressRegionBits) * 0x9E3779B97F4A7C15ull) >> shift);
    uintptr_t unit = (key >> kAddressUnitBits) & ((uintptr_t(1) << (kAddressRegionBits - kAddressUnitBits)) - 1);
    return static_cast<size_t>((region + unit) & mask);
}

// The kind recorded for address when it sits in its home slot, else kAddressNone (ask
// ort_object_state then: the address may lie further on, or be unknown).
inline AddressKind homeSlotKind(const void *address) {
    const auto key = reinterpret_cast<uintptr_t>(address);
    const ort_known_addresses_view &t = ort_known_addresses;
    const ort_known_address &e = t.entries[addressSlot(key, t.mask, t.shift)];
    return e.key == key && key ? static_cast<AddressKind>(e.kind) : kAddressNone;
}

// Whether the runtime knows address as a live instance: ort_object_state(address) ==
// ORT_INSTANCE, without a call when the address sits in its home slot.
inline bool knownLiveInstance(const void *address) {
    if (AddressKind kind = homeSlotKind(address)) return kind == kAddressLive;
    return ort_object_state(address) == ORT_INSTANCE;
}

}  // namespace ort
