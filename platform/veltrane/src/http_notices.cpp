// What the adaptor says on its own: the page of each status it refuses with, a whole refusal
// as bytes for the connections it answers itself, and log lines about a client address that
// are written at most once a minute per kind and address.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "http_server_priv.h"

namespace veltrane {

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

}  // namespace veltrane
