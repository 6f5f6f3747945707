// Selector names: their argument counts, and the selector for a name.
#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Counts the colons and answers -1 for a malformed name: "setX:y:" gives 2, "count" 0, "a:b" and
// "1a" -1. An empty name gives 0.
extern "C" int QFOstrel_ArgcForMName(const char *name) noexcept {
    if (!name) return -1;
    if (name[0] == '@' && name[1] == '\0') return 0;
    int colons = 0;
    const char *p = name;
    for (; *p; p++) {
        const char c = *p;
        if (c == ':')
            colons++;
        else if (!(isLetter(c) || c == '_' || (isDigit(c) && p != name)))
            return -1;
    }
    // A counted colon means p has moved past name, so p[-1] is readable.
    if (colons && p[-1] != ':') return -1;
    return colons;
}

extern "C" SEL QFTypeSpec_Str2SEL(const char *name) noexcept {
    if (!name) return nullptr;
    if (SEL sel = sel_getUid(name)) return sel;
    // Registers a uniqued copy, so the selector does not depend on the caller's buffer.
    return sel_registerName(NXUniqueString(name));
}
