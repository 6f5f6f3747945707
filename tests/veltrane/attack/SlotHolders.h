// Attacks that take every connection slot or every descriptor of a server process, shared by
// the attack tests of the applications. Slot holders are connections from the 44 addresses
// 127.0.1.1-127.0.1.44 that never complete a request head; probes from elsewhere must be
// answered all the while.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerProcess.h"

namespace rawclient {

// Connections that hold slots, on a thread of their own: an idle one sends nothing, a slow one
// a request line and then a header line every 300 ms; a slow body sends a whole head announcing
// a body of 1,000,000 bytes to `path` and then a byte every 300 ms; a slow reader asks for
// `path` with a small receive window and takes 64 bytes of the answer every 300 ms. With
// `reconnect`, a connection the server cuts is opened again from the same address, as soon as
// the cut is seen.
class SlotHolders {
public:
    enum Kind { Idle, Slow, SlowBody, SlowReader };

    SlotHolders(int port, Kind kind, unsigned count, bool reconnect, std::string path = "/")
        : port_(port), kind_(kind), reconnect_(reconnect), path_(std::move(path)) {
        for (unsigned i = 0; i < count; ++i) holders_.push_back(open("127.0.1." + std::to_string(1 + i % 44)));
        thread_ = std::thread([this] { run(); });
    }
    ~SlotHolders() {
        stop_ = true;
        thread_.join();
        for (Holder &h : holders_)
            if (h.fd >= 0) ::close(h.fd);
    }
    SlotHolders(const SlotHolders &) = delete;
    SlotHolders &operator=(const SlotHolders &) = delete;

    unsigned cut() const { return cut_; }  // connections the server has closed so far

private:
    struct Holder {
        std::string from;
        int fd = -1;
        bool connected = false;
    };

