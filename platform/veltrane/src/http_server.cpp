#include "veltrane/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "foundation/NSLog.h"
#include "head_check.h"
#include "log_limit.h"
#include "multipart.h"
#include "oldest_first.h"
#include "veltrane/stop.h"

namespace veltrane {

namespace {

using Clock = std::chrono::steady_clock;

// New connections taken from the listening socket at one wake at most.
constexpr unsigned kAcceptBatch = 256;

// A connection the library serves. Its phase says which deadline runs.
struct ConnectionState {
    enum Phase { AwaitingHead, ReadingBody, Answering };
    std::string address;
    std::optional<std::string> host;
    int fd = -1;
    Phase phase = AwaitingHead;
    Clock::time_point since = Clock::now();
    bool cut = false;        // shut down by a deadline or to make room
    bool slotFreed = false;  // its slot was given to another connection before the library closed it
    OldestFirst<ConnectionState>::Link waiting;  // in the list while it waits for its next head
};

// Raises the soft limit of open files to the hard one, and answers how many connections the
// process can hold while keeping files for everything else (the application's files, the
// library, host-name lookups).
unsigned connectionsWithinFileLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return UINT_MAX;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised{rl.rlim_max, rl.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY) return UINT_MAX;
    rlim_t reserve = std::max<rlim_t>(32, rl.rlim_cur / 8);
    rlim_t usable = rl.rlim_cur > 2 * reserve ? rl.rlim_cur - reserve : rl.rlim_cur / 2;
    return unsigned(std::min<rlim_t>(std::max<rlim_t>(usable, 1), UINT_MAX));
}

// Per request, between the library's calls of the access handler.
struct RequestState {
    HttpRequest request;
    std::unique_ptr<MultipartForm> multipart;  // reads a multipart/form-data body as it arrives
    bool formMalformed = false;
};

const char *errorPage(int status) {
    switch (status) {
        case 408: return "<html><body><h1>408</h1><p>The request took too long to arrive.</p></body></html>";
        case 413: return "<html><body><h1>413</h1><p>The request body is too large.</p></body></html>";
        case 414: return "<html><body><h1>414</h1><p>The request line is too long.</p></body></html>";
        case 431: return "<html><body><h1>431</h1><p>The request headers are too large.</p></body></html>";
        case 400: return "<html><body><h1>400</h1><p>The request is malformed.</p></body></html>";
        case 505: return "<html><body><h1>505</h1><p>The HTTP version is not supported.</p></body></html>";
        default: return "<html><body><h1>500</h1><p>The server failed.</p></body></html>";
    }
}

// A whole refusal as bytes, for the connections the adaptor answers itself.
std::string refusalText(int status) {
    const char *body = errorPage(status);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    out += std::to_string(std::strlen(body)) + "\r\n\r\n" + body;
    return out;
}

// Hands the body to the library without copying it; the library frees it after sending.
MHD_Result queue(MHD_Connection *conn, HttpResponse &rsp, const std::string &requestVersion) {
    auto *body = new std::string(std::move(rsp.body));
    MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *cls) { delete static_cast<std::string *>(cls); }, body);
    if (!r) {
        delete body;
        return MHD_NO;
    }
    for (const Header &h : rsp.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    const std::string &version = rsp.version.empty() ? requestVersion : rsp.version;
    if (version == MHD_HTTP_VERSION_1_0) MHD_set_response_options(r, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    MHD_Result ok = MHD_queue_response(conn, unsigned(rsp.status), r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result queueError(MHD_Connection *conn, int status, const std::string &version) {
    HttpResponse rsp;
    rsp.status = status;
    rsp.body = errorPage(status);
    rsp.headers.push_back(Header{"Content-Type", "text/html; charset=utf-8"});
    rsp.headers.push_back(Header{"Connection", "close"});
    return queue(conn, rsp, version);
}

}  // namespace

struct HttpServer::Impl {
    // A connection the adaptor holds until its head is complete (and its host name known).
    struct Pending {
        std::string address;
        sockaddr_storage addr{};
        socklen_t addrLen = 0;
        int fd = -1;
        Clock::time_point since;
        Clock::time_point lookupSince;
        std::size_t scanned = 0;  // bytes already searched for the head's end
        bool headReady = false;
        bool lookup = false;      // a host-name lookup runs for it
        OldestFirst<Pending>::Link waiting;  // in the list until its head is whole
    };
    // A refused connection: its answer is out; its input is read and dropped until the client
    // closes or the time is up, so that the answer is not lost to a reset.
    struct Closing {
        std::string address;
        Clock::time_point until;
    };

    Handler handler;
    HeadCheck headCheck;
    ServerLimits limits;
    std::shared_ptr<HostNameCache> hosts;
    MHD_Daemon *daemon = nullptr;
    int listenFd = -1, gateEpoll = -1, libraryEpoll = -1;
    uint16_t port = 0;
    std::unordered_map<int, Pending> pending;
    std::unordered_map<int, Closing> closing;
    std::unordered_set<ConnectionState *> served;
    std::unordered_map<std::string, unsigned> perAddress;
    unsigned total = 0;
    // The connections that hold a slot without a whole request head: new ones in the gate, and
    // served ones between an answer and their next head. When the table is full, a new
    // connection takes the place of the one that has waited longest.
    OldestFirst<Pending> waitingPending;
    OldestFirst<ConnectionState> waitingServed;
    bool acceptPaused = false;  // out of descriptors: the listening socket is not watched
    Clock::time_point pausedAt;
    Clock::time_point lastSweep;
    bool finishing = false;              // after a stop: the stop's wake-up is not watched
    ConnectionState *handing = nullptr;  // the state NOTIFY_STARTED adopts during a hand-over
    LogLimit formLog;                    // lines about form bodies that cannot be read
    std::string scratch;                 // heads are looked at in here

    Impl(Handler h, ServerLimits l, std::shared_ptr<HostNameCache> c)
        : handler(std::move(h)), limits(l), hosts(std::move(c)) {}

    // --- counting connections by address

    void released(const std::string &address) {
        if (total) --total;
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }

    // --- the gate

    void acceptAll() {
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
            if ((known != perAddress.end() && known->second >= limits.maxConnectionsPerAddress) ||
                (total >= limits.maxConnections && !makeRoom())) {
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

    // Frees slots until the table has room for one more connection; false when every
    // connection in it has sent a whole head.
    bool makeRoom() {
        while (total >= limits.maxConnections)
            if (!closeOneWaiting()) return false;
        return true;
    }

    // Closes a connection that holds a slot without a request to serve: one already refused,
    // else the one that has waited longest for a whole head. False when there is none.
    bool closeOneWaiting() {
        for (;;) {
            if (!closing.empty()) {
                finishClosing(closing.begin()->first);
                return true;
            }
            Pending *p = waitingPending.front();
            ConnectionState *c = waitingServed.front();
            if (!p && !c) return false;
            if (c && (!p || c->since < p->since)) {
                waitingServed.remove(c);
                shutdown(c->fd, SHUT_RDWR);  // the library closes it at its next turn
                c->cut = c->slotFreed = true;
                released(c->address);
                return true;
            }
            // Its head may have arrived whole since it was last looked at: then it is served
            // (or refused), and the next one is taken.
            int fd = p->fd;
            unsigned before = total;
            examine(fd, 0);
            if (total < before) return true;
            auto it = pending.find(fd);
            if (it != pending.end() && !it->second.headReady) {
                dropPending(fd);
                return true;
            }
        }
    }

    // Out of descriptors, the listening socket stays readable: it is not watched until a
    // descriptor is freed (a connection waiting for its head is closed for that) or a quarter
    // of a second has passed. The limit of open files may have been lowered since the start:
    // the cap follows it, so that the application keeps files to work with.
    void outOfDescriptors() {
        limits.maxConnections = std::min(limits.maxConnections, connectionsWithinFileLimit());
        if (!acceptPaused) epoll_ctl(gateEpoll, EPOLL_CTL_DEL, listenFd, nullptr);
        acceptPaused = true;
        pausedAt = Clock::now();
        closeOneWaiting();
    }

    void descriptorFreed() {
        if (!acceptPaused || listenFd < 0) return;
        acceptPaused = false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd;
        epoll_ctl(gateEpoll, EPOLL_CTL_ADD, listenFd, &ev);
    }

    void dropPending(int fd) {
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
    void refuse(int fd, int status) {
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

    void finishClosing(int fd) {
        auto it = closing.find(fd);
        if (it == closing.end()) return;
        epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
        released(it->second.address);
        closing.erase(it);
        ::close(fd);
        descriptorFreed();
    }

    void drainClosing(int fd) {
        char sink[4096];
        for (;;) {
            ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            finishClosing(fd);
            return;
        }
    }

    // Looks at what has arrived of a pending connection's head.
    void examine(int fd, uint32_t events) {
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

    void handOver(int fd) {
        auto it = pending.find(fd);
        if (it == pending.end()) return;
        waitingPending.remove(&it->second);
        Pending p = std::move(it->second);
        pending.erase(it);
        epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
        auto *state = new ConnectionState;
        state->address = p.address;
        state->fd = fd;
        if (hosts) hosts->cached(p.address, &state->host);
        handing = state;
        MHD_Result ok = MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr *>(&p.addr), p.addrLen);
        if (handing) {  // the library never took it (and has closed the socket)
            delete state;
            handing = nullptr;
            released(p.address);
            descriptorFreed();
        }
        (void)ok;
    }

    void lookupsFinished() {
        hosts->drainWake();
        std::vector<int> ready;
        for (auto &[fd, p] : pending)
            if (p.lookup && hosts->cached(p.address, nullptr)) {
                p.lookup = false;
                if (p.headReady) ready.push_back(fd);
            }
        for (int fd : ready) handOver(fd);
    }

    // Deadlines: heads, bodies, host-name lookups, refused connections.
    void sweep(Clock::time_point now) {
        auto head = std::chrono::seconds(limits.headTimeoutSeconds);
        auto body = std::chrono::seconds(limits.bodyTimeoutSeconds);
        auto lookup = std::chrono::milliseconds(limits.hostLookupTimeoutMs);
        std::vector<int> late, looked, gone;
        for (auto &[fd, p] : pending) {
            if (p.lookup && now - p.lookupSince >= lookup) {
                hosts->giveUp(p.address);
                p.lookup = false;
                if (p.headReady) looked.push_back(fd);
            }
            if (!p.headReady && now - p.since >= head) late.push_back(fd);
        }
        for (int fd : looked) handOver(fd);
        for (int fd : late) {
            auto it = pending.find(fd);
            if (it != pending.end() && it->second.scanned == 0)
                dropPending(fd);  // nothing arrived: nobody to answer
            else
                refuse(fd, 408);
        }
        for (auto &[fd, c] : closing)
            if (now >= c.until) gone.push_back(fd);
        for (int fd : gone) finishClosing(fd);
        // Connections the library serves: shutting the socket down makes the library close it.
        for (ConnectionState *c : served) {
            if (c->cut) continue;
            bool over = (c->phase == ConnectionState::AwaitingHead && now - c->since >= head) ||
                        (c->phase == ConnectionState::ReadingBody && now - c->since >= body);
            if (over) {
                waitingServed.remove(c);
                shutdown(c->fd, SHUT_RDWR);
                c->cut = true;
            }
        }
        // Descriptors may have been freed elsewhere in the process: accepting is tried again.
        if (acceptPaused && now - pausedAt >= std::chrono::milliseconds(250)) descriptorFreed();
    }

    // --- the library's callbacks

    static MHD_Result access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize,
                             void **reqCls) noexcept;
    static void completed(void *cls, MHD_Connection *conn, void **reqCls, MHD_RequestTerminationCode) noexcept {
        delete static_cast<RequestState *>(*reqCls);
        *reqCls = nullptr;
        if (ConnectionState *c = connectionOf(conn); c && !c->cut) {
            c->phase = ConnectionState::AwaitingHead;
            c->since = Clock::now();
            static_cast<Impl *>(cls)->waitingServed.push(c);
        }
    }
    static void connection(void *cls, MHD_Connection *, void **socketCls, MHD_ConnectionNotificationCode code) noexcept {
        auto &self = *static_cast<Impl *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            ConnectionState *state = self.handing;
            self.handing = nullptr;
            if (state) self.served.insert(state);
            *socketCls = state;
        } else {
            auto *state = static_cast<ConnectionState *>(*socketCls);
            if (state) {
                self.served.erase(state);
                self.waitingServed.remove(state);
                if (!state->slotFreed) self.released(state->address);
                delete state;
                self.descriptorFreed();
            }
            *socketCls = nullptr;
        }
    }
    static ConnectionState *connectionOf(MHD_Connection *conn) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<ConnectionState *>(info->socket_context) : nullptr;
    }
    int collect(MHD_Connection *conn, RequestState &state);
};

// Headers and query arguments as the handler sees them. A request on a kept-alive connection
// did not pass the gate: its sizes and framing are checked here (the answer: the status to
// refuse it with, or 0).
int HttpServer::Impl::collect(MHD_Connection *conn, RequestState &state) {
    struct Walk {
        RequestState *state;
        HeadTally tally;
    } walk{&state, {}};
    MHD_get_connection_values_n(
        conn, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            auto *w = static_cast<Walk *>(cls);
            std::string_view name(key, keyLen), text(value ? value : "", value ? valueLen : 0);
            w->tally.add(name, text);
            if (equalsIgnoreCase(name, kRemoteAddrHeader) || equalsIgnoreCase(name, kRemoteHostHeader))
                return MHD_YES;  // only the adaptor says who the client is
            w->state->request.headers.push_back(Header{std::string(name), std::string(text)});
            return MHD_YES;
        },
        &walk);
    if (int status = walk.tally.verdict(state.request.version, limits)) return status;
    MHD_get_connection_values_n(
        conn, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            static_cast<RequestState *>(cls)->request.query.emplace_back(
                std::string(key, keyLen), value ? std::string(value, valueLen) : std::string());
            return MHD_YES;
        },
        &state);
    if (state.request.query.size() > limits.maxFields) return 414;

    ConnectionState *peer = connectionOf(conn);
    if (peer && !peer->address.empty()) {
        state.request.headers.push_back(Header{std::string(kRemoteAddrHeader), peer->address});
        if (peer->host) state.request.headers.push_back(Header{std::string(kRemoteHostHeader), *peer->host});
    }
    return 0;
}

MHD_Result HttpServer::Impl::access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                                    const char *version, const char *uploadData, size_t *uploadSize,
                                    void **reqCls) noexcept {
    auto &self = *static_cast<Impl *>(cls);
    try {
        auto *state = static_cast<RequestState *>(*reqCls);
        if (!state) {
            state = new RequestState;
            *reqCls = state;
            state->request.method = method ? method : "";
            state->request.path = url ? url : "";
            state->request.version = version ? version : "";
            ConnectionState *peer = connectionOf(conn);
            if (peer) {
                peer->phase = ConnectionState::ReadingBody;
                peer->since = Clock::now();
                self.waitingServed.remove(peer);
            }
            if (int status = self.collect(conn, *state)) {
                if (peer) peer->phase = ConnectionState::Answering;
                return queueError(conn, status, state->request.version);
            }
            const std::string *expect = state->request.header("expect");
            if (self.headCheck && expect && equalsIgnoreCase(*expect, "100-continue")) {
                HttpResponse refusal;
                if (self.headCheck(state->request, refusal)) {
                    if (peer) peer->phase = ConnectionState::Answering;
                    refusal.setHeader("Connection", "close");
                    return queue(conn, refusal, state->request.version);
                }
            }
            state->multipart = MultipartForm::forRequest(conn, state->request, &state->formMalformed);
            return MHD_YES;
        }
        if (*uploadSize) {
            if (state->request.body.size() + *uploadSize > self.limits.maxBodyBytes) {
                // Only a chunked body gets here (a larger announced length was refused with
                // its head). The library cannot answer while a body arrives: the refusal is
                // written straight to the socket, then the library drops the connection.
                if (ConnectionState *peer = connectionOf(conn); peer && peer->fd >= 0) {
                    std::string text = refusalText(413);
                    ssize_t n = send(peer->fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    (void)n;
                }
                return MHD_NO;
            }
            state->request.body.append(uploadData, *uploadSize);
            if (state->multipart && !state->multipart->feed(uploadData, *uploadSize)) state->formMalformed = true;
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->multipart && !state->multipart->finish(state->request.form)) state->formMalformed = true;
        state->multipart.reset();
        if (state->formMalformed) {
            unsigned long left = 0;
            if (self.formLog.admit(&left)) {
                ConnectionState *peer = connectionOf(conn);
                ns::log("veltrane: a multipart/form-data body from %s could not be read: 400; %lu more since the last such line",
                        peer ? peer->address.c_str() : "an unknown address", left);
            }
            if (ConnectionState *peer = connectionOf(conn)) peer->phase = ConnectionState::Answering;
            return queueError(conn, 400, state->request.version);
        }

        if (ConnectionState *peer = connectionOf(conn)) peer->phase = ConnectionState::Answering;
        HttpResponse response;
        try {
            self.handler(state->request, response);
        } catch (...) {
            return queueError(conn, 500, state->request.version);
        }
        return queue(conn, response, state->request.version);
    } catch (...) {
        return MHD_NO;  // out of memory: drop the connection
    }
}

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
        MHD_OPTION_CONNECTION_TIMEOUT, s.limits.connectionTimeoutSeconds,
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
    if (n > 0 && (fds[1].revents & POLLIN)) {
        epoll_event events[64];
        int got = epoll_wait(s.gateEpoll, events, 64, 0);
        for (int i = 0; i < got; ++i) {
            int fd = events[i].data.fd;
            if (fd == s.listenFd)
                s.acceptAll();
            else if (s.closing.count(fd))
                s.drainClosing(fd);
            else
                s.examine(fd, events[i].events);
        }
    }
    if (n > 0 && (fds[3].revents & POLLIN)) s.lookupsFinished();
    auto now = Clock::now();
    if (now - s.lastSweep >= std::chrono::milliseconds(100)) {
        s.lastSweep = now;
        s.sweep(now);
    }
    MHD_run(s.daemon);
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
            if (c->cut || c->phase != ConnectionState::AwaitingHead ||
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
