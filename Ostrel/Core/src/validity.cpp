// Whether an id designates a live object, from the runtime's own records of what it handed
// out: an id a script supplies is never read.
#include <cstdint>

#include "ostrel/QFLifetime.h"

extern "C" const char *QFOstrel_IsIdInvalid(id object) noexcept {
    if (!object) return nullptr;
    if (reinterpret_cast<uintptr_t>(object) % 4 != 0) return "Illegal id pointer";
    switch (ort_object_state(object)) {
    case ORT_FREED:
        return "Freed object";
    case ORT_INSTANCE:
    case ORT_CLASS:
    case ORT_METACLASS:
        return nullptr;
    default:
        return "Not an object nor a class";
    }
}
