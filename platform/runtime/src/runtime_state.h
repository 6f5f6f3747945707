// The runtime's process-wide state, shared by its translation units (private to the runtime).
//
// Owns: the unique strings, the known addresses, the method memo, the list of classes and
// categories, the class table, and the shared empty method cache.
// Promises: state() answers the one State, made on first use and never destroyed (objects may
// be freed during exit); inline, so that allocation and lookup reach it without a call.
// Expects: one thread (the runtime's).
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "address_table.h"
#include "method_memo.h"
#include "runtime/hashtable.h"
#include "runtime/runtime.h"

#pragma GCC visibility push(hidden)

namespace ort::internal {

struct State {
    // Unique strings (selectors are unique strings too).
    std::unordered_map<std::string_view, const char *> unique;
    std::unordered_set<const void *> uniquePointers;
    // Everything the runtime handed out, by address: instances (live or freed), classes and
    // metaclasses.
    AddressTable addresses;
    MethodMemo methods;
    std::vector<Class> allClasses;             // classes and metaclasses, for cache flushes
    std::vector<ort_category *> categories;    // every category added, in order
    NXHashTable *classTable = nullptr;
};

[[gnu::always_inline]] inline State &state() {
    static State *s = new State;  // never destroyed: objects may be freed during exit
    return *s;
}

// The cache of every class before its first lookup fills one of its own.
extern ort_cache emptyCache;

}  // namespace ort::internal

#pragma GCC visibility pop
