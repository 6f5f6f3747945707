// What the HTTP adaptor's files share (private to the library): the state of a connection
// served through a relay, the state of a request between the library's calls, and the
// adaptor itself, HttpServer::Impl, whose parts live in these files:
//   http_server.cpp     listening, the loop's turn, the end of serving, closing;
//   http_gate.cpp       new connections until their head is whole, refused ones closing;
//   http_relay.cpp      the relay of a served connection, and the dispatch of the gate's events;
//   http_room.cpp       slots per address and in all, making room, the descriptor limit;
//   http_deadlines.cpp  deadlines and data rates;
//   http_library.cpp    the HTTP library's callbacks;
//   http_notices.cpp    error pages, refusals as bytes, throttled log lines.
// Everything runs on the thread that calls runOnce(); nothing here is thread-safe. A
// client's socket is in at most one of `pending` (the gate), `relayed` (served) and `closing`
// (answered or refused, draining). A served connection's state is owned by `served` until
// forget() moves it to `forgotten`, freed at the end of the loop's turn. Each connection
// holds one slot (perAddress, total) from its accept until released() gives it up, once.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "head_check.h"
#include "log_limit.h"
#include "multipart.h"
#include "runtime/oldest_first.h"
#include "veltrane/http_server.h"

// Nothing here leaves the library: its calls stay direct and inlinable, as within one file.
#pragma GCC visibility push(hidden)

namespace veltrane {

using ort::OldestFirst;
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
// process can hold (http_room.cpp).
unsigned connectionsWithinFileLimit();

// Per request, between the library's calls of the access handler.
struct RequestState {
    HttpRequest request;
    std::unique_ptr<MultipartForm> multipart;  // reads a multipart/form-data body as it arrives
    bool formMalformed = false;
};

// The page of a refusal, and the whole refusal as bytes for the connections the adaptor
// answers itself.
const char *errorPage(int status);
std::string refusalText(int status);
// Logs a line about a client address at most once a minute per kind and address.
void logThrottled(const char *kind, const std::string &address, const char *format, ...);

struct __attribute__((visibility("hidden"))) HttpServer::Impl {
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

    static constexpr std::size_t kRelayBuffer = 64 * 1024;  // held per direction at most

    // --- slots and descriptors (http_room.cpp)
    void released(const std::string &address);
    bool makeRoom(const std::string &newcomer);
    bool closeOneWaiting(const std::string &newcomer = std::string());
    template <class T>
    T *oldestYielding(const OldestFirst<T> &list, const std::string &newcomer, unsigned share);
    bool closeSlowest(const std::string &newcomer);
    void outOfDescriptors();
    void descriptorFreed();

    // --- the gate (http_gate.cpp)
    void acceptAll();
    void dropPending(int fd);
    void refuse(int fd, int status);
    void finishClosing(int fd);
    void drainClosing(int fd);
    void examine(int fd, uint32_t events);
    void handOver(int fd);
    void lookupsFinished();

    // --- the relay of a served connection (http_relay.cpp)
    void fromClient(ConnectionState *c, bool toTheEnd = true);
    // The path of every request, called only within http_relay.cpp and inline there.
    inline void take(ConnectionState *c);
    inline void toLibrary(ConnectionState *c);
    inline void fromLibrary(ConnectionState *c, bool toTheEnd = true);
    inline void readLibrary(ConnectionState *c, bool toTheEnd = true);
    inline void toClient(ConnectionState *c, std::string_view bytes);
    inline void flushToClient(ConnectionState *c);
    inline void refuseLater(ConnectionState *c, int status, unsigned after);
    inline void settle(ConnectionState *c);
    inline void closeInner(ConnectionState *c);
    inline void closeGracefully(ConnectionState *c);
    void cut(ConnectionState *c, int status);
    void forget(ConnectionState *c);
    void freeForgotten();
    void gateEvents();

    // --- deadlines and data rates (http_deadlines.cpp)
    // Starts a new rate window; here, inline, as the relay calls it at every request.
    static void startWindow(ConnectionState *c) {
        c->windowSince = Clock::now();
        c->windowBytes = 0;
        c->rate = -1;
    }
    void measureRates(Clock::time_point now);
    ConnectionState *slowest(Clock::time_point now, unsigned share);
    void sweep(Clock::time_point now);

    // --- the library's callbacks (http_library.cpp)
    static MHD_Result access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize,
                             void **reqCls) noexcept;
    static void completed(void *cls, MHD_Connection *conn, void **reqCls, MHD_RequestTerminationCode) noexcept;
    static void connection(void *cls, MHD_Connection *, void **socketCls, MHD_ConnectionNotificationCode code) noexcept;
    // Called only within http_library.cpp and inline there.
    static inline ConnectionState *connectionOf(MHD_Connection *conn);
    inline int collect(MHD_Connection *conn, RequestState &state);
};

}  // namespace veltrane

#pragma GCC visibility pop
