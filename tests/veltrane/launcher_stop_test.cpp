// The launcher's stop signals: SIGTERM, SIGINT and SIGHUP each end it with status 0 (a hang-up
// is no crash of the server), and a hang-up is said in the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "ServerProcess.h"

namespace {

TEST(LauncherStop, EachStopSignalEndsItWithStatusZero) {
    struct Case {
        int signal;
        const char *logged;  // nullptr: nothing required
    } cases[] = {{SIGTERM, nullptr}, {SIGINT, nullptr}, {SIGHUP, "SIGHUP: stopping as for SIGTERM"}};
    for (const Case &c : cases) {
        testserver::ServerProcess launcher({VLT_LAUNCHER, "--load", VLT_DEMO_LIB, "--class", "DemoApplication",
                                            "--dir", VLT_DEMO_DIR, "--port", "0", "--no-host-lookup"});
        ASSERT_TRUE(launcher.started()) << launcher.failure();
        int status = launcher.signalAndWait(c.signal, 10);
        ASSERT_NE(status, -1) << "signal " << c.signal << ": the launcher did not stop";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "signal " << c.signal << ": wait status " << status << "\n" << launcher.log();
        if (c.logged) {
            EXPECT_NE(launcher.log().find(c.logged), std::string::npos) << launcher.log();
        }
    }
}

}  // namespace
