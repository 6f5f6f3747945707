// PortcullHTTPAuthenticator: credentials from the "authorization" header or the session,
// certified at every Authenticate decision; every failure is a 401 challenge.
#include "Authorization.h"
#include "Objects.h"
#include "Refusal.h"
#include "Registration.h"
#include "RequestHeaders.h"
#include "SchemeLookup.h"
#include "portcull/HTTPAuthentication.h"
#include "portcull/Protocols.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace portcull {
namespace {

// Turns a request's authorization header, or the credentials remembered in the session, into an
// access decision. The header is split, its first word picks one of the known schemes, that scheme
// decodes the rest, and the certifier from the context's access configuration judges the result. A
// nil return means access is granted; every refusal leaves as an exception instead, normally one
// carrying a 401 response. The schemes and the realm are fixed at initialization, and the session
// is written only after credentials from a header have been certified.
Class AuthenticatorC;

using Self = PortcullHTTPAuthenticator;

id self_(Self *self) { return ns::asId(self); }
const char *cls(Self *self) { return self->isa->name; }

const char kDefaultRealm[] = "access this page";
const char kChallengePage[] =
    "<HTML><HEAD><TITLE>Authentication required</TITLE></HEAD><BODY><H1> Authentication is required to access "
    "this page </H1></BODY></HTML>";

// One key serves both the lookup and the store in authenticateWithContext, so the two cannot drift
// apart.
id credentialsKey() { return ns::str("PortcullCredentials"); }

// --- life

id initWithConfiguration(Self *self, SEL, id config) {
    if (!superInit(self_(self), AuthenticatorC)) return nil;
    // Each failure below releases self, so the fields that dealloc releases must hold nil before
    // the first early return.
    self->realm = self->scheme = self->configuration = self->knownSchemes = nil;
    if (!config) {
        ns::log("%s: No configuration", cls(self));
        ns::release(self_(self));
        return nil;
    }
    // Realm is optional: when it is missing the field stays nil and challenge() uses
    // kDefaultRealm.
    self->realm = ns::retain(objectForKey(config, "Realm"));
    id known = ns::mutableArray();
    // Basic is accepted even when the configuration names another scheme. Without a Scheme entry
    // self->scheme stays nil, the list holds just Basic, and the challenge announces Basic.
    if (id basic = schemeNamed(ns::str("Basic"))) ort::send<void>(known, ORT_SEL("addObject:"), basic);
    if (id name = objectForKey(config, "Scheme")) {
        self->scheme = ns::retain(schemeNamed(name));
        // A scheme name that cannot be resolved makes initialization fail rather than quietly
        // falling back to Basic.
        if (!self->scheme) {
            ns::log("%s: Unsupported/Unknown authentication scheme: %@", cls(self), name);
            ns::release(self_(self));
            return nil;
        }
        // When Scheme names the Basic object added above, this keeps it from being listed twice.
        if (!ort::send<BOOL>(known, ORT_SEL("containsObject:"), self->scheme))
            ort::send<void>(known, ORT_SEL("addObject:"), self->scheme);
    }
    self->knownSchemes = ns::retain(known);
    // The copy is already owned by self, so it needs no retain; dealloc balances it.
    self->configuration = ort::send<id>(config, ORT_SEL("copy"));
    return self_(self);
}

void dealloc(Self *self, SEL) {
    ns::release(self->realm);
    ns::release(self->scheme);
    ns::release(self->configuration);
    ns::release(self->knownSchemes);
    ns::superDealloc(self_(self), AuthenticatorC);
}

id authenticationScheme(Self *self, SEL) { return self->scheme; }
id authenticationRealm(Self *self, SEL) { return self->realm; }
id configuration(Self *self, SEL) { return self->configuration; }

// --- the challenge

// The 401 answer: the configuration's "AuthenticationFailure" response or the built-in page,
// with the request's HTTP version, the challenge and no-store.
[[noreturn]] void challenge(Self *self, SEL, id context) {
    id config = ort::send<id>(context, ORT_SEL("accessConfig"));
    id response = config ? ort::send<id>(config, ORT_SEL("responseNamed:"), ns::str("AuthenticationFailure")) : nil;
    if (!response) {
        // Control leaves this function by an exception, so no release could run after the response
        // is used; autorelease takes care of it.
        response = ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("alloc")), ORT_SEL("init")));
        ort::send<void>(response, ORT_SEL("appendContentString:"), ns::str(kChallengePage));
        ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("text/html"), ns::str("Content-type"));
    }
    id request = ort::send<id>(context, ORT_SEL("request"));
    // From here on the configured response and the built-in page are treated alike: version,
    // status and challenge header are set on either, so a configured response cannot go out with a
    // status other than 401.
    ort::send<void>(response, ORT_SEL("setHTTPVersion:"), ort::send<id>(request, ORT_SEL("httpVersion")));
    ort::send<void>(response, ORT_SEL("setStatus:"), 401);
    // With neither scheme nor realm configured, the header value is "Basic realm=" followed by the
    // quoted form of "access this page".
    std::string schemeName = self->scheme ? ns::string(ort::send<id>(self->scheme, ORT_SEL("name"))) : "Basic";
    std::string realm = self->realm ? ns::string(self->realm) : kDefaultRealm;
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str(schemeName + " realm=" + quotedString(realm)),
                    ns::str("WWW-Authenticate"));
    setNoStore(response);
    raiseWithResponse(response);
}

[[noreturn]] void sendChallenge(Self *self, id context) {
    // Sent as a message rather than called directly, so a subclass's override is honoured. Should
    // such an override return, the raise below still keeps control from coming back to
    // authenticateWithContext, which relies on that after each refusal.
    ort::send<void>(self_(self), ORT_SEL("httpAuthenticationWithContext:"), context);
    ns::raise(NSInternalInconsistencyException, "httpAuthenticationWithContext: answered");
}

