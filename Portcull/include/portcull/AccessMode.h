// Access modes: one rule of a configuration's access order. A mode holds IPv4 address entries
// and a tree of host names; a request whose client matches one of them gets the mode's code.
//
//   id mode = ort::send<id>(asId(PortcullMode_class()), ORT_SEL("allowForConfig:"),
//                           ns::array({ns::str("10.0.0.0/8"), ns::str("example.com")}));
//   AccessCode code = ort::send<int>(mode, ORT_SEL("checkAccessWithContext:"), context);
//
// Classes (base NSObject): PortcullMode (name "", code 0) and its subclasses PortcullModeAllow
// (1), PortcullModeDeny (2) and PortcullModeAuthenticate (3); PortcullIPAddress;
// PortcullDomainTree; PortcullDomainTreeLeaf (one shared instance).
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"

// The result of every access check.
typedef int AccessCode;
enum : AccessCode {
    AccessUndecided = 0,     // the next rule, or the default access, applies
    AccessAllow = 1,         // serve the page
    AccessDeny = 2,          // refuse the page
    AccessAuthenticate = 3,  // serve the page only to an authenticated user
};

struct PortcullIPAddress : NSObjectBase {
    uint32_t address;  // first octet in the most significant byte; host bits kept
    uint32_t netmask;  // one bits from the most significant end
    BOOL matchesNothing;  // the entry "None"
};

struct PortcullDomainTree : NSObjectBase {
    id branches;  // NSMutableDictionary: label -> NSMutableDictionary of the next labels, or the leaf
};

struct PortcullMode : NSObjectBase {
    id ipAddresses;     // NSMutableArray of PortcullIPAddress, in the order given
    id domainNameTree;  // PortcullDomainTree
};

extern "C" {
Class PortcullIPAddress_class(void);
Class PortcullDomainTree_class(void);
Class PortcullDomainTreeLeaf_class(void);
Class PortcullMode_class(void);
Class PortcullModeAllow_class(void);
Class PortcullModeDeny_class(void);
Class PortcullModeAuthenticate_class(void);
}
