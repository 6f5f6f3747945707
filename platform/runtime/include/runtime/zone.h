// Memory zones. A zone is a named allocator; every block of every zone is released by free().
#pragma once

#include <cstddef>

extern "C" {

typedef struct NXZone {
    void *(*realloc)(struct NXZone *zonep, void *ptr, size_t size);
    void *(*malloc)(struct NXZone *zonep, size_t size);
    void (*free)(struct NXZone *zonep, void *ptr);
    void (*destroy)(struct NXZone *zonep);
    char name[32];  // the zone's name, NUL-terminated
} NXZone;

NXZone *NXCreateZone(size_t startSize, size_t granularity, int canFree);
NXZone *NXDefaultMallocZone(void);
// 1 for the default zone and for a zone NXCreateZone made that is not destroyed; 0 for any
// other address (NULL included). The address is not read.
int ort_zone_is_live(const NXZone *z);
void NXNameZone(NXZone *z, const char *name);
void NXDestroyZone(NXZone *z);  // nothing for the default zone or an address that is no live zone
void *NXZoneMalloc(NXZone *z, size_t size);
void *NXZoneCalloc(NXZone *z, size_t numElems, size_t byteSize);
void *NXZoneRealloc(NXZone *z, void *block, size_t size);
void NXZoneFree(NXZone *z, void *block);
NXZone *NXZoneFromPtr(void *ptr);  // the default zone for any block
char *NXCopyStringBufferFromZone(const char *buffer, NXZone *zone);
char *NXCopyStringBuffer(const char *buffer);

}  // extern "C"
