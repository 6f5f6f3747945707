// The root class Object and the runtime's classes Protocol, List and NXProxy.
#include "runtime/Object.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"
#include "runtime/typedstream.h"

namespace {

// Implements the methods of the runtime's base classes as plain functions that take the receiver
// and the selector. ort_register_base_classes binds them to selector names with ClassBuilder and
// keeps the built classes in these four variables, which are null until then. It runs when the
// image loads, and Object is built first because the other three name it as their superclass. Some
// methods reach others by a send, so a subclass's override takes part; the Protocol and List
// functions mostly call each other directly, which bypasses overrides.
Class gObject, gProtocol, gList, gNXProxy;

// For an instance of List this answers List. For the class object List, whose isa is a metaclass,
// it answers List as well, so protocol lists and names come from the class record.
Class classOf(id self) {
    // for a class object, "its class" in the sense of conformance is the class itself
    return ORT_CLASS_IS_META(self->isa) ? reinterpret_cast<Class>(self) : self->isa;
}

// --- Object, class side
id objAlloc(id self, SEL) { return _zoneAlloc(reinterpret_cast<Class>(self), 0, NXDefaultMallocZone()); }
id objAllocFromZone(id self, SEL, NXZone *zone) {
    // A null zone becomes the default one, so a hook that replaces _zoneAlloc gets a usable zone.
    // The default hook ignores the argument.
    return _zoneAlloc(reinterpret_cast<Class>(self), 0, zone ? zone : NXDefaultMallocZone());
}
id objNew(id self, SEL) {
    // Both steps are sends, so a subclass's own alloc or init is used. The result is what init
    // returns, which need not be the object alloc made.
    id obj = ort::send<id>(self, ORT_SEL("alloc"));
    return ort::send<id>(obj, ORT_SEL("init"));
}
id objInitialize(id self, SEL) { return self; }
id classClass(id self, SEL) { return self; }
id classSuperclass(id self, SEL) { return reinterpret_cast<id>(reinterpret_cast<Class>(self)->super_class); }
const char *classNameM(id self, SEL) { return reinterpret_cast<Class>(self)->name; }
// Looks in the class itself, where instance methods live. respondsTo: goes through isa, which for
// a class object is its metaclass.
BOOL classInstancesRespondTo(id self, SEL, SEL sel) {
    return class_respondsToSelector(reinterpret_cast<Class>(self), sel);
}
id classSetVersion(id self, SEL, int version) {
    reinterpret_cast<Class>(self)->version = version;
    return self;
}
int classVersion(id self, SEL) { return static_cast<int>(reinterpret_cast<Class>(self)->version); }

// --- Object, instance side
id objInit(id self, SEL) { return self; }
// A class object is never freed (a class's free reaches this method through its metaclass).
id objFree(id self, SEL) { return ORT_CLASS_IS_META(self->isa) ? self : _dealloc(self); }
// For a class object, the class methods class, superclass and name are found before these instance
// versions, so isa here is an instance's class.
id objClass(id self, SEL) { return reinterpret_cast<id>(self->isa); }
id objSuperclass(id self, SEL) { return reinterpret_cast<id>(self->isa->super_class); }
const char *objName(id self, SEL) { return self->isa->name; }
id objSelf(id self, SEL) { return self; }
NXZone *objZone(id, SEL) { return NXDefaultMallocZone(); }
BOOL objRespondsTo(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }
BOOL objIsKindOf(id self, SEL, id aClass) {
    // The walk starts at the object's own class and ends after the root. A nil aClass answers NO,
    // because the loop stops before comparing a null class.
    for (Class c = self->isa; c; c = c->super_class)
        if (reinterpret_cast<id>(c) == aClass) return YES;
    return NO;
}
BOOL objIsMemberOf(id self, SEL, id aClass) { return reinterpret_cast<id>(self->isa) == aClass; }
BOOL protocolConformsTo(Protocol *self, SEL, Protocol *other);
BOOL objConformsTo(id self, SEL, Protocol *proto) {
    if (!proto) return NO;
    // Conformance is inherited: each superclass is searched too, and each class may carry several
    // linked protocol lists. protocolConformsTo then follows the protocols that those adopt.
    for (Class c = classOf(self); c; c = c->super_class)
        for (ort_protocol_list *l = c->protocols; l; l = l->next)
            for (int i = 0; i < l->count; i++)
                if (protocolConformsTo(l->list[i], nullptr, proto)) return YES;
    return NO;
}
BOOL objIsProxy(id, SEL) { return NO; }
// A root object has nothing of its own to store in a typed stream.
id objWrite(id self, SEL, NXTypedStream *) { return self; }
id objRead(id self, SEL, NXTypedStream *) { return self; }
// Drops the three low bits, which are zero in an 8-byte aligned address: 0x1000 gives 0x200. This
// agrees with isEqual:, which compares identity; a subclass that redefines isEqual: must redefine
// hash to match.
unsigned long objHash(id self, SEL) { return reinterpret_cast<uintptr_t>(self) >> 3; }
BOOL objIsEqual(id self, SEL, id other) { return self == other; }
// The result is read as an id whatever the method's real return type is.
id objPerform(id self, SEL, SEL sel) { return ort::send<id>(self, sel); }
id objPerformWith(id self, SEL, SEL sel, id arg) { return ort::send<id>(self, sel, arg); }

// error: logs the text and raises it; it never aborts the process.
id objError(id self, SEL, const char *text) {
    // A std::string must not be built from a null pointer, so a null text becomes an empty
    // message.
    std::string message = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", self && self->isa ? self->isa->name : "nil", message.c_str());
    // raiseText does not return, which is why no return statement follows.
    ort::raiseText(NX_OBJECT_ERROR, message);
}
id objDoesNotRecognize(id self, SEL, SEL sel) {
    std::string text = std::string(classOf(self)->name) + " does not recognize " + sel_getName(sel);
    // Sent rather than called, so a subclass that overrides error: also handles unknown selectors.
    // The local string outlives the send, which keeps the passed pointer valid.
    return ort::send<id>(self, ORT_SEL("error:"), text.c_str());
}

// --- Protocol
// Protocols of one name are one protocol; a protocol without a name is only itself.
BOOL protocolConformsTo(Protocol *self, SEL, Protocol *other) {
    if (!other) return NO;
    if (self == other) return YES;
    if (self->protocol_name && other->protocol_name && std::strcmp(self->protocol_name, other->protocol_name) == 0)
        return YES;
    // Searches adopted protocols depth first. The recursion relies on adoption having no cycles.
    for (ort_protocol_list *l = self->protocol_list; l; l = l->next)
        for (int i = 0; i < l->count; i++)
            if (protocolConformsTo(l->list[i], nullptr, other)) return YES;
    return NO;
}
// A protocol's own description wins over one from an adopted protocol. Selectors are compared as
// pointers, and the result points into the protocol's record, not to a copy.
ort_method_description *findDescription(Protocol *self, SEL sel, bool instance) {
    ort_method_description_list *l = instance ? self->instance_methods : self->class_methods;
    if (l)
        for (int i = 0; i < l->count; i++)
            if (l->list[i].name == sel) return &l->list[i];
    for (ort_protocol_list *pl = self->protocol_list; pl; pl = pl->next)
        for (int i = 0; i < pl->count; i++)
            if (ort_method_description *d = findDescription(pl->list[i], sel, instance)) return d;
    return nullptr;
}
ort_method_description *protocolInstanceDescription(Protocol *self, SEL, SEL sel) {
    return findDescription(self, sel, true);
}
ort_method_description *protocolClassDescription(Protocol *self, SEL, SEL sel) {
    return findDescription(self, sel, false);
}
const char *protocolName(Protocol *self, SEL) { return self->protocol_name; }

// --- List
// Indexes are unsigned and 0xffffffff means "not found": a list holds at most INT_MAX objects.
constexpr unsigned long long kListLimit = INT_MAX;

// Makes room for need objects in total, not need more. Capacity starts at 8 and doubles: need 9 on
// an empty list gives 16. The count is 64-bit so that neither the caller's sum nor the doubling
// wraps.
void listGrow(ListObject *self, unsigned long long need) {
    if (need <= self->maxElements) return;
    // Tested before the doubling, so the loop ends and the final capacity fits maxElements.
    if (need > kListLimit)
        ort::raiseText(NX_RUNTIME_ERROR_BASE, "List: more than " + std::to_string(kListLimit) + " objects");
    unsigned long long cap = self->maxElements ? self->maxElements * 2ULL : 8;
    while (cap < need) cap *= 2;
    // Doubling 2^30 gives 2^31, one above the limit. Trimming still leaves enough room, since need
    // was checked against the same limit.
    if (cap > kListLimit) cap = kListLimit;
    // The result goes to a separate variable because a failed realloc leaves the old array
    // allocated; the list then stays intact when the error is raised. With a null dataPtr, realloc
    // acts as malloc.
    auto *grown = static_cast<id *>(std::realloc(self->dataPtr, cap * sizeof(id)));
    if (!grown) ort::raiseText(NX_RUNTIME_ERROR_BASE, "List: out of memory");
    self->dataPtr = grown;
    self->maxElements = static_cast<unsigned>(cap);
}
id listInitCount(ListObject *self, SEL, unsigned count) {
    // Only reserves room; numElements stays as it is. A count of 0 allocates nothing, and the
    // first added object brings the array.
    listGrow(self, count);
    return reinterpret_cast<id>(self);
}
id listInit(ListObject *self, SEL sel) { return listInitCount(self, sel, 0); }
id listFree(ListObject *self, SEL) {
    // Frees the array but not the objects in it. This comes before Object's free, after which self
    // may no longer be used.
    std::free(self->dataPtr);
    self->dataPtr = nullptr;
    // The lookup starts at Object by name. Starting from the superclass of self's class would find
    // this method again for an instance of a List subclass.
    return ort::sendSuper<id>(ort_super{reinterpret_cast<id>(self), gObject}, ORT_SEL("free"));
}
unsigned listCount(ListObject *self, SEL) { return self->numElements; }
id listObjectAt(ListObject *self, SEL, unsigned index) {
    // nil unambiguously means out of range, because the adding methods refuse nil.
    return index < self->numElements ? self->dataPtr[index] : nil;
}
// Compares pointers, not isEqual:, and answers the first match.
unsigned listIndexOf(ListObject *self, SEL, id obj) {
    for (unsigned i = 0; i < self->numElements; i++)
        if (self->dataPtr[i] == obj) return i;
    return 0xffffffffu;  // not found
}
id listAddObject(ListObject *self, SEL, id obj) {
    if (!obj) return nil;
    // Must come before the store, since growing may move the array.
    listGrow(self, self->numElements + 1ULL);
    self->dataPtr[self->numElements++] = obj;
    return reinterpret_cast<id>(self);
}
id listAddObjectIfAbsent(ListObject *self, SEL sel, id obj) {
    if (!obj) return nil;
    if (listIndexOf(self, sel, obj) != 0xffffffffu) return reinterpret_cast<id>(self);
    return listAddObject(self, sel, obj);
}
id listRemoveObjectAt(ListObject *self, SEL, unsigned index) {
    if (index >= self->numElements) return nil;
    id obj = self->dataPtr[index];
    // Closes the gap: removing index 1 of a, b, c, d moves 4 - 1 - 1 = 2 pointers and leaves a, c,
    // d. Capacity is kept, and the removed object is returned, not freed.
    std::memmove(self->dataPtr + index, self->dataPtr + index + 1, (self->numElements - index - 1) * sizeof(id));
    self->numElements--;
    return obj;
}
// Removes only the first occurrence; an object that is not in the list gives nil.
id listRemoveObject(ListObject *self, SEL sel, id obj) {
    unsigned i = listIndexOf(self, sel, obj);
    return i == 0xffffffffu ? nil : listRemoveObjectAt(self, sel, i);
}
id listInsertObjectAt(ListObject *self, SEL, id obj, unsigned index) {
    // An index equal to the count is allowed and appends. A refused call returns before the array
    // is touched.
    if (!obj || index > self->numElements) return nil;
    listGrow(self, self->numElements + 1ULL);
    // The ranges overlap, hence memmove. Inserting x at 1 in a, b, c shifts two pointers and gives
    // a, x, b, c.
    std::memmove(self->dataPtr + index + 1, self->dataPtr + index, (self->numElements - index) * sizeof(id));
    self->dataPtr[index] = obj;
    self->numElements++;
    return reinterpret_cast<id>(self);
}
// Without the test, numElements - 1 would wrap to 0xffffffff on an empty list.
id listLastObject(ListObject *self, SEL) { return self->numElements ? self->dataPtr[self->numElements - 1] : nil; }
id listEmpty(ListObject *self, SEL) {
    // Keeps the array for reuse and does not free the objects.
    self->numElements = 0;
    return reinterpret_cast<id>(self);
}

// --- NXProxy
BOOL proxyIsProxy(id, SEL) { return YES; }

}  // namespace

