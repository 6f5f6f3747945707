// The Perl demo served by vantleperl, attacked over real sockets: connections from 44 loopback
// addresses that take every slot, and then every descriptor, while probes ask for its main page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "HeadVerdicts.h"
#include "SlotHolders.h"

namespace {

using namespace rawclient;

const std::string kMain = "GET /Guestbook/Main HTTP/1.1\r\nHost: demo\r\n\r\n";

std::string logPath(const char *name) {
    return ::testing::TempDir() + "/demo-attack-" + name + "-" + std::to_string(getpid()) + ".log";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SlotHolders, ProbesServedWhileFortyFourAddressesHoldMoreThanEverySlot) {
    // The demo's application with a smaller table, through run_application's options.
    std::string log = logPath("slots");
    ServerProcess server({VANTLE_PERL, "-MVantle::Web", "-e",
                          "exit !Vantle::run_application(dir => shift, port => 0, max_connections => 256, "
                          "no_host_lookup => 1)",
                          VANTLE_DEMO_DIR "/Guestbook"},
                         log);
    ASSERT_GT(server.port(), 0) << slurp(log);
    expectProbesServedThroughSlotFloods(server.port(), 256, kMain);
    std::remove(log.c_str());
}

TEST(SlotHolders, NoSpinAndProbesServedWhenDescriptorsRunOut) {
    std::string log = logPath("files");
    {
        ServerProcess server({VANTLE_PERL, VANTLE_DEMO_DIR "/serve.pl", "0"}, log, "", kLowFileLimit);
        ASSERT_GT(server.port(), 0) << slurp(log);
        expectNoSpinWhenDescriptorsRunOut(server, kMain);
    }
    std::string written = slurp(log);
    EXPECT_NE(written.find("at most 149 connections at once, not 1024"), std::string::npos) << written;
    std::remove(log.c_str());
}

TEST(Heads, OneVerdictWhateverThePlaceOnTheConnection) {
    std::string log = logPath("heads");
    ServerProcess server({VANTLE_PERL, VANTLE_DEMO_DIR "/serve.pl", "0"}, log);
    ASSERT_GT(server.port(), 0) << slurp(log);
    expectOneVerdictPerHead(server.port(), "/Guestbook/About",
                            "POST /Guestbook/Main HTTP/1.1\r\nHost: demo\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b");
    std::remove(log.c_str());
}

}  // namespace
