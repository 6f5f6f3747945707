// QFNil: the one shared object that stands for nil inside collections. It is never counted
// and never freed; every way of allocating it answers the shared instance.
#include "foundation/NSObject.h"
#include "ostrel/QFNil.h"
#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

Class nilClass = Nil;
id sharedNil = nil;

id sharedInstance(id self, SEL) {
    if (!sharedNil) {
        // The superclass's allocation from the default zone: QFNil's own would answer us.
        id fresh = ort::sendSuper<id>(ort_super{self, nilClass->isa->super_class}, ORT_SEL("allocFromZone:"),
                                      NXDefaultMallocZone());
        sharedNil = ort::send<id>(fresh, ORT_SEL("init"));
    }
    return sharedNil;
}

id allocWithZone(id self, SEL, NXZone *) { return sharedInstance(self, nullptr); }
id alloc(id self, SEL) { return sharedInstance(self, nullptr); }

id selfM(id self, SEL) { return self; }
id copyWithZone(id self, SEL, NXZone *) { return self; }

id description(id, SEL) {
    return ort::send<id>(objc_getClass("NSString"), ORT_SEL("stringWithCString:"), "<nil>");
}

BOOL isEqual(id self, SEL, id other) {
    if (!other) return YES;
    id cls = ort::send<id>(self, ORT_SEL("class"));
    // Objects of the root class Object answer isKindOf:; NSObjects know only isKindOfClass:.
    if (class_respondsToSelector(other->isa, ORT_SEL("isKindOf:")))
        return ort::send<BOOL>(other, ORT_SEL("isKindOf:"), cls);
    return ort::send<BOOL>(other, ORT_SEL("isKindOfClass:"), reinterpret_cast<Class>(cls));
}

__attribute__((constructor)) void defineQFNil() {
    nilClass = ort::ClassBuilder("QFNil", "Object", sizeof(ort_object))
                   .classMethod("sharedInstance", sharedInstance)
                   .classMethod("allocWithZone:", allocWithZone)
                   .classMethod("alloc", alloc)
                   .classMethod("allocFromZone:", allocWithZone)
                   .method("retain", selfM)
                   .method("release", selfM)
                   .method("autorelease", selfM)
                   .method("copyWithZone:", copyWithZone)
                   .method("free", selfM)
                   .method("description", description)
                   .method("isEqual:", isEqual)
                   .build();
}

}  // namespace

extern "C" Class QFNil_class(void) { return nilClass; }
