// PortcullManager: the configurations of Portcull.conf and the decision, for one page of a
// request, to serve it, refuse it or hand it to an authenticator.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ConfigFile.h"
#include "ConfigSource.h"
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

// The configuration of a page's own Portcull.conf in its component directory, or nil when it
// has none.
id pageConfigPath(id componentDir);

// Builds the configuration of a page's own file over def, or answers nil with *why.
id pageConfigFromFile(id file, id name, id def, std::string *why) {
    source::Scope scope;
    unsigned errorsBefore = source::errorCount();
    id dict = readConfigFile(file, why);
    if (!dict) return nil;
    id page = ort::send<id>(ns::asId(PortcullPageConfig_class()), ORT_SEL("accessWithConfig:pageName:default:"), dict,
                            name, def);
    if (!page || source::errorCount() != errorsBefore) {
        *why = isDictionary(dict) ? "its rules cannot be used (logged above)" : "not a dictionary";
        return nil;
    }
    return page;
}

// Every page's own Portcull.conf is checked before the first request: one that cannot be used
// refuses the start, and one that the rules above it do not let count is logged.
BOOL checkPageFiles(Self *self) {
    id appDir = ort::send<id>(VLApp, ORT_SEL("name"));
    if (!ns::isString(appDir)) return YES;
    std::error_code ec;
    std::filesystem::directory_iterator it(ns::string(appDir), ec), end;
    BOOL ok = YES;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path &entry = it->path();
        if (entry.extension() != ".vl" || !it->is_directory(ec)) continue;
        id name = ns::str(entry.stem().string());
        if (!isServablePageName(ns::string(name))) continue;
        id file = pageConfigPath(ns::str(entry.string()));
        if (!file) continue;
        id central = ort::send<id>(self->accessList, ORT_SEL("objectForKey:"), name);
        id def = central ? central : self->globalAccess;
        if (!ort::send<BOOL>(def, ORT_SEL("allowsOverride"))) {
            ns::log("%s: The access configuration of page %@ in %@ is ignored: %s does not allow override "
                    "(AllowsOverride is not Yes)",
                    cls(self), name, file, central ? "its entry in Pages" : "Portcull.conf");
            continue;
        }
        std::string why;
        if (!pageConfigFromFile(file, name, def, &why)) {
            ns::log("%s: Failed to read local acces configuraion for %@ in %@ (%s)", cls(self), name, file, why.c_str());
            ok = NO;
        }
    }
    return ok;
}

id initWithPath(Self *self, SEL, id path) {
    source::Scope scope;
    unsigned errorsBefore = source::errorCount();
    std::string why;
    id dict = readConfigFile(path, &why);
    if (!dict || source::errorCount() != errorsBefore) {
        if (dict) why = "refused (logged above)";
        ns::log("%s:Can't locate or read access configuration at:%@ (%s)", cls(self), path, why.c_str());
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
    if (pages && !isDictionary(pages)) {
        source::error("PortcullConfig: Key 'Pages' is not a dictionary%s", source::atKey(dict, "Pages").c_str());
        ns::release(self_(self));
        return nil;
    }
    id keys = isDictionary(pages) ? ort::send<id>(pages, ORT_SEL("allKeys")) : nil;
    self->accessList = newMutableDictionary(count(keys));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id name = objectAt(keys, i);
        id entry = ort::send<id>(pages, ORT_SEL("objectForKey:"), name);
        id page = ort::send<id>(ns::asId(PortcullPageConfig_class()), ORT_SEL("accessWithConfig:pageName:default:"),
                                entry, name, self->globalAccess);
        // A page whose entry cannot be used refuses the start, as the top level does: its
        // rules are never dropped for the default ones.
        if (!page) {
            source::error("Portcull: Can't configure Access for page %@%s", name,
                          source::atKey(pages, ns::isString(name) ? ns::cstr(name) : nullptr).c_str());
            ort::send<void>(self->globalAccess, ORT_SEL("_setOverride:"), saved);
            ns::release(self_(self));
            return nil;
        }
        ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, name);
        id members = ort::send<id>(page, ORT_SEL("realmMembers"));
        for (NSUInteger m = 0, k = count(members); m < k; m++)
            ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, objectAt(members, m));
        id realm = ort::send<id>(page, ORT_SEL("realmName"));
        if (realm && !ort::send<id>(self->accessList, ORT_SEL("objectForKey:"), realm))
            ort::send<void>(self->accessList, ORT_SEL("setObject:forKey:"), page, realm);
    }
    ort::send<void>(self->globalAccess, ORT_SEL("_setOverride:"), saved);
    if (!checkPageFiles(self)) {
        ns::release(self_(self));
        return nil;
    }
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
// Anything under the name counts, a dangling link or a FIFO included: a file that is there but
// cannot be used refuses the page.
id pageConfigPath(id componentDir) {
    std::string path = ns::string(componentDir) + "/Portcull.conf";
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? ns::str(path) : nil;
}

// The configuration of a page whose own file cannot be used: refuses every request.
id refusingConfig(id name) {
    static const char kText[] = "{ Access = { DefaultAccess = Deny; Order = (); }; }";
    ParseCursor cursor{kText, kText, kText + sizeof kText - 1};
    id dict = parseDictionary(&cursor);
    return ort::send<id>(ns::asId(PortcullConfig_class()), ORT_SEL("accessWithConfig:pageName:"), dict, name);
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
    std::string why;
    id def = central ? central : self->globalAccess;
    if (!ort::send<BOOL>(def, ORT_SEL("allowsOverride")) && shouldLogFor("page file ignored", ns::string(file)))
        ns::log("%s: The access configuration of page %@ in %@ is ignored: Portcull.conf does not allow override "
                "(AllowsOverride is not Yes)",
                cls(self), name, file);
    id page = pageConfigFromFile(file, name, def, &why);
    if (!page) {
        // Refused until the file can be used again; logged once a minute per file.
        if (shouldLogFor("page file", ns::string(file)))
            ns::log("%s: Failed to read local acces configuraion for %@ in %@ (%s); the page is refused", cls(self),
                    name, file, why.c_str());
        return refusingConfig(name);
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
