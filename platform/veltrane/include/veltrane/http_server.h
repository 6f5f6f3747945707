// The HTTP adaptor: libmicrohttpd bound to 127.0.0.1, without threads of its own. The owner's
// request loop calls runOnce(), which waits for network activity and calls the handler on the
// calling thread for each complete request.
//
// The adaptor owns the protocol edges. A new connection is first held by the adaptor itself
// until its request head has arrived whole: the head is read without being consumed, checked,
// and only then is the connection handed to the library, through a relay: the library serves
// one end of a socket pair, and the adaptor passes each later head on only once it has checked
// it whole, bodies as they arrive and answers as the client takes them. So the adaptor decides,
// for every request whatever its place on the connection, before the library or the
// application sees anything:
//   - connections: at most maxConnections, at most maxConnectionsPerAddress from one client
//     address (more from that address are closed at once). When the table is full, a new
//     connection takes the place of one already refused, else of one whose body arrives or
//     whose answer is taken below the minimum data rate (from an address holding at least two
//     connections more than the new one's: 408 for a body, closed for a reader), else of the
//     one that has held its slot longest without a whole request head (a new one still in the
//     gate, or a kept-alive one since its last answer) from the new one's own address or from
//     one holding at least two connections more; only when there is none is the new one
//     closed. A client that closes its side before its head is complete is closed at once;
//   - descriptors: listen() raises the soft limit of open files to the hard one and lowers
//     maxConnections to leave files for the rest of the process (maxConnections() tells the
//     cap in force). When accepting fails for want of descriptors, the cap follows the limit
//     as it is then, a connection waiting for its head is closed, and the listening socket is
//     not watched until a descriptor is freed (or a quarter of a second has passed);
//   - time: a request head (the first, or the next one on a kept-alive connection) must arrive
//     whole within headTimeoutSeconds, a body within bodyTimeoutSeconds of its head; a byte
//     now and then does not extend either (408 for a partial head, then the connection closes);
//   - sizes: headers over maxHeaderBytes 431; a request line over maxHeaderBytes 414; more
//     than maxFields header fields and cookies together 431, more query arguments 414; a body
//     announced over maxBodyBytes 413, a chunked one as soon as it passes the limit. The
//     library's per-connection memory is sized from these limits, so that every request
//     within them is served;
//   - framing: a malformed request line or header (a folded line, a NUL or a bare CR, a
//     control byte or blank in the target), HTTP/1.1 without one Host, several different
//     Content-Length values, a bad Content-Length, Transfer-Encoding together with
//     Content-Length, a Transfer-Encoding other than chunked, or a malformed chunk: 400; an
//     escaped NUL in the path: 404. An absolute-form target ("http://host:port/path") is served
//     as its path, with its host and port as the Host;
//   - logs (once a minute per address and kind): a connection reset by the per-address cap, a
//     body that did not arrive in time (408), a connection closed to make room for being slow;
//   - the client's host name (when a host-name cache is given): looked up on a worker while
//     the head arrives; after hostLookupTimeoutMs it counts as unknown.
// Every refusal is one answer with "Connection: close", after which the connection closes.
// "100 Continue" is sent by the library only after these checks passed and the head check
// (the application's access decision on the head, when it has one) let the request go on; a
// request with a body meets the head check before its body is awaited. The handler sees the
// client headers "x-veltrane-remote-addr" and "x-veltrane-remote-host" (client copies are
// dropped), and the response goes out in the request's HTTP version unless the handler set one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "veltrane/http.h"
#include "veltrane/peer.h"

namespace veltrane {

struct ServerLimits {
    std::size_t maxHeaderBytes = 8 * 1024;  // names and values of all headers (+4 each); the request line
    std::size_t maxFields = 256;            // header fields and cookies together; query arguments apart
    std::size_t maxBodyBytes = 1024 * 1024;
    unsigned headTimeoutSeconds = 10;        // a whole request head, from the connection or the last answer
    unsigned bodyTimeoutSeconds = 30;        // a whole body, from its head
    unsigned connectionTimeoutSeconds = 30;  // an answer that the client does not read
    unsigned maxConnections = 1024;
    unsigned maxConnectionsPerAddress = 32;
    unsigned hostLookupTimeoutMs = 2000;
    // When the table is full, a connection whose body arrives, or whose answer is taken, below
    // minDataRate bytes a second, measured over windows of dataRateGraceSeconds (the first one
    // is its grace), makes room: 408 for a body, closed for a reader.
    unsigned minDataRate = 500;
    unsigned dataRateGraceSeconds = 2;
};

class HttpServer {
public:
    using Handler = std::function<void(HttpRequest &, HttpResponse &)>;

    // hosts may be null: then no "x-veltrane-remote-host" header is set.
    HttpServer(Handler handler, ServerLimits limits, std::shared_ptr<HostNameCache> hosts);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Asked before the body of a request that has one (or expects "100 Continue"): true (and
    // the response filled in) refuses the request before its body is read; the connection
    // then closes.
    using HeadCheck = std::function<bool(const HttpRequest &, HttpResponse &)>;
    void setHeadCheck(HeadCheck check);

    // Binds 127.0.0.1:port (0: a free port). False with a message when that fails.
    bool listen(uint16_t port, std::string *error);
    uint16_t port() const;
    // The connection cap in force after listen(): maxConnections, or less within the file limit.
    unsigned maxConnections() const;

    // Waits up to timeoutMs (or until a stop request) and serves whatever is ready.
    void runOnce(int timeoutMs);
    // The end of serving: no connection is accepted any more; requests whose heads have
    // arrived (queued behind others, pipelined, in the gate) are served, and answers go out,
    // for at most `seconds`. Connections waiting for a head close. True when everything was
    // answered in time; the connections are then still open until close().
    bool finish(unsigned seconds);
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrane
