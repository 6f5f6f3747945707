// End to end: the probe application served by the framework's launcher, asked over HTTP by
// curl. The client-address and host-name headers come from the real server; configured
// responses go out as framework responses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GateServer.h"

namespace {

// The launcher serving the probe application in a directory made for it.
class Server {
public:
    // If no directory can be made, the constructor returns without a launcher and port() stays 0.
    // The tests therefore assert on the port before they send a request.
    Server(const std::string &conf, const std::vector<std::string> &options) {
        dir_ = ::testing::TempDir() + "/portcull-e2e-XXXXXX";
        // mkdtemp writes the generated name over the X characters in the string's own buffer.
        if (!mkdtemp(dir_.data())) return;
        app_ = dir_ + "/Probe";
        mkdir(app_.c_str(), 0755);
        mkdir((app_ + "/Refusal.vl").c_str(), 0755);
        // The directories exist by now, since a stream doesn't create them. Each temporary stream
        // closes at the end of its statement, so the files are complete before the launcher
        // starts.
        std::ofstream(app_ + "/Portcull.conf") << conf;
        std::ofstream(app_ + "/Refusal.vl/Refusal.html") << "<html><body><h1>Refused \xc3\xbc</h1></body></html>";
        std::ofstream(app_ + "/Denied.html") << "<p>denied</p>";
        std::ofstream(dir_ + "/hosts") << "127.0.0.1 tester.example.com\n";

        std::vector<std::string> args = {PORTCULL_LAUNCHER, "--load", PORTCULL_PROBE_LIB, "--class",
                                         "PortcullProbeApplication", "--dir", app_, "--port", "0"};
        // A test can't know the directory in advance, so it passes the word HOSTS and gets the
        // path of the hosts file here.
        for (const std::string &o : options) args.push_back(o == "HOSTS" ? dir_ + "/hosts" : o);
        launcher_ = std::make_unique<ptest::LauncherProcess>(std::move(args));
    }
    ~Server() {
        // The launcher object goes first, so that its directory isn't removed while it still
        // exists.
        launcher_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    int port() const { return launcher_ ? launcher_->port() : 0; }

    ptest::HttpReply get(const std::string &path) const { return ptest::curl(port(), "/Probe/" + path); }
    // The messages the application logged (time, program and process stripped).
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::istringstream in(launcher_ ? launcher_->log() : "");
        for (std::string line; std::getline(in, line);) {
            // Cuts at the first "] ", so a line ending in "[12] Portcull: x" yields "Portcull: x".
            // Lines without that mark are dropped.
            std::size_t mark = line.find("] ");
            if (mark != std::string::npos) out.push_back(line.substr(mark + 2));
        }
        return out;
    }

private:
    std::string dir_, app_;
    std::unique_ptr<ptest::LauncherProcess> launcher_;
};

// Access is allowed unless the one Deny list matches, so the tests expect code 2 for a match and 1
// for the default. Own is set under the page Main, the other two responses at the top level.
const char *kConf =
    "# access of the probe\n"
    "{\n"
    "  Access = { DefaultAccess = Allow; Order = (Deny); Deny = (10.0.0.0/8, example.com); };\n"
    "  Responses = { AccessDenied = { ComponentName = Refusal; }; Fallback = { HTMLFile = Denied; }; };\n"
    "  Pages = { Main = { Responses = { Own = { HTMLString = \"<i>own</i>\"; }; }; }; };\n"
    "}\n";

TEST(EndToEnd, HostNameFromTheServerDecides) {
    Server server(kConf, {"--hosts-table", "HOSTS"});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.get("Check").body, "code=2");  // tester.example.com lies under example.com
    EXPECT_TRUE(server.logLines().empty());
}

TEST(EndToEnd, MissingHostNameIsLoggedAndTheDefaultApplies) {
    Server server(kConf, {"--no-host-lookup"});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.get("Check").body, "code=1");
    EXPECT_EQ(server.logLines(),
              std::vector<std::string>{"Portcull: Can't determine remote host name, using default access"});
}

TEST(EndToEnd, ClientAddressFromTheServerDecides) {
    std::string conf = kConf;
    // 10 is the length of the text replaced. The client's loopback address now lies in the denied
    // range.
    conf.replace(conf.find("10.0.0.0/8"), 10, "127.0.0.0/8");
    Server server(conf, {"--no-host-lookup"});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.get("Check").body, "code=2");
    // Host lookup is off here too, yet no line about a missing name is expected: the address has
    // already decided.
    EXPECT_TRUE(server.logLines().empty());
}

TEST(EndToEnd, ConfiguredResponsesAsFrameworkResponses) {
    Server server(kConf, {"--no-host-lookup"});
    ASSERT_NE(server.port(), 0);
    ptest::HttpReply page = server.get("Respond?name=AccessDenied");
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(page.body.find("<h1>Refused \xc3\xbc</h1>"), std::string::npos) << page.body;

    ptest::HttpReply own = server.get("Respond?name=Own");
    EXPECT_EQ(own.status, 403);
    EXPECT_EQ(own.body, "<i>own</i>");

    // Main has no Fallback of its own, so the top-level one answers.
    ptest::HttpReply inherited = server.get("Respond?name=Fallback");
    EXPECT_EQ(inherited.status, 403);
    EXPECT_EQ(inherited.body, "<p>denied</p>");

    EXPECT_EQ(server.get("Respond?name=Nothing").status, 404);
    EXPECT_TRUE(server.logLines().empty());
}

TEST(EndToEnd, ResponseComponentKeyOfARequestContext) {
    Server server(kConf, {"--no-host-lookup"});
    ASSERT_NE(server.port(), 0);
    std::string key = server.get("Key").body;
    // page name, session id, context id and sender id (none for a page URL)
    const std::string head = "_PortcullResponseComponent:Key:", tail = ":(null)";
    // Guards the lengths below: with a shorter key the unsigned subtractions would wrap around.
    ASSERT_GT(key.size(), head.size() + tail.size()) << key;
    EXPECT_EQ(key.substr(0, head.size()), head) << key;
    EXPECT_EQ(key.substr(key.size() - tail.size()), tail) << key;
    // For example, "abc:0" between head and tail leaves the colon at 3, with a session id before
    // it and a context id after it.
    std::string ids = key.substr(head.size(), key.size() - head.size() - tail.size());  // session:context
    std::size_t colon = ids.find(':');
    ASSERT_NE(colon, std::string::npos) << key;
    EXPECT_GT(colon, 0u) << key;
    EXPECT_LT(colon + 1, ids.size()) << key;
    // A second colon would mean an extra field in the key.
    EXPECT_EQ(ids.find(':', colon + 1), std::string::npos) << key;
}

}  // namespace
