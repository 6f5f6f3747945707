// The access manager inside a PortcullApplication of this process: start-up, the decision for
// a request's page and for a page an action returns, refusals, authenticators.
#include <gtest/gtest.h>

#include <algorithm>

#include "ManagerHarness.h"

namespace {

using ptest::AppHarness;
using ptest::Client;
using ptest::LogCapture;
using ptest::Outcome;
using Lines = std::vector<std::string>;

// Starts applications from configuration texts and page lists through AppHarness, sends them
// requests as a page name plus a client, and compares what comes back with the expected outcome. A
// request is either served, with status 0, or refused with 403. Where log lines are compared, the
// LogCapture is created just before the step that writes them. The authentication tests steer the
// authenticator through a shared answer and read a shared call counter, so the order of their
// requests matters. The page file tests rewrite files in the application's directory while it is
// running.
const char *kBuiltInRefusal =
    "<HTML><HEAD><TITLE>Authentication required</TITLE></HEAD><BODY><H1> Authentication is required to access "
    "this page </H1></BODY></HTML>";

const char *kShop =
    "{\n"
    "  AllowsOverride = Yes;\n"
    "  Access = { DefaultAccess = Allow; Order = (Deny); Deny = (10.9.0.0/16, example.net); };\n"
    "  Pages = {\n"
    "    Staff = { Access = { DefaultAccess = Deny; Order = (Allow); Allow = (10.9.9.9, 10.8.8.8); }; };\n"
    "    Locked = { AllowsOverride = 0; Access = { DefaultAccess = Deny; Order = (Allow); Allow = (10.1.1.1); }; };\n"
    "  };\n"
    "}\n";

struct DecisionCase {
    const char *page;
    Client client;
    int status;  // 0: served
    // The complete list of lines the request may log; an empty list means that it logs nothing.
    Lines log;
};

TEST(ManagerDecision, PageByPageAndClientByClient) {
    AppHarness shop(kShop, {{"Main", ""}, {"Lobby", ""}, {"Staff", ""}, {"Locked", ""}});
    ASSERT_TRUE(shop.app()) << shop.initFailure();
    const DecisionCase cases[] = {
        {"", {"10.1.1.1", "a.example.com"}, 0, {}},                    // no page: "Main"
        {"Lobby", {"10.1.1.1", "door.example.com"}, 0, {}},            // global default
        {"Lobby", {"10.9.1.1", ""}, 403, {}},                          // global Deny by address
        {"Lobby", {"10.1.1.1", "door.example.net"}, 403, {}},          // global Deny by host name
        {"Staff", {"10.9.9.9", ""}, 0, {}},                            // the page allows what the global denies
        {"Staff", {"10.1.1.1", "a.example.com"}, 403, {}},             // the page's default
        {"Locked", {"10.1.1.1", ""}, 0, {}},                           // decided by the entry alone
        {"Ghost", {"10.1.1.1", "a.example.com"}, 0, {"PortcullManager: No component named Ghost"}},
        {"Ghost", {"10.9.0.1", ""}, 403, {"PortcullManager: No component named Ghost"}},
    };
    for (const DecisionCase &c : cases) {
        // A new capture for each case keeps the lines of the start-up and of earlier cases out of
        // the comparison.
        LogCapture log;
        Outcome out = shop.request(c.page, c.client);
        SCOPED_TRACE(std::string(c.page) + " from " + c.client.address + " " + c.client.host);
        EXPECT_EQ(out.served, c.status == 0);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(ManagerDecision, WithoutAConfiguredResponseTheRefusalIsTheBuiltInPage) {
    AppHarness shop(kShop, {{"Lobby", ""}});
    Outcome out = shop.request("Lobby", {"10.9.1.1", ""});
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.contentType, "text/html");
    EXPECT_EQ(out.body, kBuiltInRefusal);
    EXPECT_EQ(out.cacheControl, "no-store");
    EXPECT_TRUE(out.other.empty());
}

TEST(ManagerDecision, PageNamesThatNoPageCanHaveAreRefusedWithoutALookup) {
    AppHarness shop(kShop, {{"Lobby", ""}});
    // The global rule admits this client, and an unknown but well-formed name such as Ghost is
    // served to it. The 403 therefore comes from the form of the name alone.
    for (const char *name : {"a/b", "..", "x..y", "line\nbreak", "tab\tname", "del\x7f", "/Lobby"}) {
        LogCapture log;
        Outcome out = shop.request(name, {"10.1.1.1", "a.example.com"});
        EXPECT_EQ(out.status, 403) << name;
        EXPECT_EQ(log.lines(), Lines{}) << name;  // nothing looked up, nothing logged
    }
    // accessForPageNamed: answers the entry without looking at files either.
    ns::Pool pool;
    LogCapture log;
    EXPECT_FALSE(ort::send<id>(shop.manager(), ORT_SEL("accessForPageNamed:"), ns::str("../Lobby")));
    EXPECT_EQ(log.lines(), Lines{});
}

TEST(ManagerDecision, APageAnActionReturnsIsCheckedByItsOwnName) {
    AppHarness shop(kShop, {{"Lobby", ""}, {"Staff", ""}});
    ns::Pool pool;
    // One page object serves both checks below, so only the client differs between them.
    id staff = ort::send<id>(shop.app(), ORT_SEL("pageWithName:"), ns::str("Staff"));
    ASSERT_TRUE(staff);
    EXPECT_TRUE(shop.request("Lobby", {"10.1.1.1", "a.example.com"}).served);
    EXPECT_EQ(shop.returnedPage("Lobby", staff, {"10.1.1.1", "a.example.com"}).status, 403);
    EXPECT_TRUE(shop.returnedPage("Lobby", staff, {"10.8.8.8", "b.example.com"}).served);
}

TEST(ManagerDecision, RealmMembersAndRealmNamesFindTheirEntry) {
    AppHarness shop(
        "{ AllowsOverride = Yes; Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); };\n"
        "  Pages = {\n"
        "    Staff = { RealmName = Crew; RealmMembers = (Backroom, Office);\n"
        "              Access = { DefaultAccess = Deny; Order = (Allow); Allow = (10.9.9.9); }; };\n"
        "    Lobby = { RealmName = Staff; Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); }; };\n"
        "  }; }\n");
    ASSERT_TRUE(shop.app()) << shop.initFailure();
    ns::Pool pool;
    id m = shop.manager();
    id staff = ort::send<id>(m, ORT_SEL("accessForPageNamed:"), ns::str("Staff"));
    for (const char *name : {"Backroom", "Office", "Crew"}) {
        LogCapture log;
        // Compares object identity: the two members and the realm name lead to the very entry that
        // Staff has, not to an equal copy.
        EXPECT_EQ(ort::send<id>(m, ORT_SEL("accessForPageNamed:"), ns::str(name)), staff) << name;
    }
    // Lobby's realm name is taken by the entry of the page Staff and does not replace it.
    EXPECT_NE(ort::send<id>(m, ORT_SEL("accessForPageNamed:"), ns::str("Lobby")), staff);
    LogCapture log;
    // The global default would admit this client, so the 403 shows that the request for a member
    // page also ends at Staff's entry.
    EXPECT_EQ(shop.request("Office", {"10.1.1.1", ""}).status, 403);
}

// --- start-up

struct StartCase {
    const char *name;
    const char *conf;  // "" for no Portcull.conf
    // The text initFailure() has to give, empty for a start that succeeds.
    const char *failure;
    // <conf> in a line stands for the path of the configuration file, which is known only once the
    // harness has made its directory.
    Lines log;
};

TEST(ManagerStartUp, FailuresAreLoggedAndRaised) {
    // The default is Allow here; an Authenticate mode in the order is enough to make the start
    // demand an authenticator.
    const char *authNoAuthenticator =
        "{ Access = { DefaultAccess = Allow; Order = (Authenticate); Authenticate = (10.5.0.0/16); }; }";
    // The authenticator is present, so the start gets past that check and stops at the certifier.
    const char *authNoCertifier =
        "{ Access = { DefaultAccess = Authenticate; Order = (Allow); Allow = (None); };\n"
        "  Authentication = { Authenticator = { Class = HarnessAuthenticator; }; }; }";
    const char *complete =
        "{ Access = { DefaultAccess = Authenticate; Order = (Allow); Allow = (None); };\n"
        "  Authentication = { Authenticator = { Class = HarnessAuthenticator; }; Certifier = { Class = HarnessCertifier; }; }; }";
    // A failed start is reported from the inside out. For (a, b), a well-formed array where a
    // dictionary is needed, the parser logs first, then the manager repeats its message with the
    // path, and last the application gives up.
    const StartCase cases[] = {
        {"no file", "", "Can't locate Portcull.conf",
         {"PortcullApplication: Can't locate Portcull.conf, terminating application"}},
        {"not a dictionary", "(a, b)", "Failed to initialize access manager",
         {"Missing '{' at Line 1, Pos 1: (a, b)",
          "PortcullManager:Can't locate or read access configuration at:<conf> (Missing '{' at Line 1, Pos 1: (a, b))",
          "PortcullApplication: Failed to initialize access manager, terminating the application"}},
        {"authenticate without authenticator", authNoAuthenticator, "Failed to initialize access manager",
         {"PortcullManager: Portcull is configured to do authentication, but there is no authenticator class defined",
          "PortcullApplication: Failed to initialize access manager, terminating the application"}},
        {"authenticate without certifier", authNoCertifier, "Failed to initialize access manager",
         {"PortcullManager: Portcull is configured to do authentication, but there is no certifier class defined",
          "PortcullApplication: Failed to initialize access manager, terminating the application"}},
        {"complete", complete, "", {}},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the harness, because the lines under test are written while the
        // application starts.
        LogCapture log;
        AppHarness app(c.conf);
        EXPECT_EQ(app.initFailure(), c.failure);
        // An empty failure text begins with the terminating zero, so !*c.failure is true just for
        // the start that succeeds; otherwise neither application nor manager may exist.
        EXPECT_EQ(bool(app.app()), !*c.failure);
        EXPECT_EQ(bool(app.manager()), !*c.failure);
        Lines expected;
        for (std::string line : c.log) {
            // 6 is the length of <conf>. Lines without the mark are compared as they stand.
            if (auto at = line.find("<conf>"); at != std::string::npos)
                line.replace(at, 6, app.dir().path() + "/Shop.app/Portcull.conf");
            expected.push_back(line);
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

// --- authentication

const char *kAuthenticating =
    "{ AllowsOverride = Yes;\n"
    "  Access = { DefaultAccess = Allow; Order = (Authenticate); Authenticate = (10.5.0.0/16); };\n"
    "  Authentication = { Authenticator = { Class = HarnessAuthenticator; }; Certifier = { Class = HarnessCertifier; }; };\n"
    "  Pages = { Own = { Access = { DefaultAccess = Authenticate; Order = (Allow); Allow = (10.7.7.7); }; }; };\n"
    "}\n";

TEST(ManagerAuthentication, TheAuthenticatorsAnswerDecides) {
    AppHarness shop(kAuthenticating, {{"Lobby", ""}, {"Own", ""}});
    ASSERT_TRUE(shop.app()) << shop.initFailure();

    Outcome admitted = shop.request("Lobby", {"10.5.1.1", ""});
    EXPECT_TRUE(admitted.served);
    EXPECT_TRUE(admitted.authenticated);
    EXPECT_EQ(ptest::testAuthenticatorCalls, 1);

    ns::Pool pool;
    // Holds the string for the rest of the test, since the shared variable is given just the bare
    // pointer.
    ns::Ref answer(ns::str("no"));
    // Any object as the answer is expected to refuse and nil to admit, which is why the answer
    // goes back to nil before the page Own is requested.
    ptest::testAuthenticatorAnswer = answer.get();
    Outcome refused = shop.request("Lobby", {"10.5.1.1", ""});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.cacheControl, "no-store");
    EXPECT_EQ(ptest::testAuthenticatorCalls, 2);

    // Clients outside the Authenticate entries are served without the authenticator.
    Outcome other = shop.request("Lobby", {"10.6.1.1", ""});
    EXPECT_TRUE(other.served);
    EXPECT_FALSE(other.authenticated);
    EXPECT_EQ(ptest::testAuthenticatorCalls, 2);

    // A page entry whose own default authenticates uses the global authenticator.
    ptest::testAuthenticatorAnswer = nil;
    EXPECT_TRUE(shop.request("Own", {"10.6.1.1", ""}).authenticated);
    EXPECT_EQ(ptest::testAuthenticatorCalls, 3);
    EXPECT_FALSE(shop.request("Own", {"10.7.7.7", ""}).authenticated);
}

TEST(ManagerAuthentication, AuthenticateWithoutAnyAuthenticatorRefuses) {
    AppHarness shop(
        "{ AllowsOverride = Yes; Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); };\n"
        "  Pages = { Own = { Access = { DefaultAccess = Authenticate; Order = (Allow); Allow = (None); }; }; }; }\n",
        {{"Own", ""}});
    // An Authenticate default in a page entry does not stop the start, unlike the same setting in
    // the global access; the refusal comes with the request.
    ASSERT_TRUE(shop.app()) << shop.initFailure();
    Outcome out = shop.request("Own", {"10.1.1.1", ""});
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.body, kBuiltInRefusal);
}

TEST(ManagerRequest, TheContextLivesForOneRequest) {
    AppHarness shop(kShop, {{"Lobby", ""}});
    id m = shop.manager();
    ns::Pool pool;
    // Handing the request straight to the manager keeps its context open for inspection until the
    // test itself sends sleep.
    ort::send<void>(m, ORT_SEL("handleRequest:"), ptest::fakeRequest("", {"10.1.1.1", "a.example.com"}));
    id context = ort::send<id>(m, ORT_SEL("accessContext"));
    ASSERT_TRUE(context);
    EXPECT_EQ(ns::string(ort::send<id>(context, ORT_SEL("requestPageName"))), "Main");
    // 1 is the code for Allow: the client matches nothing in the global Deny list, so the default
    // decides.
    EXPECT_EQ(ort::send<int>(context, ORT_SEL("_code")), 1);
    // Main has no entry under Pages, so the context points to the global configuration object
    // itself.
    EXPECT_EQ(ort::send<id>(context, ORT_SEL("accessConfig")), ort::send<id>(m, ORT_SEL("globalAccess")));
    ort::send<void>(m, ORT_SEL("sleep"));
    EXPECT_FALSE(ort::send<id>(m, ORT_SEL("accessContext")));
}

}  // namespace

namespace {

// A page's own Portcull.conf: read on every request without caching, once with caching.
TEST(ManagerPageFiles, OwnFilesAndTheFrameworksCaching) {
    const char *deny = "{ Access = { DefaultAccess = Deny; Order = (Allow); Allow = (None); }; }";
    const char *allow = "{ Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); }; }";
    for (const char *caching : {"off", "on"}) {
        SCOPED_TRACE(std::string("caching ") + caching);
        // Each round starts a new application in its original state, so the files rewritten for
        // one caching mode do not reach the other.
        AppHarness shop(kShop, {{"Vault", deny}, {"Lobby", ""}}, {"--caching", caching});
        ASSERT_TRUE(shop.app()) << shop.initFailure();
        EXPECT_EQ(shop.request("Vault", {"10.1.1.1", "a.example.com"}).status, 403);
        EXPECT_TRUE(shop.request("Lobby", {"10.1.1.1", "a.example.com"}).served);
        shop.dir().write("Shop.app/Vault.vl/Portcull.conf", allow);
        // Lobby had no file of its own until now. This checks that caching also remembers the
        // absence of a file, not only the contents of one.
        shop.dir().write("Shop.app/Lobby.vl/Portcull.conf", deny);
        // Without caching both new files count at once: Vault turns from refused to served and
        // Lobby from served to refused. With caching both keep their first result.
        bool fresh = std::string(caching) == "off";
        EXPECT_EQ(shop.request("Vault", {"10.1.1.1", "a.example.com"}).served, fresh);
        EXPECT_EQ(shop.request("Lobby", {"10.1.1.1", "a.example.com"}).served, !fresh);
    }
}

// A page's own file that cannot be used refuses the start; broken while the server runs, it
// refuses the page until it can be used again. The page never falls back to its entry.
TEST(ManagerPageFiles, AnUnusableOwnFileRefusesThePage) {
    // The text ends after 11 characters where a value should follow, hence position 12 in the
    // messages.
    const std::string broken = "{ Access = ";
    {
        LogCapture log;
        AppHarness shop(kShop, {{"Staff", broken}});
        EXPECT_FALSE(shop.app());
        EXPECT_EQ(shop.initFailure(), "Failed to initialize access manager");
        Lines lines = log.lines();
        const std::string expected = "PortcullManager: Failed to read local acces configuraion for Staff in " +
                                     shop.dir().path() + "/Shop.app/Staff.vl/Portcull.conf (Missing value at Line 1, Pos 12";
        // Searching backwards from position 0 can match only there, so this asks whether some line
        // starts with the expected text; the rest of that line and its neighbours are left open.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.rfind(expected, 0) == 0; }))
            << ::testing::PrintToString(lines);
    }
    // With caching off the file is looked at on each request, which lets one running application
    // see it appear, break and recover.
    AppHarness shop(kShop, {{"Staff", ""}}, {"--caching", "off"});
    ASSERT_TRUE(shop.app()) << shop.initFailure();
    const std::string file = shop.dir().path() + "/Shop.app/Staff.vl/Portcull.conf";
    // The page's entry under Pages decides: 10.9.9.9 only.
    EXPECT_TRUE(shop.request("Staff", {"10.9.9.9", ""}).served);
    shop.dir().write("Shop.app/Staff.vl/Portcull.conf", broken);
    LogCapture log;
    EXPECT_EQ(shop.request("Staff", {"10.9.9.9", ""}).status, 403);
    Lines lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is pinned down; lines logged before it are not compared.
    EXPECT_EQ(lines.back(), "PortcullManager: Failed to read local acces configuraion for Staff in " + file +
                                " (Missing value at Line 1, Pos 12: { Access = ); the page is refused");
    shop.dir().write("Shop.app/Staff.vl/Portcull.conf", "{ AllowsOverride = 1; }");
    EXPECT_TRUE(shop.request("Staff", {"10.9.9.9", ""}).served);
}

}  // namespace
