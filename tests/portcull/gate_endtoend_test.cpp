// End to end: the Gate example served by the launcher with PortcullApplication; curl asks from
// chosen addresses of the loopback network, and the server's resolver table names them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "GateServer.h"

namespace {

using ptest::GateServer;
using ptest::HttpReply;

const char *kHosts =
    "127.0.0.1 desk.example.com\n"
    "127.0.0.2 staff.example.com\n"
    "127.0.0.3 blocked.example.com\n"
    "127.0.0.4 door.example.net\n";

std::string deniedPage() {
    std::ifstream in(std::string(PORTCULL_GATE_DIR) + "/Denied.html", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Gate : public ::testing::Test {
protected:
    static GateServer *server;
    static void SetUpTestSuite() { server = new GateServer(kHosts); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server->port(), 0) << server->rawLog(); }

    // An action is answered with a redirect to the page it shows: that page, asked for as a
    // browser asks for it.
    static HttpReply followed(const HttpReply &r, const std::string &from) {
        if (r.status != 303) return r;
        return server->get(r.header("Location"), from);
    }

    static void expectRefused(const HttpReply &r) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, deniedPage());
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=UTF-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
    }
};
GateServer *Gate::server = nullptr;

TEST_F(Gate, AllowedByAddress) {
    HttpReply staff = server->get("/Gate/Staff", "127.0.0.2");
    EXPECT_EQ(staff.status, 200);
    EXPECT_NE(staff.body.find("Staff room"), std::string::npos) << staff.body;
    EXPECT_EQ(staff.header("Cache-Control"), "no-store");  // a page under a session, its id in the URLs
    EXPECT_EQ(server->get("/Gate/Main", "127.0.0.1").status, 200);
}

TEST_F(Gate, DeniedByAddress) {
    expectRefused(server->get("/Gate/Main", "127.0.0.3"));
    expectRefused(server->get("/Gate/Staff", "127.0.0.1"));  // the page's own entry
}

TEST_F(Gate, DeniedByHostName) {
    expectRefused(server->get("/Gate/Main", "127.0.0.4"));  // door.example.net lies under example.net
    EXPECT_EQ(server->get("/Gate", "127.0.0.1").status, 200);
}

// The lobby's two links: its actions enterVault and enterStaff, which answer those pages.
TEST_F(Gate, PagesAnActionReturnsMeetTheirOwnRules) {
    struct Case {
        const char *from;
        int vault, staff;
    };
    for (const Case &c : {Case{"127.0.0.1", 403, 403}, Case{"127.0.0.2", 403, 200}}) {
        SCOPED_TRACE(c.from);
        HttpReply lobby = server->get("/Gate/Lobby", c.from);
        ASSERT_EQ(lobby.status, 200);
        std::vector<std::string> links = ptest::links(lobby.body);
        ASSERT_EQ(links.size(), 2u) << lobby.body;
        // The vault's own Portcull.conf (in its component directory) admits nobody; the staff
        // room's Pages entry admits the staff machine.
        HttpReply vault = server->get(links[0], c.from);
        expectRefused(vault);
        HttpReply staff = followed(server->get(links[1], c.from), c.from);
        EXPECT_EQ(staff.status, c.staff);
        if (c.staff == 403) expectRefused(staff);
    }
}

TEST_F(Gate, PageNamesNoPageCanHaveAreRefusedAndNotLogged) {
    std::size_t before = server->logLines().size();
    // (An escaped "/" splits the path before the application sees it: the framework answers 404.)
    for (const char *path : {"/Gate/%0Aforged%20line", "/Gate/..", "/Gate/x..y", "/Gate/%7F"}) {
        HttpReply r = server->get(path, "127.0.0.1");
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << path;
    }
    std::vector<std::string> lines = server->logLines();
    EXPECT_EQ(lines.size(), before) << server->rawLog();
    EXPECT_EQ(server->rawLog().find("forged"), std::string::npos);
}

}  // namespace

namespace {

// An action URL, or the URL of a kept page, names a page, but the framework answers it with the
// page it kept under the URL's context: the check is for that page. Here the staff machine
// opens the staff room (kept under the next context of its session), and another client sends
// URLs naming the lobby with that context.
TEST_F(Gate, AnActionURLIsCheckedForThePageTheFrameworkRestores) {
    HttpReply lobby = server->get("/Gate/Lobby", "127.0.0.2");
    std::vector<std::string> links = ptest::links(lobby.body);
    ASSERT_EQ(links.size(), 2u) << lobby.body;
    std::string prefix = links[1].substr(0, links[1].rfind('/', links[1].rfind('/') - 1) + 1);  // /Gate/Lobby/<session>/
    ASSERT_EQ(prefix.rfind("/Gate/Lobby/", 0), 0u) << prefix;
    HttpReply opened = server->get(links[1], "127.0.0.2");  // the staff room, kept under context 2
    ASSERT_EQ(opened.status, 303);
    ASSERT_EQ(opened.header("Location"), "/Gate/Staff/" + prefix.substr(12) + "2");
    for (const std::string &forgedPath : {prefix + "2/9", prefix + "2"}) {
        HttpReply forged = server->get(forgedPath, "127.0.0.1");
        expectRefused(forged);
        EXPECT_EQ(forged.body.find("Staff room"), std::string::npos) << forgedPath;
        HttpReply staff = followed(server->get(forgedPath, "127.0.0.2"), "127.0.0.2");
        EXPECT_EQ(staff.status, 200) << forgedPath;
        EXPECT_NE(staff.body.find("Staff room"), std::string::npos) << forgedPath;
    }
}

}  // namespace
