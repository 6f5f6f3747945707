#include "veltrane/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "foundation/NSLog.h"
#include "head_check.h"
#include "log_limit.h"
#include "multipart.h"
#include "runtime/oldest_first.h"
#include "veltrane/stop.h"

using ort::OldestFirst;

namespace veltrane {

namespace {

using Clock = std::chrono::steady_clock;

// New connections taken from the listening socket at one wake at most.
constexpr unsigned kAcceptBatch = 256;

// A connection the library serves, through a relay: the library reads and writes one end of a
// socket pair, the adaptor the other end and the client's socket. Every head the client sends
// is checked on its raw bytes before it is passed on, whatever its place on the connection;
// bodies are passed on as they come, answers as the client takes them. Its phase says which
// deadline runs.
struct ConnectionState {
    enum Phase { AwaitingHead, ReadingBody, Answering };
    enum Framing { Head, Body, Chunks };
    std::string address;
    std::optional<std::string> host;
    int fd = -1;     // the client's socket; -1 once handed to the closing list
    int inner = -1;  // the adaptor's end of the pair
    Phase phase = AwaitingHead;
    Clock::time_point since = Clock::now();
    // From the client to the library.
    std::string in;       // read, not yet looked at whole
    std::size_t scanned = 0;  // bytes of `in` already searched for the head's end
    std::string toLibrary;    // checked, not yet taken by the library
    Framing framing = Head;
    unsigned long long bodyLeft = 0;
    ChunkScan chunks;
    // The rate of the transfer under way (a body arriving, or an answer the client has not
    // taken whole), in windows of the grace period: bytes moved since the window began, and the
    // rate of the last whole window (-1 before one has passed).
    Clock::time_point windowSince;
    unsigned long long windowBytes = 0;
    double rate = -1;
    bool clientDone = false;  // the client closed its side
    // From the library to the client.
    std::string toClient;           // from toClientAt on: not yet taken by the client
    std::size_t toClientAt = 0;
    Clock::time_point lastTaken;    // the client last took bytes
    bool libraryDone = false;  // the library closed its end of the pair
    bool libraryGone = false;  // the library has forgotten the connection
    // Requests passed on whole and answered; a refusal waits for the answers before it.
    unsigned passed = 0, answered = 0;
    int refusal = 0;
    unsigned refuseAfter = 0;
    bool cut = false;        // cut by a deadline or to make room
    bool slotFreed = false;  // its slot was given to another connection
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
    // A served connection holds three: the client's socket and the two ends of its relay pair.
    return unsigned(std::min<rlim_t>(std::max<rlim_t>(usable / 3, 1), UINT_MAX));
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

// Logs a line about a client address at most once a minute per kind and address, so that an
// attack cannot flood the log.
void logThrottled(const char *kind, const std::string &address, const char *format, ...) {
    static std::map<std::pair<std::string, std::string>, Clock::time_point> last;
    auto now = Clock::now();
    auto key = std::make_pair(std::string(kind), address);
    auto it = last.find(key);
    if (it != last.end() && now - it->second < std::chrono::minutes(1)) return;
    if (last.size() >= 4096) {  // bounded: forget what is a minute old, or everything
        for (auto e = last.begin(); e != last.end();)
            e = now - e->second >= std::chrono::minutes(1) ? last.erase(e) : std::next(e);
        if (last.size() >= 4096) last.clear();
    }
    last[key] = now;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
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
    // A client that goes on sending is cut once it has sent kClosingBytes more.
    struct Closing {
        std::string address;
        Clock::time_point until;
        std::size_t drained = 0;
    };
    static constexpr std::size_t kClosingBytes = 256 * 1024;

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
    std::unordered_map<int, ConnectionState *> relayed;  // by the client's socket and by the pair's end
    std::vector<ConnectionState *> forgotten;            // freed at the end of the loop's turn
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
    Clock::time_point noSlowAt;  // the last search for a slow transfer that found none
    unsigned noSlowShare = 0;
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

    // Frees slots until the table has room for one more connection; false when every
    // connection in it has sent a whole head.
    bool makeRoom(const std::string &newcomer) {
        while (total >= limits.maxConnections)
            if (!closeOneWaiting(newcomer)) return false;
        return true;
    }

    // Closes a connection that holds a slot without a request to serve: one already refused,
    // else a transfer below the minimum rate (see closeSlowest), else the one that has waited
    // longest for a whole head (see oldestYielding). False when there is none. `newcomer`: the address of the
    // connection that needs the slot ("" when none does).
    bool closeOneWaiting(const std::string &newcomer = std::string()) {
        for (;;) {
            if (!closing.empty()) {
                finishClosing(closing.begin()->first);
                return true;
            }
            if (closeSlowest(newcomer)) return true;
            auto mine = perAddress.find(newcomer);
            unsigned share = mine == perAddress.end() ? 0 : mine->second;
            Pending *p = oldestYielding(waitingPending, newcomer, share);
            ConnectionState *c = oldestYielding(waitingServed, newcomer, share);
            if (!p && !c) return false;
            if (c && (!p || c->since < p->since)) {
                cut(c, c->in.empty() ? 0 : 408);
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

    // The connection that has waited longest in the list and may give its slot to a newcomer
    // from `newcomer` holding `share` connections: one of the newcomer's own address, or of an
    // address holding at least two more, so that clients of equal share do not take each
    // other's places. Only the oldest few are looked at.
    template <class T>
    T *oldestYielding(const OldestFirst<T> &list, const std::string &newcomer, unsigned share) {
        int looked = 0;
        for (T *x = list.front(); x && looked < 64; x = list.after(x), ++looked) {
            if (newcomer.empty() || x->address == newcomer) return x;
            auto n = perAddress.find(x->address);
            if (n != perAddress.end() && n->second >= share + 2) return x;
        }
        return nullptr;
    }

    // Makes room by a connection that sends its body (answered 408) or takes its answer
    // (closed) below the minimum rate over its last window: of those, one from the address
    // that holds the most connections, and only when that address holds at least two more than
    // the newcomer's, so that slow clients of equal share do not take each other's places.
    bool closeSlowest(const std::string &newcomer) {
        auto mine = perAddress.find(newcomer);
        ConnectionState *c = slowest(Clock::now(), mine == perAddress.end() ? 0 : mine->second);
        if (!c) return false;
        bool reader = !c->toClient.empty();
        logThrottled("slow", c->address,
                     reader ? "HTTP: closed a connection from %s to make room: its answer was taken below %u bytes/s"
                            : "HTTP: answered 408 to %s to make room: its request body arrived below %u bytes/s",
                     c->address.c_str(), limits.minDataRate);
        cut(c, reader ? 0 : 408);
        return true;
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

    // --- the relay of a served connection

    static constexpr std::size_t kRelayBuffer = 64 * 1024;  // held per direction at most

    // Reads what the client sent, as far as the library keeps up.
    // `toTheEnd` false: a short read is taken to have emptied the socket (the next arrival
    // raises a new edge), which spares a read per request; true when the client may have
    // closed its side.
    void fromClient(ConnectionState *c, bool toTheEnd = true) {
        char buf[65536];
        std::size_t cap = headCapacity(limits);
        while (c->fd >= 0 && !c->clientDone && !c->refusal && c->toLibrary.size() < kRelayBuffer && c->in.size() < cap) {
            ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                c->in.append(buf, std::size_t(n));
                take(c);
                if (!toTheEnd && std::size_t(n) < sizeof buf) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c->clientDone = true;
            break;
        }
        toLibrary(c);
        settle(c);
    }

    // Checks each head whole and passes it on; bodies are passed on as they come.
    void take(ConnectionState *c) {
        using S = ConnectionState;
        while (!c->refusal && !c->in.empty()) {
            if (c->framing == S::Head) {
                std::string_view got(c->in);
                std::size_t end = headEnd(got, c->scanned);
                if (end == std::string_view::npos) {
                    c->scanned = got.size();
                    if (got.size() >= headCapacity(limits)) refuseLater(c, headOverflowStatus(got, limits), c->passed);
                    return;
                }
                std::string_view head = got.substr(0, end);
                if (int status = checkHead(head, limits)) return refuseLater(c, status, c->passed);
                BodyFraming body = bodyFraming(head);
                std::string rewritten = originForm(head);
                c->toLibrary.append(rewritten.empty() ? head : std::string_view(rewritten));
                c->in.erase(0, end);
                c->scanned = 0;
                ++c->passed;
                waitingServed.remove(c);
                c->since = Clock::now();
                startWindow(c);
                if (body.chunked) {
                    c->framing = S::Chunks;
                    c->chunks = ChunkScan();
                } else if (body.length) {
                    c->framing = S::Body;
                    c->bodyLeft = body.length;
                }
                c->phase = c->framing == S::Head ? S::Answering : S::ReadingBody;
                continue;
            }
            std::size_t n;
            bool done;
            if (c->framing == S::Body) {
                n = std::size_t(std::min<unsigned long long>(c->bodyLeft, c->in.size()));
                c->bodyLeft -= n;
                done = !c->bodyLeft;
            } else {
                n = c->chunks.feed(c->in);
                if (c->chunks.bad()) return refuseLater(c, 400, c->passed - 1);
                done = c->chunks.done();
            }
            c->toLibrary.append(c->in, 0, n);
            c->in.erase(0, n);
            c->windowBytes += n;
            if (done) {
                c->framing = S::Head;
                c->phase = S::Answering;
            }
        }
    }

    void toLibrary(ConnectionState *c) {
        while (c->inner >= 0 && !c->toLibrary.empty()) {
            ssize_t n = send(c->inner, c->toLibrary.data(), c->toLibrary.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c->toLibrary.erase(0, std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c->libraryDone = true;  // the library has gone
            return;
        }
        if (c->inner >= 0 && c->clientDone && c->toLibrary.empty() && c->framing == ConnectionState::Head)
            shutdown(c->inner, SHUT_WR);
    }

    // Reads the library's answers, as far as the client takes them.
    void fromLibrary(ConnectionState *c, bool toTheEnd = true) {
        readLibrary(c, toTheEnd);
        settle(c);
    }

    void readLibrary(ConnectionState *c, bool toTheEnd = true) {
        char buf[65536];
        // Refilled only once mostly taken, so that a client taking a few bytes at a time does
        // not make each of its reads cost a buffer's worth of copying.
        if (c->toClient.size() - c->toClientAt >= kRelayBuffer / 4) return;
        while (c->inner >= 0 && c->fd >= 0 && !c->libraryDone && c->toClient.size() - c->toClientAt < kRelayBuffer) {
            ssize_t n = recv(c->inner, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                toClient(c, std::string_view(buf, std::size_t(n)));
                if (!toTheEnd && std::size_t(n) < sizeof buf) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c->libraryDone = true;
            break;
        }
    }

    void toClient(ConnectionState *c, std::string_view bytes) {
        if (c->fd < 0) return;
        if (c->toClient.empty()) {
            c->lastTaken = Clock::now();
            startWindow(c);
        }
        if (c->toClientAt) {
            c->toClient.erase(0, c->toClientAt);
            c->toClientAt = 0;
        }
        c->toClient.append(bytes);
        flushToClient(c);
    }

    void flushToClient(ConnectionState *c) {
        while (c->fd >= 0 && !c->toClient.empty()) {
            ssize_t n = send(c->fd, c->toClient.data() + c->toClientAt, c->toClient.size() - c->toClientAt,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c->toClientAt += std::size_t(n);
                if (c->toClientAt == c->toClient.size()) {
                    c->toClient.clear();
                    c->toClientAt = 0;
                }
                c->windowBytes += std::size_t(n);
                c->lastTaken = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c->toClient.clear();  // the client has gone
            c->toClientAt = 0;
            c->clientDone = true;
            return cut(c, 0);
        }
        if (c->phase == ConnectionState::AwaitingHead) c->since = Clock::now();
    }

    // A refusal of a head (or of a body) goes out once the answers before it are out.
    void refuseLater(ConnectionState *c, int status, unsigned after) {
        c->refusal = status;
        c->refuseAfter = after;
        c->in.clear();
        waitingServed.remove(c);
    }

    // Ends the connection when nothing more can pass: the library closed its end, a refusal is
    // due, or the client closed its side with no request left to answer.
    void settle(ConnectionState *c) {
        if (c->fd < 0 || !c->toClient.empty()) return;
        if (c->refusal > 0 && (c->answered >= c->refuseAfter || c->libraryDone)) {
            readLibrary(c);  // the earlier answers may still be in the pair
            if (c->fd < 0 || !c->toClient.empty()) return;
            int status = c->refusal;
            c->refusal = -1;  // sent
            closeInner(c);
            toClient(c, refusalText(status));
            if (c->fd < 0 || !c->toClient.empty()) return;
        }
        bool idleAndGone = c->clientDone && c->answered >= c->passed && c->framing == ConnectionState::Head;
        if (c->refusal < 0 || c->libraryDone || idleAndGone) closeGracefully(c);
    }

    void closeInner(ConnectionState *c) {
        if (c->inner < 0) return;
        epoll_ctl(gateEpoll, EPOLL_CTL_DEL, c->inner, nullptr);
        relayed.erase(c->inner);
        ::close(c->inner);  // the library sees its end closed and lets the connection go
        c->inner = -1;
        c->libraryDone = true;
    }

    // The answers are out: the client's socket joins the refused ones, read until the client
    // closes so that the last answer is not lost to a reset.
    void closeGracefully(ConnectionState *c) {
        closeInner(c);
        int fd = c->fd;
        relayed.erase(fd);
        c->fd = -1;
        waitingServed.remove(c);
        shutdown(fd, SHUT_WR);
        if (c->slotFreed) {
            epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            descriptorFreed();
        } else {
            c->slotFreed = true;  // the closing entry holds it now
            closing.emplace(fd, Closing{c->address, Clock::now() + std::chrono::seconds(2)});
            drainClosing(fd);
        }
        forget(c);
    }

    // Closes a served connection at once, with a last answer (status) when one is given.
    void cut(ConnectionState *c, int status) {
        if (c->fd >= 0) {
            int fd = c->fd;
            relayed.erase(fd);
            epoll_ctl(gateEpoll, EPOLL_CTL_DEL, fd, nullptr);
            if (status) {
                char sink[4096];  // what was sent is dropped, so that the close is no reset
                while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
                std::string text = refusalText(status);
                ssize_t n = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                (void)n;
            }
            ::close(fd);
            c->fd = -1;
            if (!c->slotFreed) released(c->address);
            c->slotFreed = true;
            descriptorFreed();
        }
        c->cut = true;
        waitingServed.remove(c);
        closeInner(c);
        forget(c);
    }

    // Drops the state once neither side has any use for it. It is freed at the end of the
    // loop's turn, so that the caller's steps after this one still find it.
    void forget(ConnectionState *c) {
        if (c->fd >= 0 || c->inner >= 0 || !c->libraryGone) return;
        waitingServed.remove(c);
        if (served.erase(c)) forgotten.push_back(c);
    }

    void freeForgotten() {
        for (ConnectionState *c : forgotten) delete c;
        forgotten.clear();
    }

    static void startWindow(ConnectionState *c) {
        c->windowSince = Clock::now();
        c->windowBytes = 0;
        c->rate = -1;
    }

    // Closes the rate windows that have run their time (at every sweep).
    void measureRates(Clock::time_point now) {
        auto grace = std::chrono::seconds(limits.dataRateGraceSeconds);
        for (ConnectionState *c : served) {
            bool moving = !c->toClient.empty() || c->phase == ConnectionState::ReadingBody;
            if (!moving) {
                c->rate = -1;
            } else if (now - c->windowSince >= grace) {
                c->rate = double(c->windowBytes) / std::chrono::duration<double>(now - c->windowSince).count();
                c->windowSince = now;
                c->windowBytes = 0;
            }
        }
    }

    // A connection whose body arrives, or whose answer is taken, below the minimum rate over
    // its last window, from the address with the most connections (over `share` + 1), the
    // slowest of that address; or null. A search that found none is not repeated for a tenth
    // of a second for a newcomer of the same share or more.
    ConnectionState *slowest(Clock::time_point now, unsigned share) {
        if (now - noSlowAt < std::chrono::milliseconds(100) && share >= noSlowShare) return nullptr;
        ConnectionState *worst = nullptr;
        unsigned worstCount = share + 1;
        double worstRate = 0;
        for (ConnectionState *c : served) {
            if (c->fd < 0 || c->slotFreed || c->rate < 0 || c->rate >= double(limits.minDataRate)) continue;
            if (c->toClient.empty() && c->phase != ConnectionState::ReadingBody) continue;
            auto count = perAddress.find(c->address);
            unsigned n = count == perAddress.end() ? 0 : count->second;
            if (n > worstCount || (n == worstCount && worst && c->rate < worstRate)) {
                worst = c;
                worstCount = n;
                worstRate = c->rate;
            }
        }
        if (!worst) {
            noSlowAt = now;
            noSlowShare = share;
        }
        return worst;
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
        // Connections the library serves.
        auto answer = std::chrono::seconds(limits.connectionTimeoutSeconds);
        std::vector<std::pair<ConnectionState *, int>> over;
        for (ConnectionState *c : served) {
            if (c->fd < 0) continue;
            if (!c->toClient.empty()) {
                if (now - c->lastTaken >= answer) over.emplace_back(c, 0);
            } else if (c->refusal > 0) {
                if (now - c->since >= head) over.emplace_back(c, 0);  // its earlier answers never came
            } else if (c->phase == ConnectionState::AwaitingHead && now - c->since >= head) {
                over.emplace_back(c, c->in.empty() ? 0 : 408);
            } else if (c->phase == ConnectionState::ReadingBody && now - c->since >= body) {
                logThrottled("body", c->address, "HTTP: answered 408 to %s: its request body did not arrive within %u s",
                             c->address.c_str(), limits.bodyTimeoutSeconds);
                over.emplace_back(c, 408);
            }
        }
        for (auto &[c, status] : over) cut(c, status);
        measureRates(now);
        // Descriptors may have been freed elsewhere in the process: accepting is tried again.
        if (acceptPaused && now - pausedAt >= std::chrono::milliseconds(250)) descriptorFreed();
    }

    // What the gate's sockets have for it: new connections, heads arriving, refused
    // connections draining, and both sides of each relay.
    void gateEvents() {
        epoll_event events[64];
        int got = epoll_wait(gateEpoll, events, 64, 0);
        for (int i = 0; i < got; ++i) {
            int fd = events[i].data.fd;
            uint32_t ev = events[i].events;
            if (fd == listenFd) {
                acceptAll();
            } else if (closing.count(fd)) {
                drainClosing(fd);
            } else if (auto r = relayed.find(fd); r != relayed.end()) {
                ConnectionState *c = r->second;
                if (fd == c->fd) {
                    if (ev & EPOLLOUT) flushToClient(c);
                    if (c->fd >= 0 && (ev & EPOLLOUT)) readLibrary(c);  // room again for the answers
                    bool closed = ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
                    if (c->fd >= 0 && (closed || (ev & EPOLLIN))) fromClient(c, closed);
                    else if (c->fd >= 0) settle(c);
                } else {
                    if (ev & EPOLLOUT) toLibrary(c);
                    if (c->inner >= 0 && (ev & EPOLLOUT)) fromClient(c);  // room again for the requests
                    bool closed = ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
                    if (c->inner >= 0 && (closed || (ev & EPOLLIN))) fromLibrary(c, closed);
                }
            } else {
                examine(fd, ev);
            }
        }
    }

    // --- the library's callbacks

    static MHD_Result access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize,
                             void **reqCls) noexcept;
    static void completed(void *cls, MHD_Connection *conn, void **reqCls, MHD_RequestTerminationCode) noexcept {
        auto &self = *static_cast<Impl *>(cls);
        delete static_cast<RequestState *>(*reqCls);
        *reqCls = nullptr;
        ConnectionState *c = connectionOf(conn);
        if (!c || c->cut) return;
        ++c->answered;
        if (c->answered >= c->passed && c->framing == ConnectionState::Head && !c->refusal && c->fd >= 0) {
            c->phase = ConnectionState::AwaitingHead;
            c->since = Clock::now();
            self.waitingServed.remove(c);
            self.waitingServed.push(c);
        }
    }
    static void connection(void *cls, MHD_Connection *, void **socketCls, MHD_ConnectionNotificationCode code) noexcept {
        auto &self = *static_cast<Impl *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketCls = self.handing;
            self.handing = nullptr;
        } else {
            // The library has closed its end of the pair: the relay sees it, passes on what is
            // left and closes the client's side.
            if (auto *state = static_cast<ConnectionState *>(*socketCls)) {
                state->libraryGone = true;
                self.forget(state);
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

// Headers and query arguments as the handler sees them, counted once more as the library read
// them (the answer: the status to refuse the request with, or 0).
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
            if (int status = self.collect(conn, *state)) return queueError(conn, status, state->request.version);
            // A request with a body is asked about on its head, so that a refusal does not wait
            // for the body.
            const std::string *expect = state->request.header("expect");
            const std::string *length = state->request.header("content-length");
            bool body = state->request.header("transfer-encoding") ||
                        (length && length->find_first_not_of("0 \t") != std::string::npos) ||
                        (expect && equalsIgnoreCase(*expect, "100-continue"));
            if (self.headCheck && body) {
                HttpResponse refusal;
                if (self.headCheck(state->request, refusal)) {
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
                // its head). The library cannot answer while a body arrives: the relay answers
                // once the library has dropped the connection.
                if (ConnectionState *peer = connectionOf(conn); peer && !peer->refusal) {
                    peer->refusal = 413;
                    peer->refuseAfter = peer->answered;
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
