// PortcullConfig: the global access configuration, and the building steps that page
// configurations share (category Private).
#include <string>

#include "ClassLookup.h"
#include "ConfigSource.h"
#include "DomainNames.h"
#include "IPv4.h"
#include "LenientArray.h"
#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"
#include "portcull/AuthMode.h"
#include "portcull/Config.h"
#include "portcull/Protocols.h"

namespace portcull {
namespace {

// Set by registerConfig. The init and dealloc calls to the superclass start from this class rather
// than from the object's own, so they also go to the right place for an object of a subclass.
Class ConfigC;

using Self = PortcullConfig;

id self_(Self *self) { return ns::asId(self); }
const char *cls(Self *self) { return self->isa->name; }

// Case does not matter, but the word does: "yes" and "YES" count, while "true" or "1" read as no.
bool isYes(id value) {
    return ns::isString(value) &&
           ort::send<NSComparisonResult>(value, ORT_SEL("caseInsensitiveCompare:"), ns::str("Yes")) == NSOrderedSame;
}
// Exact, case included: "allow" is not "Allow". The type is tested first, because a configuration
// value may be a number, an array or a dictionary.
bool equals(id value, const char *text) { return ns::isString(value) && ns::string(value) == text; }

void setFlag(Self *self, OverrideFlags flag, bool on) {
    if (on)
        self->_override |= flag;
    else
        self->_override &= ~flag;
}
bool hasFlag(Self *def, OverrideFlags flag) { return (def->_override & flag) != 0; }

// --- class side

id accessWithConfig(id cls, SEL, id config, id pageName) {
    // Sent to the receiving class, so a subclass makes objects of its own kind. The result is nil
    // when initWithConfig refuses the configuration.
    id made = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initWithConfig:pageName:"), config, pageName);
    return ns::autorelease(made);
}

id readPropertyListFile(id path) {
    if (!path) return nil;
    id dict = ort::send<id>(ns::asId(NSDictionary_class()), ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(dict, ORT_SEL("initWithContentsOfFile:"), path));
}

std::string where(id dict, const char *key) { return source::atKey(dict, key); }

// The keys a section may hold; any other key (a misspelt "Acess" would leave the page to
// the default rules) is a configuration error.
constexpr const char *kGlobalKeys[] = {"AllowsOverride", "Access", "Authentication", "Responses",
                                       "RealmMembers",   "RealmName", "Pages", nullptr};
// The closing nullptr ends the loop in checkKeys, so a new key goes before it. A key that the
// building steps read must also stand in its list, or its use is reported as an error.
constexpr const char *kAccessKeys[] = {"DefaultAccess", "Order", "Allow", "Deny", "Authenticate", nullptr};
constexpr const char *kAuthenticationKeys[] = {"Certifier", "Authenticator", "Users", "Groups", "Order", nullptr};
// The Certifier and Authenticator sections have no such list: each is handed whole to the class it
// names, which may read keys of its own.
constexpr const char *kRuleKeys[] = {"Order", "Allow", "Deny", "AllowsOverride", nullptr};

// Reports but does not stop: the error count that initWithConfig compares is what refuses the
// configuration. A section that is absent or no dictionary passes here, since the callers deal
// with that themselves.
void checkKeys(id dict, const char *const *known, const char *section) {
    if (!isDictionary(dict)) return;
    // Sorted so that several unknown keys are reported in the same order each time, which a
    // dictionary does not promise.
    id keys = ort::send<id>(ort::send<id>(dict, ORT_SEL("allKeys")), ORT_SEL("sortedArrayUsingSelector:"),
                            ORT_SEL("compare:"));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id key = objectAt(keys, i);
        bool ok = false;
        for (const char *const *k = known; *k && !ok; k++) ok = equals(key, *k);
        if (!ok)
            source::error("PortcullConfig: Unknown key '%@' in %s%s", key, section,
                          where(dict, ns::isString(key) ? ns::cstr(key) : nullptr).c_str());
    }
}

id accessWithPath(id cls, SEL, id path, id pageName) {
    // Goes through the class method, so a subclass's own version is used. A file that gives no
    // dictionary arrives as a nil config, for which initWithConfig returns nil without a message
    // of its own.
    return ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:"), readPropertyListFile(path), pageName);
}

// --- building

id initWithConfig(Self *self, SEL, id config, id pageName) {
    // Each refusal in this method releases the object, because the caller of init gets nil and
    // loses the reference from alloc.
    if (!config || !pageName) {
        ns::release(self_(self));
        return nil;
    }
    if (!isDictionary(config)) {
        ns::log("%s: Configuration for page %@ is not a dictionary", cls(self), pageName);
        ns::release(self_(self));
        return nil;
    }
    if (!superInit(self_(self), ConfigC)) return nil;
    // The authentication step returns nothing and checkKeys only reports, so their mistakes are
    // found by comparing this count with the one at the end.
    unsigned errorsBefore = source::errorCount();
    checkKeys(config, kGlobalKeys, "the configuration");
    // Must be set before the building steps, which use it to say where in the configuration a
    // mistake stands.
    self->configuration = ns::retain(config);
    self->pageName = ns::retain(pageName);
    // Comes before the sections are read, because Certifier, Authenticator, Users and Groups then
    // set or clear their own bit. With "Yes" here and a Users section that has no AllowsOverride,
    // the Users bit ends cleared while the Access bit stays set.
    self->_override = isYes(objectForKey(config, "AllowsOverride")) ? OverrideFlags(OverrideAll) : OverrideFlags(0);
    // The nil default means there is nothing to inherit: DefaultAccess, Order and a list for each
    // name in Order must all be present.
    if (!ort::send<BOOL>(self_(self), ORT_SEL("setupAccess:default:"), objectForKey(config, "Access"), nil)) {
        source::error("Portcull: Can't configure Access for page %@%s", pageName, where(config, "Access").c_str());
        ns::release(self_(self));
        return nil;
    }
    ort::send<void>(self_(self), ORT_SEL("setupAuthentication:default:"), objectForKey(config, "Authentication"), nil);
    // A mistake anywhere in it refuses the whole configuration, never a part of it.
    if (source::errorCount() != errorsBefore) {
        ns::release(self_(self));
        return nil;
    }
    return self_(self);
}

// A section that must be a dictionary: other values are a configuration error, and read as
// absent.
id section(id value, const char *key, id owner = nil) {
    // The error is counted, so reading the section as absent does not let initWithConfig accept
    // the configuration. A nil value is simply absent and is no error here.
    if (value && !isDictionary(value)) {
        source::error("PortcullConfig: Key '%s' is not a dictionary%s", key, where(owner, key).c_str());
        return nil;
    }
    return value;
}

// The names of the classes of the objects, in order (each class's name operation).
id classNames(id objects) {
    // Gives back the words that an Order list uses: a Deny set followed by an Allow set becomes
    // (Deny, Allow). That lets inherited modes stand in for an Order that a section leaves out.
    id names = ns::autorelease(newMutableArray(count(objects)));
    for (NSUInteger i = 0, n = count(objects); i < n; i++) {
        id obj = objectAt(objects, i);
        ort::send<void>(names, ORT_SEL("addObject:"), ort::send<id>(ns::asId(obj->isa), ORT_SEL("name")));
    }
    return names;
}

// Any word other than Allow and Deny gives an Authenticate mode, so the word must be checked
// before the call, as setupAccess does.
id newAccessMode(const char *kind) {
    Class c = std::string(kind) == "Allow" ? PortcullModeAllow_class()
              : std::string(kind) == "Deny" ? PortcullModeDeny_class()
                                            : PortcullModeAuthenticate_class();
    return ns::autorelease(ort::send<id>(ns::asId(c), ORT_SEL("new")));
}

// Why an entry of an Allow, Deny or Authenticate list cannot be read ("" when it can): every
// entry is an address or a host name, and one that is neither is refused, never dropped.
std::string entryProblem(id entry) {
    if (!ns::isString(entry)) return "not a text";
    std::string text = ns::string(entry);
    if (ipv4::parse(text)) return "";
    return domain::nameProblem(text);
}

// Fills defaultAccessMode and accessOrder from the section, with def supplying what the section
// leaves out. On NO an error has been reported and the object may be half set, so it must be
// dropped.
BOOL setupAccess(Self *self, SEL, id access, Self *def) {
    // Without permission from the default the section is not looked at, not even for mistakes. The
    // mode objects are shared with the default, each field with a reference of its own.
    if (def && !hasFlag(def, OverrideAccess)) {
        assignRetained(self->defaultAccessMode, def->defaultAccessMode);
        assignRetained(self->accessOrder, def->accessOrder);
        return YES;
    }
    access = section(access, "Access", self->configuration);
    checkKeys(access, kAccessKeys, "'Access'");

    // The default access.
    id defaultMode = nil;
    id named = objectForKey(access, "DefaultAccess");
    if (equals(named, "Allow") || equals(named, "Deny") || equals(named, "Authenticate")) {
        defaultMode = newAccessMode(ns::cstr(named));
    } else if (named) {
        // A misspelt default never falls back to another one.
        source::error("PortcullConfig: Unknown access mode %@ for default%s", named,
                      where(access, "DefaultAccess").c_str());
        return NO;
    } else {
        // Only a missing key inherits; without a default this stays nil and is reported below.
        defaultMode = def ? def->defaultAccessMode : nil;
    }
    if (!defaultMode) {
        source::error("PortcullConfig: Required key 'DefaultAccess' is missing or invalid%s",
                      where(access ? access : self->configuration, access ? "DefaultAccess" : "Access").c_str());
        return NO;
    }
    // Stored before Order is read, so a NO further down leaves this field already changed.
    ort::send<void>(self_(self), ORT_SEL("setDefaultAccessMode:"), defaultMode);

    // The order of mode names.
    id order = nil;
    if (id given = objectForKey(access, "Order")) {
        bool raised = false;
        // Order may also be a text that holds a list, such as "(Deny, Allow)".
        order = lenientArray(given, &raised);
        if (!order) {
            source::error("PortcullConfig: Key 'Order' is not an array%s", where(access, "Order").c_str());
            return NO;
        }
    } else if (def && count(def->accessOrder) > 0) {
        // Inherits the names rather than the modes, so each name is still looked up in this
        // section first. With a default order of Deny, Allow and a section that holds only an
        // Allow list, the result is the default's Deny followed by the section's own Allow.
        order = classNames(def->accessOrder);
    }
    // An empty array is not nil: it passes and gives an empty accessOrder.
    if (!order) {
        source::error("PortcullConfig: Required key 'Order' is missing or not an array%s",
                      where(access ? access : self->configuration, access ? "Order" : "Access").c_str());
        return NO;
    }

    // One mode per name: from this dictionary's list, else the default's first of that kind.
    id modes = ns::autorelease(newMutableArray(count(order)));
    // Order decides which lists are read. A list whose name does not stand in Order is neither
    // checked nor used.
    for (NSUInteger i = 0, n = count(order); i < n; i++) {
        id name = objectAt(order, i);
        id mode = nil;
        Class kind = Nil;
        SEL make = nullptr;
        if (equals(name, "Allow")) {
            kind = PortcullModeAllow_class(), make = ORT_SEL("allowForConfig:");
        } else if (equals(name, "Deny")) {
            kind = PortcullModeDeny_class(), make = ORT_SEL("denyForConfig:");
        } else if (equals(name, "Authenticate")) {
            kind = PortcullModeAuthenticate_class(), make = ORT_SEL("authenticateForConfig:");
        } else {
            source::error("PortcullConfig: Unknown access mode %@ in order array%s", name,
                          source::atElement(order, i, access, "Order").c_str());
            return NO;
        }
        const char *key = ns::cstr(name);
        id given = objectForKey(access, key);
        id list = given ? lenientArray(given) : nil;
        // Tells a key with an unusable value from a missing key: the first is an error, the second
        // falls back to the default's mode below.
        if (given && !list) {
            source::error("PortcullConfig: Key '%s' is not an array%s", key, where(access, key).c_str());
            return NO;
        }
        // Checked before the mode is made, while the index of the entry is still known for the
        // message.
        for (NSUInteger e = 0, m = count(list); e < m; e++) {
            std::string problem = entryProblem(objectAt(list, e));
            if (!problem.empty()) {
                source::error("PortcullConfig: Entry of '%s' is %s%s", key, problem.c_str(),
                              source::atElement(list, e, access, key).c_str());
                return NO;
            }
        }
        // An empty list counts as given and replaces the inherited one. Without a list, the
        // default's own mode object is reused; with no default either, the search finds nothing
        // and the name is an error.
        mode = list ? ort::send<id>(ns::asId(PortcullMode_class()), make, list)
                    : PortcullGetAccessMode(kind, def ? def->accessOrder : nil);
        if (!mode) {
            source::error("Missing configuration for mode %@%s", name,
                          source::atElement(order, i, access, "Order").c_str());
            return NO;
        }
        ort::send<void>(modes, ORT_SEL("addObject:"), mode);
    }
    // Replaced only when the whole list is built, so a failure above leaves the old order in
    // place.
    assignRetained(self->accessOrder, modes);
    return YES;
}

// A certifier or an authenticator from its section.
struct Scheme {
    const char *key;        // "Certifier" or "Authenticator"
    // Read in the default, where it permits replacing this part, and written in the new
    // configuration, where it passes that permission on.
    OverrideFlags flag;
    Protocol *protocol;
    bool classRequired;     // a section without "Class" is logged
};

// Looks the class up by name, checks its protocol and then creates the object. Each failed step
// gives nil; the one that is not reported is a missing "Class" where classRequired is false.
id buildScheme(Self *self, id sectionValue, const Scheme &s) {
    id className = objectForKey(sectionValue, "Class");
    id made = nil;
    std::string at = where(sectionValue, "Class");
    if (!className) {
        if (s.classRequired) source::error("%s: No 'Class' key in Authenticator config%s", cls(self), at.c_str());
    } else if (Class c = classNamed(className); !c) {
        if (s.classRequired)
            source::error("Portcull: Class names %@ not found%s", className, at.c_str());
        else
            source::error("%s: Class names %@ not found%s", cls(self), className, at.c_str());
    } else if (!ort::send<BOOL>(ns::asId(c), ORT_SEL("conformsToProtocol:"), s.protocol)) {
        source::error("%s: %@ does not implement the %s protocol%s", cls(self), className, s.protocol->protocol_name,
                      at.c_str());
    } else {
        // Reached only by a class that declares the protocol. It receives the whole section,
        // "Class" and "AllowsOverride" included.
        made = ort::send<id>(ort::send<id>(ns::asId(c), ORT_SEL("alloc")), ORT_SEL("initWithConfiguration:"),
                             sectionValue);
        if (!made) source::error("%s: Failed to initialize %@ as %s%s", cls(self), className, s.key, at.c_str());
    }
    // Also done when nothing was built. A section without AllowsOverride clears the bit, even if
    // the top-level AllowsOverride had set it.
    setFlag(self, s.flag, isYes(objectForKey(sectionValue, "AllowsOverride")));
    return made;  // one reference for the caller, or nil
}

// Sets the field from the section, or inherits it from the default.
void setupScheme(Self *self, id auth, Self *def, const Scheme &s, id Self::*field) {
    // The member pointer selects the same field in both objects, so one function serves the
    // certifier and the authenticator.
    id inherited = def ? def->*field : nil;
    // A default that does not permit the override wins before the section is read; what the
    // section says is then ignored without a message.
    if (def && !hasFlag(def, s.flag)) {
        assignRetained(self->*field, inherited);
        return;
    }
    id value = objectForKey(auth, s.key);
    if (!value) {
        assignRetained(self->*field, inherited);
    } else if (!isDictionary(value)) {
        // The field keeps its value here; the counted error is what makes initWithConfig refuse
        // the object.
        source::error("'%s' is not a valid configuration%s", s.key, where(auth, s.key).c_str());
    } else {
        id made = buildScheme(self, value, s);
        // Stores nil as well: a section that is present but builds nothing replaces the inherited
        // object instead of falling back to it.
        assignRetained(self->*field, made);
        // Gives up the reference that came from buildScheme; the field holds its own from
        // assignRetained.
        ns::release(made);
    }
}

// User or group rules from their section, or inherited from the default.
void setupRules(Self *self, id auth, Self *def, const char *key, OverrideFlags flag, id Self::*field) {
    id inherited = def ? def->*field : nil;
    id value = objectForKey(auth, key);
    // Two cases end in inheritance: no section, or a section the default does not permit, which is
    // passed over without a message. The override bit of self stays as it was in both.
    if (!value || (def && !hasFlag(def, flag))) {
        assignRetained(self->*field, inherited);
        return;
    }
    if (!isDictionary(value)) {
        source::error("PortcullConfig: Key '%s' is not a dictionary%s", key, where(auth, key).c_str());
        return;
    }
    checkKeys(value, kRuleKeys, key);
    id rules = ort::send<id>(self_(self), ORT_SEL("_authOrderArray:default:name:"), value, inherited, ns::str(key));
    // The rules are nil after a mistake, which has then been reported and counted. Otherwise they
    // are an autoreleased array that the field must retain.
    assignRetained(self->*field, rules);
    setFlag(self, flag, isYes(objectForKey(value, "AllowsOverride")));
}

void setupAuthentication(Self *self, SEL, id auth, Self *def) {
    // When this gives nil, the lookups below find nothing, and each part is inherited or, without
    // a default, stays nil.
    auth = section(auth, "Authentication", self->configuration);
    checkKeys(auth, kAuthenticationKeys, "'Authentication'");
    setupScheme(self, auth, def, {"Certifier", OverrideCertification, PortcullCertifier_protocol(), false},
                &Self::certifier);
    setupRules(self, auth, def, "Users", OverrideUsers, &Self::userAuthOrder);
    setupRules(self, auth, def, "Groups", OverrideGroups, &Self::groupAuthOrder);
    // The last value asks for a "Class" inside the section, not for the section itself: without an
    // Authenticator section the authenticator is inherited or nil, and no error is reported.
    setupScheme(self, auth, def, {"Authenticator", OverrideAuthentication, PortcullAuthenticator_protocol(), true},
                &Self::authenticator);

    // Not inherited from the default: without an Order in this section the flag is NO.
    self->_authUsersFirst = NO;
    if (id order = objectForKey(auth, "Order")) {
        // Stricter than the other Order keys: a text that holds a list is not accepted here.
        if (isArray(order) && count(order) > 0) {
            // The first element alone decides: (Users, Groups) and (users) give YES, (Groups,
            // Users) and any other first text give NO.
            id first = objectAt(order, 0);
            if (ns::isString(first))
                self->_authUsersFirst =
                    ort::send<NSComparisonResult>(first, ORT_SEL("caseInsensitiveCompare:"), ns::str("Users")) ==
                            NSOrderedSame
                        ? YES
                        : NO;
            else
                source::error("%s: Value at index 0 of Order array in Authentication is not an string%s", cls(self),
                              where(auth, "Order").c_str());
        } else {
            source::error("%s: Value for key 'Order' in Authentication is not an array or empty%s", cls(self),
                          where(auth, "Order").c_str());
        }
    }
}

// Builds the Allow and Deny name sets in the way setupAccess builds its modes, but has no
// Authenticate kind and does not check the names in a list one by one. Returns an autoreleased
// array, or nil once a mistake has been reported.
id authOrderArray(Self *self, SEL, id rules, id inherited, id sectionName) {
    id order = nil;
    if (id given = objectForKey(rules, "Order")) {
        bool raised = false;
        order = lenientArray(given, &raised);
        if (!order) {
            source::error("PortcullConfig: Key 'Order' is not an array for %@%s", sectionName,
                          where(rules, "Order").c_str());
            return nil;
        }
    } else if (count(inherited) > 0) {
        // With inherited sets Deny, Allow and a section that holds just Allow = (ann), the order
        // is Deny, Allow: the inherited Deny set is kept and the Allow set is new.
        order = classNames(inherited);
    }
    if (!order) {
        source::error("%s: Required key 'Order' is missing for %@%s", cls(self), sectionName,
                      where(rules, "Order").c_str());
        return nil;
    }
    id sets = ns::autorelease(newMutableArray(count(order)));
    for (NSUInteger i = 0, n = count(order); i < n; i++) {
        id name = objectAt(order, i);
        Class kind = Nil;
        SEL make = nullptr;
        if (equals(name, "Allow"))
            kind = PortcullAuthModeAllow_class(), make = ORT_SEL("allowWithNames:");
        else if (equals(name, "Deny"))
            kind = PortcullAuthModeDeny_class(), make = ORT_SEL("denyWithNames:");
        else {
            source::error("PortcullConfig: Unknown authentication mode %@ in order array for %@%s", name, sectionName,
                          source::atElement(order, i, rules, "Order").c_str());
            return nil;
        }
        id given = ort::send<id>(rules, ORT_SEL("objectForKey:"), name);
        id list = given ? lenientArray(given) : nil;
        if (given && !list) {
            source::error("PortcullConfig: Key '%@' is not an array for %@%s", name, sectionName,
                          where(rules, ns::cstr(name)).c_str());
            return nil;
        }
        // The make message goes to the base class, whose factory methods choose the subclass; kind
        // serves to find the inherited set when the section has no list. An empty list is a list
        // and replaces the inherited set.
        id set = list ? ort::send<id>(ns::asId(PortcullAuthMode_class()), make, list)
                      : PortcullGetAccessMode(kind, inherited);
        if (!set) {
            source::error("PortcullConfig: Mode defined in 'Order', but definition is missing for %@%s", sectionName,
                          source::atElement(order, i, rules, "Order").c_str());
            return nil;
        }
        ort::send<void>(sets, ORT_SEL("addObject:"), set);
    }
    return sets;
}

// --- accessors

id pageName(Self *self, SEL) { return self->pageName; }
id configuration(Self *self, SEL) { return self->configuration; }
id accessOrder(Self *self, SEL) { return self->accessOrder; }
id defaultAccessMode(Self *self, SEL) { return self->defaultAccessMode; }
void setDefaultAccessMode(Self *self, SEL, id mode) {
    id old = self->defaultAccessMode;
    self->defaultAccessMode = ns::retain(mode);
    // Autoreleased rather than released, so a caller that has just fetched the old mode can go on
    // using it until the pool drains.
    ns::autorelease(old);
}
id authenticator(Self *self, SEL) { return self->authenticator; }
id certifier(Self *self, SEL) { return self->certifier; }
id userAuthOrder(Self *self, SEL) { return self->userAuthOrder; }
id groupAuthOrder(Self *self, SEL) { return self->groupAuthOrder; }

id realmMembers(Self *self, SEL) {
    // Read on first use and then kept. arrayForKey: also takes a text that holds a list. A missing
    // list is not remembered, so it is looked up again on each call.
    if (!self->realmMembers)
        self->realmMembers = ns::retain(ort::send<id>(self->configuration, ORT_SEL("arrayForKey:"), ns::str("RealmMembers")));
    return self->realmMembers;
}

id realmName(Self *self, SEL) {
    if (!self->realmName) {
        id given = objectForKey(self->configuration, "RealmName");
        // Without a text under RealmName the page name serves as the realm name. Once chosen it is
        // kept.
        self->realmName = ns::retain(ns::isString(given) ? given : self->pageName);
    }
    return self->realmName;
}

// --- override flags

BOOL allowsOverride(Self *self, SEL) { return self->_override != 0; }
BOOL allowsAccess(Self *self, SEL) { return hasFlag(self, OverrideAccess); }
BOOL allowsAuthentication(Self *self, SEL) { return hasFlag(self, OverrideAuthentication); }
BOOL allowsCertification(Self *self, SEL) { return hasFlag(self, OverrideCertification); }
BOOL allowsUsers(Self *self, SEL) { return hasFlag(self, OverrideUsers); }
BOOL allowsGroups(Self *self, SEL) { return hasFlag(self, OverrideGroups); }
// Sets or clears all parts together, whereas allowsOverride answers YES as soon as a single bit is
// set. After setAllowsUsersOverride: with YES on a closed configuration it says YES, although the
// other parts stay closed.
void setAllowsOverride(Self *self, SEL, BOOL on) { self->_override = on ? OverrideFlags(OverrideAll) : OverrideFlags(0); }
void setAllowsAccess(Self *self, SEL, BOOL on) { setFlag(self, OverrideAccess, on); }
void setAllowsAuthentication(Self *self, SEL, BOOL on) { setFlag(self, OverrideAuthentication, on); }
void setAllowsCertification(Self *self, SEL, BOOL on) { setFlag(self, OverrideCertification, on); }
void setAllowsUsers(Self *self, SEL, BOOL on) { setFlag(self, OverrideUsers, on); }
void setAllowsGroups(Self *self, SEL, BOOL on) { setFlag(self, OverrideGroups, on); }
OverrideFlags override_(Self *self, SEL) { return self->_override; }
void setOverride(Self *self, SEL, OverrideFlags flags) { self->_override = flags; }

// --- description

void put(id dict, const char *key, id value) {
    // Leaves out missing values, because a dictionary does not accept nil as an object.
    if (value) ort::send<void>(dict, ORT_SEL("setObject:forKey:"), value, ns::str(key));
}

// The modes under their class names, and "Order" with those names in order.
id describeOrder(id modes) {
    id dict = ns::autorelease(newMutableDictionary(count(modes) + 1));
    for (NSUInteger i = 0, n = count(modes); i < n; i++) {
        id mode = objectAt(modes, i);
        // Keyed by name, so of two modes of the same kind the later one stays here; the list under
        // "Order" still names both.
        ort::send<void>(dict, ORT_SEL("setObject:forKey:"), mode, ort::send<id>(ns::asId(mode->isa), ORT_SEL("name")));
    }
    put(dict, "Order", classNames(modes));
    return dict;
}

id description(Self *self, SEL) {
    id dict = ns::autorelease(newMutableDictionary(10));
    put(dict, "Access", describeOrder(self->accessOrder));
    put(dict, "Authentication", self->authenticator);
    put(dict, "Certifier", self->certifier);
    // Tested first because describeOrder returns a dictionary even for nil, which would show rules
    // that do not exist.
    if (self->userAuthOrder) put(dict, "Users", describeOrder(self->userAuthOrder));
    if (self->groupAuthOrder) put(dict, "Groups", describeOrder(self->groupAuthOrder));
    // This and RealmMembers read the fields directly, so they appear only after their accessors
    // have been called once.
    put(dict, "RealmName", self->realmName);
    put(dict, "RealmMembers", self->realmMembers);
    // With at least one bit set, every part is listed with YES or NO; otherwise a single "NO"
    // stands for all of them.
    if (self->_override) {
        id flags = ns::autorelease(newMutableDictionary(5));
        auto yesNo = [&](OverrideFlags f) { return ns::str(hasFlag(self, f) ? "YES" : "NO"); };
        put(flags, "Access", yesNo(OverrideAccess));
        put(flags, "Authentication", yesNo(OverrideAuthentication));
        put(flags, "Users", yesNo(OverrideUsers));
        put(flags, "Groups", yesNo(OverrideGroups));
        put(flags, "Certification", yesNo(OverrideCertification));
        put(dict, "AllowsOverride", flags);
    } else {
        put(dict, "AllowsOverride", ns::str("NO"));
    }
    put(dict, "DefaultAccess", self->defaultAccessMode);
    return ort::send<id>(dict, ORT_SEL("description"));
}

// Also runs for a configuration refused halfway, when some fields are still nil. The list holds
// the fields that own a reference, so a new retained field must be added to it.
void dealloc(Self *self, SEL) {
    for (id field : {self->pageName, self->configuration, self->accessOrder, self->defaultAccessMode,
                     self->authenticator, self->certifier, self->userAuthOrder, self->groupAuthOrder,
                     self->realmMembers, self->realmName})
        ns::release(field);
    ns::superDealloc(self_(self), ConfigC);
}

}  // namespace

