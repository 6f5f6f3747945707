// Slots: how many connections each client address holds and how many are held in all, and
// making room when the table is full. A new connection takes the place of one already
// refused, else of a transfer below the minimum data rate from an address holding at least
// two more connections than the newcomer's, else of the connection that has waited longest
// for a whole request head from the newcomer's own address or one holding at least two more;
// clients of equal share never take each other's places. Also the descriptor limit: the cap
// on connections follows the limit of open files, and accepting pauses while descriptors run
// out. released() is called once for each slot given up; the caller closes the descriptor.
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>

#include "http_server_priv.h"

namespace veltrane {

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

void HttpServer::Impl::released(const std::string &address) {
    if (total) --total;
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
}

// Frees slots until the table has room for one more connection; false when every
// connection in it has sent a whole head.
bool HttpServer::Impl::makeRoom(const std::string &newcomer) {
    while (total >= limits.maxConnections)
        if (!closeOneWaiting(newcomer)) return false;
    return true;
}

// Closes a connection that holds a slot without a request to serve: one already refused,
// else a transfer below the minimum rate (see closeSlowest), else the one that has waited
// longest for a whole head (see oldestYielding). False when there is none. `newcomer`: the address of the
// connection that needs the slot ("" when none does).
bool HttpServer::Impl::closeOneWaiting(const std::string &newcomer) {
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
T *HttpServer::Impl::oldestYielding(const OldestFirst<T> &list, const std::string &newcomer, unsigned share) {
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
bool HttpServer::Impl::closeSlowest(const std::string &newcomer) {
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
void HttpServer::Impl::outOfDescriptors() {
    limits.maxConnections = std::min(limits.maxConnections, connectionsWithinFileLimit());
    if (!acceptPaused) epoll_ctl(gateEpoll, EPOLL_CTL_DEL, listenFd, nullptr);
    acceptPaused = true;
    pausedAt = Clock::now();
    closeOneWaiting();
}

void HttpServer::Impl::descriptorFreed() {
    if (!acceptPaused || listenFd < 0) return;
    acceptPaused = false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    epoll_ctl(gateEpoll, EPOLL_CTL_ADD, listenFd, &ev);
}

}  // namespace veltrane
