// Renaming a class of the runtime, after checks that keep the class table sane.
#include <cctype>
#include <cstring>

#include "DirtyPriv.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFTcl.h"

namespace {

bool isSameText(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Appends the refusal for a name that is not an identifier of this kind; 0 when it is one.
int checkName(const char *name, const char *kind, Tcl_DString *error) {
    if (!name) {
        QFTcl_DStringApp(error, "NULL ", kind, " name", nullptr);
        return 1;
    }
    for (const char *p = name;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = p == name ? (std::isalpha(c) || c == '_')
                            : (c == 0 || std::isalnum(c) || c == '_' || c == '~');
        if (!ok) {
            const char offending[2] = {static_cast<char>(c), 0};
            QFTcl_DStringApp(error, "illegal character in ", kind, " name '", offending, "'", nullptr);
            return 1;
        }
        if (c == 0) return 0;
    }
}

}  // namespace

extern "C" int QFOstrel_ClassRename(Class cls, const char *newName, Tcl_DString *error) noexcept {
    if (!cls) {
        QFTcl_DStringApp(error, "cannot rename Nil", nullptr);
        return 1;
    }
    if (checkName(newName, "class", error)) return 1;
    // What the id is comes from the runtime, so that a script's stray id is never read.
    switch (ort_object_state(cls)) {
    case ORT_CLASS:
        break;
    case ORT_INSTANCE:
        QFTcl_DStringApp(error, "cannot rename instance", nullptr);
        return 1;
    case ORT_METACLASS:
        QFTcl_DStringApp(error, "cannot rename metaclass", nullptr);
        return 1;
    default:
        QFTcl_DStringApp(error, QFOstrel_IsIdInvalid(reinterpret_cast<id>(cls)), nullptr);
        return 1;
    }
    if (objc_lookUpClass(newName)) {
        QFTcl_DStringApp(error, "class ", newName, " already exists", nullptr);
        return 1;
    }
    if (isSameText(cls->name, "Object") || isSameText(cls->name, "NSObject")) {
        QFTcl_DStringApp(error, "renaming class ", cls->name, " is not a good idea", nullptr);
        return 1;
    }
    NXHashTable *classes = objc_getClasses();
    NXHashRemove(classes, cls);
    const char *name = NXUniqueString(newName);
    cls->name = name;
    cls->isa->name = name;
    NXHashInsert(classes, cls);
    return 0;
}
