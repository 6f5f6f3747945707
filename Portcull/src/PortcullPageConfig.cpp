// PortcullPageConfig: the configuration of one page, built over a default configuration.
#include "ConfigFile.h"
#include "ConfigSource.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/Config.h"

namespace portcull {
namespace {

Class PageConfigC;

using Self = PortcullPageConfig;

id self_(Self *self) { return ns::asId(self); }

id accessWithConfig(id cls, SEL, id config, id pageName, id def) {
    id made = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initWithConfig:pageName:default:"), config,
                            pageName, def);
    return ns::autorelease(made);
}

// A page's own file is read with the same reader as Portcull.conf.
id accessWithPath(id cls, SEL, id path, id pageName, id def) {
    id dict = path ? readConfigFile(path, nullptr) : nil;
    return ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:default:"), dict, pageName, def);
}

// The keys of a page's configuration: those of Portcull.conf's top level but "Pages".
constexpr const char *kPageKeys[] = {"AllowsOverride", "Access", "Authentication", "Responses",
                                     "RealmMembers",   "RealmName", nullptr};

void checkPageKeys(id config, id pageName) {
    id keys = ort::send<id>(ort::send<id>(config, ORT_SEL("allKeys")), ORT_SEL("sortedArrayUsingSelector:"),
                            ORT_SEL("compare:"));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id key = objectAt(keys, i);
        bool ok = false;
        for (const char *const *k = kPageKeys; *k && !ok; k++) ok = ns::isString(key) && ns::string(key) == *k;
        if (!ok)
            source::error("PortcullConfig: Unknown key '%@' in the configuration of page %@%s", key, pageName,
                          source::atKey(config, ns::isString(key) ? ns::cstr(key) : nullptr).c_str());
    }
}

id initWithConfig(Self *self, SEL, id config, id pageName, id def) {
    if (!config || !pageName) {
        ns::release(self_(self));
        return nil;
    }
    if (!isDictionary(config)) {
        ns::log("%s: Configuration for page %@ is not a dictionary", self->isa->name, pageName);
        ns::release(self_(self));
        return nil;
    }
    if (!superInit(self_(self), PageConfigC)) return nil;
    unsigned errorsBefore = source::errorCount();
    checkPageKeys(config, pageName);
    self->defaultAccess = ns::retain(def);
    self->configuration = ns::retain(config);
    self->pageName = ns::retain(pageName);
    self->_override = 0;
    if (!ort::send<BOOL>(self_(self), ORT_SEL("setupAccess:default:"), objectForKey(config, "Access"), def)) {
        source::error("Portcull: Can't configure Accesss for page %@%s", pageName,
                      source::atKey(config, "Access").c_str());
        ns::release(self_(self));
        return nil;
    }
    ort::send<void>(self_(self), ORT_SEL("setupAuthentication:default:"), objectForKey(config, "Authentication"), def);
    // A mistake anywhere in it refuses the page's whole configuration: the page never falls
    // back to rules it was meant to tighten.
    if (source::errorCount() != errorsBefore) {
        ns::release(self_(self));
        return nil;
    }

    // "AllowsOverride" is read as a number here; without it the page allows Access override.
    id allows = objectForKey(config, "AllowsOverride");
    bool access = true;
    if (allows) {
        if (ort::send<BOOL>(allows, ORT_SEL("respondsToSelector:"), ORT_SEL("intValue")))
            access = ort::send<int>(allows, ORT_SEL("intValue")) != 0;
        else
            access = false;
    }
    if (access)
        self->_override |= OverrideAccess;
    else
        self->_override &= ~OverrideAccess;
    return self_(self);
}

id defaultAccess(Self *self, SEL) { return self->defaultAccess; }
void setDefaultAccess(Self *self, SEL, id def) {
    id old = self->defaultAccess;
    self->defaultAccess = ns::retain(def);
    ns::autorelease(old);
}

void dealloc(Self *self, SEL) {
    ns::release(self->defaultAccess);
    ort::sendSuper<void>(ort_super{self_(self), PageConfigC->super_class}, ORT_SEL("dealloc"));
}

}  // namespace

void registerPageConfig() {
    PageConfigC = ort::ClassBuilder("PortcullPageConfig", PortcullConfig_class(), sizeof(Self))
                      .ivar(ORT_IVAR(Self, defaultAccess))
                      .classMethod("accessWithConfig:pageName:default:", accessWithConfig)
                      .classMethod("accessWithPath:pageName:default:", accessWithPath)
                      .method("initWithConfig:pageName:default:", initWithConfig)
                      .method("defaultAccess", defaultAccess)
                      .method("setDefaultAccess:", setDefaultAccess)
                      .method("dealloc", dealloc)
                      .build();
}

}  // namespace portcull

extern "C" Class PortcullPageConfig_class(void) { return portcull::PageConfigC; }
