// The Perl demo served by vantleperl, attacked over real sockets: connections from 44 loopback
// addresses that take every slot, and then every descriptor, while probes ask for its main page.
#include <gtest/gtest.h>

#include "HeadVerdicts.h"
#include "SlotHolders.h"

namespace {

using namespace rawclient;
using testserver::ServerProcess;

const std::string kMain = "GET /Guestbook/Main HTTP/1.1\r\nHost: demo\r\n\r\n";

TEST(SlotHolders, ProbesServedWhileFortyFourAddressesHoldMoreThanEverySlot) {
    // The demo's application with a smaller table, through run_application's options.
    ServerProcess server({VANTLE_PERL, "-MVantle::Web", "-e",
                          "exit !Vantle::run_application(dir => shift, port => 0, max_connections => 256, "
                          "no_host_lookup => 1)",
                          VANTLE_DEMO_DIR "/Guestbook"});
    ASSERT_TRUE(server.started()) << server.failure();
    expectProbesServedThroughSlotFloods(server.port(), 256, kMain);
}

TEST(SlotHolders, NoSpinAndProbesServedWhenDescriptorsRunOut) {
    ServerProcess server({VANTLE_PERL, VANTLE_DEMO_DIR "/serve.pl", "0"}, {"", kLowFileLimit});
    ASSERT_TRUE(server.started()) << server.failure();
    expectNoSpinWhenDescriptorsRunOut(server, kMain);
    server.stop();
    std::string written = server.log();
    EXPECT_NE(written.find("at most 149 connections at once, not 1024"), std::string::npos) << written;
}

TEST(Heads, OneVerdictWhateverThePlaceOnTheConnection) {
    ServerProcess server({VANTLE_PERL, VANTLE_DEMO_DIR "/serve.pl", "0"});
    ASSERT_TRUE(server.started()) << server.failure();
    expectOneVerdictPerHead(server.port(), "/Guestbook/About",
                            "POST /Guestbook/Main HTTP/1.1\r\nHost: demo\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b");
}

}  // namespace
