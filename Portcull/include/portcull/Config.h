// Access configurations. PortcullConfig is built from the dictionary of the application's
// Portcull.conf (the global configuration); PortcullPageConfig from one "Pages" entry or a
// page's own Portcull.conf, over a default configuration from which it inherits what it does
// not set itself or may not set (its override flags say which parts it may set).
//
//   id global = ort::send<id>(ns::asId(PortcullConfig_class()), ORT_SEL("accessWithConfig:pageName:"),
//                             readDictionary(path), ns::str("MyApp"));
//   id page = ort::send<id>(ns::asId(PortcullPageConfig_class()),
//                           ORT_SEL("accessWithConfig:pageName:default:"), entry, ns::str("Main"), global);
#pragma once

#include "foundation/NSObject.h"

// Which parts a configuration built over this one may set itself.
typedef unsigned OverrideFlags;
enum : OverrideFlags {
    OverrideAccess = 1,          // default access and modes
    OverrideAuthentication = 2,  // authenticator
    OverrideCertification = 4,   // certifier
    OverrideUsers = 8,           // user rules
    OverrideGroups = 16,         // group rules
    OverrideAll = 31,
};

struct PortcullConfig : NSObjectBase {
    id pageName;           // the page, or the application's name for the global configuration
    id configuration;      // the dictionary it was built from
    id accessOrder;        // NSArray of PortcullMode, in the order to try
    id defaultAccessMode;  // PortcullMode whose code decides when no mode matches
    id authenticator;      // conforms to PortcullAuthenticator, or nil
    id certifier;          // conforms to PortcullCertifier, or nil
    id userAuthOrder;      // NSArray of PortcullAuthMode, or nil
    id groupAuthOrder;     // NSArray of PortcullAuthMode, or nil
    id realmMembers;       // NSArray, read on first use
    id realmName;          // NSString, read on first use
    OverrideFlags _override;
    BOOL _authUsersFirst;  // user rules are asked before group rules
};

struct PortcullPageConfig : PortcullConfig {
    id defaultAccess;  // the configuration this one was built over
};

extern "C" {
Class PortcullConfig_class(void);
Class PortcullPageConfig_class(void);

// The first element of the array that is of the class or one of its subclasses, or nil.
id PortcullGetAccessMode(Class cls, id array);
}
