// PortcullManager: the configurations of Portcull.conf and the decision, for one page of a
// request, to serve it, refuse it or hand it to an authenticator.
#include <unistd.h>

#include <string>

#include "Objects.h"
#include "Authorization.h"
#include "HeadChecks.h"
#include "LogThrottle.h"
#include "PageNames.h"
#include "RequestHeaders.h"
#include "Registration.h"
#include "portcull/AccessMode.h"
#include "portcull/Config.h"
#include "portcull/Manager.h"
#include "portcull/Reader.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace portcull {
namespace {

Class ManagerC;

using Self = PortcullManager;

id self_(Self *self) { return ns::asId(self); }
const char *cls(Self *self) { return self->isa->name; }
PortcullContext *ctx(Self *self) { return reinterpret_cast<PortcullContext *>(self->accessContext); }

std::string lastPathComponent(const std::string &path) {
    std::string s = path;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::size_t slash = s.rfind('/');
    return slash == std::string::npos || s.size() == 1 ? s : s.substr(slash + 1);
}

NSZone *zoneOf(id obj) { return ort::send<NSZone *>(obj, ORT_SEL("zone")); }

// --- start-up

BOOL checkGlobalAuth(Self *self, SEL) {
    auto *global = reinterpret_cast<PortcullConfig *>(self->globalAccess);
    if (!global->authenticator) {
        ns::log("%s: Portcull is configured to do authentication, but there is no authenticator class defined", cls(self));
        return NO;
    }
    if (!global->certifier) {
        ns::log("%s: Portcull is configured to do authentication, but there is no certifier class defined", cls(self));
        return NO;
    }
    return YES;
}

BOOL checkGlobalAccess(Self *self, SEL) {
    auto *global = reinterpret_cast<PortcullConfig *>(self->globalAccess);
    if (!global->accessOrder) {
        ns::log("%s: Missing 'Order' in global access configuration", cls(self));
        return NO;
    }
    for (NSUInteger i = 0, n = count(global->accessOrder); i < n; i++)
        if (ort::send<AccessCode>(objectAt(global->accessOrder, i), ORT_SEL("code")) == AccessAuthenticate)
            return checkGlobalAuth(self, nullptr);
    if (ort::send<AccessCode>(global->defaultAccessMode, ORT_SEL("code")) == AccessAuthenticate)
        return checkGlobalAuth(self, nullptr);
    return YES;
}

id initWithPath(Self *self, SEL, id path) {
    id dict = readDictionary(path);
    if (!dict) {
        ns::log("%s:Can't locate or read access configuration at:%@", cls(self), path);
        ns::release(self_(self));
        return nil;
    }
    self->configDict = ns::retain(dict);
    self->sharedInstances = newMutableDictionary(4);
    self->pagesWithoutFile = ort::send<id>(ort::send<id>(ns::asId(NSMutableSet_class()), ORT_SEL("alloc")), ORT_SEL("init"));

    id appName = ort::send<id>(VLApp, ORT_SEL("name"));
    id globalName = ns::str(lastPathComponent(appName ? ns::string(appName) : std::string()));
    id global = ort::send<id>(ns::asId(PortcullConfig_class()), ORT_SEL("allocWithZone:"), zoneOf(self_(self)));
    self->globalAccess = ort::send<id>(global, ORT_SEL("initWithConfig:pageName:"), dict, globalName);
    if (!self->globalAccess || !checkGlobalAccess(self, nullptr)) {
        ns::release(self_(self));
        return nil;
    }

    OverrideFlags saved = ort::send<OverrideFlags>(self->globalAccess, ORT_SEL("_override"));
    ort::send<void>(self->globalAccess, ORT_SEL("setAllowsOverride:"), YES);
    id pages = objectForKey(dict, "Pages");
    id keys = isDictionary(pages) ? ort::send<id>(pages, ORT_SEL("allKeys")) : nil;
    self->accessList = newMutableDictionary(count(keys));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id name = objectAt(keys, i);
        id page = ort::send<id>(ns::asId(PortcullPageConfig_class()), ORT_SEL("accessWithConfig:pageName:default:"),
                                ort::send<id>(pages, ORT_SEL("objectForKey:"), name), name, self->globalAccess);
        if (!page) continue;
        ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, name);
        id members = ort::send<id>(page, ORT_SEL("realmMembers"));
        for (NSUInteger m = 0, k = count(members); m < k; m++)
            ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, objectAt(members, m));
        id realm = ort::send<id>(page, ORT_SEL("realmName"));
        if (realm && !ort::send<id>(self->accessList, ORT_SEL("objectForKey:"), realm))
            ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, realm);
    }
    ort::send<void>(self->globalAccess, ORT_SEL("_setOverride:"), saved);
    return self_(self);
}

// --- one request

void sleep_(Self *self, SEL) {
    ns::release(self->accessContext);
    self->accessContext = nil;
}

id accessContext(Self *self, SEL) { return self->accessContext; }

