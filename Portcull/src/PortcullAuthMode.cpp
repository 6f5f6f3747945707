// PortcullAuthMode: a set of user or group names and the code it gives them.
#include <cinttypes>

#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"
#include "portcull/AuthMode.h"

namespace portcull {
namespace {

// Set by registerAuthModes, which must run before a mode is made: the factory methods below send
// alloc to these classes.
Class AuthModeC, AllowC, DenyC;

using Self = PortcullAuthMode;

id withNames(Class cls, id names) {
    id mode = ort::send<id>(ns::asId(cls), ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(mode, ORT_SEL("initWithNames:"), names));
}
// The method called decides the class, not the receiver, so PortcullAuthMode itself can be asked
// for either kind.
id allowWithNames(id, SEL, id names) { return withNames(AllowC, names); }
id denyWithNames(id, SEL, id names) { return withNames(DenyC, names); }

id nameUnknown(id, SEL) { return ns::str("Unknown"); }
id nameAllow(id, SEL) { return ns::str("Allow"); }
id nameDeny(id, SEL) { return ns::str("Deny"); }
// The base class gives no decision of its own; the two subclasses replace this method.
AccessCode codeNone(id, SEL) { return AccessUndecided; }
AccessCode codeAllow(id, SEL) { return AccessAllow; }
AccessCode codeDeny(id, SEL) { return AccessDeny; }

id initWithNames(Self *self, SEL, id names) {
    if (!superInit(ns::asId(self), AuthModeC)) return nil;
    NSZone *zone = ort::send<NSZone *>(ns::asId(self), ORT_SEL("zone"));
    // As a set, the names lose their order and duplicates, and statusForName: needs one membership
    // test instead of a walk through the list.
    id set = ort::send<id>(ns::asId(NSSet_class()), ORT_SEL("allocWithZone:"), zone);
    self->names = ort::send<id>(set, ORT_SEL("initWithArray:"), names);
    // The object gives up its own reference on failure, since the caller gets nil and could not
    // release it.
    if (!self->names) {
        ns::release(ns::asId(self));
        return nil;
    }
    return ns::asId(self);
}

id names(Self *self, SEL) { return self->names; }

// The code is asked for by message, so this one method serves both subclasses: a Deny mode with
// the names (bob) answers AccessDeny for bob and AccessUndecided for ann. A nil name is undecided
// too.
AccessCode statusForName(Self *self, SEL, id name) {
    if (!name || !ort::send<BOOL>(self->names, ORT_SEL("containsObject:"), name)) return AccessUndecided;
    return ort::send<AccessCode>(ns::asId(self), ORT_SEL("code"));
}

id description(Self *self, SEL) {
    return ns::format("%s(%" PRIxPTR ") = %@", self->isa->name, reinterpret_cast<uintptr_t>(self), self->names);
}

void dealloc(Self *self, SEL) {
    ns::release(self->names);
    // Names the class that implements this method, not the object's own class. For an Allow object
    // the class above its own is AuthModeC, and going there would enter this dealloc again.
    ns::superDealloc(ns::asId(self), AuthModeC);
}

}  // namespace

void registerAuthModes() {
    AuthModeC = ort::ClassBuilder("PortcullAuthMode", NSObject_class(), sizeof(Self))
                    .ivar(ORT_IVAR(Self, names))
                    .classMethod("allowWithNames:", allowWithNames)
                    .classMethod("denyWithNames:", denyWithNames)
                    .classMethod("name", nameUnknown)
                    .method("initWithNames:", initWithNames)
                    .method("names", names)
                    .method("code", codeNone)
                    .method("statusForName:", statusForName)
                    .method("description", description)
                    .method("dealloc", dealloc)
                    .build();
    // Needs AuthModeC built first, as its superclass. Both subclasses add no fields and inherit
    // the set, the lookup and dealloc.
    AllowC = ort::ClassBuilder("PortcullAuthModeAllow", AuthModeC, sizeof(Self))
                 .classMethod("name", nameAllow)
                 .method("code", codeAllow)
                 .build();
    DenyC = ort::ClassBuilder("PortcullAuthModeDeny", AuthModeC, sizeof(Self))
                .classMethod("name", nameDeny)
                .method("code", codeDeny)
                .build();
}

}  // namespace portcull

extern "C" {
Class PortcullAuthMode_class(void) { return portcull::AuthModeC; }
Class PortcullAuthModeAllow_class(void) { return portcull::AllowC; }
Class PortcullAuthModeDeny_class(void) { return portcull::DenyC; }
}
