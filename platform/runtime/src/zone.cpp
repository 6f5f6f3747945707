// Memory zones: named allocators over malloc, so that free() releases a block of any zone.
// The zones NXCreateZone made and NXDestroyZone has not destroyed are remembered, so that an
// address handed in as a zone can be checked before anything is allocated through it.
#include "runtime/zone.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

void *zoneRealloc(NXZone *, void *p, size_t n) { return std::realloc(p, n); }
void *zoneMalloc(NXZone *, size_t n) { return std::malloc(n); }
void zoneFree(NXZone *, void *p) { std::free(p); }
void zoneDestroy(NXZone *z) { std::free(z); }

NXZone defaultZone = {zoneRealloc, zoneMalloc, zoneFree, nullptr, "default"};

std::mutex liveZonesLock;
std::unordered_set<const NXZone *> &liveZones() {
    static auto *zones = new std::unordered_set<const NXZone *>;
    return *zones;
}

}  // namespace

extern "C" {

NXZone *NXCreateZone(size_t, size_t, int) {
    auto *z = static_cast<NXZone *>(std::calloc(1, sizeof(NXZone)));
    if (!z) return nullptr;
    try {
        std::lock_guard<std::mutex> hold(liveZonesLock);
        liveZones().insert(z);
    } catch (...) {
        std::free(z);
        return nullptr;
    }
    z->realloc = zoneRealloc;
    z->malloc = zoneMalloc;
    z->free = zoneFree;
    z->destroy = zoneDestroy;
    return z;
}

int ort_zone_is_live(const NXZone *z) {
    if (z == &defaultZone) return 1;
    std::lock_guard<std::mutex> hold(liveZonesLock);
    return liveZones().count(z) != 0;
}

NXZone *NXDefaultMallocZone(void) { return &defaultZone; }

void NXNameZone(NXZone *z, const char *name) {
    if (!z || !name) return;
    std::strncpy(z->name, name, sizeof z->name - 1);
    z->name[sizeof z->name - 1] = 0;
}

void NXDestroyZone(NXZone *z) {
    if (!z || z == &defaultZone) return;
    {
        std::lock_guard<std::mutex> hold(liveZonesLock);
        if (!liveZones().erase(z)) return;  // not a zone, or destroyed already
    }
    if (z->destroy) z->destroy(z);
}

void *NXZoneMalloc(NXZone *z, size_t size) { return (z ? z : &defaultZone)->malloc(z, size); }

void *NXZoneCalloc(NXZone *, size_t numElems, size_t byteSize) { return std::calloc(numElems, byteSize); }

void *NXZoneRealloc(NXZone *z, void *block, size_t size) { return (z ? z : &defaultZone)->realloc(z, block, size); }

void NXZoneFree(NXZone *z, void *block) { (z ? z : &defaultZone)->free(z, block); }

NXZone *NXZoneFromPtr(void *) { return &defaultZone; }

char *NXCopyStringBufferFromZone(const char *buffer, NXZone *zone) {
    if (!buffer) return nullptr;
    size_t n = std::strlen(buffer) + 1;
    char *copy = static_cast<char *>(NXZoneMalloc(zone, n));
    std::memcpy(copy, buffer, n);
    return copy;
}

char *NXCopyStringBuffer(const char *buffer) { return NXCopyStringBufferFromZone(buffer, &defaultZone); }

}  // extern "C"
