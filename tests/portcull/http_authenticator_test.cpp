// PortcullHTTPAuthenticator over a real configuration: the "authorization" header (or its
// absence) gives either credentials handed to the certifier or a 401 challenge, with the log
// lines of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PortcullTestSupport.h"
#include "portcull/Certifier.h"
#include "portcull/HTTPAuthentication.h"
#include "portcull/Manager.h"
#include "runtime/builder.h"
#include "veltrane/VLRequest.h"

namespace {

// ---- stand-ins: a request with headers, a certifier that records what it is given, and a
// further scheme class that is linked but not configured.

struct Request : NSObjectBase {
    id headers;  // lower-case name -> value
};
std::vector<std::string> g_certified;

id requestHeader(Request *self, SEL, id name) { return ns::get(self->headers, name); }
id requestVersion(Request *, SEL) { return ns::str("HTTP/1.0"); }
void requestDealloc(Request *self, SEL) {
    ns::release(self->headers);
    ns::superDealloc(ns::asId(self), ptest::cls("HTTPAuthTestRequest"));
}

id certifierInit(id self, SEL, id) { return self; }
id certifierConfiguration(id, SEL) { return nil; }
BOOL certifierMember(id, SEL, id, id) { return NO; }
// "ann" is admitted, "mallory" refused by a rule (403), anyone else has a wrong password.
id certify(id, SEL, id credentials, id) {
    g_certified.push_back(ptest::render(credentials));
    std::string user = ns::string(ns::get(credentials, "User"));
    if (user == "ann") return nil;
    if (user == "mallory") {
        id r = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
        ort::send<void>(r, ORT_SEL("setStatus:"), 403);
        ns::raise(ns::exception(PortcullException, ns::str("Access denied"), ns::dict({{ns::str("response"), r}})));
    }
    return ort::send<id>(ns::asId(PortcullError_class()), ORT_SEL("accessError:reason:info:"), ns::str("Not Authorized"),
                         ns::str("Wrong password"), credentials);
}

id testSchemeName(id, SEL) { return ns::str("Token"); }
// "Token <user>": the user alone.
id testSchemeCredentials(id, SEL, id text) {
    std::string user = ns::string(text);
    user.erase(0, user.find_first_not_of(' '));
    return ns::dict({{ns::str("User"), ns::str(user)}});
}

struct Stand {
    Stand() {
        ort::ClassBuilder("HTTPAuthTestRequest", NSObject_class(), sizeof(Request))
            .ivar(ORT_IVAR(Request, headers))
            .method("headerForKey:", requestHeader)
            .method("httpVersion", requestVersion)
            .method("dealloc", requestDealloc)
            .build();
        ort::ClassBuilder("HTTPAuthTestCertifier", NSObject_class(), sizeof(NSObjectBase))
            .protocol(PortcullCertifier_protocol())
            .method("initWithConfiguration:", certifierInit)
            .method("certifyAccessForCredentials:inContext:", certify)
            .method("isUser:memberOf:", certifierMember)
            .method("configuration", certifierConfiguration)
            .build();
        ort::ClassBuilder("PortcullHTTPTokenScheme", PortcullHTTPAuthenticationScheme_class(), sizeof(NSObjectBase))
            .method("name", testSchemeName)
            .method("credentialsForHeader:", testSchemeCredentials)
            .build();
    }
};

void stand() { static Stand s; }

// A global configuration whose default access is Authenticate, with this authenticator
// section (and the recording certifier unless certifier is false).
id configWith(const std::string &authenticator, bool certifier = true, const std::string &responses = "") {
    std::string text = "{ Access = { DefaultAccess = Authenticate; Order = (); };\n"
                       "  Authentication = { Authenticator = " + authenticator + ";\n" +
                       (certifier ? "    Certifier = { Class = HTTPAuthTestCertifier; };\n" : "") + "  };\n" +
                       responses + "}";
    id config = ort::send<id>(ns::asId(PortcullConfig_class()), ORT_SEL("accessWithConfig:pageName:"),
                              ptest::dictFrom(text.c_str()), ns::str("Gate"));
    EXPECT_TRUE(config) << text;
    return config;
}

id authenticatorOf(id config) { return reinterpret_cast<PortcullConfig *>(config)->authenticator; }

struct Outcome {
    std::string result;  // "admitted", "401 <WWW-Authenticate>", or "403"
    std::vector<std::string> certified;
    std::vector<std::string> log;
    id response = nil;
};

// One Authenticate decision for a request with these headers.
Outcome authenticate(id config, id headers) {
    g_certified.clear();
    auto *request = reinterpret_cast<Request *>(ort::send<id>(ptest::clsId("HTTPAuthTestRequest"), ORT_SEL("new")));
    request->headers = ns::retain(headers);
    ns::Ref keepRequest = ns::adopt(ns::asId(request));
    id context = ort::send<id>(ort::send<id>(ns::asId(PortcullContext_class()), ORT_SEL("alloc")),
                               ORT_SEL("initWithRequest:"), ns::asId(request));
    ns::Ref keepContext = ns::adopt(context);
    ort::send<void>(context, ORT_SEL("setAccessConfig:"), config);

    Outcome out;
    ptest::LogCapture log;
    try {
        id answer = ort::send<id>(authenticatorOf(config), ORT_SEL("authenticateWithContext:"), context);
        out.result = answer ? "answered " + ptest::render(answer) : "admitted";
    } catch (const ort::Raised &raised) {
        id e = ns::exceptionOf(raised.frame);
        EXPECT_EQ(ns::string(ns::exceptionName(e)), "PortcullException");
        EXPECT_EQ(ns::string(ns::exceptionReason(e)), "Access denied");
        id r = ns::get(ort::send<id>(e, ORT_SEL("userInfo")), "response");
        out.response = ns::autorelease(ns::retain(r));
        int status = ort::send<int>(r, ORT_SEL("status"));
        out.result = std::to_string(status);
        if (status == 401) {
            out.result += " " + ns::string(ort::send<id>(r, ORT_SEL("headerForKey:"), ns::str("WWW-Authenticate")));
            EXPECT_EQ(ns::string(ort::send<id>(r, ORT_SEL("headerForKey:"), ns::str("Cache-Control"))), "no-store");
            EXPECT_EQ(ns::string(ort::send<id>(r, ORT_SEL("httpVersion"))), "HTTP/1.0");
        }
    }
    out.certified = g_certified;
    out.log = log.lines();
    return out;
}

id headers(const char *authorization) {
    return authorization ? ns::dict({{ns::str("authorization"), ns::str(authorization)}}) : ns::dict({});
}

class HTTPAuthenticator : public ::testing::Test {
protected:
    void SetUp() override { stand(); }
    ns::Pool pool;
};

TEST_F(HTTPAuthenticator, HeaderGivesChallengeOrCredentials) {
    id config = configWith("{ Class = PortcullHTTPAuthenticator; }");
    const std::string challenge = "401 Basic realm=\"access this page\"";
    const std::string cls = "PortcullHTTPAuthenticator: ";
    struct Case {
        const char *name;
        const char *header;  // nullptr: no header
        std::string result;
        std::vector<std::string> certified, log;
    } cases[] = {
        {"no header, no session", nullptr, challenge, {}, {}},
        {"right credentials", "Basic YW5uOnB3", "admitted", {"{Password=\"pw\";User=\"ann\";}"}, {}},
        {"scheme word in another case", "bAsIc YW5uOnB3", "admitted", {"{Password=\"pw\";User=\"ann\";}"}, {}},
        {"password with colons", "Basic YW5uOnA6dzo=", "admitted", {"{Password=\"p:w:\";User=\"ann\";}"}, {}},
        {"empty password: no Password at all", "Basic YW5uOg==", "admitted", {"{User=\"ann\";}"}, {}},
        {"refused credentials", "Basic Ym9iOnB3", challenge, {"{Password=\"pw\";User=\"bob\";}"}, {}},
        {"a rule denies the user", "Basic bWFsbG9yeTpwdw==", "403", {"{Password=\"pw\";User=\"mallory\";}"}, {}},
        {"no colon", "Basic YW5u", challenge, {}, {cls + "Failed to extract credentials from authorization header"}},
        {"no blank: the header is withheld", "BasicYW5uOnB3", challenge, {},
         {cls + "Invalid Authorization header: <13 bytes withheld>"}},
        // The first word may be the secret itself: only its length is logged.
        {"unknown scheme", "Digest username=\"ann\"", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <6 bytes withheld>"}},
        {"scheme word with a slash", "Basic/x YW5uOnB3", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <7 bytes withheld>"}},
        {"a linked but unconfigured scheme is not looked up", "Token ann", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <5 bytes withheld>"}},
        {"base64 first, scheme second", "YW5uOnBhc3M6d29yZA== Basic", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <20 bytes withheld>"}},
        {"control characters never reach the log", "\x1b[2J x", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <4 bytes withheld>"}},
        {"password first", "pass:word ann", challenge, {},
         {cls + "Unsupported/Unknown authentication scheme: <9 bytes withheld>"}},
        // Credentials that would mean something other than what was sent.
        {"NUL in the decoded credentials", "Basic YW5uOnBhc3M6d29yZABqdW5r", challenge, {},
         {cls + "Failed to extract credentials from authorization header"}},
        {"text after the base64", "Basic YW5uOnBhc3M6d29yZA==!!junk", challenge, {},
         {cls + "Failed to extract credentials from authorization header"}},
        {"text after the base64, no padding", "Basic YW5uOnB3!", challenge, {},
         {cls + "Failed to extract credentials from authorization header"}},
        {"trailing blanks are fine", "Basic YW5uOnB3 \t", "admitted", {"{Password=\"pw\";User=\"ann\";}"}, {}},
    };
    for (const Case &c : cases) {
        Outcome o = authenticate(config, headers(c.header));
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.certified, c.certified) << c.name;
        EXPECT_EQ(o.log, c.log) << c.name;
    }
}

TEST_F(HTTPAuthenticator, ChallengeNamesTheConfiguredSchemeAndRealm) {
    struct Case {
        const char *section, *header, *result;
    } cases[] = {
        {"{ Class = PortcullHTTPAuthenticator; Realm = \"Gate \\\"staff\\\"\"; }", nullptr,
         "401 Basic realm=\"Gate \\\"staff\\\"\""},
        {"{ Class = PortcullHTTPAuthenticator; Scheme = Basic; }", nullptr, "401 Basic realm=\"access this page\""},
        {"{ Class = PortcullHTTPAuthenticator; Scheme = Token; Realm = r; }", nullptr, "401 Token realm=\"r\""},
        // A configured scheme answers its word in any case; Basic stays known beside it.
        {"{ Class = PortcullHTTPAuthenticator; Scheme = Token; }", "TOKEN ann", "admitted"},
        {"{ Class = PortcullHTTPAuthenticator; Scheme = Token; }", "Basic YW5uOnB3", "admitted"},
        // Another client's header never changes the scheme that later challenges name.
        {"{ Class = PortcullHTTPAuthenticator; Scheme = Token; Realm = r; }", "Bogus x", "401 Token realm=\"r\""},
    };
    for (const Case &c : cases) {
        id config = configWith(c.section);
        EXPECT_EQ(authenticate(config, headers(c.header)).result, c.result) << c.section;
        EXPECT_EQ(authenticate(config, headers(nullptr)).result.substr(0, 3), "401") << c.section;
    }
}

TEST_F(HTTPAuthenticator, ConfiguredFailureResponseStillChallenges) {
    id config = configWith("{ Class = PortcullHTTPAuthenticator; }", true,
                           "Responses = { AuthenticationFailure = { HTMLString = \"<p>who are you?</p>\"; }; };");
    Outcome o = authenticate(config, headers(nullptr));
    EXPECT_EQ(o.result, "401 Basic realm=\"access this page\"");
    EXPECT_EQ(ns::string(ort::send<id>(o.response, ORT_SEL("contentString"))), "<p>who are you?</p>");

    id plain = configWith("{ Class = PortcullHTTPAuthenticator; }");
    Outcome builtIn = authenticate(plain, headers(nullptr));
    EXPECT_EQ(ns::string(ort::send<id>(builtIn.response, ORT_SEL("contentString"))),
              "<HTML><HEAD><TITLE>Authentication required</TITLE></HEAD><BODY><H1> Authentication is required to "
              "access this page </H1></BODY></HTML>");
    EXPECT_EQ(ns::string(ort::send<id>(builtIn.response, ORT_SEL("headerForKey:"), ns::str("Content-type"))),
              "text/html");
}

TEST_F(HTTPAuthenticator, WithoutCertifierEveryoneIsChallenged) {
    id config = configWith("{ Class = PortcullHTTPAuthenticator; }", false);
    Outcome o = authenticate(config, headers("Basic YW5uOnB3"));
    EXPECT_EQ(o.result, "401 Basic realm=\"access this page\"");
    EXPECT_TRUE(o.certified.empty());
}

TEST_F(HTTPAuthenticator, Initialisation) {
    ptest::LogCapture log;
    Class cls = PortcullHTTPAuthenticator_class();
    auto make = [&](id section) {
        return ns::adopt(ort::send<id>(ort::send<id>(ns::asId(cls), ORT_SEL("alloc")), ORT_SEL("initWithConfiguration:"),
                                       section));
    };
    EXPECT_FALSE(make(nil));
    EXPECT_FALSE(make(ptest::dictFrom("{ Class = PortcullHTTPAuthenticator; Scheme = Digest; }")));
    EXPECT_FALSE(make(ptest::dictFrom("{ Class = PortcullHTTPAuthenticator; Scheme = basic; }")));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "PortcullHTTPAuthenticator: No configuration",
                               "PortcullHTTPAuthenticator: Unsupported/Unknown authentication scheme: Digest",
                               "PortcullHTTPAuthenticator: Unsupported/Unknown authentication scheme: basic",
                           }));
    id section = ptest::dictFrom("{ Class = PortcullHTTPAuthenticator; Realm = Gate; Scheme = Basic; }");
    ns::Ref a = make(section);
    ASSERT_TRUE(a);
    EXPECT_EQ(ptest::render(ort::send<id>(a.get(), ORT_SEL("configuration"))), ptest::render(section));
    EXPECT_EQ(ns::string(ort::send<id>(a.get(), ORT_SEL("authenticationRealm"))), "Gate");
    EXPECT_TRUE(ns::isKindOf(ort::send<id>(a.get(), ORT_SEL("authenticationScheme")), PortcullHTTPBasicScheme_class()));
    EXPECT_TRUE(ort::send<BOOL>(ns::asId(cls), ORT_SEL("conformsToProtocol:"), PortcullAuthenticator_protocol()));
}

}  // namespace