// The known scheme whose name is the word, in any case; nil for others.
id knownScheme(Self *self, std::string_view word) {
    if (word.find('/') != std::string_view::npos) return nil;
    for (NSUInteger i = 0, n = count(self->knownSchemes); i < n; ++i) {
        id s = objectAt(self->knownSchemes, i);
        std::string name = ns::string(ort::send<id>(s, ORT_SEL("name")));
        // Equal lengths are required before the loop, which indexes both texts with the same k.
        if (name.size() != word.size()) continue;
        bool same = true;
        for (std::size_t k = 0; same && k < name.size(); ++k) {
            unsigned char a = static_cast<unsigned char>(name[k]), b = static_cast<unsigned char>(word[k]);
            // Folds ASCII letters only, independent of the locale: 'B' is 66, and 66 - 65 + 97
            // gives 98, 'b'. Thus "BASIC" finds the scheme named "Basic".
            if (a >= 'A' && a <= 'Z') a = a - 'A' + 'a';
            if (b >= 'A' && b <= 'Z') b = b - 'A' + 'a';
            same = a == b;
        }
        if (same) return s;
    }
    return nil;
}

// --- authentication

id authenticateWithContext(Self *self, SEL, id context) {
    id header = requestHeader(ort::send<id>(context, ORT_SEL("request")), "authorization");
    id session = currentSession();
    id credentials = nil;
    if (!header) {
        // Session credentials are consulted only when the request has no header; a malformed
        // header is challenged and does not fall back to them. They still pass through the
        // certifier below, so being remembered does not grant access by itself.
        credentials = session ? ort::send<id>(session, ORT_SEL("objectForKey:"), credentialsKey()) : nil;
    } else {
        std::string text = ns::string(header);
        std::optional<AuthorizationParts> parts = splitAuthorization(text);
        if (!parts) {
            // The whole header may be the secret itself: only its size goes to the log.
            ns::log("%s: Invalid Authorization header: %s", cls(self),
                    ("<" + std::to_string(text.size()) + " bytes withheld>").c_str());
            sendChallenge(self, context);
        }
        id scheme = knownScheme(self, parts->word);
        if (!scheme) {
            // The first word may be the secret itself ("<base64> Basic"): only its size is logged.
            ns::log("%s: Unsupported/Unknown authentication scheme: %s", cls(self),
                    ("<" + std::to_string(parts->word.size()) + " bytes withheld>").c_str());
            sendChallenge(self, context);
        }
        credentials = ort::send<id>(scheme, ORT_SEL("credentialsForHeader:"), ns::str(parts->rest));
        // Only logs; the nil check that follows sends the challenge.
        if (!credentials) ns::log("%s: Failed to extract credentials from authorization header", cls(self));
    }
    // Covers a missing session, a session without stored credentials and a header the scheme could
    // not decode.
    if (!credentials) sendChallenge(self, context);
    id config = ort::send<id>(context, ORT_SEL("accessConfig"));
    id certifier = config ? ort::send<id>(config, ORT_SEL("certifier")) : nil;
    // Without an access configuration or a certifier nobody can vouch for the credentials, so the
    // request is refused.
    if (!certifier) sendChallenge(self, context);
    id error = ort::send<id>(certifier, ORT_SEL("certifyAccessForCredentials:inContext:"), credentials, context);
    // The certifier answers nil for success. The error's reason is dropped here, so the client
    // sees the same challenge whether the user or the password was wrong.
    if (error) sendChallenge(self, context);
    // Only certified credentials are kept. A session that gets credentials it did not hold
    // gets a new id too: an id someone else knew before (one handed over in a link) is worth
    // nothing once the session is authenticated.
    if (header && session) {
        id held = ort::send<id>(session, ORT_SEL("objectForKey:"), credentialsKey());
        // A client may repeat the same header on every request. The first certified one stores the
        // credentials and renews the id; later equal ones do neither, so the id does not change
        // each time.
        if (!held || !ort::send<BOOL>(held, ORT_SEL("isEqual:"), credentials)) {
            ort::send<void>(session, ORT_SEL("setObject:forKey:"), credentials, credentialsKey());
            if (VLApp) ort::send<id>(VLApp, ORT_SEL("renewSessionID"));
        }
    }
    return nil;
}

}  // namespace

// Must run before an instance is made: superInit and dealloc use the class stored here. The
// selector bound to challenge is the one sendChallenge sends.
void registerHTTPAuthenticator() {
    AuthenticatorC = ort::ClassBuilder("PortcullHTTPAuthenticator", NSObject_class(), sizeof(Self))
                         .ivar(ORT_IVAR(Self, realm))
                         .ivar(ORT_IVAR(Self, scheme))
                         .ivar(ORT_IVAR(Self, configuration))
                         .ivar(ORT_IVAR(Self, knownSchemes))
                         .protocol(PortcullAuthenticator_protocol())
                         .method("initWithConfiguration:", initWithConfiguration)
                         .method("dealloc", dealloc)
                         .method("authenticateWithContext:", authenticateWithContext)
                         .method("httpAuthenticationWithContext:", challenge)
                         .method("authenticationScheme", authenticationScheme)
                         .method("authenticationRealm", authenticationRealm)
                         .method("configuration", configuration)
                         .build();
}

}  // namespace portcull

// Yields nil until registerHTTPAuthenticator has run.
extern "C" Class PortcullHTTPAuthenticator_class(void) { return portcull::AuthenticatorC; }
