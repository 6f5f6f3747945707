// The gate: the adaptor holds each new connection itself until its request head has arrived
// whole. It accepts (within the per-address cap and the table, making room when that is
// full), reads what arrives of the head without consuming it, checks it, and then hands the
// connection to the library through a relay pair (once its host-name lookup, if one runs, has
// ended). A refused connection gets one answer and is kept, its input read and dropped, until
// the client closes or two seconds have passed, so that the answer is not lost to a reset.
// Every connection here holds a slot (perAddress, total) until it is dropped, finishes closing
// or passes the slot on to its relay state; whoever closes a descriptor calls descriptorFreed().
// Callers: the event dispatch (http_relay.cpp), the sweep, making room, and finish().
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "head_check.h"
#include "http_server_priv.h"

namespace veltrane {

void HttpServer::Impl::acceptAll() {
    for (unsigned i = 0; i < kAcceptBatch; ++i) {
        Pending p;
        p.addrLen = sizeof p.addr;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&p.addr), &p.addrLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) outOfDescriptors();
            return;
        }
        p.fd = fd;
        p.address = peerAddressText(reinterpret_cast<sockaddr *>(&p.addr));
        auto known = perAddress.find(p.address);
        if (known != perAddress.end() && known->second >= limits.maxConnectionsPerAddress) {
            logThrottled("cap", p.address, "HTTP: reset a connection from %s: %u connections from that address are open",
                         p.address.c_str(), limits.maxConnectionsPerAddress);
            ::close(fd);
            continue;
        }
        if (total >= limits.maxConnections && !makeRoom(p.address)) {
            ::close(fd);
            continue;
        }
        ++perAddress[p.address];
        ++total;
        p.since = Clock::now();
        if (hosts && !hosts->cached(p.address, nullptr) && hosts->begin(p.address)) {
            p.lookup = true;
            p.lookupSince = p.since;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.fd = fd;
        if (epoll_ctl(gateEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            released(p.address);
            ::close(fd);
            continue;
        }
        waitingPending.push(&pending.emplace(fd, std::move(p)).first->second);
    }
}

void HttpServer::Impl::dropPending(int fd) {
    auto it = pending.find(fd);
    if (it == pending.end()) return;
    epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
    released(it->second.address);
    waitingPending.remove(&it->second);
    pending.erase(it);
    char sink[4096];  // what was only looked at goes, so that the close is no reset
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
    descriptorFreed();
}

// Answers the refusal and keeps the connection until the client has read it.
void HttpServer::Impl::refuse(int fd, int status) {
    auto it = pending.find(fd);
    if (it == pending.end()) return;
    char sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    std::string text = refusalText(status);
    ssize_t n = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)n;
    shutdown(fd, SHUT_WR);
    closing.emplace(fd, Closing{it->second.address, Clock::now() + std::chrono::seconds(2)});
    waitingPending.remove(&it->second);
    pending.erase(it);  // stays in the gate's epoll set, now as a closing connection
}

void HttpServer::Impl::finishClosing(int fd) {
    auto it = closing.find(fd);
    if (it == closing.end()) return;
    epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
    released(it->second.address);
    closing.erase(it);
    ::close(fd);
    descriptorFreed();
}

void HttpServer::Impl::drainClosing(int fd) {
    auto it = closing.find(fd);
    if (it == closing.end()) return;
    char sink[16384];
    for (;;) {
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 && (it->second.drained += std::size_t(n)) <= kClosingBytes) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        finishClosing(fd);
        return;
    }
}

// Looks at what has arrived of a pending connection's head.
void HttpServer::Impl::examine(int fd, uint32_t events) {
    auto it = pending.find(fd);
    if (it == pending.end()) return;
    Pending &p = it->second;
    if (p.headReady) return;
    std::size_t cap = headCapacity(limits);
    std::string &buf = scratch;
    if (buf.size() < cap) buf.resize(cap);
    ssize_t n = recv(fd, buf.data(), cap, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return dropPending(fd);
    if (n < 0) {
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) dropPending(fd);
        return;
    }
    std::string_view got(buf.data(), std::size_t(n));
    std::size_t end = headEnd(got, p.scanned);
    if (end == std::string_view::npos) {
        p.scanned = got.size();
        if (got.size() >= cap) return refuse(fd, headOverflowStatus(got, limits));
        // The client has closed its side: no head will ever be complete.
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) dropPending(fd);
        return;
    }
    if (int status = checkHead(got.substr(0, end), limits)) return refuse(fd, status);
    p.headReady = true;
    waitingPending.remove(&p);
    if (!p.lookup) handOver(fd);
}

void HttpServer::Impl::handOver(int fd) {
    auto it = pending.find(fd);
    if (it == pending.end()) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        dropPending(fd);
        if (errno == EMFILE || errno == ENFILE) outOfDescriptors();
        return;
    }
    // Small buffers in the pair: an answer the client does not take waits in the library.
    int buffer = int(kRelayBuffer);
    for (int end : pair) setsockopt(end, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    waitingPending.remove(&it->second);
    Pending p = std::move(it->second);
    pending.erase(it);
    auto *state = new ConnectionState;
    state->address = p.address;
    state->fd = fd;
    state->inner = pair[0];
    if (hosts) hosts->cached(p.address, &state->host);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The gate's registration of the client's socket becomes the relay's.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    epoll_ctl(gateEpoll, EPOLL_CTL_MOD, fd, &ev);
    ev.data.fd = pair[0];
    epoll_ctl(gateEpoll, EPOLL_CTL_ADD, pair[0], &ev);
    served.insert(state);
    relayed[fd] = state;
    relayed[pair[0]] = state;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    handing = state;
    MHD_Result ok = MHD_add_connection(daemon, pair[1], reinterpret_cast<sockaddr *>(&local), sizeof local);
    (void)ok;
    if (handing) {  // the library never took it (and has closed its end)
        handing = nullptr;
        state->libraryGone = true;
        cut(state, 0);
        return;
    }
    fromClient(state);
}

void HttpServer::Impl::lookupsFinished() {
    hosts->drainWake();
    std::vector<int> ready;
    for (auto &[fd, p] : pending)
        if (p.lookup && hosts->cached(p.address, nullptr)) {
            p.lookup = false;
            if (p.headReady) ready.push_back(fd);
        }
    for (int fd : ready) handOver(fd);
}

}  // namespace veltrane
