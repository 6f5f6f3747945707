// Allocation and deallocation: the default hooks, bulk allocation, and what the runtime
// answers of an address it handed out.
//
// Owns: _zoneAlloc and _dealloc (replaceable), the freed-object class record, and the
// entry points of the known-address table (ort_known_addresses, ort_object_state).
// Promises: every instance made by the default hook is zeroed, its isa set, and known as live
// until freed; a freed instance is known as freed (its isa the freed-object class) without
// its memory being read; class records are never freed.
// Expects: instances freed only through _dealloc.
#include "runtime/runtime.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/addresses.h"
#include "runtime/exceptions.h"
#include "runtime_state.h"
#include "small_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace ort::internal;

namespace {

// The runtime knows every live object, so none of them is a leak to the leak checker of a
// sanitized build (the record of addresses holds no pointers for it to find them by).
inline void knownToTheLeakChecker([[maybe_unused]] const void *object) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
}

const ort_known_page_slot kNoPages[1] = {{ort::kNoPage, nullptr}};

ort_class freedClassRecord = {nullptr, nullptr, "FREED(id)", 0, 0, 0, nullptr, nullptr, nullptr, &emptyCache};

// A zeroed block for an instance of cls with extraBytes more, its isa set; nullptr when memory
// runs out. Not yet known to the runtime.
id newInstanceBlock(Class cls, size_t extraBytes) {
    size_t size = static_cast<size_t>(cls->instance_size) + extraBytes;
    if (size < sizeof(ort_object)) size = sizeof(ort_object);
    id obj = static_cast<id>(smallBlocks().take(size));
    if (!obj) obj = static_cast<id>(std::calloc(1, size));
    if (obj) obj->isa = cls;
    return obj;
}

id defaultZoneAlloc(Class cls, size_t extraBytes, NXZone *) {
    id obj = newInstanceBlock(cls, extraBytes);
    if (!obj) ort::raiseText(NX_RUNTIME_ERROR_BASE, "out of memory");
    state().addresses.set(obj, AddressTable::kLive);
    knownToTheLeakChecker(obj);
    return obj;
}

id defaultDealloc(id obj) {
    if (!obj) return nil;
    // class records are never freed
    if (state().addresses.markFreed(obj) == AddressTable::kClass) return nil;
    obj->isa = &freedClassRecord;
    if (!smallBlocks().keep(obj)) std::free(obj);
    return nil;
}

}  // namespace

extern "C" {

// Until the table is made: an empty slot, so that every probe asks ort_object_state.
ort_known_addresses_view ort_known_addresses = {kNoPages, 0, 63};

id (*_zoneAlloc)(Class, size_t, NXZone *) = defaultZoneAlloc;
id (*_dealloc)(id) = defaultDealloc;

enum ort_object_state ort_object_state(const void *address) {
    if (!address) return ORT_UNKNOWN;
    switch (state().addresses.find(address)) {
    case AddressTable::kLive: return ORT_INSTANCE;
    case AddressTable::kClass:
        return ORT_CLASS_IS_META(static_cast<const ort_class *>(address)) ? ORT_METACLASS : ORT_CLASS;
    case AddressTable::kFreed: return ORT_FREED;
    default: return ORT_UNKNOWN;
    }
}

void ort_register_static_object(id obj) {
    if (!obj) return;
    state().addresses.set(obj, AddressTable::kLive);
    knownToTheLeakChecker(obj);
}

Class ort_freed_class(void) { return &freedClassRecord; }

size_t ort_live_instance_count(void) { return state().addresses.liveInstances(); }

void ort_alloc_instances(Class cls, const size_t *extraBytes, size_t count, id *instances) {
    if (_zoneAlloc != defaultZoneAlloc) {
        // through the replaced hook, one by one, so that it sees each of them
        size_t made = 0;
        try {
            for (; made < count; made++) instances[made] = _zoneAlloc(cls, extraBytes[made], NXDefaultMallocZone());
        } catch (...) {
            while (made) _dealloc(instances[--made]);
            throw;
        }
        return;
    }
    for (size_t i = 0; i < count; i++) {
        instances[i] = newInstanceBlock(cls, extraBytes[i]);
        if (instances[i]) continue;
        while (i) {
            id obj = instances[--i];
            if (!smallBlocks().keep(obj)) std::free(obj);
        }
        ort::raiseText(NX_RUNTIME_ERROR_BASE, "out of memory");
    }
    state().addresses.setLive(instances, count);
    for (size_t i = 0; i < count; i++) knownToTheLeakChecker(instances[i]);
}

}  // extern "C"
