// The adaptor's public face (see veltrane/http_server.h): listening on 127.0.0.1 with the
// library started without threads or a listening socket of its own, one turn of the loop
// (wait for the gate, the library, host lookups and a stop; then the sweep, the library's
// turn and what it wrote), the orderly end of serving, and closing everything. The parts
// are in the http_*.cpp files named in http_server_priv.h.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "head_check.h"
#include "http_server_priv.h"
#include "veltrane/stop.h"

namespace veltrane {

HttpServer::HttpServer(Handler handler, ServerLimits limits, std::shared_ptr<HostNameCache> hosts)
    : impl_(std::make_unique<Impl>(std::move(handler), limits, std::move(hosts))) {}

HttpServer::~HttpServer() { close(); }

uint16_t HttpServer::port() const { return impl_->port; }

unsigned HttpServer::maxConnections() const { return impl_->limits.maxConnections; }

void HttpServer::setHeadCheck(HeadCheck check) { impl_->headCheck = std::move(check); }

bool HttpServer::listen(uint16_t port, std::string *error) {
    close();
    Impl &s = *impl_;
    auto fail = [&](const char *what) {
        int cause = errno;  // the caller tells a taken port by it
        if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + what + ": " + std::strerror(cause);
        close();
        errno = cause;
        return false;
    };
    s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0) return fail("socket");
    int on = 1;
    setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(s.listenFd, 1024) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    s.gateEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (s.gateEpoll < 0) return fail("epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.listenFd;
    epoll_ctl(s.gateEpoll, EPOLL_CTL_ADD, s.listenFd, &ev);

    s.limits.maxConnections = std::min(s.limits.maxConnections, connectionsWithinFileLimit());
    // The library may still hold connections whose slots went to new ones (closed at its next
    // turn): at most one accepted batch of them.
    s.daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &Impl::access, &s,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory(s.limits),
        MHD_OPTION_CONNECTION_LIMIT, s.limits.maxConnections + kAcceptBatch + 1,
        // The relay keeps the deadlines; the library's own is a last resort behind them.
        MHD_OPTION_CONNECTION_TIMEOUT,
        s.limits.headTimeoutSeconds + s.limits.bodyTimeoutSeconds + s.limits.connectionTimeoutSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, &s,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::connection, &s,
        // The adaptor checks every head itself; the library's own strict checks answer some
        // refusals with their status line twice.
        MHD_OPTION_STRICT_FOR_CLIENT, 0,
        MHD_OPTION_END);
    if (!s.daemon) return fail("the HTTP library did not start");
    const MHD_DaemonInfo *info = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    s.libraryEpoll = info ? info->epoll_fd : -1;
    s.port = ntohs(addr.sin_port);
    return true;
}

void HttpServer::runOnce(int timeoutMs) {
    Impl &s = *impl_;
    if (!s.daemon) return;
    int waitMs = timeoutMs < 0 ? 0 : timeoutMs;
    MHD_UNSIGNED_LONG_LONG libraryTimeout = 0;
    if (MHD_get_timeout(s.daemon, &libraryTimeout) == MHD_YES)
        waitMs = int(std::min<unsigned long long>(libraryTimeout, static_cast<unsigned long long>(waitMs)));
    // Deadlines are looked at every quarter of a second while anything could be late.
    if (!s.pending.empty() || !s.closing.empty() || !s.served.empty() || s.acceptPaused) waitMs = std::min(waitMs, 250);
    pollfd fds[5] = {{s.libraryEpoll, POLLIN, 0}, {s.gateEpoll, POLLIN, 0}, {s.finishing ? -1 : stopWakeFd(), POLLIN, 0},
                     {s.hosts ? s.hosts->wakeFd() : -1, POLLIN, 0}, {s.finishing ? -1 : stopSignalFd(), POLLIN, 0}};
    int n = poll(fds, 5, waitMs);
    if (n > 0 && (fds[4].revents & POLLIN)) takeStopSignals();
    if (n > 0 && (fds[1].revents & POLLIN)) s.gateEvents();
    if (n > 0 && (fds[3].revents & POLLIN)) s.lookupsFinished();
    auto now = Clock::now();
    if (now - s.lastSweep >= std::chrono::milliseconds(100)) {
        s.lastSweep = now;
        s.sweep(now);
    }
    MHD_run(s.daemon);
    s.gateEvents();  // the answers the library has just written
    s.freeForgotten();
}

bool HttpServer::finish(unsigned seconds) {
    Impl &s = *impl_;
    if (!s.daemon) return true;
    if (s.listenFd >= 0) {
        // Connections that were waiting to be accepted sent their requests before the stop:
        // they are taken, and their heads looked at, once.
        s.acceptAll();
        std::vector<int> fresh;
        for (auto &[fd, p] : s.pending) fresh.push_back(fd);
        for (int fd : fresh) s.examine(fd, 0);
        epoll_ctl(s.gateEpoll, EPOLL_CTL_DEL, s.listenFd, nullptr);
        ::close(s.listenFd);
        s.listenFd = -1;
    }
    s.acceptPaused = false;
    s.finishing = true;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool done = false;
    for (;;) {
        // Only connections with a request to answer (or an answer to send) are kept.
        std::vector<int> idle;
        for (auto &[fd, p] : s.pending)
            if (!p.headReady) idle.push_back(fd);
        for (int fd : idle) s.dropPending(fd);
        for (ConnectionState *c : s.served) {
            char byte;
            // Kept: a request read or passed on and not yet answered, an answer not yet taken
            // whole, or bytes the client sent.
            if (c->cut || c->fd < 0 || c->phase != ConnectionState::AwaitingHead || !c->in.empty() ||
                c->passed != c->answered || c->toClientAt < c->toClient.size() ||
                recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                continue;
            s.waitingServed.remove(c);
            shutdown(c->fd, SHUT_RDWR);  // the library closes it at its next turn
            c->cut = true;
        }
        if (s.pending.empty() && s.served.empty() && s.closing.empty()) {
            done = true;
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        runOnce(int(std::min<long long>(
            50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1)));
    }
    s.finishing = false;
    return done;
}

void HttpServer::close() {
    Impl &s = *impl_;
    if (s.daemon) MHD_stop_daemon(s.daemon);  // closes the connections it serves
    s.daemon = nullptr;
    for (ConnectionState *c : s.served) {
        if (c->fd >= 0) ::close(c->fd);
        if (c->inner >= 0) ::close(c->inner);
        delete c;
    }
    s.served.clear();
    s.relayed.clear();
    s.freeForgotten();
    for (auto &[fd, p] : s.pending) ::close(fd);
    for (auto &[fd, c] : s.closing) ::close(fd);
    s.pending.clear();
    s.closing.clear();
    s.waitingPending.clear();
    s.waitingServed.clear();
    s.acceptPaused = false;
    s.perAddress.clear();
    s.total = 0;
    if (s.gateEpoll >= 0) ::close(s.gateEpoll);
    if (s.listenFd >= 0) ::close(s.listenFd);
    s.gateEpoll = s.listenFd = s.libraryEpoll = -1;
    s.port = 0;
}

}  // namespace veltrane
