// VLContext: one request's objects (request, response, page, session) and its identifiers.
#include "internal.h"

namespace veltrane {

// Null until registerContextClass() has run. ctx_dealloc hands it to superDealloc as the class
// whose superclass gets the call, so it must be set before a context is made.
Class VLContextC;

namespace {

// contextData() is plain C++ memory that releasing the object would not reclaim, so it is deleted
// by hand. superDealloc comes last because the fields read through c lie in the object it gives
// up.
void ctx_dealloc(id self, SEL) {
    auto *c = as<VLContext>(self);
    delete &contextData(self);
    ns::release(c->request);
    ns::release(c->response);
    ns::release(c->page);
    ns::release(c->session);
    ns::release(c->contextID);
    ns::superDealloc(self, VLContextC);
}

id ctx_request(id self, SEL) { return as<VLContext>(self)->request; }
id ctx_response(id self, SEL) { return as<VLContext>(self)->response; }
id ctx_page(id self, SEL) { return as<VLContext>(self)->page; }
id ctx_session(id self, SEL) { return as<VLContext>(self)->session; }
id ctx_contextID(id self, SEL) { return as<VLContext>(self)->contextID; }
// The application is the global VLApp, not a field: a context holds no reference to it, and
// ctx_dealloc has none to release.
id ctx_application(id, SEL) { return VLApp; }

// The new page is retained before the old one is released. If the same page is set again while
// this field holds its last reference, the opposite order would destroy it before the retain.
void ctx_setPage(id self, SEL, id page) {
    auto *c = as<VLContext>(self);
    id old = c->page;
    c->page = ns::retain(page);
    ns::release(old);
}

// An empty senderID comes back as nil, so callers test for nil and not for an empty string.
id ctx_senderID(id self, SEL) {
    const std::string &s = contextData(self).senderID;
    return s.empty() ? nil : ns::str(s);
}

id ctx_description(id self, SEL) {
    auto *c = as<VLContext>(self);
    return ns::format("<VLContext %@ page %@>", c->contextID, c->page);
}

}  // namespace

void registerContextClass() {
    VLContextC = ort::ClassBuilder("VLContext", NSObject_class(), sizeof(VLContext))
                     .ivar(ORT_IVAR(VLContext, request))
                     .ivar(ORT_IVAR(VLContext, response))
                     .ivar(ORT_IVAR(VLContext, page))
                     .ivar(ORT_IVAR(VLContext, session))
                     .ivar(ORT_IVAR(VLContext, contextID))
                     .ivar(ORT_IVAR(VLContext, impl))
                     .method("dealloc", ctx_dealloc)
                     .method("request", ctx_request)
                     .method("response", ctx_response)
                     .method("page", ctx_page)
                     .method("setPage:", ctx_setPage)
                     .method("session", ctx_session)
                     .method("application", ctx_application)
                     .method("contextID", ctx_contextID)
                     .method("senderID", ctx_senderID)
                     .method("description", ctx_description)
                     .build();
}

}  // namespace veltrane

extern "C" Class VLContext_class(void) { return veltrane::VLContextC; }
