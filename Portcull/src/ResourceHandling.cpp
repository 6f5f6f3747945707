// Category ResourceHandling of PortcullManager: the classes that Portcull.conf names, found
// in the process or in a class bundle among the application's resources, and one shared
// instance per class name.
#include "Objects.h"
#include "Registration.h"
#include "portcull/Manager.h"
#include "portcull/Protocols.h"
#include "veltrane/VLApplication.h"

namespace portcull {
namespace {

using Self = PortcullManager;

const char *cls(Self *self) { return self->isa->name; }

id shared(Self *self, id className) {
    return ort::send<id>(self->sharedInstances, ORT_SEL("objectForKey:"), className);
}

void share(Self *self, id className, id instance) {
    ort::send<void>(self->sharedInstances, ORT_SEL("setObject:forKey:"), instance, className);
}

id classNamed(Self *self, SEL, id name) {
    if (!ns::isString(name)) return nil;
    if (Class c = NSClassFromString(name)) return ns::asId(c);
    id path = ort::send<id>(VLApp, ORT_SEL("pathForResourceNamed:ofType:"), name, ns::str("bundle"));
    if (!path) return nil;
    id bundleClass = objc_lookUpClass("NSBundle");
    id bundle = bundleClass ? ort::send<id>(bundleClass, ORT_SEL("bundleWithPath:"), path) : nil;
    if (!bundle) {
        ns::log("%s: No bundle for class %@", cls(self), name);
        return nil;
    }
    id found = ort::send<id>(bundle, ORT_SEL("classNamed:"), name);
    if (!found) {
        ns::log("%s: No class named %@ in bundle %@", cls(self), name, path);
        return nil;
    }
    return found;
}

// The shared instance of a class that conforms to the protocol, made with the configuration
// when it is the first.
id sharedConforming(Self *self, id className, id config, Protocol *protocol, bool authenticator) {
    if (id instance = shared(self, className)) return instance;
    id c = classNamed(self, nullptr, className);
    if (!c) return nil;
    if (!ort::send<BOOL>(c, ORT_SEL("conformsToProtocol:"), protocol)) {
        if (authenticator)
            ns::log("Portcull: %@ does not implement the PortcullAuthenticator protocol", className);
        else
            ns::log("%s: %@ does not implement the PortcullCertifier protocol", cls(self), className);
        return nil;
    }
    id instance = ort::send<id>(ort::send<id>(c, ORT_SEL("alloc")), ORT_SEL("initWithConfiguration:"), config);
    if (!instance) return nil;
    share(self, className, instance);
    ns::release(instance);
    return instance;
}

id authenticatorNamed(Self *self, SEL, id className, id config) {
    return sharedConforming(self, className, config, PortcullAuthenticator_protocol(), true);
}

id certifierNamed(Self *self, SEL, id className, id config) {
    return sharedConforming(self, className, config, PortcullCertifier_protocol(), false);
}

id authenticationSchemeNamed(Self *self, SEL, id schemeName) {
    id className = ns::format("PortcullHTTP%@Scheme", schemeName);
    if (id instance = shared(self, className)) return instance;
    id c = classNamed(self, nullptr, className);
    if (!c) return nil;
    id instance = ort::send<id>(c, ORT_SEL("alloc"));
    id base = objc_lookUpClass("PortcullHTTPAuthenticationScheme");
    if (!base || !ns::isKindOf(instance, reinterpret_cast<Class>(base))) {
        ns::release(instance);
        ns::log("%s: %@ is not a subclass of PortcullHTTPAuthenticationScheme", cls(self), className);
        return nil;
    }
    instance = ort::send<id>(instance, ORT_SEL("init"));
    if (!instance) return nil;
    share(self, className, instance);
    ns::release(instance);
    return instance;
}

}  // namespace

void registerResourceHandling() {
    ort::CategoryBuilder("ResourceHandling", PortcullManager_class())
        .method("classNamed:", classNamed)
        .method("authenticatorNamed:withConfig:", authenticatorNamed)
        .method("certifierNamed:withConfig:", certifierNamed)
        .method("authenticationSchemeNamed:", authenticationSchemeNamed)
        .build();
}

}  // namespace portcull
