/*
 * Resolves a scheme name to an object, leaving the answer to a running access manager even when
 * that is nil, and otherwise instantiating a linked class.
 */
#include "SchemeLookup.h"

#include "Objects.h"
#include "Refusal.h"
#include "portcull/HTTPAuthentication.h"

namespace portcull {

id schemeNamed(id name) {
    if (!ns::isString(name)) return nil;
    if (id manager = accessManager()) return ort::send<id>(manager, ORT_SEL("authenticationSchemeNamed:"), name);
    id cls = objc_lookUpClass(ns::cstr(ns::format("PortcullHTTP%@Scheme", name)));
    // A class object is an instance of its metaclass, so testing against isa accepts the scheme
    // class and its subclasses.
    if (!cls || !ns::isKindOf(cls, PortcullHTTPAuthenticationScheme_class()->isa)) return nil;
    return ns::autorelease(ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init")));
}

}  // namespace portcull
