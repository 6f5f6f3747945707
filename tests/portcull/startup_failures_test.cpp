// A PortcullApplication whose configuration cannot be used does not start: the launcher ends
// with status 1 and the reason on standard error, after the lines the library logged, never
// with an abort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GateServer.h"

namespace {

// Runs the launcher as a process of its own on applications whose Portcull.conf is missing or
// unusable. For each row the test builds a small application directory, waits for the launcher to
// end, and then checks its status, its empty standard output and its standard error. The expected
// log lines must appear there in order, and the launcher's own reason must be the very last thing
// written.
struct BrokenCase {
    const char *name;
    const char *conf;  // nullptr: no Portcull.conf at all
    std::vector<std::string> logged;  // lines the library logs, in order
    const char *reason;               // the launcher's last line names it
};

// The logged texts are fragments to search for, so they may leave out a column or a path. In
// missing_semicolon a single error is reported three times on its way out: by the reader, by the
// manager and by the application.
const BrokenCase kBroken[] = {
    {"missing_file", nullptr,
     {"PortcullApplication: Can't locate Portcull.conf, terminating application"}, "Can't locate Portcull.conf"},
    {"missing_semicolon", "{ Access = { DefaultAccess = Allow; Order = (Deny) }; }",
     {"Missing ';' at Line 1", "PortcullManager:Can't locate or read access configuration at:",
      "PortcullApplication: Failed to initialize access manager, terminating the application"},
     "Failed to initialize access manager"},
    {"unknown_access_value", "{ Access = { DefaultAccess = Alow; Order = (Deny); }; }",
     {"PortcullConfig: Unknown access mode Alow for default",
      "PortcullApplication: Failed to initialize access manager, terminating the application"},
     "Failed to initialize access manager"},
    {"not_a_dictionary", "(Allow, Deny)",
     {"PortcullManager:Can't locate or read access configuration at:"}, "Failed to initialize access manager"},
    {"authentication_without_authenticator",
     "{ Access = { DefaultAccess = Authenticate; Order = (Deny); Deny = (127.0.0.9); }; }",
     {"PortcullManager: Portcull is configured to do authentication, but there is no authenticator class defined"},
     "Failed to initialize access manager"},
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class BrokenConfiguration : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenConfiguration, EndsWithStatusOneAndTheReason) {
    const BrokenCase &c = GetParam();
    // The directory may come with a trailing slash; the loop below strips it but leaves a lone "/"
    // alone.
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string dir = base + "/portcull-broken-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir.data()));
    const std::string app = dir + "/Shop";
    std::filesystem::create_directories(app + "/Main.vl");
    std::ofstream(app + "/Main.vl/Main.html") << "<p>main</p>";
    // A null text writes no file at all, which differs from an empty one.
    if (c.conf) std::ofstream(app + "/Portcull.conf") << c.conf;

    ptest::Finished f = ptest::runToEnd({PORTCULL_GATE_LAUNCHER, "--load", PORTCULL_LIB, "--class",
                                         "PortcullApplication", "--dir", app, "--port", "0", "--no-host-lookup"},
                                        dir, 30);
    std::error_code ignored;
    // Removed before the checks, because the ASSERT further down can leave the function early.
    // With an error_code a failed removal does not throw.
    std::filesystem::remove_all(dir, ignored);

    EXPECT_TRUE(f.exited) << "ended by signal " << f.status << "\n" << f.err;
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_EQ(f.out, "");  // it never served
    EXPECT_EQ(f.err.find("terminate called"), std::string::npos) << f.err;
    std::size_t at = 0;
    for (const std::string &line : c.logged) {
        std::size_t found = f.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "logged, in order: " << line << "\n" << f.err;
        // The next search starts behind this match, which enforces the order. After a miss the
        // start stays put, so later lines are still looked for.
        if (found != std::string::npos) at = found + line.size();
    }
    const std::string last = std::string("veltrane-launch: the application did not start: ") + c.reason + "\n";
    // Has to come first: with a shorter output the subtraction below would wrap around and
    // substr() would throw.
    ASSERT_GE(f.err.size(), last.size()) << f.err;
    EXPECT_EQ(f.err.substr(f.err.size() - last.size()), last) << f.err;
}

INSTANTIATE_TEST_SUITE_P(Startup, BrokenConfiguration, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase> &i) { return std::string(i.param.name); });

}  // namespace
