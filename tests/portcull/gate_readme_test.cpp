// The Gate example's README command, run as written from the repository root (the build
// directory and the port are the only words changed): ann logs in on both protected pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GateServer.h"

namespace {

// The words of the README's indented command that starts with build/bin/veltrane-launch,
// continuation lines joined.
std::vector<std::string> readmeCommand(const std::string &readme) {
    std::istringstream in(readme);
    std::string command;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line.rfind("    build/bin/veltrane-launch ", 0) != 0) continue;
        inside = true;
        bool more = !line.empty() && line.back() == '\\';
        command += (more ? line.substr(0, line.size() - 1) : line) + " ";
        if (!more) break;
    }
    std::vector<std::string> words;
    std::istringstream split(command);
    for (std::string w; split >> w;) words.push_back(w);
    return words;
}

TEST(GateReadme, CommandAsWrittenLetsAnnLogIn) {
    std::ifstream file(std::string(VANTLE_SOURCE_DIR) + "/examples/portcull-gate/README.md");
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<std::string> words = readmeCommand(text.str());
    ASSERT_FALSE(words.empty()) << "no command in the README";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].rfind("build/", 0) == 0) words[i] = std::string(VANTLE_BINARY_DIR) + words[i].substr(5);
        if (i > 0 && words[i - 1] == "--port") words[i] = "0";
    }
    ptest::LauncherProcess launcher(words, {VANTLE_SOURCE_DIR});
    int port = launcher.port();
    ASSERT_TRUE(launcher.started()) << "the command served nothing: " << launcher.failure();

    ptest::HttpReply members = ptest::curl(port, "/Gate/Members", {"-u", "ann:pass:word"});
    EXPECT_EQ(members.status, 200) << members.body;
    EXPECT_NE(members.body.find("<h1 id=\"title\">Members</h1>"), std::string::npos);

    ptest::Browser browser(port);
    ptest::HttpReply login = browser.open("/Gate/Club");
    std::string action = ptest::between(login.body, "<form method=\"post\" action=\"", "\"");
    std::string user = ptest::between(login.body, "<input type=\"text\" name=\"", "\"");
    std::string password = ptest::between(login.body, "<input type=\"password\" name=\"", "\"");
    std::string button = ptest::between(login.body, "<input type=\"submit\" name=\"", "\"");
    ASSERT_FALSE(action.empty() || user.empty() || password.empty() || button.empty()) << login.body;
    ptest::HttpReply club = browser.post(action, user + "=ann&" + password + "=pass%3Aword&" + button + "=Log+in");
    EXPECT_EQ(club.status, 200);
    EXPECT_NE(club.body.find("<h1 id=\"title\">Club</h1>"), std::string::npos) << club.body;
    launcher.stop();
    const std::string log = launcher.log();
    EXPECT_EQ(log.find("Can't locate"), std::string::npos) << log;
}

}  // namespace
