// PortcullPageConfig: the configuration of one page, built over a default configuration.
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

id accessWithPath(id cls, SEL, id path, id pageName, id def) {
    id dict = nil;
    if (path) {
        dict = ort::send<id>(ns::asId(NSDictionary_class()), ORT_SEL("alloc"));
        dict = ns::autorelease(ort::send<id>(dict, ORT_SEL("initWithContentsOfFile:"), path));
    }
    return ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:default:"), dict, pageName, def);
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
    self->defaultAccess = ns::retain(def);
    self->configuration = ns::retain(config);
    self->pageName = ns::retain(pageName);
    self->_override = 0;
    if (!ort::send<BOOL>(self_(self), ORT_SEL("setupAccess:default:"), objectForKey(config, "Access"), def)) {
        ns::log("Portcull: Can't configure Accesss for page %@", pageName);
        ns::release(self_(self));
        return nil;
    }
    ort::send<void>(self_(self), ORT_SEL("setupAuthentication:default:"), objectForKey(config, "Authentication"), def);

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
