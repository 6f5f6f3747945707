// User and group rule sets: PortcullAuthMode (name "Unknown", code 0) and its subclasses
// PortcullAuthModeAllow (1) and PortcullAuthModeDeny (2). A rule set holds a set of user or
// group names and answers its code for a name it holds.
#pragma once

#include "foundation/NSObject.h"

struct PortcullAuthMode : NSObjectBase {
    id names;  // NSSet of user or group names
};

extern "C" {
Class PortcullAuthMode_class(void);
Class PortcullAuthModeAllow_class(void);
Class PortcullAuthModeDeny_class(void);
}
