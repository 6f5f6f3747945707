// PortcullVLAuthenticator: the session's credentials are certified at every Authenticate
// decision; without credentials, or with refused ones, the answer is the login page.
#include "Objects.h"
#include "Refusal.h"
#include "Registration.h"
#include "portcull/Login.h"
#include "portcull/Protocols.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace portcull {
namespace {

Class VLAuthenticatorC;

using Self = PortcullVLAuthenticator;

id self_(Self *self) { return ns::asId(self); }
const char *cls(Self *self) { return self->isa->name; }

id credentialsKey() { return ns::str("PortcullCredentials"); }

id initWithConfiguration(Self *self, SEL, id config) {
    if (!superInit(self_(self), VLAuthenticatorC)) return nil;
    self->componentName = ns::retain(objectForKey(config, "ComponentName"));
    if (!self->componentName) {
        ns::log("%s:Required key 'ComponentName' is missing", cls(self));
        ns::release(self_(self));
        return nil;
    }
    if (!ns::isString(self->componentName)) {
        ns::log("%s: 'ComponentName' is not a string", cls(self));
        ns::release(self_(self));
        return nil;
    }
    return self_(self);
}

void dealloc(Self *self, SEL) {
    ns::release(self->componentName);
    ns::superDealloc(self_(self), VLAuthenticatorC);
}

id componentName(Self *self, SEL) { return self->componentName; }
id configuration(Self *self, SEL) { return ns::dict({{ns::str("ComponentName"), self->componentName}}); }

id frameworkContext() { return VLApp ? ort::send<id>(VLApp, ORT_SEL("context")) : nil; }

// The last path component of the application's name.
id applicationRealm() {
    std::string name = VLApp ? ns::string(ort::send<id>(VLApp, ORT_SEL("name"))) : std::string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    std::size_t slash = name.rfind('/');
    return ns::str(slash == std::string::npos ? name : name.substr(slash + 1));
}

// The page the user wanted: the page an action returned, the framework's current page, or
// the page kept for the request's context; nil when there is none.
id wantedPage(id context, id request) {
    if (id page = ort::send<id>(context, ORT_SEL("_responseComponent"))) return page;
    id fctx = frameworkContext();
    if (id page = fctx ? ort::send<id>(fctx, ORT_SEL("page")) : nil) return page;
    id contextID = ort::send<id>(request, ORT_SEL("contextID"));
    return contextID && VLApp ? ort::send<id>(VLApp, ORT_SEL("restorePageForContextID:"), contextID) : nil;
}

// Shows the login page: made afresh, told the wanted page, the refusal's reason and the realm,
// written into the framework's response and kept in the page cache for its form.
[[noreturn]] void showLogin(Self *self, SEL, id context, id error) {
    id fctx = frameworkContext();
    id login = fctx ? ort::send<id>(VLApp, ORT_SEL("pageWithName:"), self->componentName) : nil;
    if (!login) {
        ns::log("%s: No Authentication component named %@", cls(self), self->componentName);
        deny();
    }
    id request = ort::send<id>(context, ORT_SEL("request"));
    if (id wanted = wantedPage(context, request))
        ort::send<void>(login, ORT_SEL("setNextPage:"), wanted);
    else
        ort::send<void>(login, ORT_SEL("setNextPageName:"), ort::send<id>(request, ORT_SEL("pageName")));
    if (error) {
        ort::send<void>(login, ORT_SEL("setErrorMessage:"), ort::send<id>(error, ORT_SEL("reason")));
        // The refused user name stays in the form (the page escapes what it shows).
        id info = ort::send<id>(error, ORT_SEL("info"));
        id user = isDictionary(info) ? objectForKey(info, "User") : nil;
        id form = ort::send<BOOL>(login, ORT_SEL("respondsToSelector:"), ORT_SEL("credentials"))
                      ? ort::send<id>(login, ORT_SEL("credentials"))
                      : nil;
        if (ns::isString(user) && form && ns::isKindOf(form, NSMutableDictionary_class()))
            ort::send<void>(form, ORT_SEL("setObject:forKey:"), user, ns::str("User"));
    }
    id config = ort::send<id>(context, ORT_SEL("accessConfig"));
    id realm = config ? ort::send<id>(config, ORT_SEL("realmName")) : nil;
    ort::send<void>(login, ORT_SEL("setRealm:"), realm ? realm : applicationRealm());

    ort::send<void>(fctx, ORT_SEL("setPage:"), login);
    ort::send<id>(VLApp, ORT_SEL("generateResponseInContext:"), fctx);
    ort::send<void>(VLApp, ORT_SEL("savePage:"), login);
    id response = ort::send<id>(fctx, ORT_SEL("response"));
    setNoStore(response);
    raiseWithResponse(response);
}

// True while the login page's own action runs (its form was submitted in this request).
bool loginSubmitted(Self *self) {
    id fctx = frameworkContext();
    id page = fctx ? ort::send<id>(fctx, ORT_SEL("page")) : nil;
    if (!page || !ort::send<BOOL>(page, ORT_SEL("respondsToSelector:"), ORT_SEL("name"))) return false;
    return ns::string(ort::send<id>(page, ORT_SEL("name"))) == ns::string(self->componentName);
}

id authenticateWithContext(Self *self, SEL, id context) {
    id session = currentSession();
    id credentials = session ? ort::send<id>(session, ORT_SEL("objectForKey:"), credentialsKey()) : nil;
    id error = nil;
    if (credentials) {
        id config = ort::send<id>(context, ORT_SEL("accessConfig"));
        id certifier = config ? ort::send<id>(config, ORT_SEL("certifier")) : nil;
        if (certifier) {
            error = ort::send<id>(certifier, ORT_SEL("certifyAccessForCredentials:inContext:"), credentials, context);
            if (!error) {
                // A session id seen before the login is worth nothing after it.
                if (loginSubmitted(self)) ort::send<id>(VLApp, ORT_SEL("renewSessionID"));
                return nil;
            }
        }
    }
    ort::send<void>(self_(self), ORT_SEL("authenticationWithContext:error:"), context, error);
    ns::raise(NSInternalInconsistencyException, "authenticationWithContext:error: answered");
}

}  // namespace

void registerVLAuthenticator() {
    VLAuthenticatorC = ort::ClassBuilder("PortcullVLAuthenticator", NSObject_class(), sizeof(Self))
                           .ivar(ORT_IVAR(Self, componentName))
                           .protocol(PortcullAuthenticator_protocol())
                           .method("initWithConfiguration:", initWithConfiguration)
                           .method("dealloc", dealloc)
                           .method("authenticateWithContext:", authenticateWithContext)
                           .method("authenticationWithContext:error:", showLogin)
                           .method("componentName", componentName)
                           .method("configuration", configuration)
                           .build();
}

}  // namespace portcull

extern "C" Class PortcullVLAuthenticator_class(void) { return portcull::VLAuthenticatorC; }
