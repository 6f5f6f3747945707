// The launcher's stop signals: SIGTERM, SIGINT and SIGHUP each end it with status 0 (a hang-up
// is no crash of the server), and a hang-up is said in the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <cstdio>
#include <cstring>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the launcher serving the demo, its standard error into `log`; the process id once it
// printed the URL it serves (-1 when it did not).
pid_t startLauncher(const std::string &log) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (FILE *err = std::fopen(log.c_str(), "w")) dup2(fileno(err), 2);
        close(out[0]);
        execl(VLT_LAUNCHER, VLT_LAUNCHER, "--load", VLT_DEMO_LIB, "--class", "DemoApplication", "--dir", VLT_DEMO_DIR,
              "--port", "0", "--no-host-lookup", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE *f = fdopen(out[0], "r");
    char line[256] = {};
    bool serving = false;
    while (!serving && fgets(line, sizeof line, f)) serving = std::strstr(line, "serving http://127.0.0.1:") != nullptr;
    fclose(f);
    if (!serving) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The wait status of the process once it ended, or -1 when it did not within 10 seconds.
int waitStatus(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

TEST(LauncherStop, EachStopSignalEndsItWithStatusZero) {
    struct Case {
        int signal;
        const char *logged;  // nullptr: nothing required
    } cases[] = {{SIGTERM, nullptr}, {SIGINT, nullptr}, {SIGHUP, "SIGHUP: stopping as for SIGTERM"}};
    for (const Case &c : cases) {
        std::string log = ::testing::TempDir() + "launcher-stop-" + std::to_string(c.signal) + ".log";
        pid_t pid = startLauncher(log);
        ASSERT_GT(pid, 0) << slurp(log);
        kill(pid, c.signal);
        int status = waitStatus(pid);
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_NE(status, -1) << "signal " << c.signal << ": the launcher did not stop";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "signal " << c.signal << ": wait status " << status << "\n" << slurp(log);
        if (c.logged) {
            EXPECT_NE(slurp(log).find(c.logged), std::string::npos) << slurp(log);
        }
        std::remove(log.c_str());
    }
}

}  // namespace
