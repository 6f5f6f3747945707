// Small utilities: a ring of scratch buffers, a terminal alert and a zone-name accessor.
#pragma once

#include "runtime/zone.h"

extern "C" {

// A zeroed buffer of size + 128 bytes from the temporary zone. It stays valid until the 64th
// following call reuses its slot; nothing is ever freed.
void *QFgc_malloc(int size) noexcept;

// Asks on standard input and output; answers 1 (default), 0 (alternate) or -1 (other). A key
// "*" matches any character; the newline key shows as "<Enter>" and accepts a carriage return.
int QFTTYAlert(const char *title, const char *format, char defaultKey, const char *defaultLabel,
               char alternateKey, const char *alternateLabel, char otherKey, const char *otherLabel, ...) noexcept;

const char *QFNXZoneName(NXZone *zone) noexcept;

}  // extern "C"
