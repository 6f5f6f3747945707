// The core's one-time initialisation, its zones and version queries.
#include <unistd.h>

#include "DirtyPriv.h"
#include "ostrel/Fennic.h"
#include "runtime/send.h"

extern "C" {

NXZone *QFOstrel_RuntimeZone = nullptr;
NXZone *QFOstrel_TmpZone = nullptr;

}  // extern "C"

namespace {

char initDone = 0;

// Two virtual-memory pages to start with and per growth step, freeing allowed.
NXZone *createZone(const char *name) {
    size_t pages = 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    NXZone *zone = NXCreateZone(pages, pages, 1);
    NXNameZone(zone, name);
    return zone;
}

// Sends the optional custom initialiser class a hook when it answers it. A hook that raises
// has failed on its own: initialisation goes on without it.
void runCustomHook(id initializer, SEL hook) {
    try {
        if (ort::send<BOOL>(initializer, ORT_SEL("respondsTo:"), hook)) ort::send<id>(initializer, hook);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void *QFOstrel_Init(void *any) noexcept {
    if (initDone) return any;
    initDone = 1;
    id custom = objc_lookUpClass("QFOstrelCustomInitialize");
    runCustomHook(custom, ORT_SEL("preInit"));
    QFOstrel_RuntimeZone = createZone("QFOstrel-Runtime");
    QFOstrel_TmpZone = createZone("QFOstrel-Temp-Stuff");
    QFOstrel_ErrorInit(nullptr);
    QFOstrel_ControlInit();
    QFOstrel_CTypeInit(nullptr);
    FennicPriv_SymtabInit(nullptr);
    QFOstrel_ProtocolInit(nullptr);
    runCustomHook(custom, ORT_SEL("postInit"));
    return any;
}

NXZone *QFOstrel_GetRuntimeZone(void) noexcept { return QFOstrel_RuntimeZone; }
NXZone *QFOstrel_GetTmpZone(void) noexcept { return QFOstrel_TmpZone; }

int QFOstrel_Version(void) noexcept { return 30100; }
const char *QFOstrel_VersionName(void) noexcept { return "3.1"; }
const char *QFOstrel_BuildDate(void) noexcept { return "Sep 17 1996"; }

}  // extern "C"
