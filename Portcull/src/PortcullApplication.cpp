// PortcullApplication: the framework's application with an access check before every page
// it serves. It holds the process's one access manager.
#include "HeadChecks.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/Manager.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"
#include "veltrane/VLRequest.h"

namespace portcull {
namespace {

Class ApplicationC;
id accessManager = nil;  // the process's manager, owned by the application

ort_super up(id self) { return ort_super{self, ApplicationC->super_class}; }

id init(id self, SEL sel) {
    self = ort::sendSuper<id>(up(self), sel);
    if (!self) {
        ns::log("PortcullApplication: Bye Bye..");
        return nil;
    }
    id path = ort::send<id>(self, ORT_SEL("pathForResourceNamed:ofType:"), ns::str("Portcull"), ns::str("conf"));
    if (!path) {
        ns::log("PortcullApplication: Can't locate Portcull.conf, terminating application");
        ns::release(self);
        ns::raise(NSGenericException, "Can't locate Portcull.conf");
    }
    NSZone *zone = ort::send<NSZone *>(self, ORT_SEL("zone"));
    // The manager is reachable while it builds its configurations (their classes are looked
    // up through it).
    accessManager = ort::send<id>(ns::asId(PortcullManager_class()), ORT_SEL("allocWithZone:"), zone);
    accessManager = ort::send<id>(accessManager, ORT_SEL("initWithPath:"), path);
    if (!accessManager) {
        ns::log("PortcullApplication: Failed to initialize access manager, terminating the application");
        ns::release(self);
        ns::raise(NSGenericException, "Failed to initialize access manager");
    }
    return self;
}

id classAccessManager(id, SEL) { return accessManager; }

// The response a refusal carries, or nil when the exception is no refusal.
id refusalResponse(id exception) {
    if (!exception || !ort::send<BOOL>(ns::exceptionName(exception), ORT_SEL("isEqual:"), PortcullException)) return nil;
    id info = ort::send<id>(exception, ORT_SEL("userInfo"));
    return info ? ort::send<id>(info, ORT_SEL("objectForKey:"), ns::str("response")) : nil;
}

void noStore(id response) {
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("no-store"), ns::str("Cache-Control"));
}

id handleRequestInContext(id self, SEL sel, id context) {
    id response = nil;
    try {
        ort::send<void>(accessManager, ORT_SEL("handleRequest:"), ort::send<id>(context, ORT_SEL("request")));
        response = ort::sendSuper<id>(up(self), sel, context);
    } catch (const ort::Raised &raised) {
        response = refusalResponse(ns::exceptionOf(raised.frame));
        if (!response) throw;
        // The exception (and with it the response) goes when this handler ends.
        ns::autorelease(ns::retain(response));
        noStore(response);
        return response;
    }
    id accessContext = ort::send<id>(accessManager, ORT_SEL("accessContext"));
    if (accessContext && reinterpret_cast<PortcullContext *>(accessContext)->_authenticated) noStore(response);
    return response;
}

// The access decision on a request's head, before its body is read: a refusal by address or
// host name answers now; what needs authentication is decided with the whole request.
id responseBeforeBody(id self, SEL sel, id request) {
    if (!accessManager) return ort::sendSuper<id>(up(self), sel, request);
    // Head-only checks end, and the manager lets go of the request, however the check ends.
    struct HeadOnly {
        HeadOnly() { setHeadOnlyChecks(true); }
        ~HeadOnly() {
            setHeadOnlyChecks(false);
            try {
                ort::send<void>(accessManager, ORT_SEL("sleep"));
            } catch (...) {
            }
        }
    } headOnly;
    try {
        ort::send<void>(accessManager, ORT_SEL("handleRequest:"), request);
    } catch (const ort::Raised &raised) {
        id response = refusalResponse(ns::exceptionOf(raised.frame));
        if (!response) throw;
        ns::autorelease(ns::retain(response));
        noStore(response);
        return response;
    }
    return nil;
}

id invokeActionInContext(id self, SEL sel, id context) {
    id result = ort::sendSuper<id>(up(self), sel, context);
    if (result && ns::isKindOf(result, VLComponent_class()) && reinterpret_cast<VLComponent *>(result)->isPage)
        ort::send<void>(accessManager, ORT_SEL("checkAccessForResponseComponent:"), result);
    return result;
}

id responseForException(id self, SEL sel, id exception, id context) {
    if (id response = refusalResponse(exception)) {
        noStore(response);
        return response;
    }
    return ort::sendSuper<id>(up(self), sel, exception, context);
}

void sleep_(id self, SEL sel) {
    ort::send<void>(accessManager, ORT_SEL("sleep"));
    ort::sendSuper<void>(up(self), sel);
}

void dealloc(id self, SEL) {
    id manager = accessManager;
    accessManager = nil;
    ns::release(manager);
    ns::superDealloc(self, ApplicationC);
}

}  // namespace

void registerApplication() {
    ApplicationC = ort::ClassBuilder("PortcullApplication", VLApplication_class(), sizeof(VLApplication))
                       .classMethod("accessManager", classAccessManager)
                       .method("accessManager", classAccessManager)
                       .method("init", init)
                       .method("handleRequestInContext:", handleRequestInContext)
                       .method("invokeActionInContext:", invokeActionInContext)
                       .method("responseBeforeBodyForRequest:", responseBeforeBody)
                       .method("responseForException:inContext:", responseForException)
                       .method("sleep", sleep_)
                       .method("dealloc", dealloc)
                       .build();
}

}  // namespace portcull

extern "C" Class PortcullApplication_class(void) { return portcull::ApplicationC; }
