// The memo of remembered lookups: what the lookup of a message to an object found in the
// object's own class (method, proxy test, plan), per (class, selector, table), and the
// register road prepared for it. The next such send goes from its entry checks straight to
// the frame, or along the register road; the memo is stale once method lists change.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "msgsend_plan.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFMethod.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

// A value converted by its handler alone, and the register word it fills (or comes from):
// the low bytes of the word (mask), sign-extended from its top bit (sign) when signed. An
// unused word has mask 0 and reads as 0.
struct FastValue {
    QFOstrelConvHandler handler = nullptr;
    QFOstrelCType *entry = nullptr;
    int qualifiers = 0;
    uint64_t mask = 0;
    uint64_t sign = 0;
};

inline uint64_t widened(const FastValue &v, uint64_t word) { return ((word & v.mask) ^ v.sign) - v.sign; }

// The register road of a remembered send (see fastRoad and fastSend): each value's handler,
// entry and register width resolved for the lookup's table, valid while ctypeGeneration is the
// C type tables' generation. argc is -1 when the plan cannot take it.
struct FastRoad {
    int argc = -1;
    unsigned ctypeGeneration = ~0u;  // never a generation yet: prepared on the first send
    bool widen = false;              // some value is 8 or 16 bits wide: its word is widened
    bool mixed = false;              // the plan's mixedWords: called by callMixed
    int resultFlags = 0;
    IMP function = nullptr;
    FastValue values[kMixedWords];   // [0] the result, [2..argc-1] the arguments
};

// What the lookup of a message to an object found in the object's own class: the method, the
// proxy test's answer and the plan of the method's encoding, made for this table (the plan's
// conversion entries are this table's). Valid while ort_method_lists_generation is unchanged.
struct Lookup {
    Class cls = Nil;
    SEL sel = nullptr;
    QFOstrelCTypeTable *table = nullptr;
    unsigned long generation = 0;
    QFMethodDesc *method = nullptr;
    bool proxy = false;
    IMP function = nullptr;  // the runtime's answer, once a call has asked it
    signed char variadic = -1;  // whether that method takes a variable argument list (-1: not asked yet)
    std::unique_ptr<Plan> plan;
    FastRoad fast;
};

// Lookups by (class, selector, table): a direct-mapped table of the latest in front of a map
// that keeps them. A replaced lookup is freed only while no other send is under way.
class LookupMemo {
public:
    Lookup *find(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
        if (Lookup *l = findRecent(cls, sel, table)) return l;
        return findKept(cls, sel, table);
    }

    // The direct-mapped table's answer alone (no call): nullptr when find has to look further.
    Lookup *findRecent(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
        Lookup *l = recent_[slot(cls, sel, table)];
        if (l && l->cls == cls && l->sel == sel && l->table == table && l->generation == ort_method_lists_generation)
            return l;
        return nullptr;
    }

    // Remembers what a lookup made under generation found; nullptr when method lists changed
    // since (the lookup itself may have changed them).
    Lookup *remember(Class cls, SEL sel, QFOstrelCTypeTable *table, unsigned long generation, QFMethodDesc *method,
                     bool proxy);

private:
    struct Key {
        Class cls;
        SEL sel;
        QFOstrelCTypeTable *table;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const { return hash(k.cls, k.sel, k.table); }
    };
    static constexpr unsigned kRecentBits = 10;

    // One multiply: the slot comes from the product's top bits, which every key bit reaches.
    static size_t hash(Class cls, SEL sel, QFOstrelCTypeTable *table) {
        uint64_t k = reinterpret_cast<uintptr_t>(cls) ^ (reinterpret_cast<uintptr_t>(sel) << 1) ^
                     (reinterpret_cast<uintptr_t>(table) >> 3);
        return static_cast<size_t>(k * 0x9E3779B97F4A7C15ull);
    }
    static size_t slot(Class cls, SEL sel, QFOstrelCTypeTable *table) { return hash(cls, sel, table) >> (64 - kRecentBits); }

    [[gnu::noinline]] Lookup *findKept(Class cls, SEL sel, QFOstrelCTypeTable *table) const;

    std::unordered_map<Key, std::unique_ptr<Lookup>, KeyHash> kept_;
    std::vector<std::unique_ptr<Lookup>> retired_;
    mutable Lookup *recent_[size_t(1) << kRecentBits] = {};
};

// Made when the library is loaded; never destroyed, so that sends during exit still find it.
extern LookupMemo &theLookupMemo;

inline LookupMemo &lookupMemo() { return theLookupMemo; }

// The implementation of a remembered message: the lookup's answer while method lists stay
// as they were (else the runtime's, remembered when still valid).
inline IMP rememberedFunction(Lookup *l, id self, SEL sel) {
    IMP function = l && l->function && l->generation == ort_method_lists_generation ? l->function : nullptr;
    if (!function) {
        function = ort_msg_lookup(self, sel);
        if (l && l->generation == ort_method_lists_generation) l->function = function;
    }
    return function;
}

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
