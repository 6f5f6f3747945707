// The server helper's own rules, with /bin/sh as the server: ready only on a whole line with
// the URL, a program that ends first is no server (and says why, with its log), and a stop
// ends it with SIGTERM and reaps it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "ServerProcess.h"

namespace {

using testserver::ServerProcess;

TEST(ServerProcess, StartsOnlyOnAWholeServingLine) {
    struct Case {
        const char *what, *script;
        int port;             // 0: not started
        const char *failure;  // in failure() when it did not start
    } cases[] = {
        {"the framework's line", "printf 'veltrane: serving http://127.0.0.1:4242/App\\n'; exec sleep 30", 4242, ""},
        {"a line not ended", "printf 'veltrane: serving http://127.0.0.1:4242/App'", 0, "exited with status 0"},
        {"no name after the port", "printf 'serving http://127.0.0.1:4242/\\n'; exit 4", 0, "exited with status 4"},
        {"another address", "printf 'serving http://10.0.0.1:4242/App\\n'; exit 4", 0, "exited with status 4"},
        {"an end with a log", "echo 'cannot listen' >&2; exit 3", 0, "exited with status 3; its log:\ncannot listen\n"},
        {"a crash", "kill -SEGV $$", 0, "was killed by signal 11"},
        {"no such program", nullptr, 0, "exited with status 127"},
    };
    for (const Case &c : cases) {
        ServerProcess server(c.script ? std::vector<std::string>{"/bin/sh", "-c", c.script}
                                      : std::vector<std::string>{"/nonexistent/server"});
        EXPECT_EQ(server.port(), c.port) << c.what;
        if (c.port) {
            EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(c.port) + "/App") << c.what;
            EXPECT_EQ(server.failure(), "") << c.what;
            const int status = server.stop();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what << ": " << status;
            EXPECT_EQ(server.pid(), -1) << c.what << ": not reaped";
        } else {
            EXPECT_NE(server.failure().find(c.failure), std::string::npos) << c.what << ": " << server.failure();
            EXPECT_FALSE(server.timedOut()) << c.what;
        }
    }
}

}  // namespace
