// PortcullError: the record a certifier answers for refused credentials.
#include "Objects.h"
#include "Registration.h"
#include "portcull/Certifier.h"

namespace portcull {
namespace {

// Carries a refusal as a required name with an optional reason and info, fixed once the object is
// made. accessError builds one through the regular alloc and init and hands it back autoreleased.
// The accessors return the fields untouched, while description passes the info through
// printableInfo first, so that its "Password" entry stays out of the text.
Class ErrorC;

using Self = PortcullError;

id accessError(id cls, SEL, id name, id reason, id info) {
    // Messages go to cls, so a subclass gets an instance of its own. With a nil name the init
    // answers nil, and so does this method.
    id made = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initWithName:reason:info:"), name, reason, info);
    return ns::autorelease(made);
}

id initWithName(Self *self, SEL, id name, id reason, id info) {
    if (!name) {
        // Gives up alloc's reference, as the caller receives nil in its place.
        ns::release(ns::asId(self));
        return nil;
    }
    if (!superInit(ns::asId(self), ErrorC)) return nil;
    self->name = ns::retain(name);
    self->reason = ns::retain(reason);
    self->info = ns::retain(info);
    return ns::asId(self);
}

id name(Self *self, SEL) { return self->name; }
id reason(Self *self, SEL) { return self->reason; }
id info(Self *self, SEL) { return self->info; }

// The info as it may be shown: a dictionary without its "Password" entry.
id printableInfo(id info) {
    if (!isDictionary(info) || !objectForKey(info, "Password")) return info;
    // The entry is removed from a copy, because the original belongs to the error and info must
    // still return it whole. Info that is no dictionary, or has no such entry, skips the copy.
    id shown = ns::autorelease(ort::send<id>(info, ORT_SEL("mutableCopy")));
    ort::send<void>(shown, ORT_SEL("removeObjectForKey:"), ns::str("Password"));
    return shown;
}

id description(Self *self, SEL) {
    // Only the parts that are present get a line: a name with no reason and an info of User and
    // Password prints the name, then an Info line showing User alone.
    if (self->reason && self->info)
        return ns::format("PortcullError: %@\nReason: %@\nInfo: %@\n", self->name, self->reason,
                          printableInfo(self->info));
    if (self->reason) return ns::format("PortcullError: %@\nReason: %@\n", self->name, self->reason);
    if (self->info) return ns::format("PortcullError: %@\nInfo: %@\n", self->name, printableInfo(self->info));
    return ns::format("PortcullError: %@\n", self->name);
}

void dealloc(Self *self, SEL) {
    ns::release(self->name);
    ns::release(self->reason);
    ns::release(self->info);
    ns::superDealloc(ns::asId(self), ErrorC);
}

}  // namespace

// Must run before the first error is made, since init and dealloc hand ErrorC to the superclass
// calls.
void registerError() {
    ErrorC = ort::ClassBuilder("PortcullError", NSObject_class(), sizeof(Self))
                 .ivar(ORT_IVAR(Self, name))
                 .ivar(ORT_IVAR(Self, reason))
                 .ivar(ORT_IVAR(Self, info))
                 .classMethod("accessError:reason:info:", accessError)
                 .method("initWithName:reason:info:", initWithName)
                 .method("name", name)
                 .method("reason", reason)
                 .method("info", info)
                 .method("description", description)
                 .method("dealloc", dealloc)
                 .build();
}

}  // namespace portcull

extern "C" Class PortcullError_class(void) { return portcull::ErrorC; }
