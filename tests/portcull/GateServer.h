// The Gate example application served by the framework's launcher with PortcullApplication,
// and curl as its client, bound to a source address of the loopback network.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ptest {

struct HttpReply {
    int status = 0;
    std::string headers, body;
    std::string header(const std::string &name) const;  // any case of the name; "" when missing
};

class GateServer {
public:
    // hostsTable: lines "address name" for the server's resolver; options go to the launcher.
    explicit GateServer(const std::string &hostsTable, const std::vector<std::string> &options = {});
    ~GateServer();
    GateServer(const GateServer &) = delete;
    GateServer &operator=(const GateServer &) = delete;

    int port() const { return port_; }
    // GET of a path below the server ("/Gate/Main"), sent from the source address; the path is
    // sent as it is.
    HttpReply get(const std::string &path, const std::string &from = "127.0.0.1") const;
    // What the application logged, without the time, program and process prefix.
    std::vector<std::string> logLines() const;
    std::string rawLog() const;

private:
    std::string dir_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// curl as the client: a request to http://127.0.0.1:port followed by the path, as it is, with
// extra arguments for curl (each one argument, never split by a shell).
HttpReply curl(int port, const std::string &path, const std::vector<std::string> &args = {});

// The href values of the page's links, in order.
std::vector<std::string> links(const std::string &html);

}  // namespace ptest
