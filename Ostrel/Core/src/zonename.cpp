// The name of a memory zone.
#include "ostrel/QFUtilities.h"

extern "C" const char *QFNXZoneName(NXZone *zone) noexcept { return zone->name; }
