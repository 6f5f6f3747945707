// Registers the framework's classes when the library is loaded, after Foundation's.
#include "internal.h"

namespace {

__attribute__((constructor)) void registerVeltrane() {
    using namespace veltrane;
    if (VLApplicationC) return;
    registerRequestClass();
    registerResponseClass();
    registerContextClass();
    registerSessionClass();
    registerComponentClasses();
    registerApplicationClasses();
    registerScriptedApplicationClass();
}

}  // namespace
