// The protocol registry: protocols by name, filled from every class's adopted protocols and
// what they incorporate, with conformance tests.
#pragma once

#include <tcl.h>

#include "runtime/types.h"

extern "C" {

typedef int (*QFOstrelProtocolMapFunction)(void *data, Protocol *protocol);

Protocol *QFOstrel_AddProtocol(Protocol *protocol, char replace) noexcept;
int QFOstrel_MapProtocols(void *data, QFOstrelProtocolMapFunction function) noexcept;
void *QFOstrel_DirtyProtocol(void *any) noexcept;
void *QFOstrel_CollectProtocols(void *any) noexcept;
Protocol *QFOstrel_LookupProtocol(Class cls, const char *name) noexcept;
char QFOstrel_ClassConformsTo(Class cls, Protocol *protocol) noexcept;
char QFOstrel_ClassReallyConformsTo(Class cls, Protocol *protocol, Tcl_DString *out) noexcept;
char QFOstrel_EquivalentProtocols(Protocol *a, Protocol *b) noexcept;

}  // extern "C"
