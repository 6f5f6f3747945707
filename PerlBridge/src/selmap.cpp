// The selector map and the module directory lookup.
//
// Written without C++ objects that need destruction: a Perl warning issued here can die (a
// warning handler may), and the unwinding is Perl's longjmp.
#include "quillet/selmap.h"

#include <strings.h>
#include <tcl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ostrel/QFOstrel.h"
#include "ostrel/QFProtocol.h"
#include "quillet/control.h"
#include "quillet/ctype.h"
#include "runtime/runtime.h"

namespace {

// One selector in the chain of those whose names reduce to the same key: setObject:forKey: and
// setObjectForKey: both reduce to setObjectForKey. Nodes are only ever added, so a chain can be
// walked without regard to removal.
struct SelectorNode {
    SEL sel;
    SelectorNode *next;
};

// From key to the head of its chain. Tcl keeps its own copy of each string key.
Tcl_HashTable selectorMap;
bool mapReady = false;

void ensureMap() {
    if (mapReady) return;
    Tcl_InitHashTable(&selectorMap, TCL_STRING_KEYS);
    mapReady = true;
}

// The key of a selector name into buffer (which has room for the name); answers buffer.
char *keyOf(const char *name, char *buffer) {
    // Colons are dropped and the letter after one is capitalized, so setObject:forKey: becomes
    // setObjectForKey. The key is never longer than the name, so the name's length plus one for
    // the NUL is enough room.
    char *out = buffer;
    bool upper = false;
    for (const char *p = name; *p; ++p) {
        if (*p == ':') {
            upper = true;
            continue;
        }
        *out++ = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    *out = '\0';
    return buffer;
}

int colonsIn(const char *name) {
    int count = 0;
    for (const char *p = name; *p; ++p) count += *p == ':';
    return count;
}

// Follows the whole chain of lists; a null list adds nothing.
void addMethodList(ort_method_list *list) {
    for (; list; list = list->method_next)
        for (int i = 0; i < list->method_count; ++i)
            if (list->method_list[i].method_name) QuilletPriv_AddSelector(list->method_list[i].method_name);
}

void addDescriptions(ort_method_description_list *list) {
    if (!list) return;
    for (int i = 0; i < list->count; ++i)
        if (list->list[i].name) QuilletPriv_AddSelector(list->list[i].name);
}

int addProtocolSelectors(void *, Protocol *protocol) {
    if (protocol) {
        addDescriptions(protocol->instance_methods);
        addDescriptions(protocol->class_methods);
    }
    return 0;
}

// Flushed at once, so that the text shows before the step it announces has run.
void progress(const char *text) {
    if (!QuilletPriv_QuilletVerbose) return;
    dTHX;
    PerlIO_puts(PerlIO_stdout(), text);
    PerlIO_flush(PerlIO_stdout());
}

// Filled by the first successful lookup and kept; a failed one leaves it null and is tried again
// at the next call.
char *libraryDirectory = nullptr;

}  // namespace

extern "C" {

// Takes the directory from the path that %INC holds for the file. With Vantle.pm and
// /opt/perl/Vantle.pm the lengths are 9 and 19, so cut is 10: nine characters are copied and the
// slash's place takes the NUL. The result is a new block from the runtime zone, or null.
char *Quillet_ModuleDirectory(const char *fileName) noexcept {
    if (!fileName) return nullptr;
    if (!QFOstrel_RuntimeZone) QFOstrel_Init(nullptr);
    dTHX;
    HV *inc = get_hv("main::INC", 0);
    if (!inc) return nullptr;
    size_t nameLength = std::strlen(fileName);
    SV **entry = hv_fetch(inc, fileName, static_cast<I32>(nameLength), 0);
    // An %INC entry need not be a string: a require hook can leave a reference there, and a failed
    // compilation undef.
    if (!entry || !*entry || !SvPOK(*entry)) return nullptr;
    STRLEN pathLength;
    const char *path = SvPV_const(*entry, pathLength);
    // Keeps cut at 1 or more, so that path[cut - 1] below exists.
    if (pathLength <= nameLength) return nullptr;
    size_t cut = pathLength - nameLength;
    if (strcasecmp(path + cut, fileName) != 0) return nullptr;
    // Without a separator here the name is only the tail of a longer one, as in MyVantle.pm.
    if (path[cut - 1] != '/' && path[cut - 1] != '\\') return nullptr;
    char *directory = static_cast<char *>(NXZoneMalloc(QFOstrel_RuntimeZone, cut));
    if (!directory) return nullptr;
    std::memcpy(directory, path, cut - 1);
    directory[cut - 1] = '\0';
    return directory;
}

char *Quillet_LibraryDirectory(void) noexcept {
    if (!libraryDirectory) libraryDirectory = Quillet_ModuleDirectory("Vantle.pm");
    return libraryDirectory;
}

void Quillet_SelectorMapInit(pTHX) noexcept {
    static bool done = false;
    if (done) return;
    done = true;
    ensureMap();
    // Only the first call gets this far, so the type table must exist by then for the callbacks to
    // be set.
    if (QuilletPriv_CTypeTable) {
        QuilletPriv_CTypeTable->categoryDefinedCallback = QuilletPriv_CategoryDefinedCallback;
        QuilletPriv_CTypeTable->protocolDefinedCallback = QuilletPriv_ProtocolDefinedCallback;
    }
}

void QuilletPriv_AddSelector(SEL sel) noexcept {
    if (!sel) return;
    ensureMap();
    const char *name = sel_getName(sel);
    if (!name) return;
    size_t length = std::strlen(name);
    char small[256];
    // Names of up to 255 characters fit the stack buffer with their NUL.
    char *key = length < sizeof small ? small : static_cast<char *>(std::malloc(length + 1));
    if (!key) return;
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&selectorMap, keyOf(name, key), &isNew);
    if (key != small) std::free(key);
    SelectorNode *head = isNew ? nullptr : static_cast<SelectorNode *>(Tcl_GetHashValue(entry));
    for (SelectorNode *node = head; node; node = node->next) {
        const char *other = sel_getName(node->sel);
        // Compared by text as well as by pointer: two selectors of one name would otherwise be
        // reported as ambiguous by the lookup.
        if (node->sel == sel || other == name || (other && std::strcmp(other, name) == 0)) return;
    }
    auto *node = static_cast<SelectorNode *>(std::malloc(sizeof(SelectorNode)));
    if (!node) return;
    node->sel = sel;
    node->next = head;
    Tcl_SetHashValue(entry, node);
}

// An argc of -1 accepts any number of colons; otherwise setObjectForKey with 2 finds
// setObject:forKey: and passes over setObjectForKey:, which has one.
SEL QuilletPriv_QuickFindSelector(const char *key, int argc) noexcept {
    if (!key || !mapReady) return nullptr;
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&selectorMap, key);
    if (!entry) return nullptr;
    SEL found = nullptr;
    for (auto *node = static_cast<SelectorNode *>(Tcl_GetHashValue(entry)); node; node = node->next) {
        const char *name = sel_getName(node->sel);
        if (argc != -1 && colonsIn(name) != argc) continue;
        if (found) {
            dTHX;
            Perl_warn(aTHX_ "ambiguous selectors for \"%s(%d)\": \"%s\" vs \"%s\"", key, argc, sel_getName(found),
                      name);
        }
        // The last match wins. New nodes go to the front, so that is the one registered earliest.
        found = node->sel;
    }
    return found;
}

