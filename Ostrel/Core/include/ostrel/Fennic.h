// Printable, reversible object names: "nil"; "@Class@" and the address in hexadecimal for an
// instance; the class name for a class; "#" and the class name for a metaclass. Instances are
// registered from the first time they are named until they are freed (or their name dropped).
#pragma once

#include <tcl.h>

#include "runtime/runtime.h"

extern "C" {

// Once: creates the naming tables and registers Fennic_UnregisterObject as a deallocation
// observer. Answers its argument.
void *FennicPriv_SymtabInit(void *any) noexcept;
// Names every new object at once (flag true) or stops doing so (flag false).
void *FennicPriv_SymtabRegisterAll(char flag) noexcept;

// The object's name, registering an instance on first use. The text stays valid for the rest
// of the process (names are unique strings), so callers may keep it.
const char *Fennic_RegisterObject(id object) noexcept;
// Like Fennic_RegisterObject, but NULL for an instance that is not registered yet.
const char *Fennic_LookupObject(id object) noexcept;
// The object with this name, or nil. Unknown names set *notFound and append to error.
id Fennic_LookupObjectName3(const char *name, Tcl_DString *error, char *notFound) noexcept;
id Fennic_LookupObjectName(const char *name) noexcept;
const char *Fennic_UnregisterObjectName(const char *name) noexcept;
id Fennic_UnregisterObject(id object) noexcept;
// Appends every registered name, separated by single blanks.
Tcl_DString *Fennic_GetObjectList(Tcl_DString *output) noexcept;

}  // extern "C"
