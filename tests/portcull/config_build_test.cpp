// Building access configurations: small dictionaries to the built configuration or to nil
// with the lines logged, inheritance between global, "Pages" entry and page file, realms and
// descriptions.
#include <string>
#include <vector>

#include "ConfigFixtures.h"
#include "PortcullTestSupport.h"

namespace {

using ptest::clsId;

// Both members are plain C++ values taken out of the built object, so a test compares text and
// needs no further messages to the configuration.
struct Built {
    std::string summary;
    std::vector<std::string> logs;
};

// The dictionary is parsed before the log capture opens, so the captured lines are those of the
// build and the summary. The braces of the return statement evaluate from left to right, which
// means the summary is rendered first and the lines are collected after it. A refused
// configuration arrives here as nil and is rendered as the text "nil".
Built buildGlobal(const char *text) {
    ptest::registerSchemeStandIns();
    id dict = ptest::dictFrom(text);
    ptest::LogCapture log;
    id config = ort::send<id>(clsId("PortcullConfig"), ORT_SEL("accessWithConfig:pageName:"), dict, ns::str("App"));
    return {ptest::summary(config), log.lines()};
}

// One row of a build table. The logs are compared as a whole, so their number, order and wording
// all count, and an empty list demands that the build logs nothing.
struct Case {
    const char *name;
    const char *text;
    const char *summary;
    std::vector<std::string> logs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name for a
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Carries no state of its own. The Access and Authentication tables below both feed the same test
// body through it.
class GlobalConfigTable : public ::testing::TestWithParam<Case> {};

TEST_P(GlobalConfigTable, BuildsOrRefuses) {
    // The pool is opened before anything is built, so autoreleased objects of the build have a
    // pool to go to and are released when the test body ends.
    ns::Pool pool;
    const Case &c = GetParam();
    Built b = buildGlobal(c.text);
    EXPECT_EQ(b.summary, c.summary);
    EXPECT_EQ(b.logs, c.logs);
}

// A string literal without the outer braces, so that the compiler joins it with the literals
// beside it and a row can add further keys. On its own in braces it is a complete configuration,
// rendered as default=2 and order=Allow.
#define ACCESS "Access = {DefaultAccess = Deny; Order = (Allow); Allow = (10.0.0.1);};"
// Follows the line that gives the reason when the Access section is refused. The rows of the
// Authentication table that fail expect their reason alone, without this line.
const char *kCantConfigure = "Portcull: Can't configure Access for page App";
const char *kNoDefault = "PortcullConfig: Required key 'DefaultAccess' is missing or invalid";

// In the summaries the default mode is a number: 1 for Allow, 2 for Deny, 3 for Authenticate. Mode
// names are matched with their case, so "allow" is unknown. Each name in Order needs a list of
// that name, yet a name may come twice: (Deny, Allow, Deny) with two lists gives three modes. An
// Access value of the wrong type is logged and then treated like a missing section, which is why
// that row expects three lines.
const Case kAccessCases[] = {
    {"minimal", "{" ACCESS "}",
     "default=2 order=Allow flags=0 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"no_default_access", "{Access = {Order = (Allow); Allow = (a.b);};}", "nil", {kNoDefault, kCantConfigure}},
    {"default_access_lower_case", "{Access = {DefaultAccess = allow; Order = (Allow); Allow = (a.b);};}", "nil",
     {"PortcullConfig: Unknown access mode allow for default", kCantConfigure}},
    {"no_order", "{Access = {DefaultAccess = Allow; Allow = (a.b);};}", "nil",
     {"PortcullConfig: Required key 'Order' is missing or not an array", kCantConfigure}},
    {"unknown_mode_in_order", "{Access = {DefaultAccess = Allow; Order = (Allow, Maybe); Allow = (a.b);};}", "nil",
     {"PortcullConfig: Unknown access mode Maybe in order array", kCantConfigure}},
    {"mode_without_list", "{Access = {DefaultAccess = Allow; Order = (Allow, Deny); Allow = (a.b);};}", "nil",
     {"Missing configuration for mode Deny", kCantConfigure}},
    {"name_twice_gives_two_modes",
     "{Access = {DefaultAccess = Authenticate; Order = (Deny, Allow, Deny); Allow = (a.b); Deny = (None);};}",
     "default=3 order=Deny,Allow,Deny flags=0 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"no_access_section", "{}", "nil", {kNoDefault, kCantConfigure}},
    {"access_not_a_dictionary", "{Access = Deny;}", "nil",
     {"PortcullConfig: Key 'Access' is not a dictionary", kNoDefault, kCantConfigure}},
    {"order_element_not_a_string", "{Access = {DefaultAccess = Allow; Order = ((Allow)); Allow = (a.b);};}", "nil",
     {"PortcullConfig: Unknown access mode (Allow) in order array", kCantConfigure}},
};
// The row name becomes part of the test name, so names have to be unique within a table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Access, GlobalConfigTable, ::testing::ValuesIn(kAccessCases),
                         [](auto &test) { return std::string(test.param.name); });

// The flags are a sum of bits: 1 access, 2 authentication, 4 certification, 8 users, 16 groups.
// AllowsOverride = Yes at the top sets all five, 31, and a Certifier section that doesn't repeat
// the key takes its own bit away again, 31 - 4 = 27. The word is matched in any case, while "1"
// doesn't count as yes. A Certifier without Class is accepted and merely sets its flag, but an
// Authenticator without Class refuses the configuration. For usersFirst the element at index 0 of
// Order decides.
const Case kAuthenticationCases[] = {
    {"allows_override_yes_any_case", "{AllowsOverride = yEs; " ACCESS "}",
     "default=2 order=Allow flags=31 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"allows_override_other_text", "{AllowsOverride = 1; " ACCESS "}",
     "default=2 order=Allow flags=0 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"certifier_section_clears_its_flag",
     "{AllowsOverride = Yes; " ACCESS " Authentication = {Certifier = {Class = TestCertifier;};};}",
     "default=2 order=Allow flags=27 cert=TestCertifier auth=- users=- groups=- usersFirst=0", {}},
    {"certifier_without_class_sets_flag_only",
     "{" ACCESS " Authentication = {Certifier = {AllowsOverride = YES;};};}",
     "default=2 order=Allow flags=4 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"certifier_not_a_dictionary", "{" ACCESS " Authentication = {Certifier = TestCertifier;};}",
     "nil",
     {"'Certifier' is not a valid configuration"}},
    {"certifier_class_unknown", "{" ACCESS " Authentication = {Certifier = {Class = NoSuchClass;};};}",
     "nil",
     {"PortcullConfig: Class names NoSuchClass not found"}},
    {"certifier_class_without_protocol", "{" ACCESS " Authentication = {Certifier = {Class = TestPlain;};};}",
     "nil",
     {"PortcullConfig: TestPlain does not implement the PortcullCertifier protocol"}},
    {"certifier_init_fails", "{" ACCESS " Authentication = {Certifier = {Class = TestCertifier; Fail = 1;};};}",
     "nil",
     {"PortcullConfig: Failed to initialize TestCertifier as Certifier"}},
    {"authenticator", "{" ACCESS " Authentication = {Authenticator = {Class = TestAuthenticator; AllowsOverride = Yes;};};}",
     "default=2 order=Allow flags=2 cert=- auth=TestAuthenticator users=- groups=- usersFirst=0", {}},
    {"authenticator_without_class", "{" ACCESS " Authentication = {Authenticator = {Realm = R;};};}",
     "nil",
     {"PortcullConfig: No 'Class' key in Authenticator config"}},
    {"authenticator_class_unknown", "{" ACCESS " Authentication = {Authenticator = {Class = Nope;};};}",
     "nil",
     {"Portcull: Class names Nope not found"}},
    {"authenticator_wrong_protocol", "{" ACCESS " Authentication = {Authenticator = {Class = TestCertifier;};};}",
     "nil",
     {"PortcullConfig: TestCertifier does not implement the PortcullAuthenticator protocol"}},
    {"authenticator_not_a_dictionary", "{" ACCESS " Authentication = {Authenticator = ();};}",
     "nil",
     {"'Authenticator' is not a valid configuration"}},
    {"authenticator_init_fails", "{" ACCESS " Authentication = {Authenticator = {Class = TestAuthenticator; Fail = 1;};};}",
     "nil",
     {"PortcullConfig: Failed to initialize TestAuthenticator as Authenticator"}},
    {"users_and_groups",
     "{" ACCESS " Authentication = {Users = {Order = (Deny, Allow); Allow = (ann); Deny = (bob); AllowsOverride = yes;};"
     " Groups = {Order = (Allow); Allow = (staff);};};}",
     "default=2 order=Allow flags=8 cert=- auth=- users=Deny,Allow groups=Allow usersFirst=0", {}},
    {"users_without_order", "{" ACCESS " Authentication = {Users = {Allow = (ann);};};}",
     "nil",
     {"PortcullConfig: Required key 'Order' is missing for Users"}},
    {"groups_unknown_mode", "{" ACCESS " Authentication = {Groups = {Order = (Allow, Maybe); Allow = (g);};};}",
     "nil",
     {"PortcullConfig: Unknown authentication mode Maybe in order array for Groups"}},
    {"users_mode_without_list", "{" ACCESS " Authentication = {Users = {Order = (Deny);};};}",
     "nil",
     {"PortcullConfig: Mode defined in 'Order', but definition is missing for Users"}},
    {"users_not_a_dictionary", "{" ACCESS " Authentication = {Users = (ann);};}",
     "nil",
     {"PortcullConfig: Key 'Users' is not a dictionary"}},
    {"users_first_any_case", "{" ACCESS " Authentication = {Order = (uSeRs, Groups);};}",
     "default=2 order=Allow flags=0 cert=- auth=- users=- groups=- usersFirst=1", {}},
    {"groups_first", "{" ACCESS " Authentication = {Order = (Groups, Users);};}",
     "default=2 order=Allow flags=0 cert=- auth=- users=- groups=- usersFirst=0", {}},
    {"order_not_an_array", "{" ACCESS " Authentication = {Order = Users;};}",
     "nil",
     {"PortcullConfig: Value for key 'Order' in Authentication is not an array or empty"}},
    {"order_empty", "{" ACCESS " Authentication = {Order = ();};}",
     "nil",
     {"PortcullConfig: Value for key 'Order' in Authentication is not an array or empty"}},
    {"order_first_not_a_string", "{" ACCESS " Authentication = {Order = ((Users));};}",
     "nil",
     {"PortcullConfig: Value at index 0 of Order array in Authentication is not an string"}},
    {"authentication_not_a_dictionary", "{" ACCESS " Authentication = none;}",
     "nil",
     {"PortcullConfig: Key 'Authentication' is not a dictionary"}},
};
// Runs the same body over the second table. The prefix keeps these test names apart from those of
// the Access table.
INSTANTIATE_TEST_SUITE_P(Authentication, GlobalConfigTable, ::testing::ValuesIn(kAuthenticationCases),
                         [](auto &test) { return std::string(test.param.name); });

// One capture spans all three calls, so the single expected line also shows that a nil
// configuration and a nil page name are refused silently. A configuration object of the wrong type
// is refused with a message.
TEST(GlobalConfig, NilOrNonDictionaryConfiguration) {
    ns::Pool pool;
    ptest::LogCapture log;
    id cls = clsId("PortcullConfig");
    EXPECT_FALSE(ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:"), nil, ns::str("App")));
    EXPECT_FALSE(ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:"), ptest::dictFrom("{" ACCESS "}"), nil));
    EXPECT_FALSE(ort::send<id>(cls, ORT_SEL("accessWithConfig:pageName:"), ns::str("text"), ns::str("App")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PortcullConfig: Configuration for page App is not a dictionary"});
}

// --- page configurations over a global one

const char *kGlobalText =
    "{Access = {DefaultAccess = Deny; Order = (Allow, Deny); Allow = (10.0.0.0/8); Deny = (All);};"
    " Authentication = {Certifier = {Class = TestCertifier;}; Authenticator = {Class = TestAuthenticator;};"
    " Users = {Order = (Allow); Allow = (alice);}; Groups = {Order = (Deny); Deny = (staff);};};}";

// A "Pages" entry is built while the global configuration allows every override.
id buildEntry(id global, id entryDict, const char *page = "Main") {
    // The flags are kept as the raw bit set, so that a mixed value comes back exactly as it was.
    auto saved = ort::send<OverrideFlags>(global, ORT_SEL("_override"));
    // Raises all five bits, so the entry may replace any part even where the global configuration
    // forbids it to page files.
    ort::send<void>(global, ORT_SEL("setAllowsOverride:"), YES);
    id entry = ort::send<id>(clsId("PortcullPageConfig"), ORT_SEL("accessWithConfig:pageName:default:"), entryDict,
                             ns::str(page), global);
    // Put back before the caller goes on, also when the entry was refused and is nil. If the bits
    // stayed raised, a page file built over the same global configuration would be judged by 31
    // and not by the flags its text gave.
    ort::send<void>(global, ORT_SEL("_setOverride:"), saved);
    return entry;
}

// Captures no log and returns nil on refusal, so callers that depend on the result check it
// themselves. The callers open a pool first.
id buildGlobalConfig(const char *text) {
    ptest::registerSchemeStandIns();
    return ort::send<id>(clsId("PortcullConfig"), ORT_SEL("accessWithConfig:pageName:"), ptest::dictFrom(text),
                         ns::str("App"));
}

TEST(PageEntries, TableOverAGlobalThatAllowsEverything) {
    // Summaries taken with a global configuration mark where a part comes from: @G is the global
    // object itself, * is one the entry built. An entry without Order keeps the global order and
    // swaps in the lists it has, so an Allow list alone gives Allow*,Deny@G. With an Order of its
    // own, a mode lacking a list is taken from the global configuration, as in the group rules
    // Allow*,Deny@G, where a global configuration would be refused.
    struct {
        const char *name;
        const char *entry;
        const char *summary;
        std::vector<std::string> logs;
    } cases[] = {
        {"only_allow_list", "{Access = {Allow = (192.168.0.0/16);};}",
         "default=2@G order=Allow*,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow@G "
         "groups=Deny@G usersFirst=0", {}},
        {"allows_override_yes_clears_access", "{AllowsOverride = Yes;}",
         "default=2@G order=Allow@G,Deny@G flags=0 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow@G "
         "groups=Deny@G usersFirst=0", {}},
        {"allows_override_one_sets_access", "{AllowsOverride = 1;}",
         "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow@G "
         "groups=Deny@G usersFirst=0", {}},
        {"own_order_and_default", "{Access = {DefaultAccess = Authenticate; Order = (Deny); Deny = (1.2.3.4);};}",
         "default=3* order=Deny* flags=1 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow@G "
         "groups=Deny@G usersFirst=0", {}},
        {"unknown_default_refuses_the_entry", "{Access = {DefaultAccess = Never;};}", "nil",
         {"PortcullConfig: Unknown access mode Never for default", "Portcull: Can't configure Accesss for page Main"}},
        {"own_user_rules_inherit_order", "{Authentication = {Users = {Allow = (bob);};};}",
         "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow* "
         "groups=Deny@G usersFirst=0", {}},
        {"own_group_rules_other_kind", "{Authentication = {Groups = {Order = (Allow, Deny); Allow = (ops);};};}",
         "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G users=Allow@G "
         "groups=Allow*,Deny@G usersFirst=0", {}},
        {"unknown_mode_fails", "{Access = {Order = (Maybe);};}", "nil",
         {"PortcullConfig: Unknown access mode Maybe in order array", "Portcull: Can't configure Accesss for page Main"}},
        {"not_a_dictionary", "{x = (a);}", "nil", {"PortcullPageConfig: Configuration for page Main is not a dictionary"}},
    };
    for (auto &c : cases) {
        // Each row gets its own pool and a freshly built global configuration, so no row sees
        // flags or objects left by the one before.
        ns::Pool pool;
        id global = buildGlobalConfig(kGlobalText);
        ASSERT_TRUE(global);
        id dict = ptest::dictFrom(c.entry);
        // The parser helper is given a dictionary text here too, so the value that isn't a
        // dictionary is fetched from inside it: the array (a) under the key x.
        if (std::string(c.name) == "not_a_dictionary") dict = ns::get(dict, "x");
        // Opened after the global configuration is built, so the lines compared come from the
        // entry alone.
        ptest::LogCapture log;
        id entry = buildEntry(global, dict);
        EXPECT_EQ(ptest::summary(entry, global), c.summary) << c.name;
        EXPECT_EQ(log.lines(), c.logs) << c.name;
        if (entry) {
            // An accepted entry hands out the global configuration it was built over as the same
            // object, not as an equal copy.
            EXPECT_EQ(ort::send<id>(entry, ORT_SEL("defaultAccess")), global);
        }
    }
}

// Global flags x "Pages" entry x page file: what the page finally gets.
TEST(PageInheritance, GlobalFlagsByEntryByPageFile) {
    // The index of a text here is the "global" column of the expected rows and also the index into
    // globalFlags. The three texts give the flags 0, 31 and 1. In the last one the four
    // authentication sections don't repeat AllowsOverride, so 31 loses 2, 4, 8 and 16 and the
    // access bit is left.
    const char *globals[] = {
        // none: no part may be overridden by a page file
        kGlobalText,
        // all: every part may be overridden
        "{AllowsOverride = Yes; Access = {DefaultAccess = Deny; Order = (Allow, Deny); Allow = (10.0.0.0/8); Deny = (All);};"
        " Authentication = {Certifier = {Class = TestCertifier; AllowsOverride = Yes;};"
        " Authenticator = {Class = TestAuthenticator; AllowsOverride = Yes;};"
        " Users = {Order = (Allow); Allow = (alice); AllowsOverride = Yes;};"
        " Groups = {Order = (Deny); Deny = (staff); AllowsOverride = Yes;};};}",
        // access only: the sections read from the file clear their own flags
        "{AllowsOverride = Yes; Access = {DefaultAccess = Deny; Order = (Allow, Deny); Allow = (10.0.0.0/8); Deny = (All);};"
        " Authentication = {Certifier = {Class = TestCertifier;}; Authenticator = {Class = TestAuthenticator;};"
        " Users = {Order = (Allow); Allow = (alice);}; Groups = {Order = (Deny); Deny = (staff);};};}",
    };
    // Index 0 stands for a page without an entry. Entry 1 brings its own default and Allow list
    // and ends with flags 1. Entry 2 brings its own user rules and authenticator and ends with
    // flags 0, which closes it to any part of a page file.
    const char *entries[] = {
        nullptr,
        "{Access = {DefaultAccess = Allow; Allow = (192.168.0.0/16);};}",
        "{AllowsOverride = 0; Authentication = {Users = {Allow = (bob);}; Authenticator = {Class = TestAuthenticator;};};}",
    };
    // The file tries to replace access, certifier and groups. It leaves users and authenticator
    // out, so these two come from the parent in every row.
    const char *file =
        "{Access = {DefaultAccess = Authenticate; Order = (Deny); Deny = (10.9.9.9);};"
        " Authentication = {Certifier = {Class = TestCertifier;}; Groups = {Order = (Allow); Allow = (admins);};};}";

    // Used when the page ends up with the global configuration itself, so %F takes the flags of
    // that row's global text. The other summaries have fixed flags.
    const std::string G = "default=2@G order=Allow@G,Deny@G flags=%F cert=TestCertifier@G auth=TestAuthenticator@G "
                          "users=Allow@G groups=Deny@G usersFirst=0";
    // The entry has no Order, so the global order (Allow, Deny) stands, with the Allow list from
    // the entry and the Deny list from the global configuration. @E marks a part that belongs to
    // the entry.
    const std::string E1 = "default=1@E order=Allow@E,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G "
                           "users=Allow@G groups=Deny@G usersFirst=0";
    // The access part is wholly the global one, while the user rules and the authenticator are the
    // entry's. The authenticator has the same class in both places, so the mark is what tells the
    // two objects apart.
    const std::string E2 = "default=2@G order=Allow@G,Deny@G flags=0 cert=TestCertifier@G auth=TestAuthenticator@E "
                           "users=Allow@E groups=Deny@G usersFirst=0";
    // In the rows with a file, the flags of its direct parent choose what takes effect. Over
    // global 1 (31) access, certifier and groups are all replaced. Over global 2 (1) access alone
    // is. Over global 0 nothing is. With entry 1 between them the entry's flags 1 count, so even
    // under global 1 the certifier and groups stay @G.
    struct {
        int global, entry;
        bool file;
        std::string summary;
    } expected[] = {
        {0, 0, false, G}, {1, 0, false, G}, {2, 0, false, G},
        {0, 1, false, E1}, {1, 1, false, E1}, {2, 1, false, E1},
        {0, 2, false, E2}, {1, 2, false, E2}, {2, 2, false, E2},
        // A file over the global configuration honours its real flags.
        {0, 0, true, "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@G "
                     "users=Allow@G groups=Deny@G usersFirst=0"},
        {1, 0, true, "default=3* order=Deny* flags=1 cert=TestCertifier* auth=TestAuthenticator@G "
                     "users=Allow@G groups=Allow* usersFirst=0"},
        {2, 0, true, "default=3* order=Deny* flags=1 cert=TestCertifier@G auth=TestAuthenticator@G "
                     "users=Allow@G groups=Deny@G usersFirst=0"},
        // A file over an entry honours the entry's flags, whatever the global ones.
        {0, 1, true, "default=3* order=Deny* flags=1 cert=TestCertifier@G auth=TestAuthenticator@G "
                     "users=Allow@G groups=Deny@G usersFirst=0"},
        {1, 1, true, "default=3* order=Deny* flags=1 cert=TestCertifier@G auth=TestAuthenticator@G "
                     "users=Allow@G groups=Deny@G usersFirst=0"},
        {0, 2, true, "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@E "
                     "users=Allow@E groups=Deny@G usersFirst=0"},
        {2, 2, true, "default=2@G order=Allow@G,Deny@G flags=1 cert=TestCertifier@G auth=TestAuthenticator@E "
                     "users=Allow@E groups=Deny@G usersFirst=0"},
    };
    // Same order as globals; each text is the decimal form of the flags that configuration ends
    // with.
    const char *globalFlags[] = {"0", "31", "1"};
    for (auto &x : expected) {
        ns::Pool pool;
        id global = buildGlobalConfig(globals[x.global]);
        ASSERT_TRUE(global);
        // The helper has restored the global flags by the time it returns, so the page file below
        // meets the real ones.
        id entry = entries[x.entry] ? buildEntry(global, ptest::dictFrom(entries[x.entry])) : nil;
        // Without a file the page uses its entry if there is one and the global configuration
        // otherwise.
        id page = entry ? entry : global;
        // Built directly and not through buildEntry, because a page file must be held to the
        // parent's flags as they are.
        if (x.file)
            page = ort::send<id>(clsId("PortcullPageConfig"), ORT_SEL("accessWithConfig:pageName:default:"),
                                 ptest::dictFrom(file), ns::str("Main"), entry ? entry : global);
        std::string want = x.summary;
        // Rows without the placeholder pass through unchanged, since find then returns npos.
        if (auto at = want.find("%F"); at != std::string::npos) want.replace(at, 2, globalFlags[x.global]);
        EXPECT_EQ(ptest::summary(page, global, entry), want)
            << "global " << x.global << ", entry " << x.entry << ", file " << x.file;
    }
}

TEST(ConfigRealm, NameAndMembers) {
    ns::Pool pool;
    id withName = buildGlobalConfig("{" ACCESS " RealmName = Staff; RealmMembers = (A, B);}");
    EXPECT_EQ(ns::string(ort::send<id>(withName, ORT_SEL("realmName"))), "Staff");
    EXPECT_EQ(ptest::render(ort::send<id>(withName, ORT_SEL("realmMembers"))), "(\"A\",\"B\")");
    // A RealmName that isn't a string, here an array, falls back to the page name the
    // configuration was built with, "App". Members that aren't given come back as nil.
    id without = buildGlobalConfig("{" ACCESS " RealmName = (x);}");
    EXPECT_EQ(ns::string(ort::send<id>(without, ORT_SEL("realmName"))), "App");
    EXPECT_FALSE(ort::send<id>(without, ORT_SEL("realmMembers")));
}

TEST(ConfigDescription, ShowsPartsFlagsAndDefault) {
    ns::Pool pool;
    id config = buildGlobalConfig("{" ACCESS "}");
    std::string text = ns::string(ort::send<id>(config, ORT_SEL("description")));
    // With no flag set the overrides are shown as one NO. The searches below stop at "(0x" because
    // the object addresses that follow differ from run to run.
    EXPECT_NE(text.find("AllowsOverride = NO;"), std::string::npos) << text;
    EXPECT_NE(text.find("Access = { Allow = Allow(0x"), std::string::npos) << text;
    EXPECT_NE(text.find("Order = (Allow); };"), std::string::npos) << text;
    EXPECT_NE(text.find("DefaultAccess = Deny(0x"), std::string::npos) << text;
    // A part that isn't configured is left out of the text altogether.
    EXPECT_EQ(text.find("Certifier"), std::string::npos) << text;

    // One flag is enough to change the form: the description then names the parts one by one with
    // YES or NO.
    ort::send<void>(config, ORT_SEL("setAllowsGroupsOverride:"), YES);
    text = ns::string(ort::send<id>(config, ORT_SEL("description")));
    EXPECT_NE(text.find("Groups = YES;"), std::string::npos) << text;
    EXPECT_NE(text.find("Certification = NO;"), std::string::npos) << text;
}

TEST(ConfigFlags, EachFlagAloneAndAllTogether) {
    ns::Pool pool;
    id config = buildGlobalConfig("{" ACCESS "}");
    // Setters and getters are paired with the bit they stand for. The numbers are the ones that
    // the flags in the summaries above are summed from.
    struct {
        const char *setter;
        const char *getter;
        unsigned flag;
    } flags[] = {{"setAllowsAccessOverride:", "allowsAccessOverride", 1},
                 {"setAllowsAuthenticationOverride:", "allowsAuthenticationOverride", 2},
                 {"setAllowsCertificationOverride:", "allowsCertificationOverride", 4},
                 {"setAllowsUsersOverride:", "allowsUsersOverride", 8},
                 {"setAllowsGroupsOverride:", "allowsGroupsOverride", 16}};
    for (auto &f : flags) {
        // Starting from zero lets the next check compare the whole bit set, which shows that a
        // setter touches no bit but its own. The general getter must report yes for any single bit
        // and no once that bit is cleared.
        ort::send<void>(config, ORT_SEL("_setOverride:"), 0u);
        // The names come from the table at run time, so the selector is looked up by name.
        ort::send<void>(config, sel_registerName(f.setter), YES);
        EXPECT_EQ(ort::send<unsigned>(config, ORT_SEL("_override")), f.flag);
        EXPECT_TRUE(ort::send<BOOL>(config, sel_registerName(f.getter)));
        EXPECT_TRUE(ort::send<BOOL>(config, ORT_SEL("allowsOverride")));
        ort::send<void>(config, sel_registerName(f.setter), NO);
        EXPECT_FALSE(ort::send<BOOL>(config, ORT_SEL("allowsOverride")));
    }
    ort::send<void>(config, ORT_SEL("setAllowsOverride:"), YES);
    // 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(ort::send<unsigned>(config, ORT_SEL("_override")), 31u);
}

TEST(ConfigHelpers, ExceptionName) { EXPECT_EQ(ns::string(PortcullException), "PortcullException"); }

TEST(ConfigHelpers, GetAccessModeFindsFirstOfAKind) {
    ns::Pool pool;
    // An object from "new" belongs to the caller, so it is handed to the pool and needs no release
    // at the end.
    id allow = ns::autorelease(ort::send<id>(clsId("PortcullModeAllow"), ORT_SEL("new")));
    id deny1 = ns::autorelease(ort::send<id>(clsId("PortcullModeDeny"), ORT_SEL("new")));
    id deny2 = ns::autorelease(ort::send<id>(clsId("PortcullModeDeny"), ORT_SEL("new")));
    id modes = ns::array({allow, deny1, deny2});
    // Two modes of this class are in the array and the earlier one has to be returned. Results are
    // compared by identity, so deny2 would fail.
    EXPECT_EQ(PortcullGetAccessMode(ptest::cls("PortcullModeDeny"), modes), deny1);
    // The match is by kind and not by exact class: asking for the base class yields the first mode
    // of all.
    EXPECT_EQ(PortcullGetAccessMode(ptest::cls("PortcullMode"), modes), allow);
    EXPECT_EQ(PortcullGetAccessMode(ptest::cls("PortcullModeAuthenticate"), modes), nil);
    // A nil array and an empty one both give nil, as does a class that no element belongs to.
    EXPECT_EQ(PortcullGetAccessMode(ptest::cls("PortcullModeDeny"), nil), nil);
    EXPECT_EQ(PortcullGetAccessMode(ptest::cls("PortcullModeDeny"), ns::array({})), nil);
}

}  // namespace
