// The protocol registry: protocols by name, filled from every class's adopted protocols and
// what they incorporate, with conformance tests.
#pragma once

#include <tcl.h>

#include "runtime/types.h"

extern "C" {

typedef int (*QFOstrelProtocolMapFunction)(void *data, Protocol *protocol);

Protocol *QFOstrel_AddProtocol(Protocol *protocol, char replace);
int QFOstrel_MapProtocols(void *data, QFOstrelProtocolMapFunction function);
void *QFOstrel_DirtyProtocol(void *any);
void *QFOstrel_CollectProtocols(void *any);
Protocol *QFOstrel_LookupProtocol(Class cls, const char *name);
char QFOstrel_ClassConformsTo(Class cls, Protocol *protocol);
char QFOstrel_ClassReallyConformsTo(Class cls, Protocol *protocol, Tcl_DString *out);
char QFOstrel_EquivalentProtocols(Protocol *a, Protocol *b);

}  // extern "C"