// Tries the cheap roads first: the map, then the padded name if the receiver's class responds to
// it, and last a walk over all classes and protocols before asking the map again. A name that is
// nowhere costs that walk each time.
SEL QuilletPriv_FindSelector(id receiver, Class, const char *padded, const char *key, int argc) noexcept {
    if (SEL sel = QuilletPriv_QuickFindSelector(key, argc)) return sel;
    if (receiver && padded && *padded) {
        // Every selector a receiver can respond to is registered already.
        SEL sel = sel_getUid(padded);
        if (sel && receiver->isa && class_respondsToSelector(receiver->isa, sel)) return sel;
    }
    QuilletPriv_CollectSelectors();
    return QuilletPriv_QuickFindSelector(key, argc);
}

// Can be repeated freely, since selectors already in the map are skipped.
void QuilletPriv_CollectSelectors(void) noexcept {
    progress("Collecting SELs... ");
    NXHashTable *classes = objc_getClasses();
    if (classes) {
        NXHashState state = NXInitHashState(classes);
        void *element = nullptr;
        while (NXNextHashState(classes, &state, &element)) {
            Class cls = static_cast<Class>(element);
            if (!cls) continue;
            addMethodList(cls->methodLists);
            // Class methods are in the metaclass's lists.
            if (cls->isa) addMethodList(cls->isa->methodLists);
        }
    }
    progress("protocols... ");
    QFOstrel_CollectProtocols(nullptr);
    progress("protocol SELs... ");
    QFOstrel_MapProtocols(nullptr, addProtocolSelectors);
    progress("done.\n");
}

// Records a category's selectors as it is defined, so that the map finds them without a full
// collection; does nothing while the selector map is switched off.
void *QuilletPriv_CategoryDefinedCallback(void *category) noexcept {
    if (QuilletPriv_PerlSelectorMap && category) {
        auto *c = static_cast<ort_category *>(category);
        addMethodList(c->instance_methods);
        addMethodList(c->class_methods);
    }
    return nullptr;
}

void *QuilletPriv_ProtocolDefinedCallback(void *protocol) noexcept {
    if (QuilletPriv_PerlSelectorMap && protocol) addProtocolSelectors(nullptr, static_cast<Protocol *>(protocol));
    return nullptr;
}

}  // extern "C"
