// PortcullMode and its subclasses: address entries and host names with the code they give.
#include <algorithm>
#include <cinttypes>
#include <vector>

#include "IPv4.h"
#include "Objects.h"
#include "LogThrottle.h"
#include "Registration.h"
#include "RequestHeaders.h"
#include "portcull/AccessMode.h"

namespace portcull {
namespace {

Class ModeC, AllowC, DenyC, AuthenticateC;

using Self = PortcullMode;

id modeForConfig(Class cls, id entries) {
    id mode = ort::send<id>(ns::asId(cls), ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(mode, ORT_SEL("initWithConfig:"), entries));
}
id modeFor(Class cls, id addresses, id domains) {
    id mode = ort::send<id>(ns::asId(cls), ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(mode, ORT_SEL("initWithAddresses:andDomains:"), addresses, domains));
}

id allowForConfig(id, SEL, id entries) { return modeForConfig(AllowC, entries); }
id denyForConfig(id, SEL, id entries) { return modeForConfig(DenyC, entries); }
id authenticateForConfig(id, SEL, id entries) { return modeForConfig(AuthenticateC, entries); }
id allowFor(id, SEL, id addresses, id domains) { return modeFor(AllowC, addresses, domains); }
id denyFor(id, SEL, id addresses, id domains) { return modeFor(DenyC, addresses, domains); }
id authenticateFor(id, SEL, id addresses, id domains) { return modeFor(AuthenticateC, addresses, domains); }

id nameEmpty(id, SEL) { return ns::str(""); }
id nameAllow(id, SEL) { return ns::str("Allow"); }
id nameDeny(id, SEL) { return ns::str("Deny"); }
id nameAuthenticate(id, SEL) { return ns::str("Authenticate"); }
AccessCode codeNone(id, SEL) { return AccessUndecided; }
AccessCode codeAllow(id, SEL) { return AccessAllow; }
AccessCode codeDeny(id, SEL) { return AccessDeny; }
AccessCode codeAuthenticate(id, SEL) { return AccessAuthenticate; }

id init(Self *self, SEL) {
    if (!superInit(ns::asId(self), ModeC)) return nil;
    self->ipAddresses = newMutableArray(2);
    self->domainNameTree = ort::send<id>(ort::send<id>(ns::asId(PortcullDomainTree_class()), ORT_SEL("alloc")),
                                         ORT_SEL("init"));
    return ns::asId(self);
}

id parseAddress(id text) {
    return ort::send<id>(ns::asId(PortcullIPAddress_class()), ORT_SEL("addressWithString:"), text);
}

// Entries that parse as addresses become address entries, in order; the others are host names.
id initWithConfig(Self *self, SEL, id entries) {
    if (!entries) {
        ns::release(ns::asId(self));
        return nil;
    }
    if (!ort::send<id>(ns::asId(self), ORT_SEL("init"))) return nil;
    for (NSUInteger i = 0, n = count(entries); i < n; i++) {
        id entry = objectAt(entries, i);
        if (id address = parseAddress(entry))
            ort::send<void>(self->ipAddresses, ORT_SEL("addObject:"), address);
        else
            ort::send<void>(self->domainNameTree, ORT_SEL("addDomainName:"), entry);
    }
    return ns::asId(self);
}

// Address texts that parse become entries, kept in a consistent order; the others are dropped.
id initWithAddresses(Self *self, SEL, id addresses, id domains) {
    if (!ort::send<id>(ns::asId(self), ORT_SEL("init"))) return nil;
    std::vector<id> parsed;
    for (NSUInteger i = 0, n = count(addresses); i < n; i++)
        if (id address = parseAddress(objectAt(addresses, i))) parsed.push_back(address);
    auto entry = [](id a) {
        auto *e = reinterpret_cast<PortcullIPAddress *>(a);
        return ipv4::Entry{e->address, e->netmask, e->matchesNothing != 0};
    };
    std::stable_sort(parsed.begin(), parsed.end(),
                     [&](id a, id b) { return ipv4::sortsBefore(entry(a), entry(b)); });
    for (id address : parsed) ort::send<void>(self->ipAddresses, ORT_SEL("addObject:"), address);
    for (NSUInteger i = 0, n = count(domains); i < n; i++)
        ort::send<void>(self->domainNameTree, ORT_SEL("addDomainName:"), objectAt(domains, i));
    return ns::asId(self);
}

// The client text parsed as an entry, matched against each entry in order; plain entries
// are read directly, anything else is asked with compare:.
BOOL haveIPAddress(Self *self, SEL, id text) {
    if (!text) return NO;
    auto client = ipv4::parse(ns::string(text));
    if (!client) return NO;
    Class entryClass = PortcullIPAddress_class();
    id clientObject = nil;
    for (NSUInteger i = 0, n = count(self->ipAddresses); i < n; i++) {
        id entry = objectAt(self->ipAddresses, i);
        if (entry && entry->isa == entryClass) {
            auto *e = reinterpret_cast<PortcullIPAddress *>(entry);
            if (ipv4::matches(client->address, ipv4::Entry{e->address, e->netmask, e->matchesNothing != 0}))
                return YES;
            continue;
        }
        if (!clientObject) clientObject = parseAddress(text);
        if (ort::send<NSComparisonResult>(clientObject, ORT_SEL("compare:"), entry) == NSOrderedSame) return YES;
    }
    return NO;
}

BOOL haveDomainName(Self *self, SEL, id name) {
    return ort::send<BOOL>(self->domainNameTree, ORT_SEL("isPresent:"), name);
}

// The client's address is tried first, then its host name; a missing header is logged.
AccessCode checkAccessWithContext(Self *self, SEL, id context) {
    id request = ort::send<id>(context, ORT_SEL("request"));
    AccessCode code = ort::send<AccessCode>(ns::asId(self), ORT_SEL("code"));
    id address = requestHeader(request, "x-veltrane-remote-addr");
    if (!address) {
        if (shouldLogFor("no address", "")) ns::log("Portcull: Can't determine remote IP address, using default access");
    } else if (haveIPAddress(self, nullptr, address)) {
        return code;
    }
    id host = requestHeader(request, "x-veltrane-remote-host");
    if (!host) {
        if (shouldLogFor("no host name", address ? ns::string(address) : std::string()))
            ns::log("Portcull: Can't determine remote host name, using default access");
        return AccessUndecided;
    }
    return haveDomainName(self, nullptr, host) ? code : AccessUndecided;
}

id description(Self *self, SEL) {
    id name = ort::send<id>(ns::asId(self->isa), ORT_SEL("name"));
    return ns::format("%@(0x%" PRIxPTR ") [ IP = %@, Domains = %@ ]", name, reinterpret_cast<uintptr_t>(self),
                      self->ipAddresses, self->domainNameTree);
}

void encodeWithCoder(Self *self, SEL, id coder) {
    ort::send<void>(coder, ORT_SEL("encodeObject:"), self->ipAddresses);
    ort::send<void>(coder, ORT_SEL("encodeObject:"), self->domainNameTree);
}

id initWithCoder(Self *self, SEL, id coder) {
    if (!superInit(ns::asId(self), ModeC)) return nil;
    self->ipAddresses = ort::send<id>(ort::send<id>(coder, ORT_SEL("decodeObject")), ORT_SEL("mutableCopy"));
    self->domainNameTree = ns::retain(ort::send<id>(coder, ORT_SEL("decodeObject")));
    return ns::asId(self);
}

void dealloc(Self *self, SEL) {
    ns::release(self->ipAddresses);
    ns::release(self->domainNameTree);
    ns::superDealloc(ns::asId(self), ModeC);
}

}  // namespace

void registerModes() {
    ModeC = ort::ClassBuilder("PortcullMode", NSObject_class(), sizeof(Self))
                .ivar(ORT_IVAR(Self, ipAddresses))
                .ivar(ORT_IVAR(Self, domainNameTree))
                .classMethod("allowForConfig:", allowForConfig)
                .classMethod("denyForConfig:", denyForConfig)
                .classMethod("authenticateForConfig:", authenticateForConfig)
                .classMethod("allowForAddresses:andDomains:", allowFor)
                .classMethod("denyForAddresses:andDomains:", denyFor)
                .classMethod("authenticateForAddresses:andDomains:", authenticateFor)
                .classMethod("name", nameEmpty)
                .method("init", init)
                .method("initWithConfig:", initWithConfig)
                .method("initWithAddresses:andDomains:", initWithAddresses)
                .method("checkAccessWithContext:", checkAccessWithContext)
                .method("haveIPAddress:", haveIPAddress)
                .method("haveDomainName:", haveDomainName)
                .method("code", codeNone)
                .method("description", description)
                .method("encodeWithCoder:", encodeWithCoder)
                .method("initWithCoder:", initWithCoder)
                .method("dealloc", dealloc)
                .build();
    AllowC = ort::ClassBuilder("PortcullModeAllow", ModeC, sizeof(Self))
                 .classMethod("name", nameAllow)
                 .method("code", codeAllow)
                 .build();
    DenyC = ort::ClassBuilder("PortcullModeDeny", ModeC, sizeof(Self))
                .classMethod("name", nameDeny)
                .method("code", codeDeny)
                .build();
    AuthenticateC = ort::ClassBuilder("PortcullModeAuthenticate", ModeC, sizeof(Self))
                        .classMethod("name", nameAuthenticate)
                        .method("code", codeAuthenticate)
                        .build();
}

}  // namespace portcull

extern "C" {
Class PortcullMode_class(void) { return portcull::ModeC; }
Class PortcullModeAllow_class(void) { return portcull::AllowC; }
Class PortcullModeDeny_class(void) { return portcull::DenyC; }
Class PortcullModeAuthenticate_class(void) { return portcull::AuthenticateC; }
}
