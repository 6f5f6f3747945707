// Stand-in certifier and authenticator classes and the configuration summary.
#include "ConfigFixtures.h"

#include <vector>

#include "PortcullTestSupport.h"

namespace ptest {

namespace {

// Registers classes that share one instance layout and one set of functions, and renders a built
// configuration as one line of text. A class's methods work on a Scheme, whose only own state is
// the section it was initialised with. The summary reads the fields of PortcullConfig directly
// and, given reference configurations, compares object pointers with theirs, so the text shows
// which objects were taken over and which were made anew.
struct Scheme : NSObjectBase {
    id configuration;
};

// A section with "Fail" uses up the receiver: it is released here and nil is answered, so a caller
// must go on with the answer and not with the object it allocated. Otherwise the section is
// retained, which schemeDealloc balances.
id initWithConfiguration(Scheme *self, SEL, id section) {
    if (ns::get(section, "Fail")) {
        ns::release(ns::asId(self));
        return nil;
    }
    self->configuration = ns::retain(section);
    return ns::asId(self);
}
id configuration(Scheme *self, SEL) { return self->configuration; }
id certify(Scheme *, SEL, id, id) { return nil; }
BOOL isUser(Scheme *, SEL, id, id) { return NO; }
id authenticate(Scheme *, SEL, id) { return nil; }
void schemeDealloc(Scheme *self, SEL) {
    ns::release(self->configuration);
    // Must come last, as it ends the object. It starts from isa, which for an instance of a
    // subclass would lead back to this same function.
    ns::superDealloc(ns::asId(self), self->isa);  // the stand-ins are never subclassed
}

// Unset fields go in as nil, which matches nothing later because tag is only asked about objects
// that exist. Nothing is retained: the list is good only while config lives.
std::vector<id> objectsOf(id config) {
    std::vector<id> out;
    if (!config) return out;
    auto *c = reinterpret_cast<PortcullConfig *>(config);
    out = {c->defaultAccessMode, c->certifier, c->authenticator};
    for (id list : {c->accessOrder, c->userAuthOrder, c->groupAuthOrder})
        for (NSUInteger i = 0; i < ns::count(list); i++) out.push_back(ns::at(list, i));
    return out;
}

// Compares identity, not equality: a second object built from the same section does not count as
// held.
bool holds(const std::vector<id> &objects, id obj) {
    for (id o : objects)
        if (o == obj) return true;
    return false;
}

}  // namespace

void registerSchemeStandIns() {
    // The class names are process-wide, so a second call, from another test, must not build them
    // again.
    static bool done = false;
    if (done) return;
    done = true;
    ort::ClassBuilder("TestCertifier", NSObject_class(), sizeof(Scheme))
        .ivar(ORT_IVAR(Scheme, configuration))
        .protocol(PortcullCertifier_protocol())
        .method("initWithConfiguration:", initWithConfiguration)
        .method("certifyAccessForCredentials:inContext:", certify)
        .method("isUser:memberOf:", isUser)
        .method("configuration", configuration)
        .method("dealloc", schemeDealloc)
        .build();
    ort::ClassBuilder("TestAuthenticator", NSObject_class(), sizeof(Scheme))
        .ivar(ORT_IVAR(Scheme, configuration))
        .protocol(PortcullAuthenticator_protocol())
        .method("initWithConfiguration:", initWithConfiguration)
        .method("authenticateWithContext:", authenticate)
        .method("configuration", configuration)
        .method("dealloc", schemeDealloc)
        .build();
    // Can be initialised from a section like the others but adopts neither protocol, for cases
    // where a named class exists and does not fit.
    ort::ClassBuilder("TestPlain", NSObject_class(), sizeof(Scheme))
        .ivar(ORT_IVAR(Scheme, configuration))
        .method("initWithConfiguration:", initWithConfiguration)
        .method("dealloc", schemeDealloc)
        .build();
}

std::string summary(id config, id global, id entry) {
    if (!config) return "nil";
    auto *c = reinterpret_cast<PortcullConfig *>(config);
    std::vector<id> g = objectsOf(global), e = objectsOf(entry);
    bool tagged = global || entry;
    auto tag = [&](id obj) -> std::string {
        if (!tagged) return "";
        // An object that both references hold is tagged "@G", as global is asked first.
        if (holds(g, obj)) return "@G";
        if (holds(e, obj)) return "@E";
        return "*";
    };
    // An unset list gives "-" and an empty one "()", so the two stay distinct. A list of one
    // object from global and one new object reads like "First@G,Second*".
    auto names = [&](id list) -> std::string {
        if (!list) return "-";
        std::string out;
        for (NSUInteger i = 0; i < ns::count(list); i++) {
            id obj = ns::at(list, i);
            out += (i ? "," : "") + ns::string(ort::send<id>(ns::asId(obj->isa), ORT_SEL("name"))) + tag(obj);
        }
        return out.empty() ? "()" : out;
    };
    auto scheme = [&](id obj) -> std::string { return obj ? std::string(obj->isa->name) + tag(obj) : "-"; };
    std::string out = "default=";
    out += c->defaultAccessMode ? std::to_string(ort::send<int>(c->defaultAccessMode, ORT_SEL("code"))) + tag(c->defaultAccessMode) : "-";
    out += " order=" + names(c->accessOrder);
    out += " flags=" + std::to_string(c->_override);
    out += " cert=" + scheme(c->certifier);
    out += " auth=" + scheme(c->authenticator);
    out += " users=" + names(c->userAuthOrder);
    out += " groups=" + names(c->groupAuthOrder);
    out += " usersFirst=" + std::to_string(int(c->_authUsersFirst));
    return out;
}

}  // namespace ptest
