// The adaptor's checks of a request head, on the raw bytes (before the HTTP library reads a
// connection's first request) and on the parsed headers (later requests of a kept-alive
// connection). A verdict is the status to refuse with, or 0.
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
// The verdict on a whole head (request line, header lines, blank line).
int checkHead(std::string_view head, const ServerLimits &limits);
// The HTTP library's memory per connection, enough for any head within the limits.
std::size_t connectionMemory(const ServerLimits &limits);

}  // namespace veltrane
