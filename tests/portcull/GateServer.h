// The Gate example application served by the framework's launcher with PortcullApplication,
// and curl as its client, bound to a source address of the loopback network. The launcher
// runs as a testserver::ServerProcess.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "PageText.h"
#include "ServerProcess.h"

namespace ptest {

struct HttpReply {
    int status = 0;
    std::string headers, body;
    std::string header(const std::string &name) const;  // any case of the name; "" when missing
};

// The framework's launcher as a child process.
using LauncherProcess = testserver::ServerProcess;
using testserver::Finished;
using testserver::runToEnd;

class GateServer {
public:
    // hostsTable: lines "address name" for the server's resolver; options go to the launcher;
    // fileLimit: the launcher's limit of open files ({0, 0}: as the test's).
    explicit GateServer(const std::string &hostsTable, const std::vector<std::string> &options = {},
                        rlimit fileLimit = {0, 0});
    ~GateServer();
    GateServer(const GateServer &) = delete;
    GateServer &operator=(const GateServer &) = delete;

    int port() const { return launcher_ ? launcher_->port() : 0; }
    const LauncherProcess &process() const { return *launcher_; }
    // GET of a path below the server ("/Gate/Main"), sent from the source address; the path is
    // sent as it is.
    HttpReply get(const std::string &path, const std::string &from = "127.0.0.1") const;
    // What the application logged, without the time, program and process prefix.
    std::vector<std::string> logLines() const;
    std::string rawLog() const;

private:
    std::string dir_;
    std::unique_ptr<LauncherProcess> launcher_;
};

// curl as the client: a request to http://127.0.0.1:port followed by the path, as it is, with
// extra arguments for curl (each one argument, never split by a shell).
HttpReply curl(int port, const std::string &path, const std::vector<std::string> &args = {});

using pagetext::between;
using pagetext::links;

// curl driven as a browser drives HTTP: a history of requests (GET or a form's POST), where a
// redirect answered to a request replaces it with a GET of the Location; Reload asks for the
// current entry again (a POST is sent again, as a browser does once the user agrees), Back
// steps to the previous entry and asks for it again (the pages here are never cached).
class Browser {
public:
    explicit Browser(int port) : port_(port) {}
    HttpReply open(const std::string &path);
    HttpReply post(const std::string &action, const std::string &formBody);
    HttpReply reload();
    HttpReply back();
    std::string address() const { return history_.empty() ? "" : history_.back().path; }
    // The statuses of the redirects followed for the last request, in order.
    const std::vector<int> &redirects() const { return redirects_; }

private:
    struct Entry {
        std::string path, body;  // body: the form's, for a POST
        bool post;
    };
    HttpReply fetch();
    int port_;
    std::vector<Entry> history_;
    std::vector<int> redirects_;
};

}  // namespace ptest
