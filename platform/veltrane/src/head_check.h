// The adaptor's checks of a request head, on the raw bytes of every request before the HTTP
// library reads it, and the framing of what follows a head. A verdict is the status to refuse
// with, or 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "veltrane/http_server.h"

namespace veltrane {

// What the headers of one request add up to.
struct HeadTally {
    std::size_t bytes = 0;    // names and values, +4 each
    std::size_t fields = 0;   // header fields and cookies
    unsigned hosts = 0, transferEncodings = 0, contentLengths = 0;
    bool chunked = false;     // the one Transfer-Encoding is "chunked"
    bool badName = false, badTransferEncoding = false, badContentLength = false;
    std::string contentLength;  // the first value

    void add(std::string_view name, std::string_view value);
    // 431 (too large), 400 (framing or Host), 413 (announced body too large), or 0.
    int verdict(std::string_view version, const ServerLimits &limits) const;
};

// Bytes of a head the adaptor reads at most: a head without its end within them is refused.
std::size_t headCapacity(const ServerLimits &limits);
// The offset just past the blank line ending the head, or npos; `from` bytes were searched before.
std::size_t headEnd(std::string_view bytes, std::size_t from);
// The status for a head that did not end within headCapacity(): 414 when the request line
// alone is too long, else 431.
int headOverflowStatus(std::string_view bytes, const ServerLimits &limits);
// The verdict on a whole head (request line, header lines, blank line): 0, or the status to
// refuse it with (400 for bytes the protocol forbids, 404 for an escaped NUL in the path).
int checkHead(std::string_view head, const ServerLimits &limits);
// A head that passed checkHead with an absolute-form target, rewritten with the target's path
// and the target's authority as its only Host; empty when the target is not absolute.
std::string originForm(std::string_view head);

// How the body after a head that passed checkHead is framed.
struct BodyFraming {
    unsigned long long length = 0;  // Content-Length, 0 without one
    bool chunked = false;
};
BodyFraming bodyFraming(std::string_view head);

// Finds the end of a chunked body fed to it in pieces, so that the bytes after it are read as
// the next head; bytes are passed through unchanged.
class ChunkScan {
public:
    // Takes bytes up to the end of the body: answers how many of `bytes` belong to it.
    std::size_t feed(std::string_view bytes);
    bool done() const { return state_ == Done; }
    bool bad() const { return state_ == Bad; }  // not a chunked body (or a line over 4 kB)

private:
    enum State { Size, Data, DataEnd, Trailer, Done, Bad } state_ = Size;
    unsigned long long left_ = 0;
    std::string line_;
};
// The HTTP library's memory per connection, enough for any head within the limits.
std::size_t connectionMemory(const ServerLimits &limits);

}  // namespace veltrane
