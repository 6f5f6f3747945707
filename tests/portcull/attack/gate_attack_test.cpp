// The Gate example attacked over real sockets: bulk password guessing, a flood of sessions, a
// session id handed to a victim, requests that would fill the log, and connections that take
// every slot or every descriptor. The launcher serves it with PortcullApplication; clients
// bind to chosen loopback addresses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "GateServer.h"
#include "HeadVerdicts.h"
#include "RawClient.h"
#include "SlotHolders.h"

namespace {

using namespace rawclient;
using ptest::GateServer;
using ptest::HttpReply;

const char kRight[] = "Authorization: Basic YW5uOnBhc3M6d29yZA==\r\n";  // ann:pass:word
const char kWrong[] = "Authorization: Basic YW5uOndyb25n\r\n";          // ann:wrong
const char kUnknown[] = "Authorization: Basic em9lOnBhc3M6d29yZA==\r\n";  // zoe:pass:word

std::string request(const std::string &path, const std::string &extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: gate\r\n" + extra + "\r\n";
}

// One request on a fresh connection from the address: the whole answer.
std::string ask(int port, const std::string &from, const std::string &path, const std::string &extra = "") {
    Conn c(from, port);
    c.send(request(path, extra));
    return c.readAnswer(5.0);
}

// The text between `start` and the next `end`, after the first `start`; "" when there is none.
std::string between(const std::string &text, const std::string &start, const std::string &end) {
    std::size_t at = text.find(start);
    if (at == std::string::npos) return "";
    at += start.size();
    std::size_t stop = text.find(end, at);
    return stop == std::string::npos ? "" : text.substr(at, stop - at);
}
// The first link into the application.
std::string firstLink(const std::string &html) {
    std::string rest = between(html, "href=\"/Gate/", "\"");
    return rest.empty() ? "" : "/Gate/" + rest;
}
// The session id of the first link that carries one ("/Gate/<Page>/<32 hex digits>/...").
std::string sessionOf(const std::string &html) {
    for (std::size_t at = 0; (at = html.find("href=\"/Gate/", at)) != std::string::npos; ++at) {
        std::size_t slash = html.find('/', at + 12);
        if (slash == std::string::npos || slash == at + 12 || html.size() < slash + 34 || html[slash + 33] != '/') continue;
        std::string id = html.substr(slash + 1, 32);
        if (id.find_first_not_of("0123456789abcdef") == std::string::npos) return id;
    }
    return "";
}
std::string locationOf(const std::string &answer) { return between(answer, "\r\nLocation: ", "\r\n"); }

// An action is answered with a redirect to the page it shows: that page, asked for from the
// same address.
std::string followed(int port, const std::string &from, const std::string &answer) {
    return statusOf(answer) == 303 ? ask(port, from, locationOf(answer)) : answer;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

TEST(PasswordGuessing, BulkWrongPasswordsDoNotStallOthers) {
    GateServer server("", {"--no-host-lookup"});
    ASSERT_GT(server.port(), 0) << server.rawLog();

    // Sixteen connections guess ann's password as fast as the server answers.
    auto guess = [&] {
        Conn c("127.0.0.7", server.port());
        int refused = 0;
        for (int i = 0; i < 50; ++i) {
            c.send(request("/Gate/Members", kWrong));
            refused += statusOf(c.readAnswer(10.0)) == 401;
        }
        return refused;
    };
    std::vector<std::future<int>> guessers;
    for (int i = 0; i < 16; ++i) guessers.push_back(std::async(std::launch::async, guess));
    for (int i = 0; i < 5; ++i) {
        auto asked = Clock::now();
        EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.1", "/Gate/Main")), 200);
        EXPECT_LT(secondsSince(asked), 1.0) << "probe " << i;
    }
    int refused = 0;
    for (auto &g : guessers) refused += g.get();
    EXPECT_EQ(refused, 16 * 50);

    // The guesser's address has spent its verifications: even the right password is not
    // verified from there within the minute, while it is from elsewhere.
    EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.7", "/Gate/Members", kRight)), 401);
    EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.8", "/Gate/Members", kRight)), 200);
}

// An unknown user's password is verified (against a stored hash) like a known user's: the
// guesses spend the address's verifications just the same.
TEST(PasswordGuessing, UnknownUsersCostAVerification) {
    GateServer server("", {"--no-host-lookup", "--password-checks-per-minute", "3"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.9", "/Gate/Members", kUnknown)), 401);
    EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.9", "/Gate/Members", kRight)), 401);
    EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.10", "/Gate/Members", kRight)), 200);
}

TEST(Sessions, AFloodOfPageViewsKeepsALoggedInSession) {
    GateServer server("", {"--no-host-lookup", "--max-sessions", "60", "--max-sessions-per-address", "20"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    std::string in = ask(server.port(), "127.0.0.1", "/Gate/Members", kRight);
    ASSERT_EQ(statusOf(in), 200) << in;
    std::string link = firstLink(in);
    ASSERT_FALSE(link.empty()) << in;

    // One address views pages on one connection; then many addresses together make five
    // times as many sessions as the server keeps.
    {
        Conn flood("127.0.0.12", server.port());
        for (int i = 0; i < 300; ++i) {
            flood.send(request("/Gate/Lobby"));
            ASSERT_EQ(statusOf(flood.readAnswer(5.0)), 200);
        }
    }
    for (int a = 20; a < 30; ++a) {
        Conn flood("127.0.0." + std::to_string(a), server.port());
        for (int i = 0; i < 30; ++i) {
            flood.send(request("/Gate/Lobby"));
            ASSERT_EQ(statusOf(flood.readAnswer(5.0)), 200);
        }
    }
    std::string after = followed(server.port(), "127.0.0.1", ask(server.port(), "127.0.0.1", link));
    EXPECT_EQ(statusOf(after), 200) << after;
    EXPECT_NE(after.find("Members"), std::string::npos);
}

// The Gate example with bob admitted to Members as well, in a temporary copy.
class GateWithTwoMembers {
public:
    GateWithTwoMembers() {
        namespace fs = std::filesystem;
        top_ = ::testing::TempDir() + "/gate-two-members-" + std::to_string(getpid());
        dir_ = top_ + "/Gate";  // the directory's name is the application's URL name
        fs::remove_all(top_);
        fs::create_directories(dir_);
        fs::copy(PORTCULL_GATE_DIR, dir_, fs::copy_options::recursive);
        std::ifstream in(dir_ + "/Portcull.conf");
        std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        replaceAll(conf, "UserFile = Members.users", "UserFile = \"" + dir_ + "/Members.users\"");
        replaceAll(conf, "Allow = (ann)", "Allow = (ann, bob)");
        std::ofstream(dir_ + "/Portcull.conf") << conf;
        server_ = std::make_unique<GateServer>("", std::vector<std::string>{"--no-host-lookup", "--dir", dir_});
    }
    ~GateWithTwoMembers() {
        server_.reset();
        std::filesystem::remove_all(top_);
    }
    int port() const { return server_->port(); }
    std::string log() const { return server_->rawLog(); }

private:
    std::string top_, dir_;
    std::unique_ptr<GateServer> server_;
};

TEST(Sessions, BasicCredentialsNeitherFixateNorOverwriteASession) {
    GateWithTwoMembers gate;
    ASSERT_GT(gate.port(), 0) << gate.log();
    const std::string bob = "Authorization: Basic Ym9iOmJvYiBzZWNyZXQ=\r\n";  // bob:bob secret

    // The attacker's own authenticated session; its link goes to the victim.
    std::string own = ask(gate.port(), "127.0.0.4", "/Gate/Members", bob);
    ASSERT_EQ(statusOf(own), 200) << own;
    std::string bait = firstLink(own), planted = sessionOf(own);
    ASSERT_FALSE(planted.empty()) << own;

    // The victim's browser sends its credentials with it: they are kept under a new id, the
    // browser is sent on to the page's URL under that id, and the planted one is worth nothing.
    std::string moved = ask(gate.port(), "127.0.0.1", bait, kRight);
    ASSERT_EQ(statusOf(moved), 303) << moved;
    std::string landing = locationOf(moved);
    ASSERT_EQ(landing.rfind("/Gate/Members/", 0), 0u) << moved;
    EXPECT_EQ(landing.find(planted), std::string::npos) << landing;
    std::string victim = ask(gate.port(), "127.0.0.1", landing, kRight);
    ASSERT_EQ(statusOf(victim), 200) << victim;
    EXPECT_NE(victim.find("Members"), std::string::npos);
    std::string renewed = sessionOf(victim);
    EXPECT_FALSE(renewed.empty()) << victim;
    EXPECT_NE(renewed, planted);
    EXPECT_NE(landing.find(renewed), std::string::npos) << landing;
    EXPECT_EQ(statusOf(ask(gate.port(), "127.0.0.4", bait)), 410);

    // A wrong password sent in an authenticated session is refused and not kept: the session
    // goes on with the credentials it had.
    std::string mine = firstLink(victim);
    EXPECT_EQ(statusOf(ask(gate.port(), "127.0.0.1", mine, kWrong)), 401);
    std::string after = followed(gate.port(), "127.0.0.1", ask(gate.port(), "127.0.0.1", mine));
    EXPECT_EQ(statusOf(after), 200) << after;
}

// A client that waits for "100 Continue" before sending its body hears the access decision
// first: a refused address gets its 403 and never sends the body.
TEST(Continue, OnlyAfterTheAccessDecision) {
    GateServer server("", {"--no-host-lookup"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    const std::string post = "POST /Gate/Main HTTP/1.1\r\nHost: gate\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n";
    {
        Conn refused("127.0.0.3", server.port());  // the Gate denies this address
        refused.send(post);
        bool closed = false;
        std::string answer = refused.read(1.0, &closed);
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
        EXPECT_EQ(statusOf(answer), 403) << answer;
        EXPECT_EQ(statusLines(answer), 1u);
        EXPECT_TRUE(closed);
    }
    {
        Conn allowed("127.0.0.1", server.port());
        allowed.send(post);
        EXPECT_EQ(allowed.read(0.5).rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
        allowed.send("a=b");
        EXPECT_EQ(statusOf(allowed.readAnswer(5.0)), 200);
    }
}

TEST(Logging, ClientTextsAreCutAndRepeatedWarningsLoggedOnce) {
    GateServer server("", {"--no-host-lookup"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    std::string name = "No%C3%A9Such" + std::string(7000, 'x');
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.1", "/Gate/" + name + std::to_string(i))), 404);
        EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.1", "/Gate/Main")), 200);
    }
    EXPECT_EQ(statusOf(ask(server.port(), "127.0.0.11", "/Gate/Main")), 200);
    int noComponent = 0, noHost = 0;
    for (const std::string &line : server.logLines()) {
        EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
        if (line.find("No component named") != std::string::npos) {
            ++noComponent;
            EXPECT_NE(line.find("No\\xc3\\xa9Such"), std::string::npos) << line.substr(0, 300);
        }
        noHost += line.find("Can't determine remote host name") != std::string::npos;
    }
    EXPECT_EQ(noComponent, 1);
    EXPECT_EQ(noHost, 2);  // once for each of the two addresses
}

TEST(SlotHolders, ProbesServedWhileFortyFourAddressesHoldMoreThanEverySlot) {
    GateServer server("", {"--no-host-lookup", "--max-connections", "256"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    expectProbesServedThroughSlotFloods(server.port(), 256, request("/Gate/Main"));
}

TEST(SlotHolders, NoSpinAndProbesServedWhenDescriptorsRunOut) {
    GateServer server("", {"--no-host-lookup"}, kLowFileLimit);
    ASSERT_GT(server.port(), 0) << server.rawLog();
    expectNoSpinWhenDescriptorsRunOut(server.process(), request("/Gate/Main"));
    EXPECT_NE(server.rawLog().find("at most 149 connections at once, not 1024"), std::string::npos) << server.rawLog();
}

TEST(Heads, OneVerdictWhateverThePlaceOnTheConnection) {
    GateServer server("", {"--no-host-lookup"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    expectOneVerdictPerHead(server.port(), "/Gate/Main",
                            "POST /Gate/Main HTTP/1.1\r\nHost: gate\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 3\r\n\r\na=b");
}

TEST(Heads, RefusedAddressIsRefusedBeforeItsBodyArrives) {
    GateServer server("", {"--no-host-lookup"});
    ASSERT_GT(server.port(), 0) << server.rawLog();
    for (const char *expect : {"", "Expect: 100-continue\r\n"}) {
        SCOPED_TRACE(expect);
        auto start = Clock::now();
        Conn refused("127.0.0.3", server.port());
        refused.send(std::string("POST /Gate/Main HTTP/1.1\r\nHost: gate\r\n") + expect +
                     "Content-Length: 100000\r\n\r\n");
        bool closed = false;
        std::vector<int> got = answers(refused, 1, 5.0, &closed);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], 403);
        EXPECT_LT(secondsSince(start), 1.0);
    }
}

}  // namespace
