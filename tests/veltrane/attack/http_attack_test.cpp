// The HTTP adaptor attacked over real sockets on the loopback network: connections that hold
// slots, a resolver that never answers, requests at and just over the size limits, and
// requests whose framing two parsers could read differently. Clients bind to chosen
// 127.0.x.y source addresses so that per-address limits can be seen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "HeadVerdicts.h"
#include "RawClient.h"
#include "SlotHolders.h"
#include "veltrane/http_server.h"

namespace {

using namespace veltrane;
using namespace rawclient;

std::string get(const std::string &target = "/page") {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

// A server on its own thread whose handler answers who asked and what it sent.
class Served {
public:
    explicit Served(ServerLimits limits = {}, std::shared_ptr<HostNameCache> hosts = nullptr)
        : server_(
              [](HttpRequest &req, HttpResponse &rsp) {
                  const std::string *host = req.header(kRemoteHostHeader);
                  const std::string *addr = req.header(kRemoteAddrHeader);
                  rsp.headers.push_back(Header{"Content-Type", "text/plain"});
                  if (req.path == "/large") return void(rsp.body.assign(256 * 1024, 'L'));
                  rsp.body = "addr=" + (addr ? *addr : "-") + " host=" + (host ? *host : "-") +
                             " query=" + std::to_string(req.query.size()) + " body=" + std::to_string(req.body.size());
              },
              limits, std::move(hosts)) {
        std::string error;
        EXPECT_TRUE(server_.listen(0, &error)) << error;
        thread_ = std::thread([this] {
            while (!stop_) server_.runOnce(50);
        });
    }
    ~Served() {
        stop_ = true;
        thread_.join();
        server_.close();
    }
    int port() const { return server_.port(); }

private:
    HttpServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string address(int a, int b) { return "127.0." + std::to_string(a) + "." + std::to_string(b); }

// A probe asks for a page and must have its answer within a second.
void expectProbeServed(int port, const char *when) {
    auto start = Clock::now();
    Conn probe("127.0.0.2", port);
    ASSERT_TRUE(probe.ok()) << when;
    probe.send(get());
    std::string answer = probe.readAnswer(1.0);
    EXPECT_EQ(statusOf(answer), 200) << when << ": " << answer;
    EXPECT_LT(secondsSince(start), 1.0) << when;
}

TEST(SlotHolders, HalfOpenAndSlowConnectionsDoNotStarveOthers) {
    ServerLimits limits;
    limits.headTimeoutSeconds = 2;
    Served served(limits);

    // Clients that send part of a head and close their side are closed at once.
    std::vector<std::unique_ptr<Conn>> halfOpen;
    for (int i = 0; i < 100; ++i) {
        halfOpen.push_back(std::make_unique<Conn>(address(1, 1 + i / 20), served.port()));
        halfOpen.back()->send(i % 2 ? "G" : "GET /page HTTP/1.1\r\nHost: te");
        halfOpen.back()->shutWrite();
    }
    for (auto &c : halfOpen) {
        bool closed = false;
        c->read(1.0, &closed);
        EXPECT_TRUE(closed);
    }

    // A thousand slow clients from forty addresses, each sending a byte of its head every
    // half second, hold their connections; others are served all the while.
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 1000; ++i) {
        slow.push_back(std::make_unique<Conn>(address(2, 1 + i / 25), served.port()));
        ASSERT_TRUE(slow.back()->ok());
        slow.back()->send("GET /page HTTP/1.1\r\n");
    }
    auto start = Clock::now();
    for (int round = 0; round < 3; ++round) {
        for (auto &c : slow) c->send("X");
        expectProbeServed(served.port(), "while slow clients trickle");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The head deadline is not moved by the trickle: every slow client got its 408.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, 2.6 - secondsSince(start))));
    int timedOut = 0;
    for (auto &c : slow) {
        for (int i = 0; i < 3; ++i) c->send("X");
        bool closed = false;
        std::string answer = c->read(1.0, &closed);
        if (closed && statusOf(answer) == 408 && statusLines(answer) == 1) ++timedOut;
    }
    EXPECT_EQ(timedOut, 1000);
    expectProbeServed(served.port(), "after the slow clients");
}

