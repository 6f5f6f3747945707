// NSObject, the second root class: allocation, reference counts, identity, introspection,
// performSelector: and the forwarding entry points.
#include <cinttypes>
#include <cstdio>

#include "foundation/NSException.h"
#include "internal.h"

namespace nsi {

// Supplies the behaviour that objects and class objects inherit from the root class, and the class
// variables that the register functions fill in. Instances carry their own reference count and
// flags, and the release that finds no extra reference sends dealloc. Class objects have a second
// set of methods, because a message to a class that its metaclass does not answer falls through to
// the root's instance methods. releaseObject repeats releaseM for C++ callers with the method
// lookups remembered, so the two must change together.
Class NSObjectC, NSAutoreleasePoolC, NSStringC, NSMutableStringC, NSNumberC, NSArrayC, NSMutableArrayC,
    NSDictionaryC, NSMutableDictionaryC, NSSetC, NSMutableSetC, NSEnumeratorC, NSExceptionC,
    NSMethodSignatureC, NSInvocationC, NSDataC, NSMutableDataC, NSDateC;

void addInstanceMethod(Class cls, const char *sel, const char *types, IMP imp) {
    ort::MethodTable t;
    t.addRaw(sel, types, imp);
    class_addMethods(cls, t.list());
}

void addClassMethod(Class cls, const char *sel, const char *types, IMP imp) {
    // Class methods are the instance methods of the metaclass, which is what isa of a class points
    // to.
    addInstanceMethod(cls->isa, sel, types, imp);
}

namespace {

using Obj = NSObjectBase;

// The isa of an instance is an ordinary class and that of a class object is a metaclass, which
// tells the two apart.
bool isClassObject(id self) { return ORT_CLASS_IS_META(self->isa); }

// --- class side
id allocWithZone(id self, SEL, NSZone *zone) {
    // The second argument asks for no bytes beyond the instance size; a null zone means the
    // default one.
    return _zoneAlloc(reinterpret_cast<Class>(self), 0, zone ? zone : NXDefaultMallocZone());
}
// Sent as a message so that a subclass overriding allocWithZone: is also reached through alloc and
// new.
id alloc(id self, SEL) { return ort::send<id>(self, ORT_SEL("allocWithZone:"), static_cast<NSZone *>(nullptr)); }
id newObject(id self, SEL) {
    id obj = ort::send<id>(self, ORT_SEL("alloc"));
    // Returns what init returns, which need not be the object that alloc made.
    return ort::send<id>(obj, ORT_SEL("init"));
}
id classInitialize(id self, SEL) { return self; }
id classSelf(id self, SEL) { return self; }
id classDescription(id self, SEL) { return ns::str(reinterpret_cast<Class>(self)->name); }
BOOL classInstancesRespond(id self, SEL, SEL sel) {
    return class_getInstanceMethod(reinterpret_cast<Class>(self), sel) ? YES : NO;
}
BOOL classIsSubclassOf(id self, SEL, Class other) {
    // The walk starts at the class itself, so a class counts as its own subclass.
    for (Class c = reinterpret_cast<Class>(self); c; c = c->super_class)
        if (c == other) return YES;
    return NO;
}
id classInstanceSignature(id self, SEL, SEL sel) {
    ort_method *m = class_getInstanceMethod(reinterpret_cast<Class>(self), sel);
    // Without a method there is no type text, hence nil and not an exception.
    if (!m) return nil;
    return ort::send<id>(asId(NSMethodSignatureC), ORT_SEL("signatureWithObjCTypes:"), m->method_types);
}

// Asks the protocols in list order and takes the first description found.
ort_method_description *findInProtocols(ort_protocol_list *lists, SEL sel, bool instance) {
    for (ort_protocol_list *l = lists; l; l = l->next)
        for (int i = 0; i < l->count; i++) {
            Protocol *p = l->list[i];
            auto *d = ort::send<ort_method_description *>(
                p, instance ? ORT_SEL("descriptionForInstanceMethod:") : ORT_SEL("descriptionForClassMethod:"), sel);
            if (d) return d;
        }
    return nullptr;
}

// A method record begins with the two words of a method description.
ort_method_description *describeIn(Class cls, SEL sel, bool instance) {
    // An implemented method wins over a declaration in a protocol. For a class method the search
    // starts at the metaclass.
    if (ort_method *m = class_getInstanceMethod(instance ? cls : cls->isa, sel))
        return reinterpret_cast<ort_method_description *>(m);
    // Protocols hang on the class and not on its metaclass, so this walk uses cls for both kinds
    // of method.
    for (Class c = cls; c; c = c->super_class)
        if (auto *d = findInProtocols(c->protocols, sel, instance)) return d;
    return nullptr;
}
ort_method_description *classInstanceDescription(id self, SEL, SEL sel) {
    return describeIn(reinterpret_cast<Class>(self), sel, true);
}
ort_method_description *methodDescription(id self, SEL, SEL sel) {
    // A class object is asked about its class methods, an instance about its instance methods.
    if (isClassObject(self)) return describeIn(reinterpret_cast<Class>(self), sel, false);
    return describeIn(self->isa, sel, true);
}

// Class objects are not counted.
id classRetain(id self, SEL) { return self; }
void classRelease(id, SEL) {}
// The same count that an immortal instance reports.
NSUInteger classRetainCount(id, SEL) { return UINT32_MAX; }
id classCopy(id self, SEL, NSZone *) { return self; }

// --- instance side
id init(id self, SEL) { return self; }
id retainM(Obj *self, SEL) {
    // ns_extraRefs leaves out the first reference: a new object has 0, one retain makes it 1, and
    // two releases then bring it to 0 and on to dealloc.
    if (!(self->ns_flags & NS_FLAG_IMMORTAL)) self->ns_extraRefs++;
    return asId(self);
}
void releaseM(Obj *self, SEL) {
    if (self->ns_flags & NS_FLAG_IMMORTAL) return;
    if (self->ns_extraRefs == 0) {
        // Sent as a message so that the dealloc of a subclass runs. The object may be gone
        // afterwards, so nothing may touch self from here on.
        ort::send<void>(self, ORT_SEL("dealloc"));
        return;
    }
    self->ns_extraRefs--;
}
NSUInteger retainCountM(Obj *self, SEL) {
    if (self->ns_flags & NS_FLAG_IMMORTAL) return UINT32_MAX;
    // Adds the reference that ns_extraRefs does not count; the cast first keeps the sum from
    // wrapping in the narrower field type.
    return NSUInteger(self->ns_extraRefs) + 1;
}
// Class objects (a class's dealloc reaches this method through its metaclass) and shared
// constants are never freed.
void dealloc(id self, SEL) { objectDealloc(self); }
// copyWithZone: has no instance version in this class, so a class whose instances are to be copied
// must supply one.
id copy(id self, SEL) { return ort::send<id>(self, ORT_SEL("copyWithZone:"), static_cast<NSZone *>(nullptr)); }
id mutableCopy(id self, SEL) {
    return ort::send<id>(self, ORT_SEL("mutableCopyWithZone:"), static_cast<NSZone *>(nullptr));
}
id classOf(id self, SEL) { return asId(self->isa); }
id superclassOf(id self, SEL) { return asId(self->isa->super_class); }
id selfM(id self, SEL) { return self; }
NSZone *zone(id, SEL) { return NXDefaultMallocZone(); }
id description(id self, SEL) { return ns::format("<%s: 0x%" PRIxPTR ">", self->isa->name, uintptr_t(self)); }
BOOL isEqual(id self, SEL, id other) { return self == other; }
// Drops the low four bits, which are alike in 16-byte aligned objects: 0x1230 hashes as 0x123. It
// agrees with isEqual, which compares addresses; a class that overrides one must override the
// other.
NSUInteger hash(id self, SEL) { return NSUInteger(uintptr_t(self) >> 4); }
BOOL isKindOfClass(id self, SEL, Class cls) {
    // For a class object the walk goes through the metaclasses first.
    for (Class c = self->isa; c; c = c->super_class)
        if (c == cls) return YES;
    return NO;
}
BOOL isMemberOfClass(id self, SEL, Class cls) { return self->isa == cls ? YES : NO; }
BOOL conformsToProtocol(id self, SEL, Protocol *proto) {
    if (!proto) return NO;
    // The protocol lists belong to the class, so a class receiver starts at itself and not at its
    // metaclass.
    Class start = isClassObject(self) ? reinterpret_cast<Class>(self) : self->isa;
    for (Class c = start; c; c = c->super_class)
        for (ort_protocol_list *l = c->protocols; l; l = l->next)
            for (int i = 0; i < l->count; i++)
                if (ort::send<BOOL>(l->list[i], ORT_SEL("conformsTo:"), proto)) return YES;
    return NO;
}
// Looks in isa, so the same code answers for class methods when the receiver is a class.
BOOL respondsToSelector(id self, SEL, SEL sel) { return class_getInstanceMethod(self->isa, sel) ? YES : NO; }
BOOL isProxy(id, SEL) { return NO; }
id methodSignature(id self, SEL, SEL sel) {
    ort_method *m = class_getInstanceMethod(self->isa, sel);
    if (!m) return nil;
    return ort::send<id>(asId(NSMethodSignatureC), ORT_SEL("signatureWithObjCTypes:"), m->method_types);
}
// The default for a message that nobody took over: it is reported as not recognized. A class that
// forwards overrides this method.
void forwardInvocation(id self, SEL, id invocation) {
    SEL sel = ort::send<SEL>(invocation, ORT_SEL("selector"));
    ort::send<void>(self, ORT_SEL("doesNotRecognizeSelector:"), sel);
}
void doesNotRecognizeSelector(id self, SEL, SEL sel) {
    bool cls = isClassObject(self);
    // The sign shows the kind of receiver: "-[NSObject foo]: selector not recognized" for an
    // instance, a plus for the class.
    raiseName(NSInvalidArgumentException, "%c[%s %s]: selector not recognized", cls ? '+' : '-',
              cls ? reinterpret_cast<Class>(self)->name : self->isa->name, sel_getName(sel));
}
// The call is made as a method that returns id, so the chosen method must have that shape; the two
// variants below add id arguments.
id perform(id self, SEL, SEL sel) { return ort::send<id>(self, sel); }
id performWith(id self, SEL, SEL sel, id a) { return ort::send<id>(self, sel, a); }
id performWithWith(id self, SEL, SEL sel, id a, id b) { return ort::send<id>(self, sel, a, b); }

}  // namespace

// Keeps the last answer with the method list generation it was found under.
OwnAnswer objectDeallocAnswer;

bool objectDeallocIsOwnSlow() {
    // Asks whether NSObject still answers dealloc with the function above, which a category could
    // have replaced.
    objectDeallocAnswer.own = answersWith(NSObjectC, ORT_SEL("dealloc"), reinterpret_cast<IMP>(dealloc));
    objectDeallocAnswer.generation = ort_method_lists_generation;
    return objectDeallocAnswer.own;
}

// Sends no release message when the class uses releaseM. The memo remembers two classes, so a
// caller releasing keys and values of two classes in turn does one lookup for each.
void releaseObject(id obj, ReleaseMemo &memo) {
    if (!obj) return;
    Class cls = obj->isa;
    // Any change of the method lists may have replaced a remembered function, so both entries are
    // dropped.
    if (memo.generation != ort_method_lists_generation) {
        memo.classes[0] = memo.classes[1] = ReleaseMemo::Known{};
        memo.generation = ort_method_lists_generation;
    }
    ReleaseMemo::Known *known = memo.classes;
    if (known->cls != cls) {
        known = &memo.classes[1];
        if (known->cls != cls) {
            // A third class takes the entry that was filled first, and the flip of older makes the
            // other one next in line.
            known = &memo.classes[memo.older];
            memo.older ^= 1;
            known->cls = cls;
            // a class that has had no message yet gets +initialize from the send
            known->own = (cls->info & ORT_CLS_INITIALIZED) &&
                         answersWith(cls, ORT_SEL("release"), reinterpret_cast<IMP>(releaseM));
            // Found once per entry. It stays null when release is overridden, and the branch below
            // then never reads it.
            known->dealloc = known->own ? ort::lookup(obj, ORT_SEL("dealloc")) : nullptr;
        }
    }
    // A class seen before its +initialize also takes this way, and goes on doing so until its
    // entry is replaced or the generation changes.
    if (!known->own) {
        ns::release(obj);
        return;
    }
    // releaseM, with the dealloc found once
    Obj *o = as<Obj>(obj);
    // From here on the steps are those of releaseM and must keep its order: immortal, extra
    // references, dealloc.
    if (o->ns_flags & NS_FLAG_IMMORTAL) return;
    if (o->ns_extraRefs) {
        o->ns_extraRefs--;
        return;
    }
    // An IMP has to be cast to the real signature before the call; this stands for the dealloc
    // message in releaseM.
    reinterpret_cast<void (*)(id, SEL)>(known->dealloc)(obj, ORT_SEL("dealloc"));
}

// Tells whether retain and autorelease are the standard ones for cls. An override of release is
// not tested here.
bool countedAsNSObject(Class cls) {
    return answersWith(cls, ORT_SEL("retain"), reinterpret_cast<IMP>(retainM)) &&
           answersWith(cls, ORT_SEL("autorelease"), objectAutoreleaseImp());
}

void registerNSObject() {
    // Nil as superclass makes this a root. The class-side retain, release and autorelease keep
    // class objects away from retainM and releaseM, which would write a count into a structure
    // without one.
    NSObjectC = ort::ClassBuilder("NSObject", Nil, sizeof(NSObjectBase))
                    .ivar(ORT_IVAR(NSObjectBase, isa))
                    .classMethod("alloc", alloc)
                    .classMethod("allocWithZone:", allocWithZone)
                    .classMethod("new", newObject)
                    .classMethod("initialize", classInitialize)
                    .classMethod("class", classSelf)
                    .classMethod("description", classDescription)
                    .classMethod("instancesRespondToSelector:", classInstancesRespond)
                    .classMethod("isSubclassOfClass:", classIsSubclassOf)
                    .classMethod("instanceMethodSignatureForSelector:", classInstanceSignature)
                    .classMethod("instanceMethodDescriptionForSelector:", classInstanceDescription)
                    .classMethod("retain", classRetain)
                    .classMethod("release", classRelease)
                    .classMethod("autorelease", classRetain)
                    .classMethod("retainCount", classRetainCount)
                    .classMethod("copyWithZone:", classCopy)
                    .method("init", init)
                    .method("retain", retainM)
                    .method("release", releaseM)
                    .method("retainCount", retainCountM)
                    .method("dealloc", dealloc)
                    .method("copy", copy)
                    .method("mutableCopy", mutableCopy)
                    .method("class", classOf)
                    .method("superclass", superclassOf)
                    .method("self", selfM)
                    .method("zone", zone)
                    .method("description", description)
                    .method("isEqual:", isEqual)
                    .method("hash", hash)
                    .method("isKindOfClass:", isKindOfClass)
                    .method("isMemberOfClass:", isMemberOfClass)
                    .method("conformsToProtocol:", conformsToProtocol)
                    .method("respondsToSelector:", respondsToSelector)
                    .method("isProxy", isProxy)
                    .method("methodSignatureForSelector:", methodSignature)
                    .method("forwardInvocation:", forwardInvocation)
                    .method("doesNotRecognizeSelector:", doesNotRecognizeSelector)
                    .method("methodDescriptionForSelector:", methodDescription)
                    .method("performSelector:", perform)
                    .method("performSelector:withObject:", performWith)
                    .method("performSelector:withObject:withObject:", performWithWith)
                    .build();
}

}  // namespace nsi

extern "C" Class NSObject_class(void) { return nsi::NSObjectC; }

namespace ns {

id makeImmortal(id obj) {
    // The flag is only ever added. From then on retain and release leave the count alone, so
    // release can no longer lead to dealloc.
    if (obj) reinterpret_cast<NSObjectBase *>(obj)->ns_flags |= NS_FLAG_IMMORTAL;
    return obj;
}

}  // namespace ns
