// The C type alias table, made once by the core's initialisation.
#include "DirtyPriv.h"

extern "C" {

Tcl_HashTable *QFOstrelPriv_CTypeAliases = nullptr;

void *QFOstrel_CTypeInit(void *any) {
    if (QFOstrelPriv_CTypeAliases) return any;
    QFOstrelPriv_CTypeAliases =
        static_cast<Tcl_HashTable *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(QFOstrelPriv_CTypeAliases, TCL_STRING_KEYS);
    return any;
}

}  // extern "C"
