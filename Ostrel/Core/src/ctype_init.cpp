// The C type alias table: the runtime's spelled-out encodings of its own records mapped to
// the short forms that language tables file. Made once by the core's initialisation.
#include "DirtyPriv.h"
#include "ostrel/QFCType.h"

namespace {

// The first characters of the filed aliases: most lookups are of types that no alias starts
// like, and skip the table.
bool aliasLead[256];

}  // namespace

namespace ostrel {

const char *canonicalEncoding(const char *type) {
    if (!QFOstrelPriv_CTypeAliases || !aliasLead[static_cast<unsigned char>(*type)]) return type;
    Tcl_HashEntry *alias = Tcl_FindHashEntry(QFOstrelPriv_CTypeAliases, type);
    return alias ? static_cast<const char *>(Tcl_GetHashValue(alias)) : type;
}

}  // namespace ostrel

extern "C" {

Tcl_HashTable *QFOstrelPriv_CTypeAliases = nullptr;

void *QFOstrel_CTypeInit(void *any) noexcept {
    if (QFOstrelPriv_CTypeAliases) return any;
    QFOstrelPriv_CTypeAliases =
        static_cast<Tcl_HashTable *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(QFOstrelPriv_CTypeAliases, TCL_STRING_KEYS);
    static const char *const rows[][2] = {
        {"#", "^{_objc_class}"},        {":", "^{_objc_selector}"},    {"@", "^{_objc_object}"},
        {"^v", "^{objc_cache}"},        {"^v", "^^{_objc_protocol}"},  {"^v", "^{_objc_ivar_list}"},
        {"^v", "^{_objc_method_list}"}, {"^{?}", "^{?=}"},
    };
    for (const auto &row : rows) QFOstrel_AddCTypeFix(row[0], row[1]);
    return any;
}

// Files alias -> canonical once; a later registration of the same alias changes nothing.
// Before the alias table exists nothing is filed.
const char *QFOstrel_AddCTypeFix(const char *canonical, const char *alias) noexcept {
    if (!canonical || !alias || !QFOstrelPriv_CTypeAliases) return canonical;
    int isNew = 0;
    Tcl_HashEntry *slot = Tcl_CreateHashEntry(QFOstrelPriv_CTypeAliases, alias, &isNew);
    if (isNew) {
        Tcl_SetHashValue(slot, const_cast<char *>(NXUniqueString(canonical)));
        aliasLead[static_cast<unsigned char>(*alias)] = true;
        ++ostrel::ctypeGeneration;
    }
    return canonical;
}

}  // extern "C"
