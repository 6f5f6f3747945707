// The framework directory: given, else the defaults entry, the environment or the built-in
// path; stored in the runtime zone on first query.
#include <cstdlib>

#include "DirtyPriv.h"

namespace {

char *storedDirectory = nullptr;

const char *store(const char *directory) {
    storedDirectory = NXCopyStringBufferFromZone(directory, QFOstrel_RuntimeZone);
    return storedDirectory;
}

}  // namespace

extern "C" const char *QFOstrel_FrameworkDirectory(const char *directory) noexcept {
    if (!QFOstrel_RuntimeZone) QFOstrel_Init(nullptr);
    if (directory) {
        char *old = storedDirectory;
        store(directory);
        std::free(old);  // after the copy: the given text may be the stored one
    }
    if (storedDirectory) return storedDirectory;
    if (const char *fromDefaults = NXGetDefaultValue("Ostrel", "FRAMEWORK")) return store(fromDefaults);
    if (const char *fromEnvironment = std::getenv("OSTREL_FRAMEWORK")) return store(fromEnvironment);
    return store("/LocalDeveloper/Libraries/Vorpane");
}
