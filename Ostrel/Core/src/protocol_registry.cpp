// The protocol registry: protocols by name, filled from every class's adopted protocols and
// the protocols they incorporate, and looked up by name for one class or for the process. The
// table is made once by the core's initialisation.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "DirtyPriv.h"
#include "ostrel/QFProtocol.h"

namespace {

// Set by a collection, cleared by QFOstrel_DirtyProtocol; no lookup reads it.
char collected = 0;

bool sameName(const char *a, const char *b) { return a == b || (a && b && !std::strcmp(a, b)); }

// Files each protocol of a list chain and, depth first, the protocols it incorporates. A
// protocol met again (a diamond or a cycle) is not walked twice.
void collectList(ort_protocol_list *list, std::unordered_set<Protocol *> &seen) {
    for (; list; list = list->next)
        for (int i = 0; i < list->count; i++) {
            Protocol *protocol = list->list[i];
            if (!protocol || !seen.insert(protocol).second) continue;
            QFOstrel_AddProtocol(protocol, 0);
            collectList(protocol->protocol_list, seen);
        }
}

// The first protocol of the name in a list chain, each protocol searched before the next.
Protocol *findInList(ort_protocol_list *list, const char *name, std::unordered_set<Protocol *> &seen) {
    for (; list; list = list->next)
        for (int i = 0; i < list->count; i++) {
            Protocol *protocol = list->list[i];
            if (!protocol || !seen.insert(protocol).second) continue;
            if (sameName(protocol->protocol_name, name)) return protocol;
            if (Protocol *found = findInList(protocol->protocol_list, name, seen)) return found;
        }
    return nullptr;
}

Protocol *tableEntry(const char *name) {
    if (!QFOstrelPriv_ProtocolTable || !name) return nullptr;
    Tcl_HashEntry *slot = Tcl_FindHashEntry(QFOstrelPriv_ProtocolTable, name);
    return slot ? static_cast<Protocol *>(Tcl_GetHashValue(slot)) : nullptr;
}

}  // namespace

extern "C" {

// A new name takes the protocol; a name filed with another protocol object takes it only when
// replace is set.
Protocol *QFOstrel_AddProtocol(Protocol *protocol, char replace) noexcept {
    if (!protocol || !protocol->protocol_name || !QFOstrelPriv_ProtocolTable) return protocol;
    int isNew = 0;
    Tcl_HashEntry *slot = Tcl_CreateHashEntry(QFOstrelPriv_ProtocolTable, protocol->protocol_name, &isNew);
    if (isNew || replace) Tcl_SetHashValue(slot, protocol);
    return protocol;
}

// The function may file protocols while it runs: it is called over the protocols filed when
// the walk began.
int QFOstrel_MapProtocols(void *data, QFOstrelProtocolMapFunction function) noexcept {
    try {
        if (!QFOstrelPriv_ProtocolTable || !function) return 0;
        std::vector<Protocol *> snapshot;
        Tcl_HashSearch search;
        for (Tcl_HashEntry *slot = Tcl_FirstHashEntry(QFOstrelPriv_ProtocolTable, &search); slot;
             slot = Tcl_NextHashEntry(&search))
            snapshot.push_back(static_cast<Protocol *>(Tcl_GetHashValue(slot)));
        for (Protocol *protocol : snapshot)
            if (function(data, protocol)) return 1;
        return 0;
    } catch (...) {
        return 1;  // anything thrown: the failure answer
    }
}

void *QFOstrel_DirtyProtocol(void *any) noexcept {
    collected = 0;
    return any;
}

void *QFOstrel_CollectProtocols(void *any) noexcept {
    try {
        NXHashTable *classes = objc_getClasses();
        NXHashState state = NXInitHashState(classes);
        void *element = nullptr;
        std::unordered_set<Protocol *> seen;
        while (NXNextHashState(classes, &state, &element))
            collectList(static_cast<Class>(element)->protocols, seen);
        collected = 1;
        return any;
    } catch (...) {
        return any;  // anything thrown: the failure answer
    }
}

// With a class: what the class chain adopts, directly or by incorporation; the table is not
// consulted. Without one: the table, collected once more on a miss.
Protocol *QFOstrel_LookupProtocol(Class cls, const char *name) noexcept {
    try {
        if (cls) {
            std::unordered_set<Protocol *> seen;
            for (; cls; cls = cls->super_class)
                if (Protocol *found = findInList(cls->protocols, name, seen)) return found;
            return nullptr;
        }
        if (!name) return nullptr;
        if (Protocol *found = tableEntry(name)) return found;
        QFOstrel_CollectProtocols(nullptr);
        return tableEntry(name);
    } catch (...) {
        return nullptr;  // anything thrown: the failure answer
    }
}

Tcl_HashTable *QFOstrelPriv_ProtocolTable = nullptr;

void *QFOstrel_ProtocolInit(void *any) noexcept {
    if (QFOstrelPriv_ProtocolTable) return any;
    QFOstrelPriv_ProtocolTable =
        static_cast<Tcl_HashTable *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(QFOstrelPriv_ProtocolTable, TCL_STRING_KEYS);
    return any;
}

}  // extern "C"
