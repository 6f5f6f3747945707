// Selector names to selectors.
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"

extern "C" SEL QFTypeSpec_Str2SEL(const char *name) noexcept {
    if (!name) return nullptr;
    if (SEL sel = sel_getUid(name)) return sel;
    // Registers the uniqued string, so the selector does not depend on the caller's buffer.
    return sel_registerName(NXUniqueString(name));
}
