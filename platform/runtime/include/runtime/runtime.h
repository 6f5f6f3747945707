// The object runtime's C interface: classes, selectors, lookup, allocation hooks, object
// validity and the class table.
#pragma once

#include "runtime/hashtable.h"
#include "runtime/types.h"
#include "runtime/zone.h"

extern "C" {

// Selectors
SEL sel_getUid(const char *name);        // registered selector or 0
SEL sel_registerName(const char *name);  // interns a copy of the name
const char *sel_getName(SEL sel);
BOOL sel_isMapped(SEL sel);

// Classes
id objc_getClass(const char *name);     // the class object (as id) or nil
id objc_lookUpClass(const char *name);  // the same, never any side effect
id objc_getMetaClass(const char *name);
NXHashTable *objc_getClasses(void);  // the class table: classes keyed by name
Class object_getClass(id obj);
const char *object_getClassName(id obj);
Class class_getSuperclass(Class cls);
const char *class_getName(Class cls);
struct ort_method *class_getInstanceMethod(Class cls, SEL sel);
struct ort_method *class_getClassMethod(Class cls, SEL sel);
BOOL class_respondsToSelector(Class cls, SEL sel);  // no forwarding, no initialize
struct ort_ivar *object_getInstanceVariable(id obj, const char *name, void **value);
struct ort_ivar *class_getInstanceVariable(Class cls, const char *name);
void class_addMethods(Class cls, struct ort_method_list *list);  // in front: replaces
void class_addProtocols(Class cls, struct ort_protocol_list *list);
void objc_addCategory(struct ort_category *cat);  // the class must exist
void objc_registerClass(Class cls);               // class and metaclass already filled in

// Lookup. ort_msg_lookup answers an implementation for any receiver: the method, a
// forwarding implementation for the receiver's reported signature, or the "not recognised"
// implementation. Nil receivers get an implementation that answers zero.
IMP ort_msg_lookup(id receiver, SEL sel);
IMP ort_msg_lookup_super(struct ort_super *sup, SEL sel);
IMP ort_lookup_slow(Class cls, id receiver, SEL sel);  // fills the cache
void ort_flush_caches(void);
// Changes whenever the caches are flushed (method lists changed): a cache kept outside the
// runtime is stale once this differs from the value it was filled under.
extern unsigned long ort_method_lists_generation;

// Allocation and deallocation hooks: every allocation and every free goes through them.
extern id (*_zoneAlloc)(Class cls, size_t extraBytes, NXZone *zone);
extern id (*_dealloc)(id obj);
// count new instances of cls into instances, the i-th with extraBytes[i] bytes beyond the
// class's instance size: the same as that many calls of _zoneAlloc (made through it when it
// has been replaced, so that its replacement sees each), in one step otherwise. Raises when
// memory runs out, with none of them left made.
void ort_alloc_instances(Class cls, const size_t *extraBytes, size_t count, id *instances);

// What the runtime knows of an address, without reading it.
enum ort_object_state {
    ORT_UNKNOWN = 0,  // never handed out by the runtime, freed long ago, or not an object
    ORT_INSTANCE = 1,
    ORT_CLASS = 2,
    ORT_METACLASS = 3,
    ORT_FREED = 4,  // an instance freed lately whose address is not in use again (forgotten some time
                    // after its page of memory holds no live object)
};
enum ort_object_state ort_object_state(const void *address);
void ort_register_static_object(id obj);  // objects the runtime did not allocate
Class ort_freed_class(void);              // the record freed objects point to: "FREED(id)"
// Instances known as live now (allocated or registered, not yet freed). The leak checker of a
// sanitized build never reports an object (the runtime's own record of them hides them from
// it): tests compare this count before and after their work to find objects never freed.
size_t ort_live_instance_count(void);

// Process arguments, writable.
extern int NXArgc;
extern char **NXArgv;

// Unique strings: equal texts give one copy, never freed.
NXAtom NXUniqueString(const char *buffer);
NXAtom NXUniqueStringWithLength(const char *buffer, int length);

// Defaults database. Values come from the file named by $VANTLE_DEFAULTS, else
// $HOME/.vantle-defaults (lines "owner key value"), read once.
const char *NXGetDefaultValue(const char *owner, const char *name);
void NXSetDefault(const char *owner, const char *name, const char *value);  // this process only
void NXResetDefaults(void);  // forget what was read and set; the file is read again

}  // extern "C"

namespace ort {

// Whether cls is ancestor or inherits from it. A walk of the class chain, no message sent, so
// it answers the same under every root class.
inline bool inheritsFrom(Class cls, Class ancestor) noexcept {
    for (; cls; cls = cls->super_class)
        if (cls == ancestor) return true;
    return false;
}

// Whether obj is an instance of cls or of a subclass (false for nil).
inline bool isKindOf(id obj, Class cls) noexcept { return obj && inheritsFrom(obj->isa, cls); }

}  // namespace ort