extern "C" {

Class ort_class_Object(void) { return gObject; }
Class ort_class_Protocol(void) { return gProtocol; }
Class ort_class_List(void) { return gList; }

void ort_register_base_classes(void) {
    // A set gObject marks registration as done, so code that runs before this file's constructor
    // may call this itself.
    if (gObject) return;
    gObject = ort::ClassBuilder("Object", Nil, sizeof(ort_object))
                  .ivar(ORT_IVAR(ort_object, isa))
                  .classMethod("alloc", objAlloc)
                  .classMethod("allocFromZone:", objAllocFromZone)
                  .classMethod("new", objNew)
                  .classMethod("initialize", objInitialize)
                  .classMethod("class", classClass)
                  .classMethod("superclass", classSuperclass)
                  .classMethod("name", classNameM)
                  .classMethod("instancesRespondTo:", classInstancesRespondTo)
                  .classMethod("setVersion:", classSetVersion)
                  .classMethod("version", classVersion)
                  .method("init", objInit)
                  .method("free", objFree)
                  .method("class", objClass)
                  .method("superclass", objSuperclass)
                  .method("name", objName)
                  .method("self", objSelf)
                  .method("zone", objZone)
                  .method("respondsTo:", objRespondsTo)
                  .method("isKindOf:", objIsKindOf)
                  .method("isMemberOf:", objIsMemberOf)
                  .method("conformsTo:", objConformsTo)
                  .method("isProxy", objIsProxy)
                  .method("hash", objHash)
                  .method("isEqual:", objIsEqual)
                  .method("perform:", objPerform)
                  .method("perform:with:", objPerformWith)
                  .method("error:", objError)
                  .method("doesNotRecognize:", objDoesNotRecognize)
                  .method("write:", objWrite)
                  .method("read:", objRead)
                  .build();
    // conformsTo: and name replace Object's versions, so a protocol answers for itself rather than
    // for the class Protocol.
    gProtocol = ort::ClassBuilder("Protocol", gObject, sizeof(ort_protocol))
                    .ivar(ORT_IVAR(ort_protocol, protocol_name))
                    .ivar(ORT_IVAR(ort_protocol, protocol_list))
                    .ivar(ORT_IVAR(ort_protocol, instance_methods))
                    .ivar(ORT_IVAR(ort_protocol, class_methods))
                    .method("conformsTo:", protocolConformsTo)
                    .method("descriptionForInstanceMethod:", protocolInstanceDescription)
                    .method("descriptionForClassMethod:", protocolClassDescription)
                    .method("name", protocolName)
                    .build();
    // The listed ivars must stay in step with ListObject, whose size gives the instance size. init
    // and free replace Object's; the rest of Object's behaviour is inherited.
    gList = ort::ClassBuilder("List", gObject, sizeof(ListObject))
                .ivar(ORT_IVAR(ListObject, dataPtr))
                .ivar(ORT_IVAR(ListObject, numElements))
                .ivar(ORT_IVAR(ListObject, maxElements))
                .method("init", listInit)
                .method("initCount:", listInitCount)
                .method("free", listFree)
                .method("count", listCount)
                .method("objectAt:", listObjectAt)
                .method("indexOf:", listIndexOf)
                .method("addObject:", listAddObject)
                .method("addObjectIfAbsent:", listAddObjectIfAbsent)
                .method("removeObject:", listRemoveObject)
                .method("removeObjectAt:", listRemoveObjectAt)
                .method("insertObject:at:", listInsertObjectAt)
                .method("lastObject", listLastObject)
                .method("empty", listEmpty)
                .build();
    // Replaces isProxy, which answers NO in Object, and inherits everything else.
    gNXProxy = ort::ClassBuilder("NXProxy", gObject, sizeof(NXProxyObject))
                   .ivar(ORT_IVAR(NXProxyObject, proto))
                   .method("isProxy", proxyIsProxy)
                   .build();
}

}  // extern "C"

// Runs at load time, before main, so the class accessors answer real classes by then.
__attribute__((constructor)) static void registerBaseClasses() { ort_register_base_classes(); }
