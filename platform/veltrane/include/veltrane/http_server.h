// The HTTP adaptor: libmicrohttpd bound to 127.0.0.1, without threads of its own. The owner's
// request loop calls runOnce(), which waits for network activity and calls the handler on the
// calling thread for each complete request.
//
// The adaptor owns the protocol edges: size limits (431 for headers, 413 for a body, the
// library's own 400 for a request it cannot parse), the response's HTTP version (the
// request's unless the handler set one), keep-alive, and the client headers
// "x-veltrane-remote-addr" and "x-veltrane-remote-host" (client copies are dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "veltrane/http.h"
#include "veltrane/peer.h"

struct MHD_Daemon;

namespace veltrane {

struct ServerLimits {
    std::size_t maxHeaderBytes = 8 * 1024;  // names and values of all headers together
    std::size_t maxBodyBytes = 1024 * 1024;
    unsigned connectionTimeoutSeconds = 30;  // idle keep-alive connections are closed
    unsigned maxConnections = 1024;
};

class HttpServer {
public:
    using Handler = std::function<void(HttpRequest &, HttpResponse &)>;

    // hosts may be null: then no "x-veltrane-remote-host" header is set.
    HttpServer(Handler handler, ServerLimits limits, std::shared_ptr<HostNameCache> hosts);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds 127.0.0.1:port (0: a free port). False with a message when that fails.
    bool listen(uint16_t port, std::string *error);
    uint16_t port() const { return port_; }

    // Waits up to timeoutMs (or until a stop request) and serves whatever is ready.
    void runOnce(int timeoutMs);
    void close();

    // Internal: called from the library's callbacks.
    struct Impl;

private:
    Handler handler_;
    ServerLimits limits_;
    std::shared_ptr<HostNameCache> hosts_;
    MHD_Daemon *daemon_ = nullptr;
    int epollFd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace veltrane
