// The launcher's options: the list --help prints against what the parser accepts, the values
// each option takes, and the launcher's answer to arguments it cannot use.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "internal.h"
#include "veltrane/options.h"

namespace {

using veltrane::AppOptions;

// Both output streams are joined, so a test can look for a message without knowing which stream
// carried it.
struct LauncherRun {
    int status = -1;  // -1: killed
    std::string out;  // standard output, then standard error
};

// The launcher run to its end with the arguments (split at blanks).
LauncherRun launcher(const std::string &args) {
    std::vector<std::string> words = {VLT_LAUNCHER};
    // Splitting at blanks knows no quotes. An argument that is empty or contains a blank cannot be
    // passed this way, and that includes a directory name.
    std::istringstream split(args);
    for (std::string w; split >> w;) words.push_back(w);
    testserver::Finished f = testserver::runToEnd(words, "", testserver::kSeconds);
    return {f.exited ? f.status : -1, f.out + f.err};
}

// The options --help lists: lines "  --name PLACEHOLDER  help" or "  --name  help".
struct Listed {
    // The name keeps its leading dashes, so it can be passed to the parser unchanged.
    std::string name;
    bool takesValue;
};
// Walks the help text line by line and keeps the lines that begin with two blanks and two dashes.
// Whether an option takes a value is read from the spacing, so the layout of the help text is part
// of what is tested.
std::vector<Listed> listedOptions(const std::string &help) {
    std::vector<Listed> out;
    for (std::size_t at = 0; at < help.size();) {
        std::size_t end = help.find('\n', at);
        // The last line may lack a newline. Its end is then the end of the text, and the step past
        // it finishes the loop.
        if (end == std::string::npos) end = help.size();
        std::string line = help.substr(at, end - at);
        if (line.rfind("  --", 0) == 0) {
            std::size_t nameEnd = line.find(' ', 2);
            // One blank after the name announces a placeholder, two announce the help text. In "
            // --port N  help" the name ends at index 8 and index 9 holds N, so a value is
            // expected; in "  --help  text" index 9 is a blank.
            bool value = nameEnd != std::string::npos && nameEnd + 1 < line.size() && line[nameEnd + 1] != ' ';
            // With no blank after the name, nameEnd is npos and the substring simply runs to the
            // end of the line.
            out.push_back({line.substr(2, nameEnd - 2), value});
        }
        at = end + 1;
    }
    return out;
}

// The arguments are taken by value because the parser wants writable char pointers. They point
// into this copy, which lives until the call returns.
bool parse(std::vector<std::string> args, AppOptions &o, std::string *error) {
    std::vector<char *> argv{const_cast<char *>("app")};
    // The reference matters: with a copy per round, the stored pointer would dangle as soon as the
    // round ended.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The closing null pointer is not counted. For "--port 8080" the vector has four entries and
    // the parser is told three.
    return veltrane::parseAppOptions(int(argv.size()) - 1, argv.data(), o, error);
}

// Every option the parser takes, with a value it keeps and one it refuses.
struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    // Left empty in rows that expect a refusal, so it may be called only when the row expects
    // success.
    std::function<bool(const AppOptions &)> kept;  // for accepted arguments
};

// Two tests share this table. One checks the parsed values, the other checks that the options of
// the accepted rows appear in --help, so a new option needs an accepted row to be covered by both.
const std::vector<ParseCase> &parseCases() {
    static const std::vector<ParseCase> cases = {
        {{"--dir", "/srv/Shop.app"}, true, [](const AppOptions &o) { return o.dir == "/srv/Shop.app"; }},
        {{"--dir", ""}, false, nullptr},
        {{"--port", "8080"}, true, [](const AppOptions &o) { return o.port == 8080; }},
        {{"--port", "65536"}, false, nullptr},
        {{"--port", "-1"}, false, nullptr},
        {{"--port", "80x"}, false, nullptr},
        {{"--port"}, false, nullptr},
        {{"--caching", "off"}, true, [](const AppOptions &o) { return !o.caching; }},
        {{"--caching", "no"}, false, nullptr},
        {{"--session-timeout", "60"}, true, [](const AppOptions &o) { return o.sessionTimeout == 60; }},
        {{"--session-timeout", "0"}, false, nullptr},
        {{"--page-cache", "3"}, true, [](const AppOptions &o) { return o.pageCache == 3; }},
        {{"--page-cache", "0"}, false, nullptr},
        {{"--max-sessions", "5"}, true, [](const AppOptions &o) { return o.maxSessions == 5; }},
        {{"--hosts-table", "hosts"}, true, [](const AppOptions &o) { return o.hostsTable == "hosts"; }},
        {{"--no-host-lookup"}, true, [](const AppOptions &o) { return !o.hostLookup; }},
        {{"--max-header-bytes", "4096"}, true, [](const AppOptions &o) { return o.limits.maxHeaderBytes == 4096; }},
        {{"--max-header-bytes", "100"}, false, nullptr},
        {{"--max-body-bytes", "0"}, true, [](const AppOptions &o) { return o.limits.maxBodyBytes == 0; }},
        {{"--max-body-bytes", "big"}, false, nullptr},
        {{"--no-host-lookup", "--port", "1", "--dir", "d"}, true,
         [](const AppOptions &o) { return !o.hostLookup && o.port == 1 && o.dir == "d"; }},
        {{"--verbose"}, false, nullptr},
        {{"port", "1"}, false, nullptr},
    };
    return cases;
}

