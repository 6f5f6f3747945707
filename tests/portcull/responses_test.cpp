// Configured responses: each way of making one, the fall-through of a page configuration to
// the configurations it was built over, and the names of encodings.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigFixtures.h"
#include "PortcullTestSupport.h"
#include "veltrane/VLApplication.h"

namespace {

using ptest::clsId;

// An application whose resources are a few HTML files, made once for the process.
class ResponsesTest : public ::testing::Test {
protected:
    // Does nothing when the process already has an application. Otherwise the files and the launch
    // arguments have to be in place before init runs at the end; a failure is not reported here
    // but by SetUp() in each test.
    static void SetUpTestSuite() {
        if (VLApp) return;
        // Static because argv keeps a pointer into this string after the function has returned.
        // mkdtemp() replaces the X characters in place, so the final name is known only after the
        // call.
        static std::string dir = "/tmp/portcull-responses-XXXXXX";
        if (!mkdtemp(dir.data())) return;
        resourceDir() = dir;
        write(dir + "/Denied.html", "<p>Zugriff verweigert \xc3\xbc</p>");
        // The lone E9 byte makes this file invalid as UTF-8, while Denied.html holds a valid
        // two-byte character. The two together exercise both default readings.
        write(dir + "/Latin.html", "<p>caf\xe9</p>");
        // The length is given because the text contains NUL bytes, at which a plain literal would
        // end. The six bytes are a big-endian byte-order mark and the two letters h and i.
        write(dir + "/Wide.html", std::string("\xfe\xff\0h\0i", 6));
        static char *argv[] = {const_cast<char *>("portcull_tests"), const_cast<char *>("--dir"), dir.data(),
                               const_cast<char *>("--no-host-lookup"), nullptr};
        // Four arguments; the closing nullptr is not counted.
        NXArgc = 4;
        NXArgv = argv;
        ort::send<id>(ort::send<id>(ns::asId(VLApplication_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    }
    // The name is still empty when the set-up returned early, and then there is nothing to remove.
    static void TearDownTestSuite() {
        // the application keeps the directory's name; nothing reads its files after this suite
        if (!resourceDir().empty()) std::filesystem::remove_all(resourceDir());
    }
    static std::string &resourceDir() {
        static std::string dir;
        return dir;
    }
    static void write(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Without an application each test stops here with a clear message instead of failing
    // somewhere inside a response.
    void SetUp() override { ASSERT_TRUE(VLApp) << "no application"; }
};

// Builds a global configuration from a fixed Access section and the given text. That text is
// pasted in as it stands, so it must bring its own closing semicolon; an empty one gives a
// configuration without a Responses section.
id global(const char *responses) {
    ptest::registerSchemeStandIns();
    std::string text = std::string("{Access = {DefaultAccess = Deny; Order = (Deny); Deny = (All);}; ") + responses + "}";
    return ort::send<id>(clsId("PortcullConfig"), ORT_SEL("accessWithConfig:pageName:"), ptest::dictFrom(text.c_str()),
                         ns::str("App"));
}

std::string body(id response) { return ns::string(ort::send<id>(response, ORT_SEL("contentString"))); }
std::string contentType(id response) {
    return ns::string(ort::send<id>(response, ORT_SEL("headerForKey:"), ns::str("Content-type")));
}

// The rows fix the order in which the ways are tried. HTMLFile and ComponentName come before
// HTMLString, and one that cannot be used logs a line and passes on to the next: with HTMLFile =
// Missing and HTMLString = fallback the body is "fallback" after one log line. When no way is left
// the answer is nil, and nothing is logged if none was given at all.
TEST_F(ResponsesTest, EachWayOfMakingAResponse) {
    struct {
        const char *name;
        const char *entry;
        const char *body;  // nullptr: no response
        std::vector<std::string> logs;
    } cases[] = {
        {"string", "{HTMLString = \"<b>no</b>\";}", "<b>no</b>", {}},
        {"file_default_reading_utf8", "{HTMLFile = Denied;}", "<p>Zugriff verweigert \xc3\xbc</p>", {}},
        {"file_default_reading_latin1", "{HTMLFile = Latin;}", "<p>caf\xc3\xa9</p>", {}},
        {"file_iana_name", "{HTMLFile = Latin; StringEncoding = \"ISO-8859-1\";}", "<p>caf\xc3\xa9</p>", {}},
        {"file_iana_name_any_case", "{HTMLFile = Latin; StringEncoding = \"iso-8859-1\";}", "<p>caf\xc3\xa9</p>", {}},
        {"file_platform_name", "{HTMLFile = Latin; StringEncoding = \"Western (ISO Latin 1)\";}", "<p>caf\xc3\xa9</p>", {}},
        {"file_utf16", "{HTMLFile = Wide; StringEncoding = UTF-16;}", "hi", {}},
        {"file_unknown_encoding_reads_as_ascii", "{HTMLFile = Latin; StringEncoding = Klingon;}", "<p>caf\xc3\xa9</p>", {}},
        {"file_first_then_string", "{HTMLFile = Denied; HTMLString = later;}", "<p>Zugriff verweigert \xc3\xbc</p>", {}},
        {"missing_file_falls_through", "{HTMLFile = Missing; HTMLString = fallback;}", "fallback",
         {"Portcull: HTML File Missing does not exist"}},
        {"parent_path_refused", "{HTMLFile = \"../Denied\"; HTMLString = fallback;}", "fallback",
         {"Portcull: HTML File ../Denied is not the name of an application resource"}},
        {"slash_refused", "{HTMLFile = \"/etc/passwd\";}", nullptr,
         {"Portcull: HTML File /etc/passwd is not the name of an application resource"}},
        {"unknown_component_falls_through", "{ComponentName = Nowhere; HTMLString = fallback;}", "fallback",
         {"Portcull: Component Nowhere does not exist"}},
        {"no_way_given", "{Other = x;}", nullptr, {}},
        {"not_a_dictionary", "text", nullptr, {"Portcull: Response configuration for AccessDenied is invalid"}},
    };
    for (auto &c : cases) {
        ns::Pool pool;
        // The entry is the bare value; the semicolons for it and for the section are added here.
        // This lets one row pass plain text where a dictionary belongs.
        std::string responses = std::string("Responses = {AccessDenied = ") + c.entry + ";};";
        id config = global(responses.c_str());
        ASSERT_TRUE(config) << c.name;
        // The capture begins after the configuration is built, so it holds only what
        // responseNamed: logs.
        ptest::LogCapture log;
        id response = ort::send<id>(config, ORT_SEL("responseNamed:"), ns::str("AccessDenied"));
        EXPECT_EQ(log.lines(), c.logs) << c.name;
        if (!c.body) {
            EXPECT_FALSE(response) << c.name;
            // The remaining checks need a response, so a row that expects none ends here.
            continue;
        }
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(body(response), c.body) << c.name;
        // The response is UTF-8 whatever the file's own encoding: the E9 of Latin.html arrives in
        // the body as C3 A9.
        EXPECT_EQ(contentType(response), "text/html; charset=UTF-8") << c.name;
        EXPECT_EQ(ort::send<int>(response, ORT_SEL("status")), 200) << c.name;  // the caller sets it
    }
}

TEST_F(ResponsesTest, NoEntryOrNoResponsesSection) {
    ns::Pool pool;
    ptest::LogCapture log;
    EXPECT_FALSE(ort::send<id>(global(""), ORT_SEL("responseNamed:"), ns::str("AccessDenied")));
    EXPECT_FALSE(ort::send<id>(global("Responses = {};"), ORT_SEL("responseNamed:"), ns::str("AccessDenied")));
    // A missing section and a missing entry are both silent. This check must come before the next
    // call, which logs a line because its Responses is an array.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(ort::send<id>(global("Responses = (a);"), ORT_SEL("responseNamed:"), ns::str("AccessDenied")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Portcull: Key 'Responses' is not a dictionary"});
}

// A page configuration without its own entry answers that of the configuration it was built
// over, up to the global one.
TEST_F(ResponsesTest, PageConfigurationsFallThroughToTheirDefaults) {
    ns::Pool pool;
    id g = global("Responses = {AccessDenied = {HTMLString = global;}; AuthenticationFailure = {HTMLFile = Denied;};};");
    // Makes a page configuration over the given one, which it asks for whatever it does not
    // configure itself.
    auto over = [](id def, const char *text, const char *page) {
        return ort::send<id>(clsId("PortcullPageConfig"), ORT_SEL("accessWithConfig:pageName:default:"),
                             ptest::dictFrom(text), ns::str(page), def);
    };
    id own = over(g, "{Responses = {AccessDenied = {HTMLString = page;};};}", "Own");
    id bare = over(g, "{}", "Bare");
    // Two steps away from the global configuration: Inner asks Bare, and Bare asks the global one.
    // Its "AccessDenied" row therefore shows that the search does not stop at the first default.
    id file = over(bare, "{RealmName = Inner;}", "Inner");
    // The search goes by response name, not by section: Own has a Responses section, yet its
    // AuthenticationFailure comes from the global configuration. A name that no level knows ends
    // in nil.
    struct {
        id config;
        const char *name;
        const char *body;
    } cases[] = {
        {own, "AccessDenied", "page"},
        {own, "AuthenticationFailure", "<p>Zugriff verweigert \xc3\xbc</p>"},
        {bare, "AccessDenied", "global"},
        {file, "AccessDenied", "global"},
        {file, "AuthenticationFailure", "<p>Zugriff verweigert \xc3\xbc</p>"},
        {file, "Elsewhere", nullptr},
        {g, "Elsewhere", nullptr},
    };
    for (auto &c : cases) {
        // A configuration that failed to build must not count as one without a response, which is
        // what the nullptr rows expect.
        ASSERT_TRUE(c.config);
        id response = ort::send<id>(c.config, ORT_SEL("responseNamed:"), ns::str(c.name));
        if (c.body)
            EXPECT_EQ(body(response), c.body) << c.name;
        else
            EXPECT_FALSE(response) << c.name;
    }
}

// Needs no application, so it stands outside the fixture. The rows show that the case of "UTF-8"
// does not matter, that aliases such as Latin1 work, and that 0 is the answer for an unknown,
// empty or nil name.
TEST(EncodingNames, IanaAndPlatformNames) {
    ns::Pool pool;
    struct {
        const char *name;
        NSStringEncoding encoding;
    } cases[] = {{"UTF-8", 4}, {"utf-8", 4}, {"ISO-8859-1", 5}, {"Latin1", 5}, {"US-ASCII", 1},
                 {"UTF-16", 10}, {"Western (ISO Latin 1)", 5}, {"Unicode (UTF-8)", 4}, {"Klingon", 0}, {"", 0}};
    for (auto &c : cases) EXPECT_EQ(PortcullStringEncodingNamed(ns::str(c.name)), c.encoding) << c.name;
    EXPECT_EQ(PortcullStringEncodingNamed(nil), 0u);

    // Every available encoding is found under the platform's name for it.
    id stringClass = ns::asId(NSString_class());
    auto *list = ort::send<const NSStringEncoding *>(stringClass, ORT_SEL("availableStringEncodings"));
    // The list ends with a zero, so 0 is never the value of a listed encoding and can stand for
    // "not found". A null list skips the loop.
    for (; list && *list; list++) {
        id name = ort::send<id>(stringClass, ORT_SEL("localizedNameOfStringEncoding:"), *list);
        // The way from encoding to name and back must give the same number, so this also fails if
        // two encodings share a name and the lookup settles on the other one.
        EXPECT_EQ(PortcullStringEncodingNamed(name), *list) << ns::string(name);
    }
}

}  // namespace
