// A server program as a child process for end-to-end tests: started with its arguments (the
// program first), its standard error going to a log file, in a working directory when one is
// given, optionally under a limit of open files; the port comes from the first URL
// "http://127.0.0.1:PORT..." it prints. Stopped with SIGTERM when destroyed.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rawclient {

class ServerProcess {
public:
    // fileLimit: the child's limit of open files (soft, hard), set before it starts; {0, 0}
    // leaves the limit as it is.
    ServerProcess(std::vector<std::string> args, const std::string &logPath, const std::string &workDir = "",
                  rlimit fileLimit = {0, 0}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            FILE *err = std::fopen(logPath.c_str(), "w");
            if (err) dup2(fileno(err), 2);
            close(out[0]);
            if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
            if (fileLimit.rlim_max && setrlimit(RLIMIT_NOFILE, &fileLimit) != 0) _exit(126);
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[256] = {};
        const char prefix[] = "http://127.0.0.1:";
        while (!port_ && fgets(line, sizeof line, f))
            if (const char *at = std::strstr(line, prefix)) port_ = std::atoi(at + sizeof prefix - 1);
        fclose(f);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return port_; }  // from the URL it printed; 0 when it printed none
    pid_t pid() const { return pid_; }

    // Seconds of CPU time the process has used so far (all its threads, user and system).
    double cpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

    // The process's limit of open files as it is now (soft, hard).
    rlimit fileLimit() const {
        rlimit now{0, 0};
        prlimit(pid_, RLIMIT_NOFILE, nullptr, &now);
        return now;
    }
    bool setFileLimit(rlimit limit) const { return prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace rawclient
