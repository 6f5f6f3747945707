// Private declarations shared by the core's units. Not installed, not for the bridge.
#pragma once

#include <tcl.h>

#include "ostrel/QFOstrel.h"

extern "C" {

// Parts of the one-time initialisation, in the order QFOstrel_Init runs them.
void *QFOstrel_CTypeInit(void *any);     // the C type alias table
void *QFOstrel_ProtocolInit(void *any);  // the protocol table

// Tables made by the initialisers above (NULL before).
extern Tcl_HashTable *QFOstrelPriv_CTypeAliases;
extern Tcl_HashTable *QFOstrelPriv_ProtocolTable;

}  // extern "C"

namespace ostrel {

// Whether an option byte is on; before QFOstrel_ControlInit the bytes' defaults answer.
bool option(int index);

// Raises the unrecognised-selector text as a Foundation exception (installed by the
// Foundation unit; NULL without Foundation). Does not return.
extern void (*raiseDoesNotRecognizeException)(const char *text);

}  // namespace ostrel
