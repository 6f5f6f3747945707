// A ring of 64 scratch buffers in the temporary zone, recycled, never freed.
#include <cstring>

#include "DirtyPriv.h"
#include "ostrel/QFUtilities.h"

namespace {

constexpr int kSlots = 64;
void *slots[kSlots];
unsigned counter = 0;

}  // namespace

extern "C" void *QFgc_malloc(int size) noexcept {
    size_t bytes = static_cast<size_t>(size < 0 ? 0 : size) + 128;
    void *&slot = slots[counter % kSlots];
    slot = slot ? NXZoneRealloc(QFOstrel_TmpZone, slot, bytes) : NXZoneMalloc(QFOstrel_TmpZone, bytes);
    std::memset(slot, 0, bytes);
    counter++;
    return slot;
}