TEST(LauncherOptions, HelpListsEveryOptionTheParserTakes) {
    LauncherRun help = launcher("--help");
    ASSERT_EQ(help.status, 0) << help.out;
    std::vector<Listed> listed = listedOptions(help.out);
    std::set<std::string> unique;
    for (const Listed &l : listed) unique.insert(l.name);
    // The set drops repeated names, so equal sizes mean that no option is listed twice.
    EXPECT_EQ(unique.size(), listed.size()) << help.out;
    for (const char *own : {"--class", "--load", "--help"}) EXPECT_EQ(unique.count(own), 1u) << own;

    // Every listed application option is one the parser knows (with a value when the list
    // shows a placeholder, without one otherwise), and every option the parser takes is listed.
    std::set<std::string> applicationListed;
    for (const Listed &l : listed) {
        if (l.name == "--class" || l.name == "--load" || l.name == "--help") continue;
        applicationListed.insert(l.name);
        AppOptions o;
        std::string error;
        std::vector<std::string> args{l.name};
        // The value 1 only fills the place and may itself be refused. The result of the parse is
        // therefore ignored, and just the two messages that would contradict the list are looked
        // for.
        if (l.takesValue) args.push_back("1");
        parse(args, o, &error);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << l.name << ": " << error;
        EXPECT_EQ(error.find("needs a value"), std::string::npos) << l.name << ": " << error;
    }
    for (const ParseCase &c : parseCases()) {
        // Refused rows are skipped because they include names that are no options at all, such as
        // --verbose.
        if (!c.ok) continue;
        for (const std::string &a : c.args) {
            // Values stand among the arguments too. Only words with leading dashes are looked up,
            // so 8080 is passed over.
            if (a.rfind("--", 0) == 0) {
                EXPECT_EQ(applicationListed.count(a), 1u) << a << " is parsed but not listed";
            }
        }
    }
    for (const veltrane::OptionHelp &o : veltrane::applicationOptions()) {
        EXPECT_EQ(applicationListed.count(o.name), 1u) << o.name;
    }
}

TEST(LauncherOptions, ValuesAreKeptOrRefused) {
    for (const ParseCase &c : parseCases()) {
        std::string shown;
        // The brackets make an empty argument visible in a failure message.
        for (const std::string &a : c.args) shown += " [" + a + "]";
        AppOptions o;
        std::string error;
        bool ok = parse(c.args, o, &error);
        EXPECT_EQ(ok, c.ok) << shown << ": " << error;
        // A refused row has no function to call, and calling an empty std::function throws. A
        // mismatch has already been reported by the check above.
        if (ok && c.ok) {
            EXPECT_TRUE(c.kept(o)) << shown;
        } else if (!ok) {
            EXPECT_FALSE(error.empty()) << shown;
        }
    }
}

// The launcher refuses what it cannot use before it makes an application: status 2 and the
// reason, with a pointer to --help.
TEST(LauncherOptions, UnusableArgumentsAreUsageErrors) {
    struct Case {
        const char *args, *says;
    } cases[] = {
        {"--verbose", "unknown option \"--verbose\""},
        {"--port 99999", "bad value \"99999\" for --port"},
        {"--port", "--port needs a value"},
        {"--class", "--class needs a value"},
    };
    for (const Case &c : cases) {
        LauncherRun r = launcher(c.args);
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find("--help lists the options"), std::string::npos) << c.args;
    }
}

// A port another program listens on: the launcher names the cause and the way out, and ends
// with status 1.
TEST(LauncherOptions, ATakenPortEndsTheStartWithTheReason) {
    // Close-on-exec keeps the launcher, started as a child process, from inheriting this socket.
    // The port is then held by the test alone.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, so the system picks a free one. getsockname reads it back
    // afterwards, in network byte order.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    LauncherRun r = launcher(std::string("--dir ") + VLT_DEMO_DIR + " --no-host-lookup --port " + port);
    // The socket stays open until the launcher has ended; closed earlier, the port could be free
    // when the launcher tries it.
    close(fd);
    // Status 1 marks a start that failed, as against status 2 for arguments the launcher cannot
    // use.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(another program serves there; --port 0 takes any free port)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the application did not start"), std::string::npos) << r.out;
}

}  // namespace
