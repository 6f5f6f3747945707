// The protocol table, made once by the core's initialisation.
#include "DirtyPriv.h"

extern "C" {

Tcl_HashTable *QFOstrelPriv_ProtocolTable = nullptr;

void *QFOstrel_ProtocolInit(void *any) noexcept {
    if (QFOstrelPriv_ProtocolTable) return any;
    QFOstrelPriv_ProtocolTable =
        static_cast<Tcl_HashTable *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(QFOstrelPriv_ProtocolTable, TCL_STRING_KEYS);
    return any;
}

}  // extern "C"
