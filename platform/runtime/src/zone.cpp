// Memory zones: named allocators over malloc, so that free() releases a block of any zone.
#include "runtime/zone.h"

#include <cstdlib>
#include <cstring>

namespace {

void *zoneRealloc(NXZone *, void *p, size_t n) { return std::realloc(p, n); }
void *zoneMalloc(NXZone *, size_t n) { return std::malloc(n); }
void zoneFree(NXZone *, void *p) { std::free(p); }
void zoneDestroy(NXZone *z) { std::free(z); }

NXZone defaultZone = {zoneRealloc, zoneMalloc, zoneFree, nullptr, "default"};

}  // namespace

extern "C" {

NXZone *NXCreateZone(size_t, size_t, int) {
    auto *z = static_cast<NXZone *>(std::calloc(1, sizeof(NXZone)));
    z->realloc = zoneRealloc;
    z->malloc = zoneMalloc;
    z->free = zoneFree;
    z->destroy = zoneDestroy;
    return z;
}

NXZone *NXDefaultMallocZone(void) { return &defaultZone; }

void NXNameZone(NXZone *z, const char *name) {
    if (!z || !name) return;
    std::strncpy(z->name, name, sizeof z->name - 1);
    z->name[sizeof z->name - 1] = 0;
}

void NXDestroyZone(NXZone *z) {
    if (z && z != &defaultZone && z->destroy) z->destroy(z);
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