TEST(SlotHolders, OneAddressGetsItsShareOfConnections) {
    ServerLimits limits;
    limits.maxConnectionsPerAddress = 8;
    Served served(limits);
    std::vector<std::unique_ptr<Conn>> mine;
    for (int i = 0; i < 8; ++i) {
        mine.push_back(std::make_unique<Conn>("127.0.3.1", served.port()));
        mine.back()->send("GET /page HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Conn extra("127.0.3.1", served.port());
    bool closed = false;
    std::string answer = extra.read(1.0, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
    expectProbeServed(served.port(), "with one address at its limit");

    // A connection that goes frees its slot.
    mine.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Conn again("127.0.3.1", served.port());
    again.send(get());
    EXPECT_EQ(statusOf(again.readAnswer(1.0)), 200);

    // Served connections give their slot back when they close.
    for (int i = 0; i < 3 * 8; ++i) {
        Conn one("127.0.3.2", served.port());
        one.send("GET /page HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
        bool oneClosed = false;
        std::string oneAnswer = one.readAnswer(1.0);
        one.read(1.0, &oneClosed);
        ASSERT_EQ(statusOf(oneAnswer), 200) << i;
        ASSERT_TRUE(oneClosed) << i;
    }
}

// A full table makes room for a new connection by closing the one that has waited longest for
// a whole request head: a new one that sent nothing or part of a head, or a kept-alive one
// since its answer. Connections that sent their head (here: reading a body) keep their slots;
// when they hold them all, the new connection is closed.
TEST(SlotHolders, AFullTableMakesRoomFromTheConnectionWaitingLongestForAHead) {
    ServerLimits limits;
    limits.maxConnections = 4;
    Served served(limits);
    const std::string partialPost = "POST /page HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nab";
    struct Case {
        const char *name;
        std::vector<std::string> holders;  // sent by the table's four connections, in turn
        int closedOne;                      // the holder the newcomer replaces, or -1
    } cases[] = {
        {"idle, nothing sent", {"", "", "", ""}, 0},
        {"part of a head", {"GET /page HTTP/1.1\r\n", "GET /pa", "G", "GET /page HTTP/1.1\r\nHost: t"}, 0},
        {"a kept-alive connection idle since its answer before newer ones", {get(), "", "GET", ""}, 0},
        {"one already answered and refused goes first", {"", "GET /page HTTP/9.9\r\nHost: test\r\n\r\n", "", ""}, 1},
        {"the heads sent before the idle one", {partialPost, partialPost, "", partialPost}, 2},
        {"all heads sent: the newcomer is closed", {partialPost, partialPost, partialPost, partialPost}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Conn>> table;
        for (const std::string &bytes : c.holders) {
            table.push_back(std::make_unique<Conn>("127.0.4.1", served.port()));
            if (!bytes.empty()) table.back()->send(bytes);
            int answered = bytes == get() ? 200 : bytes.find("9.9") != std::string::npos ? 505 : 0;
            if (answered) {
                EXPECT_EQ(statusOf(table.back()->readAnswer(1.0)), answered);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Conn newcomer("127.0.4.2", served.port());
        newcomer.send(get());
        std::string answer = newcomer.readAnswer(1.0);
        EXPECT_EQ(statusOf(answer), c.closedOne < 0 ? 0 : 200) << answer;
        for (std::size_t i = 0; i < table.size(); ++i) {
            bool closed = false;
            std::string rest = table[i]->read(0.02, &closed);
            EXPECT_EQ(closed, int(i) == c.closedOne) << "holder " << i << ": " << rest;
        }
        // Those with a body to finish are served.
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (c.holders[i] != partialPost) continue;
            table[i]->send("cd");
            EXPECT_EQ(statusOf(table[i]->readAnswer(1.0)), 200) << "holder " << i;
        }
    }
}

// A resolver that answers a table, except for one address, which it never answers (until the
// test ends).
class SilentFor : public Resolver {
public:
    explicit SilentFor(std::string silent) : silent_(std::move(silent)) {
        table_.addName("six.example", "127.0.0.6");
    }
    std::optional<std::string> reverse(const std::string &address) override {
        if (address == silent_) {
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait(lock, [this] { return release_; });
            return std::nullopt;
        }
        return table_.reverse(address);
    }
    std::vector<std::string> forward(const std::string &name) override { return table_.forward(name); }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

private:
    std::string silent_;
    TableResolver table_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST(SilentResolver, OtherClientsAreServedAndTheNameCountsAsUnknown) {
    auto resolver = std::make_shared<SilentFor>("127.0.0.5");
    ServerLimits limits;
    limits.hostLookupTimeoutMs = 500;
    {
        Served served(limits, std::make_shared<HostNameCache>(resolver));
        auto start = Clock::now();
        auto waiting = std::async(std::launch::async, [&] {
            Conn c("127.0.0.5", served.port());
            c.send(get());
            std::string answer = c.readAnswer(3.0);
            return std::make_pair(answer, secondsSince(start));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 3; ++i) {
            auto asked = Clock::now();
            Conn other("127.0.0.6", served.port());
            other.send(get());
            std::string answer = other.readAnswer(1.0);
            EXPECT_NE(answer.find("addr=127.0.0.6 host=six.example"), std::string::npos) << answer;
            EXPECT_LT(secondsSince(asked), 0.3);
        }
        auto [answer, took] = waiting.get();
        EXPECT_NE(answer.find("addr=127.0.0.5 host=-"), std::string::npos) << answer;
        EXPECT_GE(took, 0.45);
        EXPECT_LT(took, 1.5);

        // The address's next connection does not wait again.
        auto asked = Clock::now();
        Conn next("127.0.0.5", served.port());
        next.send(get());
        EXPECT_NE(next.readAnswer(1.0).find("host=-"), std::string::npos);
        EXPECT_LT(secondsSince(asked), 0.3);
    }
    resolver->release();
}

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

// A header "name: value" whose counted size (name + value + 4) is exactly `bytes`.
std::string headerOfSize(const std::string &name, std::size_t bytes) {
    return name + ": " + repeated(bytes - name.size() - 4, 'v') + "\r\n";
}

// `n` cookies in one Cookie header whose counted size is exactly `bytes` (n >= 1).
std::string cookiesOfSize(std::size_t n, std::size_t bytes) {
    std::string value;
    for (std::size_t i = 0; i < n; ++i) value += (i ? "; c" : "c") + std::to_string(i) + "=";
    std::size_t used = 6 + value.size() + 4;
    return "Cookie: " + value + repeated(bytes - used, 'v') + "\r\n";
}

// A target with `n` query arguments, `length` bytes long.
std::string targetWithArgs(std::size_t n, std::size_t length) {
    std::string t = "/page?";
    for (std::size_t i = 0; i < n; ++i) t += (i ? "&a" : "a") + std::to_string(i) + "=";
    return t + repeated(length - t.size(), 'x');
}

TEST(Limits, WithinTheLimitsAnsweredJustOverRefusedWithTheirStatus) {
    ServerLimits limits;  // the defaults: 8192 header bytes, 256 fields, 1 MB body
    Served served(limits);
    const std::size_t H = limits.maxHeaderBytes, F = limits.maxFields;
    const std::string host = "Host: test\r\n";  // counts 12 bytes and one field
    struct Case {
        const char *name;
        std::string request;
        int status;
    } cases[] = {
        {"header bytes at the limit", "GET /page HTTP/1.1\r\n" + host + headerOfSize("X-Fill", H - 12) + "\r\n", 200},
        {"header bytes one over", "GET /page HTTP/1.1\r\n" + host + headerOfSize("X-Fill", H - 11) + "\r\n", 431},
        {"fields at the limit, all cookies", "GET /page HTTP/1.1\r\n" + host + cookiesOfSize(F - 2 + 1, H - 12) + "\r\n", 200},
        {"one cookie over", "GET /page HTTP/1.1\r\n" + host + cookiesOfSize(F - 1 + 1, H - 12) + "\r\n", 431},
        {"many small headers at the field limit",
         [&] {
             std::string r = "GET /page HTTP/1.1\r\n" + host;
             for (std::size_t i = 1; i < F; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(),
         200},
        {"query arguments at the limit", "GET " + targetWithArgs(F, 2000) + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"one query argument over", "GET " + targetWithArgs(F + 1, 2000) + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"request line at the limit", "GET " + targetWithArgs(1, H) + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"request line one over", "GET " + targetWithArgs(1, H + 1) + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"everything at the limits at once",
         "GET " + targetWithArgs(F, H) + " HTTP/1.1\r\n" + host + cookiesOfSize(F - 1, H - 12) + "\r\n", 200},
        {"body at the limit",
         "POST /page HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(limits.maxBodyBytes) + "\r\n\r\n" +
             repeated(limits.maxBodyBytes, 'b'),
         200},
        {"announced body one over",
         "POST /page HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(limits.maxBodyBytes + 1) + "\r\n\r\n", 413},
        {"head without end, larger than any head may be", "GET /page HTTP/1.1\r\n" + host + headerOfSize("X", 3 * H), 431},
    };
    for (const Case &c : cases) {
        Conn conn("127.0.0.2", served.port());
        conn.send(c.request);
        std::string answer = conn.readAnswer(3.0);
        EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
        EXPECT_EQ(statusLines(answer), 1u) << c.name;
        if (c.status != 200) {
            bool closed = false;
            conn.read(1.0, &closed);
            EXPECT_TRUE(closed) << c.name;
        }
    }

    // A chunked body is refused as soon as it passes the limit, not read to its end.
    Conn chunked("127.0.0.2", served.port());
    chunked.send("POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "10000\r\n" + repeated(0x10000, 'c') + "\r\n";
    std::size_t sent = 0;
    bool refusedEarly = false;
    while (sent < 64 * limits.maxBodyBytes) {
        if (!chunked.send(chunk)) {
            refusedEarly = true;
            break;
        }
        sent += chunk.size();
    }
    std::string answer = chunked.read(1.0);
    EXPECT_TRUE(refusedEarly) << sent;
    EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
}

TEST(Framing, ConflictingFramingIsRefusedAndTheConnectionClosed) {
    Served served;
    const std::string host = "Host: test\r\n";
    struct Case {
        const char *name;
        std::string request;
        int status;
        bool keptAliveToo;  // also checked as the second request of a kept-alive connection
    } cases[] = {
        {"two different Content-Length values",
         "POST /page HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400, true},
        {"the same Content-Length twice", "POST /page HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
         200, true},
        {"chunked with Content-Length, a request smuggled after the body",
         "POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + get(),
         400, true},
        {"an unknown Transfer-Encoding", "POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 400, true},
        {"chunked not last", "POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400, true},
        {"Transfer-Encoding in HTTP/1.0", "POST /page HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, false},
        {"a Content-Length that is no number", "POST /page HTTP/1.1\r\n" + host + "Content-Length: 5x\r\n\r\nabcde", 400,
         false},
        {"HTTP/1.1 without Host", "GET /page HTTP/1.1\r\n\r\n", 400, true},
        {"two Host headers", "GET /page HTTP/1.1\r\n" + host + host + "\r\n", 400, true},
        {"white space before the colon", "GET /page HTTP/1.1\r\n" + host + "X-Name : v\r\n\r\n", 400, true},
        {"a folded header line", "GET /page HTTP/1.1\r\n" + host + "X-A: v\r\n  w\r\n\r\n", 400, false},
        {"no request line", "GARBAGE\r\n\r\n", 400, false},
        {"an HTTP version the server does not speak", "GET /page HTTP/2.0\r\n" + host + "\r\n", 505, false},
        {"a chunked body", "POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, true},
    };
    for (const Case &c : cases) {
        for (bool keptAlive : {false, true}) {
            if (keptAlive && !c.keptAliveToo) continue;
            SCOPED_TRACE(std::string(c.name) + (keptAlive ? " (kept alive)" : ""));
            Conn conn("127.0.0.2", served.port());
            if (keptAlive) {
                conn.send(get());
                ASSERT_EQ(statusOf(conn.readAnswer(1.0)), 200);
            }
            conn.send(c.request);
            bool closed = false;
            std::string answer = conn.readAnswer(1.0);
            answer += conn.read(c.status == 200 ? 0.2 : 1.0, &closed);
            EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
            EXPECT_EQ(statusLines(answer), 1u) << answer.substr(0, 600);
            if (c.status != 200) {
                EXPECT_TRUE(closed);
                EXPECT_NE(answer.find("Connection: close"), std::string::npos);
            }
        }
    }
}

TEST(Framing, ContinueOnlyAfterTheChecks) {
    Served served;
    const std::string host = "Host: test\r\n";
    {
        Conn conn("127.0.0.2", served.port());
        conn.send("POST /page HTTP/1.1\r\n" + host + "Content-Length: 2000000\r\nExpect: 100-continue\r\n\r\n");
        bool closed = false;
        std::string answer = conn.read(1.0, &closed);
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
        EXPECT_EQ(statusOf(answer), 413);
        EXPECT_TRUE(closed);
    }
    {
        Conn conn("127.0.0.2", served.port());
        conn.send("POST /page HTTP/1.1\r\n" + host + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(conn.read(0.5).rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
        conn.send("abc");
        std::string answer = conn.readAnswer(1.0);
        EXPECT_EQ(statusOf(answer), 200);
        EXPECT_NE(answer.find("body=3"), std::string::npos) << answer;
    }
}

TEST(Framing, OneVerdictWhateverThePlaceOnTheConnection) {
    Served served;
    expectOneVerdictPerHead(served.port(), "/page", "POST /page HTTP/1.1\r\nHost: test\r\nContent-Length: 3\r\n\r\nabc");
}

// 44 addresses, each at its connection limit (1,408 connections for the 1,024 slots of the
// default limits), sending their bodies slowly; then slow bodies and slow readers of a 256 kB
// answer with a small table.
TEST(SlowTransfers, ProbesServedAtTheDefaultLimits) {
    Served served;
    expectProbesServedThroughSlowTransfers(served.port(), SlotHolders::SlowBody, 44 * 32, "/page", get());
}

TEST(SlowTransfers, ProbesServedWithASmallTable) {
    ServerLimits limits;
    limits.maxConnections = 64;
    Served served(limits);
    for (SlotHolders::Kind kind : {SlotHolders::SlowBody, SlotHolders::SlowReader}) {
        SCOPED_TRACE(kind == SlotHolders::SlowBody ? "slow bodies" : "slow readers");
        expectProbesServedThroughSlowTransfers(served.port(), kind, 3 * 44, kind == SlotHolders::SlowBody ? "/page" : "/large", get());
    }
}

}  // namespace
