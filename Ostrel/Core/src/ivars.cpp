// Instance-variable lookup along an object's class chain, its own class first.
#include <cstring>

#include "DirtyPriv.h"

namespace {

// Two null names count as equal, so a null name matches a record that has no name.
bool isSameName(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

}  // namespace

extern "C" {

struct ort_ivar *QFOstrel_FindIvar(id object, const char *name) {
    if (!object) return nullptr;
    for (Class cls = object->isa; cls; cls = cls->super_class) {
        if (!cls->ivars) continue;
        for (int i = 0; i < cls->ivars->ivar_count; i++)
            if (isSameName(cls->ivars->ivar_list[i].ivar_name, name)) return &cls->ivars->ivar_list[i];
    }
    return nullptr;
}

// Returns the record after the first one called name, going on into the superclasses when that one
// ends its class's list. A null name gives the first record of the walk; an unknown or last name
// gives nullptr.
struct ort_ivar *QFOstrel_FindNextIvar(id object, const char *name) {
    if (!object) return nullptr;
    bool passedNamed = name == nullptr;
    for (Class cls = object->isa; cls; cls = cls->super_class) {
        if (!cls->ivars) continue;
        for (int i = 0; i < cls->ivars->ivar_count; i++) {
            ort_ivar *record = &cls->ivars->ivar_list[i];
            if (passedNamed) return record;
            if (isSameName(record->ivar_name, name)) passedNamed = true;
        }
        // A class record that is its own isa ends the walk here, before its super_class is
        // followed.
        if (cls->isa == cls) break;
    }
    return nullptr;
}

}  // extern "C"
