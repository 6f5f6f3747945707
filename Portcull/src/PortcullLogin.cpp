// PortcullLogin: the login page's component. Its form fills credentials; login keeps them in
// the session and leads on to the wanted page, which the access check then certifies.
#include "Objects.h"
#include "Registration.h"
#include "portcull/Login.h"

namespace portcull {
namespace {

Class LoginC;

using Self = PortcullLogin;

id self_(Self *self) { return ns::asId(self); }

// Retains the new value and autoreleases the old one.
void setField(id &field, id value) {
    id old = field;
    field = ns::retain(value);
    ns::autorelease(old);
}

id initLogin(Self *self, SEL) {
    if (!ort::sendSuper<id>(ort_super{self_(self), LoginC->super_class}, ORT_SEL("init"))) return nil;
    self->credentials = self->realm = self->errorMessage = self->nextPageName = self->nextPage = nil;
    return self_(self);
}

void dealloc(Self *self, SEL) {
    ns::release(self->credentials);
    ns::release(self->realm);
    ns::release(self->errorMessage);
    ns::release(self->nextPage);
    ns::release(self->nextPageName);
    ns::superDealloc(self_(self), LoginC);
}

// The form's values live for one request. A refused login comes back through a redirect to
// the login page's own URL: its form shows again the user name the session holds (never the
// password).
void wake(Self *self, SEL) {
    ns::release(self->credentials);
    self->credentials = newMutableDictionary(2);
    if (!self->errorMessage) return;
    id session = ort::send<id>(self_(self), ORT_SEL("session"));
    id kept = session ? ort::send<id>(session, ORT_SEL("objectForKey:"), ns::str("PortcullCredentials")) : nil;
    id user = kept ? objectForKey(kept, "User") : nil;
    if (ns::isString(user)) ort::send<void>(self->credentials, ORT_SEL("setObject:forKey:"), user, ns::str("User"));
}

void putToSleep(Self *self, SEL) {
    ns::release(self->credentials);
    self->credentials = nil;
}

id credentials(Self *self, SEL) { return self->credentials; }
id realm(Self *self, SEL) { return self->realm; }
id errorMessage(Self *self, SEL) { return self->errorMessage; }
void setCredentials(Self *self, SEL, id v) { setField(self->credentials, v); }
void setRealm(Self *self, SEL, id v) { setField(self->realm, v); }
void setErrorMessage(Self *self, SEL, id v) { setField(self->errorMessage, v); }
void setNextPage(Self *self, SEL, id v) { setField(self->nextPage, v); }
void setNextPageName(Self *self, SEL, id v) { setField(self->nextPageName, v); }

id loginFailed(Self *self, SEL) { return self->errorMessage ? ns::numBool(true) : nil; }
void setLoginFailed(Self *, SEL, id) {}

id nextPage(Self *self, SEL) {
    if (!self->nextPage && self->nextPageName) {
        id app = ort::send<id>(self_(self), ORT_SEL("application"));
        setField(self->nextPage, ort::send<id>(app, ORT_SEL("pageWithName:"), self->nextPageName));
    }
    return self->nextPage;
}

id nextPageName(Self *self, SEL) {
    if (self->nextPageName) return self->nextPageName;
    return self->nextPage ? ort::send<id>(self->nextPage, ORT_SEL("name")) : nil;
}

// The login page's URLs carry the wanted page's name: when they expire (a login renews the
// session's id), "Start again" leads to that page, never to the login page on its own.
id urlPageName(Self *self, SEL sel) {
    if (id name = nextPageName(self, nullptr)) return name;
    return ort::sendSuper<id>(ort_super{self_(self), LoginC->super_class}, sel);
}

// Every showing of the login page is kept out of caches, like the refusals.
void appendToResponse(Self *self, SEL sel, id response, id context) {
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("no-store"), ns::str("Cache-Control"));
    ort::sendSuper<void>(ort_super{self_(self), LoginC->super_class}, sel, response, context);
}

id login(Self *self, SEL) {
    id user = objectForKey(self->credentials, "User");
    if (ns::isString(user) && ort::send<NSUInteger>(user, ORT_SEL("length")) > 0) {
        id session = ort::send<id>(self_(self), ORT_SEL("session"));
        ort::send<void>(session, ORT_SEL("setObject:forKey:"), self->credentials, ns::str("PortcullCredentials"));
        return ort::send<id>(self_(self), ORT_SEL("nextPage"));
    }
    setField(self->errorMessage, ns::str("The Username has to be specified"));
    return self_(self);
}

}  // namespace

void registerLogin() {
    LoginC = ort::ClassBuilder("PortcullLogin", VLComponent_class(), sizeof(Self))
                 .ivar(ORT_IVAR(Self, credentials))
                 .ivar(ORT_IVAR(Self, realm))
                 .ivar(ORT_IVAR(Self, errorMessage))
                 .ivar(ORT_IVAR(Self, nextPageName))
                 .ivar(ORT_IVAR(Self, nextPage))
                 .method("init", initLogin)
                 .method("dealloc", dealloc)
                 .method("awake", wake)
                 .method("sleep", putToSleep)
                 .method("credentials", credentials)
                 .method("realm", realm)
                 .method("errorMessage", errorMessage)
                 .method("setCredentials:", setCredentials)
                 .method("setRealm:", setRealm)
                 .method("setErrorMessage:", setErrorMessage)
                 .method("setNextPage:", setNextPage)
                 .method("setNextPageName:", setNextPageName)
                 .method("loginFailed", loginFailed)
                 .method("setLoginFailed:", setLoginFailed)
                 .method("nextPage", nextPage)
                 .method("nextPageName", nextPageName)
                 .method("urlPageName", urlPageName)
                 .method("login", login)
                 .method("appendToResponse:inContext:", appendToResponse)
                 .build();
}

}  // namespace portcull

extern "C" Class PortcullLogin_class(void) { return portcull::LoginC; }
