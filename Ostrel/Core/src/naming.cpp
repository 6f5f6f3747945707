// Object names. Two Tcl hash tables stay in step: the id table (one-word keys) maps an
// instance to its name, the name table (string keys) maps the name back to the instance. A
// deallocation observer drops an instance's entries before it is freed, so a name never
// outlives its object. Only instances are entered; classes are named by their names.
//
// The name texts handed out are unique strings, never freed: a caller may keep a name after
// the object is gone (it then simply names nothing, or a later object at the same address).
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "DirtyPriv.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFTcl.h"

namespace {

Tcl_HashTable idTable;    // id -> name (unique string)
Tcl_HashTable nameTable;  // name -> id
char symtabDone = 0;

void ensureTables() {
    if (!symtabDone) FennicPriv_SymtabInit(nullptr);
}

id objectOf(Tcl_HashEntry *entry) { return static_cast<id>(Tcl_GetHashValue(entry)); }
const char *nameOf(Tcl_HashEntry *entry) { return static_cast<const char *>(Tcl_GetHashValue(entry)); }

// The unique string of a formatted text, however long (a name cut short could be another
// object's too); NULL when memory runs out.
__attribute__((format(printf, 1, 2))) const char *uniqueText(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) return nullptr;
    char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer) return nullptr;
    va_start(args, format);
    std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    const char *text = NXUniqueString(buffer);
    std::free(buffer);
    return text;
}

// The name of a class object (a class or a metaclass), or NULL for anything else.
const char *classObjectName(id object) {
    switch (ort_object_state(object)) {
    case ORT_CLASS:
        return reinterpret_cast<Class>(object)->name;
    case ORT_METACLASS:
        return uniqueText("%c%s", '#', reinterpret_cast<Class>(object)->name);
    default:
        return nullptr;
    }
}

// Drops an instance's entries. The partner in the name table is checked, not assumed: it is
// deleted only when it exists and belongs to this object.
void dropObject(id object) {
    if (idTable.numEntries == 0) return;  // the common case at a deallocation: nothing is named
    Tcl_HashEntry *idEntry = Tcl_FindHashEntry(&idTable, reinterpret_cast<const char *>(object));
    if (!idEntry) return;
    Tcl_HashEntry *nameEntry = Tcl_FindHashEntry(&nameTable, nameOf(idEntry));
    if (nameEntry && objectOf(nameEntry) == object) Tcl_DeleteHashEntry(nameEntry);
    Tcl_DeleteHashEntry(idEntry);
}

void unregisterObserver(id object) { Fennic_UnregisterObject(object); }
void registerObserver(id object) { Fennic_RegisterObject(object); }

}  // namespace

extern "C" {

void *FennicPriv_SymtabInit(void *any) noexcept {
    if (symtabDone) return any;
    symtabDone = 1;
    Tcl_InitHashTable(&idTable, TCL_ONE_WORD_KEYS);
    Tcl_InitHashTable(&nameTable, TCL_STRING_KEYS);
    QFOstrel_RegisterUnregister(unregisterObserver);
    return any;
}

void *FennicPriv_SymtabRegisterAll(char flag) noexcept {
    if (flag)
        QFOstrel_RegisterRegister(registerObserver);
    else
        QFOstrel_RegisterRegisterRemove(registerObserver);
    return nullptr;
}

const char *Fennic_RegisterObject(id object) noexcept {
    if (!object) return "nil";
    ensureTables();
    // Validity first, always: an invalid id is never read. The option decides the log line.
    if (const char *why = QFOstrel_IsIdInvalid(object)) {
        if (ostrel::option(QFOstrel_Ctl_bad_object_check))
            QFOstrelLogError("Cannot register 0x%" PRIxPTR ": %s!", reinterpret_cast<uintptr_t>(object), why);
        return "nil";
    }
    if (const char *name = classObjectName(object)) return name;
    if (Tcl_HashEntry *entry = Tcl_FindHashEntry(&idTable, reinterpret_cast<const char *>(object)))
        return nameOf(entry);

    const char *name =
        uniqueText("%c%s@%08" PRIxPTR, '@', object->isa->name, reinterpret_cast<uintptr_t>(object));
    if (!name) return "nil";
    dropObject(object);
    int isNew;
    Tcl_HashEntry *nameEntry = Tcl_CreateHashEntry(&nameTable, name, &isNew);
    Tcl_SetHashValue(nameEntry, object);
    Tcl_HashEntry *idEntry = Tcl_CreateHashEntry(&idTable, reinterpret_cast<const char *>(object), &isNew);
    Tcl_SetHashValue(idEntry, const_cast<char *>(name));
    return name;
}

const char *Fennic_LookupObject(id object) noexcept {
    if (!object) return "nil";
    ensureTables();
    if (const char *name = classObjectName(object)) return name;
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&idTable, reinterpret_cast<const char *>(object));
    return entry ? nameOf(entry) : nullptr;
}

id Fennic_LookupObjectName3(const char *name, Tcl_DString *error, char *notFound) noexcept {
    if (notFound) *notFound = 0;
    if (!name || !*name || strcasecmp(name, "nil") == 0 || std::strcmp(name, "0x0") == 0) return nil;
    ensureTables();
    if (name[0] == '@') {
        if (Tcl_HashEntry *entry = Tcl_FindHashEntry(&nameTable, name)) return objectOf(entry);
        if (notFound) *notFound = 1;
        QFTcl_DStringApp(error, "Object ", name, " does not exist (not registered).", nullptr);
        return nil;
    }
    const char *className = name[0] == '#' ? name + 1 : name;
    if (id cls = objc_lookUpClass(className)) {
        if (name[0] != '#') return cls;
        Class record = reinterpret_cast<Class>(cls);
        return reinterpret_cast<id>(ORT_CLASS_IS_META(record) ? record : record->isa);
    }
    if (notFound) *notFound = 1;
    QFTcl_DStringApp(error, "\"", className, "\" is not a valid object (class ", className, " does not exist)",
                     nullptr);
    return nil;
}

id Fennic_LookupObjectName(const char *name) noexcept { return Fennic_LookupObjectName3(name, nullptr, nullptr); }

const char *Fennic_UnregisterObjectName(const char *name) noexcept {
    if (!name || name[0] != '@') return name;
    ensureTables();
    Tcl_HashEntry *nameEntry = Tcl_FindHashEntry(&nameTable, name);
    if (!nameEntry) return name;
    Tcl_HashEntry *idEntry = Tcl_FindHashEntry(&idTable, reinterpret_cast<const char *>(objectOf(nameEntry)));
    // Drop the name; its partner only when it is this name's registration.
    if (idEntry && std::strcmp(nameOf(idEntry), name) != 0) idEntry = nullptr;
    if (idEntry) Tcl_DeleteHashEntry(idEntry);
    Tcl_DeleteHashEntry(nameEntry);
    return name;
}

// Classes and metaclasses are named without an entry in the tables, so only an instance can
// have one to drop: no state query is needed (this runs at every deallocation).
id Fennic_UnregisterObject(id object) noexcept {
    if (!object) return object;
    ensureTables();
    dropObject(object);
    return object;
}

Tcl_DString *Fennic_GetObjectList(Tcl_DString *output) noexcept {
    ensureTables();
    Tcl_HashSearch search;
    bool first = true;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&idTable, &search); entry; entry = Tcl_NextHashEntry(&search)) {
        QFTcl_DStringApp(output, first ? "" : " ", nameOf(entry), nullptr);
        first = false;
    }
    return output;
}

}  // extern "C"
