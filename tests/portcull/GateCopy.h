// A copy of the Gate example in a temporary directory, whose files a test breaks, started with
// the framework's launcher; and the requests the unbroken rules refuse, asked over real
// sockets. Whatever is done to the files, the server either refuses to start (status 1) or
// refuses every one of those requests.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "GateServer.h"

namespace ptest {

class GateCopy {
public:
    GateCopy();
    ~GateCopy();
    GateCopy(const GateCopy &) = delete;
    GateCopy &operator=(const GateCopy &) = delete;

    // The application directory of the copy, and a file in it by its relative name.
    const std::string &appDir() const { return app_; }
    std::string path(const std::string &name) const { return app_ + "/" + name; }
    std::string read(const std::string &name) const;
    // Replaces the file (a symbolic link or other node under the name is removed first).
    void write(const std::string &name, const std::string &bytes) const;
    // The file's text with the first `from` replaced by `to`; fails the test when it is missing.
    void replace(const std::string &name, const std::string &from, const std::string &to) const;
    const std::string &hostsTable() const { return hosts_; }

private:
    std::string dir_, app_, hosts_;
};

// The launcher serving a Gate copy, or how it ended when it did not start; a launcher that
// neither serves nor ends in time is blocked, which fails the test.
class GateRun {
public:
    explicit GateRun(const GateCopy &gate, const std::vector<std::string> &options = {});
    ~GateRun();
    GateRun(const GateRun &) = delete;
    GateRun &operator=(const GateRun &) = delete;

    bool started() const { return launcher_.started(); }
    int port() const { return launcher_.port(); }
    // When it did not start: whether it exited (rather than died by a signal) and its status.
    bool exited() const { return !launcher_.started() && WIFEXITED(launcher_.waitStatus()); }
    int status() const;
    std::string log() const { return launcher_.log(); }  // what it wrote to standard error so far

    HttpReply get(const std::string &path, const std::string &from = "127.0.0.1",
                  const std::vector<std::string> &curlArgs = {}) const;

private:
    std::string dir_;  // its working directory, of its own: relative names find nothing there
    LauncherProcess launcher_;
};

// The requests that the Gate's unbroken rules refuse, each with the text that only the page
// itself shows; "" when none of them was served, else what was served.
std::string servedWhatTheRulesRefuse(const GateRun &run);

}  // namespace ptest