void handleRequest(Self *self, SEL, id request) {
    id context = ort::send<id>(ns::asId(PortcullContext_class()), ORT_SEL("allocWithZone:"), zoneOf(self_(self)));
    context = ort::send<id>(context, ORT_SEL("initWithRequest:"), request);
    ns::release(self->accessContext);
    self->accessContext = context;
    ort::send<void>(self_(self), ORT_SEL("checkAccessForComponentNamed:"),
                    ort::send<id>(context, ORT_SEL("requestPageName")));
}

[[noreturn]] void deny(Self *self, SEL) {
    PortcullContext *context = ctx(self);
    id config = context ? context->accessConfig : nil;
    id response = config && ort::send<BOOL>(config, ORT_SEL("respondsToSelector:"), ORT_SEL("responseNamed:"))
                      ? ort::send<id>(config, ORT_SEL("responseNamed:"), ns::str("AccessDenied"))
                      : nil;
    if (!response) {
        response = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("allocWithZone:"), zoneOf(self_(self)));
        response = ns::autorelease(ort::send<id>(response, ORT_SEL("init")));
        ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("text/html"), ns::str("Content-type"));
        ort::send<void>(response, ORT_SEL("appendContentString:"),
                        ns::str("<HTML><HEAD><TITLE>Authentication required</TITLE></HEAD><BODY><H1> Authentication "
                                "is required to access this page </H1></BODY></HTML>"));
    }
    if (id version = context ? ort::send<id>(context->request, ORT_SEL("httpVersion")) : nil)
        ort::send<void>(response, ORT_SEL("setHTTPVersion:"), version);
    ort::send<void>(response, ORT_SEL("setStatus:"), 403);
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("no-store"), ns::str("Cache-Control"));
    ns::raise(ns::exception(PortcullException, ns::str("Access denied"), ns::dict({{ns::str("response"), response}})));
}

// The configuration of a page's own Portcull.conf in its component directory, or nil when it
// has none.
id pageConfigPath(id componentDir) {
    id bundleClass = objc_lookUpClass("NSBundle");
    if (bundleClass) {
        id bundle = ort::send<id>(bundleClass, ORT_SEL("bundleWithPath:"), componentDir);
        return ort::send<id>(bundle, ORT_SEL("pathForResource:ofType:"), ns::str("Portcull"), ns::str("conf"));
    }
    std::string path = ns::string(componentDir) + "/Portcull.conf";
    return access(path.c_str(), F_OK) == 0 ? ns::str(path) : nil;
}

id accessForPageNamed(Self *self, SEL, id name) {
    if (!name) name = ns::str("Main");
    id central = ort::send<id>(self->accessList, ORT_SEL("objectForKey:"), name);
    if (central && !ort::send<BOOL>(central, ORT_SEL("allowsOverride"))) return central;
    if (!isServablePageName(ns::string(name))) return central;

    // With the framework caching files, a component found without a file of its own is not
    // looked at again (the set holds names of existing components only, so it stays small).
    bool caching = ort::send<BOOL>(VLApp, ORT_SEL("isCachingEnabled"));
    if (caching && ort::send<BOOL>(self->pagesWithoutFile, ORT_SEL("containsObject:"), name)) return central;
    id dir = ort::send<id>(VLApp, ORT_SEL("pathForResourceNamed:ofType:"), name, ns::str("vl"));
    if (!dir) {
        id request = ctx(self) ? ctx(self)->request : nil;
        id address = request ? requestHeader(request, "x-veltrane-remote-addr") : nil;
        if (shouldLogFor("no component", address ? ns::string(address) : std::string()))
            ns::log("%s: No component named %s", cls(self), logSafe(ns::string(name)).c_str());
        return central;
    }
    id file = pageConfigPath(dir);
    if (!file) {
        if (caching) ort::send<void>(self->pagesWithoutFile, ORT_SEL("addObject:"), name);
        return central;
    }
    id page = ort::send<id>(ns::asId(PortcullPageConfig_class()), ORT_SEL("accessWithPath:pageName:default:"), file,
                            name, central ? central : self->globalAccess);
    if (!page) {
        ns::log("%s: Failed to read local acces configuraion for %@ in %@", cls(self), name, file);
        return central;
    }
    if (caching) {
        ort::send<void>(page, ORT_SEL("setAllowsOverride:"), NO);
        ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, name);
    }
    return page;
}

AccessCode performAccessCheckWith(Self *self, SEL, id config) {
    PortcullContext *context = ctx(self);
    auto *c = reinterpret_cast<PortcullConfig *>(config);
    if (context->_code == AccessUndecided)
        context->_code = c->defaultAccessMode ? ort::send<AccessCode>(c->defaultAccessMode, ORT_SEL("code")) : 0;
    ort::send<void>(self->accessContext, ORT_SEL("setAccessConfig:"), config);
    for (NSUInteger i = 0, n = count(c->accessOrder); i < n; i++) {
        AccessCode code = ort::send<AccessCode>(objectAt(c->accessOrder, i), ORT_SEL("checkAccessWithContext:"),
                                                self->accessContext);
        if (code != AccessUndecided) {
            context->_code = code;
            return code;
        }
    }
    return context->_code;
}

bool headOnly = false;

