// A server program as a child process of a test, the one way tests start servers (the Perl
// tests' DemoServer.pm behaves the same way).
//
// Owns: the child, and a temporary directory with its standard output ("out") and standard
// error ("log") as files, removed when the object goes.
// Promises:
// - Start: the program (args[0], a path) runs with args, in workDir when one is given, under
//   fileLimit when one is given, and is killed should the test process end first.
// - Ready: once its standard output holds a whole line with "serving http://127.0.0.1:PORT/NAME";
//   port() and url() are then set. It has not started when it ends first, or prints no such line
//   within kSeconds (it is then killed); failure() then says which, followed by its log.
// - Stop: stop() (also run by the destructor) sends SIGTERM, waits kSeconds at most, then
//   kills; the child is always reaped. The log stays readable after the stop.
// - Only the process that started it stops it: a forked copy of the object does nothing.
// Expects: args[0] is a path (no PATH search); a program that prints its URL flushes it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testserver {

// How long a server has to print its URL, and to end once asked to stop.
inline constexpr int kSeconds = 20;

struct Start {
    std::string workDir;       // "": the test's own
    rlimit fileLimit{0, 0};    // the child's limit of open files (soft, hard); {0, 0}: the test's
};

class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args, const Start &how = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }              // 0 when it did not start
    const std::string &url() const { return url_; }  // "http://127.0.0.1:PORT/NAME"; "" likewise
    pid_t pid() const { return pid_; }              // -1 once reaped

    std::string log() const;     // its standard error so far
    std::string output() const;  // its standard output so far
    // Why it did not start, then its log; "" when it started.
    std::string failure() const;
    // Whether it neither served nor ended within kSeconds (and was killed for it).
    bool timedOut() const { return timedOut_; }
    // Its wait status once it ended and was reaped; -1 while it runs.
    int waitStatus() const { return status_; }

    // SIGTERM, then the end awaited kSeconds at most, then SIGKILL: the wait status.
    int stop();
    // Sends the signal and waits at most `seconds` for the end: the wait status, or -1 when it
    // still runs (it is then stopped as usual later).
    int signalAndWait(int signal, int seconds);
    // As signalAndWait, without a signal: for a server that ends by itself.
    int waitForEnd(int seconds);

    // Seconds of CPU time the process has used so far (all its threads, user and system).
    double cpuSeconds() const;
    // The process's limit of open files as it is now (soft, hard), and a change of it.
    rlimit fileLimit() const;
    bool setFileLimit(rlimit limit) const;

private:
    bool reaped(int options);
    pid_t pid_ = -1, owner_ = -1;
    int port_ = 0, status_ = -1;
    bool timedOut_ = false;
    std::string dir_, url_;
};

// A program run to its end, with the same start as a server's (killed after `seconds`).
struct Finished {
    bool exited = false;  // false: killed by a signal (its own, or ours after the time)
    int status = -1;      // the exit status when it exited, else the signal
    std::string out, err;
};
Finished runToEnd(std::vector<std::string> args, const std::string &workDir, int seconds);

// The whole of a file, as the logs are read; "" when it cannot be read.
std::string readFile(const std::string &path);

}  // namespace testserver
