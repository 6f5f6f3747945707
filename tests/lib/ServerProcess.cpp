// Servers and programs started by tests: one start, one readiness rule, one stop.
#include "ServerProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace testserver {

namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at a child that is starting or ending.
constexpr std::chrono::milliseconds kPoll{10};

std::string makeDir(const char *stem) {
    std::error_code ignored;
    std::string dir = (std::filesystem::temp_directory_path(ignored) / (std::string(stem) + "-XXXXXX")).string();
    return mkdtemp(dir.data()) ? dir : std::string();
}

// Starts the program with its standard output and error going to the two files; -1 when it
// could not be forked. The child makes only async-signal-safe calls before it executes the
// program (the test may have threads), and is killed when the thread that started it ends.
pid_t spawn(std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
            const Start &how) {
    if (args.empty()) return -1;
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);  // the test ended before the line above ran
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!how.workDir.empty() && chdir(how.workDir.c_str()) != 0) _exit(126);
    if (how.fileLimit.rlim_max && setrlimit(RLIMIT_NOFILE, &how.fileLimit) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for the child's end, `seconds` at most; true with its wait status when it ended.
bool endedWithin(pid_t pid, int seconds, int &status) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not our child (any more): nothing to wait for
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args, const Start &how) {
    // The line the framework prints once it listens; the same rule as DemoServer.pm's.
    static const std::regex ready(R"(serving (http://127\.0\.0\.1:([0-9]+)/\S+)\n)");
    dir_ = makeDir("server");
    if (dir_.empty()) return;
    owner_ = getpid();
    pid_ = spawn(args, dir_ + "/out", dir_ + "/log", how);
    const auto deadline = Clock::now() + std::chrono::seconds(kSeconds);
    while (pid_ > 0) {
        bool ended = reaped(WNOHANG);  // before the output is read: all it printed is there
        std::string out = output();
        if (std::smatch m; std::regex_search(out, m, ready)) {
            url_ = m[1].str();
            port_ = std::atoi(m[2].str().c_str());
            return;
        }
        if (ended) return;
        if (Clock::now() >= deadline) {
            timedOut_ = true;
            kill(pid_, SIGKILL);
            reaped(0);
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

ServerProcess::~ServerProcess() {
    if (getpid() != owner_) return;
    stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool ServerProcess::reaped(int options) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == pid_) status_ = status;
    pid_ = -1;
    return true;
}

std::string ServerProcess::log() const { return dir_.empty() ? "" : readFile(dir_ + "/log"); }
std::string ServerProcess::output() const { return dir_.empty() ? "" : readFile(dir_ + "/out"); }

std::string ServerProcess::failure() const {
    if (started()) return "";
    std::string why = timedOut_               ? "printed no URL within " + std::to_string(kSeconds) + " s"
                      : status_ == -1         ? "could not be started"
                      : WIFEXITED(status_)    ? "exited with status " + std::to_string(WEXITSTATUS(status_))
                      : WIFSIGNALED(status_)  ? "was killed by signal " + std::to_string(WTERMSIG(status_))
                                              : "ended";
    return "the server " + why + "; its log:\n" + log();
}

int ServerProcess::stop() {
    if (pid_ > 0 && getpid() == owner_ && signalAndWait(SIGTERM, kSeconds) == -1) {
        kill(pid_, SIGKILL);
        reaped(0);
    }
    return status_;
}

int ServerProcess::signalAndWait(int signal, int seconds) {
    if (pid_ > 0 && getpid() == owner_) kill(pid_, signal);
    return waitForEnd(seconds);
}

int ServerProcess::waitForEnd(int seconds) {
    if (pid_ <= 0 || getpid() != owner_) return status_;
    int status = 0;
    if (!endedWithin(pid_, seconds, status)) return -1;
    status_ = status;
    pid_ = -1;
    return status_;
}

double ServerProcess::cpuSeconds() const {
    std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    std::size_t close = stat.rfind(')');  // the program's name may hold blanks
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

rlimit ServerProcess::fileLimit() const {
    rlimit now{0, 0};
    prlimit(pid_, RLIMIT_NOFILE, nullptr, &now);
    return now;
}

bool ServerProcess::setFileLimit(rlimit limit) const { return prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0; }

Finished runToEnd(std::vector<std::string> args, const std::string &workDir, int seconds) {
    Finished f;
    const std::string dir = makeDir("run");
    if (dir.empty()) return f;
    pid_t pid = spawn(args, dir + "/out", dir + "/err", Start{workDir});
    int status = 0;
    if (pid > 0 && !endedWithin(pid, seconds, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (pid > 0) {
        f.exited = WIFEXITED(status);
        f.status = f.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    f.out = readFile(dir + "/out");
    f.err = readFile(dir + "/err");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return f;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testserver
