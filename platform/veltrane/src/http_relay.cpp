// The relay of a served connection: the library serves one end of a socket pair, the adaptor
// the other end and the client's socket. Every head the client sends is checked whole on its
// raw bytes before it is passed on, whatever its place on the connection; bodies pass as they
// come, answers as the client takes them, at most kRelayBuffer held per direction. A refusal
// goes out once the answers before it are out, then the connection closes. A closed state
// stays in `served` until neither side has any use for it and is freed at the end of the
// loop's turn (freeForgotten), so a step may go on reading the state it has just closed.
// Also the dispatch of the gate's epoll events to the gate and to both sides of each relay:
// this is the path of every request, kept in one file so that it inlines as one.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "head_check.h"
#include "http_server_priv.h"

namespace veltrane {

// Reads what the client sent, as far as the library keeps up.
// `toTheEnd` false: a short read is taken to have emptied the socket (the next arrival
// raises a new edge), which spares a read per request; true when the client may have
// closed its side.
void HttpServer::Impl::fromClient(ConnectionState *c, bool toTheEnd) {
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
void HttpServer::Impl::take(ConnectionState *c) {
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

void HttpServer::Impl::toLibrary(ConnectionState *c) {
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
void HttpServer::Impl::fromLibrary(ConnectionState *c, bool toTheEnd) {
    readLibrary(c, toTheEnd);
    settle(c);
}

void HttpServer::Impl::readLibrary(ConnectionState *c, bool toTheEnd) {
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

void HttpServer::Impl::toClient(ConnectionState *c, std::string_view bytes) {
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

void HttpServer::Impl::flushToClient(ConnectionState *c) {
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
void HttpServer::Impl::refuseLater(ConnectionState *c, int status, unsigned after) {
    c->refusal = status;
    c->refuseAfter = after;
    c->in.clear();
    waitingServed.remove(c);
}

// Ends the connection when nothing more can pass: the library closed its end, a refusal is
// due, or the client closed its side with no request left to answer.
void HttpServer::Impl::settle(ConnectionState *c) {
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

void HttpServer::Impl::closeInner(ConnectionState *c) {
    if (c->inner < 0) return;
    epoll_ctl(gateEpoll, EPOLL_CTL_DEL, c->inner, nullptr);
    relayed.erase(c->inner);
    ::close(c->inner);  // the library sees its end closed and lets the connection go
    c->inner = -1;
    c->libraryDone = true;
}

// The answers are out: the client's socket joins the refused ones, read until the client
// closes so that the last answer is not lost to a reset.
void HttpServer::Impl::closeGracefully(ConnectionState *c) {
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
void HttpServer::Impl::cut(ConnectionState *c, int status) {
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
void HttpServer::Impl::forget(ConnectionState *c) {
    if (c->fd >= 0 || c->inner >= 0 || !c->libraryGone) return;
    waitingServed.remove(c);
    if (served.erase(c)) forgotten.push_back(c);
}

void HttpServer::Impl::freeForgotten() {
    for (ConnectionState *c : forgotten) delete c;
    forgotten.clear();
}

// What the gate's sockets have for it: new connections, heads arriving, refused
// connections draining, and both sides of each relay.
void HttpServer::Impl::gateEvents() {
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

}  // namespace veltrane