// Hands the decision to the authenticator: its nil admits the user, anything else refuses.
void authenticate(Self *self, id authenticator) {
    if (headOnly) return;
    if (!authenticator) deny(self, nullptr);
    if (ort::send<id>(authenticator, ORT_SEL("authenticateWithContext:"), self->accessContext)) deny(self, nullptr);
    ctx(self)->_authenticated = YES;
}

void checkAccessForComponentNamed(Self *self, SEL, id name) {
    PortcullContext *context = ctx(self);
    auto *global = reinterpret_cast<PortcullConfig *>(self->globalAccess);
    // A name that no page can have is refused before anything looks for files under it.
    if (!ns::isString(name) || !isServablePageName(ns::string(name))) {
        ort::send<void>(self->accessContext, ORT_SEL("setAccessConfig:"), self->globalAccess);
        deny(self, nullptr);
    }
    id page = accessForPageNamed(self, nullptr, name);
    context->_code = AccessUndecided;
    if (page) {
        switch (performAccessCheckWith(self, nullptr, page)) {
        case AccessAllow:
            return;
        case AccessDeny:
            deny(self, nullptr);
        case AccessAuthenticate: {
            auto *p = reinterpret_cast<PortcullConfig *>(page);
            bool own = p->authenticator && ort::send<BOOL>(self->globalAccess, ORT_SEL("allowsAuthenticationOverride"));
            authenticate(self, own ? p->authenticator : global->authenticator);
            return;
        }
        default:
            break;
        }
    }
    switch (performAccessCheckWith(self, nullptr, self->globalAccess)) {
    case AccessDeny:
        deny(self, nullptr);
    case AccessAuthenticate:
        authenticate(self, global->authenticator);
        return;
    default:
        return;
    }
}

void checkAccessForComponent(Self *self, SEL, id component) {
    ort::send<void>(self_(self), ORT_SEL("checkAccessForComponentNamed:"), ort::send<id>(component, ORT_SEL("name")));
}

void checkAccessForResponseComponent(Self *self, SEL, id page) {
    ort::send<void>(self->accessContext, ORT_SEL("_setResponseComponent:"), page);
    ort::send<void>(self_(self), ORT_SEL("checkAccessForComponent:"), page);
}

// --- archiving

void encodeWithCoder(Self *self, SEL, id coder) {
    for (id field : {self->accessList, self->globalAccess, self->configDict, self->sharedInstances})
        ort::send<void>(coder, ORT_SEL("encodeObject:"), field);
}

id initWithCoder(Self *self, SEL, id coder) {
    if (!superInit(self_(self), ManagerC)) return nil;
    self->accessList = ns::retain(ort::send<id>(coder, ORT_SEL("decodeObject")));
    self->globalAccess = ns::retain(ort::send<id>(coder, ORT_SEL("decodeObject")));
    self->configDict = ns::retain(ort::send<id>(coder, ORT_SEL("decodeObject")));
    self->sharedInstances = ort::send<id>(ort::send<id>(coder, ORT_SEL("decodeObject")), ORT_SEL("mutableCopy"));
    self->pagesWithoutFile = ort::send<id>(ort::send<id>(ns::asId(NSMutableSet_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    return self_(self);
}

id globalAccess(Self *self, SEL) { return self->globalAccess; }
id accessList(Self *self, SEL) { return self->accessList; }

void dealloc(Self *self, SEL) {
    for (id field : {self->accessList, self->globalAccess, self->configDict, self->sharedInstances, self->accessContext,
                     self->pagesWithoutFile})
        ns::release(field);
    ns::superDealloc(self_(self), ManagerC);
}

}  // namespace

void setHeadOnlyChecks(bool on) { headOnly = on; }

void registerManager() {
    ort::ClassBuilder builder("PortcullManager", NSObject_class(), sizeof(Self));
    builder.ivar(ORT_IVAR(Self, accessList))
        .ivar(ORT_IVAR(Self, globalAccess))
        .ivar(ORT_IVAR(Self, configDict))
        .ivar(ORT_IVAR(Self, sharedInstances))
        .ivar(ORT_IVAR(Self, accessContext))
        .ivar(ORT_IVAR(Self, pagesWithoutFile))
        .method("initWithPath:", initWithPath)
        .method("handleRequest:", handleRequest)
        .method("sleep", sleep_)
        .method("accessContext", accessContext)
        .method("deny", deny)
        .method("accessForPageNamed:", accessForPageNamed)
        .method("performAccessCheckWith:", performAccessCheckWith)
        .method("checkAccessForComponentNamed:", checkAccessForComponentNamed)
        .method("checkAccessForComponent:", checkAccessForComponent)
        .method("checkAccessForResponseComponent:", checkAccessForResponseComponent)
        .method("checkGlobalAccess", checkGlobalAccess)
        .method("checkGlobalAuth", checkGlobalAuth)
        .method("globalAccess", globalAccess)
        .method("accessList", accessList)
        .method("encodeWithCoder:", encodeWithCoder)
        .method("initWithCoder:", initWithCoder)
        .method("dealloc", dealloc);
    ManagerC = builder.build();
}

}  // namespace portcull

extern "C" Class PortcullManager_class(void) { return portcull::ManagerC; }
