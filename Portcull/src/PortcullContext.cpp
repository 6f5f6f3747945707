// PortcullContext: the access state of one request.
#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"
#include "portcull/Manager.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"

namespace portcull {
namespace {

// Holds what is gathered about one request while its access is decided: the request itself, the
// access configuration, the credentials, a numeric code, a response page and an authenticated
// flag. Apart from requestPageName and description, the methods just store and hand back these
// fields, so the decisions are left to the callers. The request is fixed at init and everything
// else is set later through setters. registerContext must run before an instance is made, because
// init and dealloc pass ContextC up to the superclass.
Class ContextC;

using Self = PortcullContext;

id self_(Self *self) { return ns::asId(self); }

id initWithRequest(Self *self, SEL, id request) {
    // A context without a request is refused. The reference that alloc gave is released here,
    // since the caller gets nil and could not release it.
    if (!request) {
        ns::release(self_(self));
        return nil;
    }
    if (!superInit(self_(self), ContextC)) return nil;
    // The setters read the old pointer before replacing it, so the object fields not assigned here
    // must start as nil, which they do through alloc's zeroed memory.
    self->request = ns::retain(request);
    self->_code = 0;
    return self_(self);
}

id request(Self *self, SEL) { return self->request; }
id accessConfig(Self *self, SEL) { return self->accessConfig; }
id credentials(Self *self, SEL) { return self->credentials; }

// The new value is retained before the old one is let go, so setting the same object again is
// harmless. The getter hands out the bare pointer, and autorelease keeps an old value usable for a
// caller that has just fetched it.
void setAccessConfig(Self *self, SEL, id config) {
    id old = self->accessConfig;
    self->accessConfig = ns::retain(config);
    ns::autorelease(old);
}

void setCredentials(Self *self, SEL, id credentials) {
    id old = self->credentials;
    // A copy keeps later changes to the caller's object out of the context. The old value is
    // released at once, not autoreleased, so a pointer fetched earlier from credentials may not
    // outlive this call.
    self->credentials = ort::send<id>(credentials, ORT_SEL("copy"));
    ns::release(old);
}

// The page the framework serves for the request: for a URL that names a context (an action,
// or a kept page shown again), the page it restores from the session's page cache (whatever
// the URL names); otherwise the URL's page, "Main" without one.
id requestPageName(Self *self, SEL) {
    id request = self->request;
    if (id contextID = ort::send<id>(request, ORT_SEL("contextID"))) {
        id app = VLApp;
        id page = app ? ort::send<id>(app, ORT_SEL("restorePageForContextID:"), contextID) : nil;
        // A restored page's name is returned as it is. Without an application or a restored page,
        // control falls through to the URL: a context ID with no page and no pageName ends as
        // "Main".
        if (page) return ort::send<id>(page, ORT_SEL("name"));
    }
    id name = ort::send<id>(request, ORT_SEL("pageName"));
    return name ? name : ns::str("Main");
}

AccessCode code(Self *self, SEL) { return self->_code; }
void setCode(Self *self, SEL, AccessCode code) { self->_code = code; }
id responseComponent(Self *self, SEL) { return self->_responseComponent; }
void setResponseComponent(Self *self, SEL, id page) {
    id old = self->_responseComponent;
    self->_responseComponent = ns::retain(page);
    ns::autorelease(old);
}
BOOL authenticated(Self *self, SEL) { return self->_authenticated; }
void setAuthenticated(Self *self, SEL, BOOL on) { self->_authenticated = on; }

// Printing a context runs requestPageName, so it can make the application restore a page. The
// selector is passed as null because that function never reads it.
id description(Self *self, SEL) {
    return ns::format("<%s code %d page %@>", self->isa->name, self->_code, requestPageName(self, nullptr));
}

void dealloc(Self *self, SEL) {
    ns::release(self->request);
    ns::release(self->accessConfig);
    ns::release(self->credentials);
    ns::release(self->_responseComponent);
    ns::superDealloc(self_(self), ContextC);
}

}  // namespace

// Callers reach the methods by these selector strings, which differ from the function names in
// places: setCode answers to "_setCode:".
void registerContext() {
    ContextC = ort::ClassBuilder("PortcullContext", NSObject_class(), sizeof(Self))
                   .ivar(ORT_IVAR(Self, request))
                   .ivar(ORT_IVAR(Self, accessConfig))
                   .ivar(ORT_IVAR(Self, credentials))
                   .ivar(ORT_IVAR(Self, _code))
                   .ivar(ORT_IVAR(Self, _responseComponent))
                   .ivar(ORT_IVAR(Self, _authenticated))
                   .method("initWithRequest:", initWithRequest)
                   .method("request", request)
                   .method("accessConfig", accessConfig)
                   .method("setAccessConfig:", setAccessConfig)
                   .method("credentials", credentials)
                   .method("setCredentials:", setCredentials)
                   .method("requestPageName", requestPageName)
                   .method("_code", code)
                   .method("_setCode:", setCode)
                   .method("_responseComponent", responseComponent)
                   .method("_setResponseComponent:", setResponseComponent)
                   .method("_authenticated", authenticated)
                   .method("_setAuthenticated:", setAuthenticated)
                   .method("description", description)
                   .method("dealloc", dealloc)
                   .build();
}

}  // namespace portcull

extern "C" Class PortcullContext_class(void) { return portcull::ContextC; }
