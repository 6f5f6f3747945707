// What the bridge's own instance-variable stores left in objects: a `char *` instance variable
// holds the bridge's copy of a string, an `id` one (stores that do no retain/release of their
// own) an object the conversion made and retained. The record lets the bridge give back exactly
// what it stored, and only while it is still there: a copy when the object goes, an object when
// a later store replaces it. Deallocation of an object without a record costs one table read.
#pragma once

#include "runtime/runtime.h"

namespace quillet::ivars {

// Remembers value as what the bridge stored at offset in object (nullptr forgets the slot).
// kind is '*' (a copy freed with the object) or '@' (an object retained once by the store).
void noteStore(id object, int offset, char kind, void *value) noexcept;

// What the bridge stored at offset in object, if the slot still holds it; else nullptr.
void *ownStore(id object, int offset) noexcept;

}  // namespace quillet::ivars