void registerConfig() {
    ConfigC = ort::ClassBuilder("PortcullConfig", NSObject_class(), sizeof(Self))
                  .ivar(ORT_IVAR(Self, pageName))
                  .ivar(ORT_IVAR(Self, configuration))
                  .ivar(ORT_IVAR(Self, accessOrder))
                  .ivar(ORT_IVAR(Self, defaultAccessMode))
                  .ivar(ORT_IVAR(Self, authenticator))
                  .ivar(ORT_IVAR(Self, certifier))
                  .ivar(ORT_IVAR(Self, userAuthOrder))
                  .ivar(ORT_IVAR(Self, groupAuthOrder))
                  .ivar(ORT_IVAR(Self, realmMembers))
                  .ivar(ORT_IVAR(Self, realmName))
                  .ivar(ORT_IVAR(Self, _override))
                  .ivar(ORT_IVAR(Self, _authUsersFirst))
                  .classMethod("accessWithConfig:pageName:", accessWithConfig)
                  .classMethod("accessWithPath:pageName:", accessWithPath)
                  .method("initWithConfig:pageName:", initWithConfig)
                  .method("pageName", pageName)
                  .method("configuration", configuration)
                  .method("accessOrder", accessOrder)
                  .method("defaultAccessMode", defaultAccessMode)
                  .method("setDefaultAccessMode:", setDefaultAccessMode)
                  .method("authenticator", authenticator)
                  .method("certifier", certifier)
                  .method("userAuthOrder", userAuthOrder)
                  .method("groupAuthOrder", groupAuthOrder)
                  .method("realmMembers", realmMembers)
                  .method("realmName", realmName)
                  .method("allowsOverride", allowsOverride)
                  .method("allowsAccessOverride", allowsAccess)
                  .method("allowsAuthenticationOverride", allowsAuthentication)
                  .method("allowsCertificationOverride", allowsCertification)
                  .method("allowsUsersOverride", allowsUsers)
                  .method("allowsGroupsOverride", allowsGroups)
                  .method("setAllowsOverride:", setAllowsOverride)
                  .method("setAllowsAccessOverride:", setAllowsAccess)
                  .method("setAllowsAuthenticationOverride:", setAllowsAuthentication)
                  .method("setAllowsCertificationOverride:", setAllowsCertification)
                  .method("setAllowsUsersOverride:", setAllowsUsers)
                  .method("setAllowsGroupsOverride:", setAllowsGroups)
                  .method("description", description)
                  .method("dealloc", dealloc)
                  .build();
    // Added to the finished class, and needed before the first configuration is made:
    // initWithConfig and setupRules send these messages to the object itself.
    ort::CategoryBuilder("Private", ConfigC)
        .method("_override", override_)
        .method("_setOverride:", setOverride)
        .method("setupAccess:default:", setupAccess)
        .method("setupAuthentication:default:", setupAuthentication)
        .method("_authOrderArray:default:name:", authOrderArray)
        .build();
}

}  // namespace portcull

extern "C" {

Class PortcullConfig_class(void) { return portcull::ConfigC; }

// Returns the first match in list order, where an object of a subclass matches too. The element
// stays owned by the array and is not retained for the caller; a nil or empty array gives nil.
// Only the class is tested, so access modes and name sets can both be searched.
id PortcullGetAccessMode(Class cls, id array) {
    for (NSUInteger i = 0, n = ns::count(array); i < n; i++) {
        id element = portcull::objectAt(array, i);
        if (ns::isKindOf(element, cls)) return element;
    }
    return nil;
}

}  // extern "C"
