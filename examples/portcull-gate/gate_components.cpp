// The Gate example's component classes, loaded by the launcher with --load: the lobby's
// actions lead on to other pages, which the access manager checks before they are shown.
#include "foundation/Foundation.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"

namespace {

id pageNamed(id component, const char *name) {
    id app = ort::send<id>(component, ORT_SEL("application"));
    return ort::send<id>(app, ORT_SEL("pageWithName:"), ns::str(name));
}

id lobby_enterVault(id self, SEL) { return pageNamed(self, "Vault"); }
id lobby_enterStaff(id self, SEL) { return pageNamed(self, "Staff"); }

__attribute__((constructor)) void registerGate() {
    ort::ClassBuilder("Lobby", VLComponent_class(), sizeof(VLComponent))
        .method("enterVault", lobby_enterVault)
        .method("enterStaff", lobby_enterStaff)
        .build();
}

}  // namespace
