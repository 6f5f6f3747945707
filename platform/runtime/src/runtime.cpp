// The runtime's tables of names: unique strings and selectors, the class table with the
// queries on classes and objects, method and protocol lists added to classes, categories, and
// the process arguments.
//
// Owns: the unique strings (a selector is the unique string of its name) and the class table.
// Promises: one pointer per name; a class is registered once by name (a second one raises),
// its class and metaclass records known to the runtime as classes.
// Expects: class records that stay alive for the life of the process.
#include "runtime/runtime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/exceptions.h"
#include "runtime_state.h"

using namespace ort::internal;

namespace {

// Hash and equality read the name alone, which lets findClass probe with a stack record that has
// nothing else filled in. The two must keep agreeing, or one name could sit in the table twice.
unsigned classHash(const void *, const void *data) {
    return NXStrHash(nullptr, static_cast<const ort_class *>(data)->name);
}
int classEqual(const void *, const void *a, const void *b) {
    return std::strcmp(static_cast<const ort_class *>(a)->name, static_cast<const ort_class *>(b)->name) == 0;
}

NXHashTable *classTable() {
    State &s = state();
    // Made on first use, so a lookup that comes before any registration finds an empty table, not
    // a null one.
    if (!s.classTable) {
        NXHashTablePrototype proto{classHash, classEqual, nullptr, 0};
        s.classTable = NXCreateHashTable(proto, 256, nullptr);
    }
    return s.classTable;
}

Class findClass(const char *name) {
    if (!name) return Nil;
    ort_class key{};
    key.name = name;
    return static_cast<Class>(NXHashGet(classTable(), &key));
}

}  // namespace

extern "C" {

int NXArgc = 0;
char **NXArgv = nullptr;

// The bytes need no terminator: "init:x" with length 5 gives the unique string "init:". A negative
// length counts as 0 and gives the unique empty string.
NXAtom NXUniqueStringWithLength(const char *buffer, int length) {
    if (!buffer) return nullptr;
    State &s = state();
    std::string_view key(buffer, length < 0 ? 0 : static_cast<size_t>(length));
    auto it = s.unique.find(key);
    if (it != s.unique.end()) return it->second;
    char *copy = static_cast<char *>(std::malloc(key.size() + 1));
    std::memcpy(copy, key.data(), key.size());
    copy[key.size()] = 0;
    // The map's key views the copy, not the caller's buffer, which may go away after this call.
    // The copy must therefore never be freed or changed while the entry exists.
    s.unique.emplace(std::string_view(copy, key.size()), copy);
    s.uniquePointers.insert(copy);
    return copy;
}

NXAtom NXUniqueString(const char *buffer) {
    if (!buffer) return nullptr;
    return NXUniqueStringWithLength(buffer, static_cast<int>(std::strlen(buffer)));
}

SEL sel_registerName(const char *name) {
    return reinterpret_cast<SEL>(NXUniqueString(name));
}

// Unlike sel_registerName this adds nothing: a name that was never made unique answers null.
SEL sel_getUid(const char *name) {
    if (!name) return nullptr;
    State &s = state();
    auto it = s.unique.find(std::string_view(name));
    return it == s.unique.end() ? nullptr : reinterpret_cast<SEL>(it->second);
}

const char *sel_getName(SEL sel) {
    return sel ? reinterpret_cast<const char *>(sel) : "<null selector>";
}

// Decides by address, without reading the text: another buffer with the same characters answers
// NO, while a unique string made for any other purpose answers YES.
BOOL sel_isMapped(SEL sel) {
    return state().uniquePointers.count(sel) ? YES : NO;
}

id objc_getClass(const char *name) { return reinterpret_cast<id>(findClass(name)); }
id objc_lookUpClass(const char *name) { return reinterpret_cast<id>(findClass(name)); }

id objc_getMetaClass(const char *name) {
    Class c = findClass(name);
    return c ? reinterpret_cast<id>(c->isa) : nil;
}

NXHashTable *objc_getClasses(void) { return classTable(); }

Class object_getClass(id obj) { return obj ? obj->isa : Nil; }

const char *object_getClassName(id obj) {
    return obj && obj->isa && obj->isa->name ? obj->isa->name : "nil";
}

Class class_getSuperclass(Class cls) { return cls ? cls->super_class : Nil; }
const char *class_getName(Class cls) { return cls ? cls->name : "Nil"; }

// The class's own variables are searched before its superclass's, so the nearest one wins when a
// name occurs twice. A Nil class skips the loop and answers null.
ort_ivar *class_getInstanceVariable(Class cls, const char *name) {
    if (!name) return nullptr;
    for (; cls; cls = cls->super_class) {
        if (!cls->ivars) continue;
        for (int i = 0; i < cls->ivars->ivar_count; i++)
            if (std::strcmp(cls->ivars->ivar_list[i].ivar_name, name) == 0) return &cls->ivars->ivar_list[i];
    }
    return nullptr;
}

ort_ivar *object_getInstanceVariable(id obj, const char *name, void **value) {
    ort_ivar *iv = obj ? class_getInstanceVariable(obj->isa, name) : nullptr;
    // One pointer-sized word is read at the variable's offset, whatever its declared type. When
    // nothing is found the caller gets null there instead of an untouched variable.
    if (value) {
        *value = iv ? *reinterpret_cast<void **>(reinterpret_cast<char *>(obj) + iv->ivar_offset) : nullptr;
    }
    return iv;
}

// The list itself is linked in at the front, ahead of older ones, not copied: it must outlive the
// class and cannot sit in a second chain, since its method_next is overwritten. The flush follows
// the linking because caches may still hold what was found before.
void class_addMethods(Class cls, ort_method_list *list) {
    if (!cls || !list) return;
    list->method_next = cls->methodLists;
    cls->methodLists = list;
    ort_flush_caches();
}

void class_addProtocols(Class cls, ort_protocol_list *list) {
    if (!cls || !list) return;
    list->next = cls->protocols;
    cls->protocols = list;
}

void objc_addCategory(ort_category *cat) {
    Class cls = findClass(cat->class_name);
    // Raising here, before any list is linked, leaves a failed category without effect; the class
    // has to be registered first.
    if (!cls) ort::raiseText(NX_RUNTIME_ERROR_BASE, std::string("category ") + cat->category_name +
                                                       " of missing class " + cat->class_name);
    class_addMethods(cls, cat->instance_methods);
    // Class methods go to the metaclass, the isa of the class, because a message to a class is
    // looked up there. A category without one of these lists passes null, which the add functions
    // ignore.
    class_addMethods(cls->isa, cat->class_methods);
    class_addProtocols(cls, cat->protocols);
    state().categories.push_back(cat);
}

void objc_registerClass(Class cls) {
    State &s = state();
    // Checked before the first change, so a duplicate leaves the tables and the record as they
    // were.
    if (findClass(cls->name))
        ort::raiseText(NX_RUNTIME_ERROR_BASE, std::string("class ") + cls->name + " is defined twice");
    cls->cache = &emptyCache;
    cls->isa->cache = &emptyCache;
    s.addresses.set(cls, AddressTable::kClass);
    s.addresses.set(cls->isa, AddressTable::kClass);
    s.allClasses.push_back(cls);
    s.allClasses.push_back(cls->isa);
    // Just the class goes in by name; its metaclass is reached through isa, as in
    // objc_getMetaClass.
    NXHashInsert(classTable(), cls);
}

}  // extern "C"
