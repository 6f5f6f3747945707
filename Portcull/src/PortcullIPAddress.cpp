// PortcullIPAddress: one IPv4 address entry of an access mode.
#include <string>

#include "IPv4.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"

namespace portcull {
namespace {

// Wraps a parsed IPv4 entry, an address with its netmask and a flag for entries that match
// nothing, in an object that can be compared and archived. The fields are filled either from text
// or from a coder, and the derived answers are computed on demand by passing them to the ipv4
// functions through entryOf.
Class IPAddressC;

using Self = PortcullIPAddress;

ipv4::Entry entryOf(const Self *self) { return ipv4::Entry{self->address, self->netmask, self->matchesNothing != 0}; }

id addressWithString(id cls, SEL, id text) {
    // Allocates through the receiving class, so a subclass gets an instance of itself.
    id entry = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initWithString:"), text);
    return ns::autorelease(entry);
}

id initWithString(Self *self, SEL, id text) {
    if (!superInit(ns::asId(self), IPAddressC)) return nil;
    // Nil text is handled like text that does not parse: self is released and the caller gets nil.
    auto parsed = text ? ipv4::parse(ns::string(text)) : std::nullopt;
    if (!parsed) {
        ns::release(ns::asId(self));
        return nil;
    }
    self->address = parsed->address;
    self->netmask = parsed->netmask;
    self->matchesNothing = parsed->none ? YES : NO;
    return ns::asId(self);
}

unsigned address(Self *self, SEL) { return self->address; }
unsigned netmask(Self *self, SEL) { return self->netmask; }
unsigned netaddress(Self *self, SEL) { return ipv4::netaddress(entryOf(self)); }

// The receiver is the client, the argument the configured entry.
NSComparisonResult compare(Self *self, SEL, Self *entry) {
    // A nil entry must not be dereferenced by entryOf; answering descending keeps it from counting
    // as a match.
    if (!entry) return NSOrderedDescending;
    // Only the receiver's address takes part; its own netmask is ignored, while the argument
    // brings address, netmask and flag. Swapping the two therefore changes the meaning.
    return ipv4::compare(self->address, entryOf(entry));
}

unsigned netmaskLength(Self *self, SEL) { return ipv4::netmaskLength(entryOf(self)); }

id description(Self *self, SEL) { return ns::str(ipv4::describe(entryOf(self))); }

void encodeWithCoder(Self *self, SEL, id coder) {
    // The order, address and then netmask, and the "I" type, unsigned int, must stay in step with
    // initWithCoder. The flag is not written, since decoding derives it from these two values.
    ort::send<void>(coder, ORT_SEL("encodeValueOfObjCType:at:"), "I", static_cast<const void *>(&self->address));
    ort::send<void>(coder, ORT_SEL("encodeValueOfObjCType:at:"), "I", static_cast<const void *>(&self->netmask));
}

// Rebuilds the flag from the decoded pair: address 5 with netmask 0 sets it, while address 0 with
// netmask 0, or any nonzero netmask, leaves it NO.
id initWithCoder(Self *self, SEL, id coder) {
    if (!superInit(ns::asId(self), IPAddressC)) return nil;
    ort::send<void>(coder, ORT_SEL("decodeValueOfObjCType:at:"), "I", static_cast<void *>(&self->address));
    ort::send<void>(coder, ORT_SEL("decodeValueOfObjCType:at:"), "I", static_cast<void *>(&self->netmask));
    // Only "None" has an address with host bits and no mask bits at all.
    self->matchesNothing = self->netmask == 0 && self->address != 0 ? YES : NO;
    return ns::asId(self);
}

}  // namespace

void registerIPAddress() {
    // The initializers hand this class to superInit, so it has to be registered before the first
    // entry is created.
    IPAddressC = ort::ClassBuilder("PortcullIPAddress", NSObject_class(), sizeof(Self))
                     .ivar(ORT_IVAR(Self, address))
                     .ivar(ORT_IVAR(Self, netmask))
                     .ivar(ORT_IVAR(Self, matchesNothing))
                     .classMethod("addressWithString:", addressWithString)
                     .method("initWithString:", initWithString)
                     .method("address", address)
                     .method("netmask", netmask)
                     .method("netaddress", netaddress)
                     .method("compare:", compare)
                     .method("netmaskLength", netmaskLength)
                     .method("description", description)
                     .method("encodeWithCoder:", encodeWithCoder)
                     .method("initWithCoder:", initWithCoder)
                     .build();
}

}  // namespace portcull

extern "C" Class PortcullIPAddress_class(void) { return portcull::IPAddressC; }
