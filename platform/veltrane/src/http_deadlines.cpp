// Deadlines and data rates, looked at by the sweep a tenth of a second apart: a head must
// arrive whole within headTimeoutSeconds (of the connection, or of the last answer), a body
// within bodyTimeoutSeconds of its head, an answer be taken within connectionTimeoutSeconds of
// the last bytes taken, a host-name lookup end within hostLookupTimeoutMs; a refused
// connection is closed after its two seconds. The rate of each transfer under way is measured
// over windows of dataRateGraceSeconds; slowest() names the one that should give its slot to
// a newcomer. The sweep closes what is late through the gate and the relay.
#include <chrono>

#include "http_server_priv.h"

namespace veltrane {

// Closes the rate windows that have run their time (at every sweep).
void HttpServer::Impl::measureRates(Clock::time_point now) {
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
ConnectionState *HttpServer::Impl::slowest(Clock::time_point now, unsigned share) {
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

// Deadlines: heads, bodies, host-name lookups, refused connections.
void HttpServer::Impl::sweep(Clock::time_point now) {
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

}  // namespace veltrane
