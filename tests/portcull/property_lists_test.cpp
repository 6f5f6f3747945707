// Lists given as texts that hold a property-list array, and page files read with the
// platform's property-list reader.
#include <unistd.h>

#include <fstream>
#include <string>

#include "ConfigFixtures.h"
#include "PortcullTestSupport.h"

namespace {

using ptest::clsId;

// Checks that a list may be written as an array or as a text that parses to one, first on a plain
// dictionary, then in the orders and entries of whole configurations, and finally reads a page
// file from disk over a global configuration. Configurations are compared through a one-line
// summary, in which a rejected one appears as nil, and their log lines have to match exactly.
TEST(ArrayForKey, ArraysAndTextsHoldingArrays) {
    ns::Pool pool;
    // Quotes are escaped twice: C++ turns \\\" into \", which the property list in turn reads as a
    // quote inside the text, leaving (a, "b c") to be parsed.
    id dict = ptest::dictFrom("{list = (a, b); text = \"(a, \\\"b c\\\")\"; word = a; broken = \"(a\"; map = {k = v;};}");
    struct {
        const char *key;
        const char *rendered;
    } cases[] = {{"list", "(\"a\",\"b\")"}, {"text", "(\"a\",\"b c\")"}, {"word", "nil"},
                 {"broken", "nil"},         {"map", "nil"},                {"missing", "nil"}};
    ptest::LogCapture log;
    for (auto &c : cases)
        EXPECT_EQ(ptest::render(ort::send<id>(dict, ORT_SEL("arrayForKey:"), ns::str(c.key))), c.rendered) << c.key;
    // A value that is no list gives nil without a word. The complaints about a key that is not an
    // array, expected in the next test, are therefore not made by this lookup.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ListsAsTexts, OrdersAndEntriesInConfigurations) {
    ptest::registerSchemeStandIns();
    struct {
        const char *name;
        const char *text;
        const char *summary;
        // Expected lines in order. An unusable list under Access brings a second line naming the
        // page, one under Users does not.
        std::vector<std::string> logs;
    } cases[] = {
        {"access_order_as_text", "{Access = {DefaultAccess = Deny; Order = \"(Allow, Deny)\"; Allow = (a.b); Deny = \"(All)\";};}",
         "default=2 order=Allow,Deny flags=0 cert=- auth=- users=- groups=- usersFirst=0", {}},
        {"users_order_as_text",
         "{Access = {DefaultAccess = Deny; Order = (Deny); Deny = (All);}; Authentication = {Users = {Order = \"(Allow)\"; Allow = (ann);};};}",
         "default=2 order=Deny flags=0 cert=- auth=- users=Allow groups=- usersFirst=0", {}},
        {"single_address_is_no_list", "{Access = {DefaultAccess = Deny; Order = (Allow); Allow = 10.0.0.1;};}", "nil",
         {"PortcullConfig: Key 'Allow' is not an array", "Portcull: Can't configure Access for page App"}},
        {"order_text_that_does_not_parse", "{Access = {DefaultAccess = Deny; Order = \"(Allow\"; Allow = (a.b);};}", "nil",
         {"PortcullConfig: Key 'Order' is not an array", "Portcull: Can't configure Access for page App"}},
        {"users_order_text_that_does_not_parse",
         "{Access = {DefaultAccess = Deny; Order = (Deny); Deny = (All);}; Authentication = {Users = {Order = \"(\"; Allow = (ann);};};}",
         "nil", {"PortcullConfig: Key 'Order' is not an array for Users"}},
    };
    for (auto &c : cases) {
        ns::Pool pool;
        id dict = ptest::dictFrom(c.text);
        // Created after the text has been parsed, so only what building the configuration logs is
        // compared.
        ptest::LogCapture log;
        id config = ort::send<id>(clsId("PortcullConfig"), ORT_SEL("accessWithConfig:pageName:"), dict, ns::str("App"));
        EXPECT_EQ(ptest::summary(config), c.summary) << c.name;
        EXPECT_EQ(log.lines(), c.logs) << c.name;
    }
}

TEST(PageFiles, ReadWithThePlatformReader) {
    ns::Pool pool;
    ptest::registerSchemeStandIns();
    // The global rule denies everybody, so an Allow in the page's summary has to come from the
    // file.
    id global = ort::send<id>(clsId("PortcullConfig"), ORT_SEL("accessWithConfig:pageName:"),
                              ptest::dictFrom("{AllowsOverride = Yes; Access = {DefaultAccess = Deny; Order = (Deny); Deny = (All);};}"),
                              ns::str("App"));
    // The process id keeps test runs that go on at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "/portcull-page-" + std::to_string(getpid()) + ".conf";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file is read below.
    std::ofstream(path) << "{ Access = { DefaultAccess = Allow; Order = (Allow); Allow = (\"10.0.0.0/8\"); }; }\n";
    id page = ort::send<id>(clsId("PortcullPageConfig"), ORT_SEL("accessWithPath:pageName:default:"), ns::str(path),
                            ns::str("Main"), global);
    EXPECT_EQ(ptest::summary(page), "default=1 order=Allow flags=1 cert=- auth=- users=- groups=- usersFirst=0");
    // A path that cannot be read gives no configuration at all, not the global one passed as the
    // default.
    EXPECT_FALSE(ort::send<id>(clsId("PortcullPageConfig"), ORT_SEL("accessWithPath:pageName:default:"),
                               ns::str("/nonexistent.conf"), ns::str("Main"), global));
    unlink(path.c_str());
}

}  // namespace
