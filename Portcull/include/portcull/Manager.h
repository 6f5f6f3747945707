// The access manager and the application class that runs it.
//
// A web application uses PortcullApplication in place of VLApplication (the launcher:
// --load libPortcull.so --class PortcullApplication). At start-up it reads the application
// resource Portcull.conf into one PortcullManager; then, for every request, the manager
// decides for the request's page, and again for each page an action returns, whether to serve
// it, refuse it (403) or hand it to the configured authenticator. A refusal is raised as an
// NSException named PortcullException whose user information holds the response under
// "response"; the application answers that response instead of the page.
//
//   id manager = [PortcullApplication accessManager];
//   [manager checkAccessForComponentNamed:@"Accounts"];   // raises the refusal, or returns
//
// PortcullContext is the access state of one request; access modes, authenticators and
// certifiers read it (request, accessConfig, _code, _responseComponent).
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"
#include "portcull/Exception.h"

struct PortcullContext : NSObjectBase {
    id request;             // the framework's VLRequest
    id accessConfig;        // the configuration whose check ran last
    id credentials;         // NSDictionary (a copy of what was set), unused by the library
    int32_t _code;          // AccessCode: the decision so far
    id _responseComponent;  // the page an action returned, while it is checked
    BOOL _authenticated;    // an authenticator admitted the user during this request
};

struct PortcullManager : NSObjectBase {
    id accessList;       // NSMutableDictionary: page, realm member or realm name -> PortcullPageConfig
    id globalAccess;     // PortcullConfig of the whole Portcull.conf
    id configDict;       // the dictionary read from Portcull.conf
    id sharedInstances;  // NSMutableDictionary: class name -> its one instance
    id accessContext;    // PortcullContext of the request being handled, or nil
    id pagesWithoutFile; // NSMutableSet: pages whose component has no Portcull.conf (kept only
                         // while the framework caches files)
};

extern "C" {
Class PortcullApplication_class(void);
Class PortcullManager_class(void);
Class PortcullContext_class(void);
}