    Holder open(const std::string &from) const {
        Holder h{from, socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
        if (kind_ == SlowReader && h.fd >= 0) {
            int window = 4096;
            setsockopt(h.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (h.fd < 0 || bind(h.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            (connect(h.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            if (h.fd >= 0) ::close(h.fd);
            h.fd = -1;
        }
        return h;
    }

    bool sendAll(int fd, std::string_view bytes) const { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

    void run() {
        auto nextTrickle = Clock::now();
        std::vector<pollfd> fds;
        while (!stop_) {
            auto round = Clock::now();
            fds.clear();
            for (Holder &h : holders_)
                fds.push_back({h.fd, short((kind_ == SlowReader && h.connected ? 0 : POLLIN) | (h.connected ? 0 : POLLOUT)), 0});
            poll(fds.data(), fds.size(), 20);
            bool trickle = kind_ == Slow && Clock::now() >= nextTrickle;
            if (trickle) nextTrickle = Clock::now() + std::chrono::milliseconds(300);
            for (std::size_t i = 0; i < holders_.size(); ++i) {
                Holder &h = holders_[i];
                bool gone = h.fd < 0 || (fds[i].revents & (POLLERR | POLLHUP));
                if (!gone && !h.connected && (fds[i].revents & POLLOUT)) {
                    h.connected = true;
                    if (kind_ == Slow) gone = !sendAll(h.fd, "GET / HTTP/1.1\r\nHost: test\r\n");
                    if (kind_ == SlowBody)
                        gone = !sendAll(h.fd, "POST " + path_ + " HTTP/1.1\r\nHost: test\r\nContent-Length: 1000000\r\n\r\n");
                    if (kind_ == SlowReader) gone = !sendAll(h.fd, "GET " + path_ + " HTTP/1.1\r\nHost: test\r\n\r\n");
                }
                if (!gone && kind_ == SlowReader && trickle && h.connected) {
                    char some[64];
                    ssize_t n = recv(h.fd, some, sizeof some, MSG_DONTWAIT);
                    gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                } else if (!gone && kind_ != SlowReader && (fds[i].revents & POLLIN)) {
                    char sink[4096];
                    ssize_t n;
                    while ((n = recv(h.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
                    }
                    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (!gone && trickle && h.connected && kind_ == Slow) gone = !sendAll(h.fd, "X-Slow: 1\r\n");
                if (!gone && trickle && h.connected && kind_ == SlowBody) gone = !sendAll(h.fd, "b");
                if (!gone) continue;
                if (h.fd >= 0) {
                    ::close(h.fd);
                    ++cut_;
                }
                h = reconnect_ ? open(h.from) : Holder{h.from};
            }
            std::this_thread::sleep_until(round + std::chrono::milliseconds(20));
        }
    }

    int port_;
    Kind kind_;
    bool reconnect_;
    std::string path_;
    std::vector<Holder> holders_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> cut_{0};
    std::thread thread_;
};

// Raises the test's own soft limit of open files to `needed`; false when the hard limit is lower.
inline bool haveFiles(rlim_t needed) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < needed) return false;
    if (rl.rlim_cur >= needed) return true;
    rl.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Asks for the page (a request head as it is sent) from 127.0.0.1: answered 200 within a second.
inline void expectProbeServed(int port, const std::string &request, const std::string &when) {
    auto start = Clock::now();
    Conn probe("127.0.0.1", port);
    ASSERT_TRUE(probe.ok()) << when;
    probe.send(request);
    std::string answer = probe.readAnswer(2.0);
    EXPECT_EQ(statusOf(answer), 200) << when << ": " << answer.substr(0, 300);
    EXPECT_LT(secondsSince(start), 1.0) << when;
}

// More connections than the server's cap (`cap`, from its options), slow or idle, from 44
// addresses and reconnecting when cut: probes are answered within a second throughout.
inline void expectProbesServedThroughSlotFloods(int port, unsigned cap, const std::string &request) {
    ASSERT_TRUE(haveFiles(2 * cap + 256)) << "the hard limit of open files is too low for this test";
    for (SlotHolders::Kind kind : {SlotHolders::Slow, SlotHolders::Idle}) {
        std::string what = kind == SlotHolders::Slow ? "slow heads" : "idle connections";
        SlotHolders holders(port, kind, cap + cap / 2, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 8; ++i) {
            expectProbeServed(port, request, what + ", probe " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_GT(holders.cut(), 0u) << what << ": the flood never filled the table";
    }
}

// Connections from 44 addresses, `count` in all, that hold their slots with a slow body (to
// `path`) or by reading an answer slowly (of `path`, a large page), reconnecting when cut: once
// their rates have been measured, probes every half second for ten
// seconds, asking for the page (a request head as it is sent), are nearly all answered 200
// within a second.
inline void expectProbesServedThroughSlowTransfers(int port, SlotHolders::Kind kind, unsigned count,
                                                   const std::string &path, const std::string &request) {
    ASSERT_TRUE(haveFiles(4 * count + 4096)) << "the hard limit of open files is too low for this test";
    SlotHolders holders(port, kind, count, true, path);
    // Two windows of the server's default grace: the first one of a reader holds the burst that
    // filled the socket buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    int probes = 0, answered = 0;
    std::string failures;
    for (auto start = Clock::now(); secondsSince(start) < 10;) {
        auto sent = Clock::now();
        Conn probe("127.0.0.1", port);
        probe.send(request);
        std::string answer = probe.readAnswer(1.0);
        ++probes;
        if (statusOf(answer) == 200 && secondsSince(sent) < 1.0)
            ++answered;
        else
            failures += " [" + std::to_string(secondsSince(sent)) + " s: " + answer.substr(0, 40) + "]";
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(500));
    }
    EXPECT_GE(answered * 100, probes * 95) << answered << " of " << probes << " probes answered:" << failures;
    EXPECT_GT(holders.cut(), 0u) << "the slow connections never filled the table";
}

// The server runs with 128 of 512 files allowed: it raises its own limit to 512 and holds
// fewer connections than that, so idle connections from 44 addresses beyond the limit only
// take each other's places. Then its limit is cut to 256, below the descriptors it holds, and
// more come: while it is out of descriptors it uses under a tenth of the time in CPU, and a
// probe is answered once descriptors are freed (by closing the connections that waited
// longest), with files left for the application.
inline constexpr rlimit kLowFileLimit{128, 512};

inline void expectNoSpinWhenDescriptorsRunOut(const testserver::ServerProcess &server, const std::string &request) {
    ASSERT_TRUE(haveFiles(1024)) << "the hard limit of open files is too low for this test";
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.fileLimit().rlim_cur, kLowFileLimit.rlim_max) << "the soft limit was not raised";
    {
        SlotHolders first(server.port(), SlotHolders::Idle, 600, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_GT(first.cut(), 0u) << "the connections never filled the table";
        auto start = Clock::now();
        double cpu = server.cpuSeconds();
        ASSERT_TRUE(server.setFileLimit({256, 256}));
        SlotHolders more(server.port(), SlotHolders::Idle, 100, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        double used = server.cpuSeconds() - cpu, wall = secondsSince(start);
        EXPECT_LT(used, wall / 10) << "CPU seconds " << used << " in " << wall << " s";
        expectProbeServed(server.port(), request, "out of descriptors");
    }
    expectProbeServed(server.port(), request, "after the attack");
}

}  // namespace rawclient
