#include "head_check.h"

#include <algorithm>

#include "veltrane/http.h"

namespace veltrane {

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One line of the head without its line end; advances `at` past it.
std::string_view nextLine(std::string_view head, std::size_t &at) {
    std::size_t nl = head.find('\n', at);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = nl + 1;
    return line;
}

}  // namespace

void HeadTally::add(std::string_view name, std::string_view value) {
    bytes += name.size() + value.size() + 4;
    ++fields;
    badName = badName || !isToken(name);
    if (equalsIgnoreCase(name, "host")) {
        ++hosts;
    } else if (equalsIgnoreCase(name, "cookie")) {
        fields += std::size_t(std::count(value.begin(), value.end(), ';'));
    } else if (equalsIgnoreCase(name, "transfer-encoding")) {
        ++transferEncodings;
        chunked = equalsIgnoreCase(trimmed(value), "chunked");
        badTransferEncoding = badTransferEncoding || !chunked;
    } else if (equalsIgnoreCase(name, "content-length")) {
        std::string_view v = trimmed(value);
        bool digits = !v.empty() && v.size() <= 18 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || (contentLengths && v != contentLength)) badContentLength = true;
        if (!contentLengths++) contentLength = std::string(v);
    }
}

int HeadTally::verdict(std::string_view version, const ServerLimits &limits) const {
    if (bytes > limits.maxHeaderBytes || fields > limits.maxFields) return 431;
    bool http11 = version == "HTTP/1.1";
    if (badName || hosts > 1 || (http11 && hosts == 0)) return 400;
    if (transferEncodings && (contentLengths || !http11 || transferEncodings > 1 || badTransferEncoding)) return 400;
    if (badContentLength) return 400;
    if (contentLengths && std::stoull(contentLength) > limits.maxBodyBytes) return 413;
    return 0;
}

std::size_t headCapacity(const ServerLimits &limits) { return 2 * limits.maxHeaderBytes + 4096; }

std::size_t headEnd(std::string_view bytes, std::size_t from) {
    for (std::size_t i = from > 3 ? from - 3 : 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

int headOverflowStatus(std::string_view bytes, const ServerLimits &limits) {
    std::size_t nl = bytes.find('\n');
    return nl == std::string_view::npos || nl > limits.maxHeaderBytes + 64 ? 414 : 431;
}

int checkHead(std::string_view head, const ServerLimits &limits) {
    std::size_t at = 0;
    std::string_view line = nextLine(head, at);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return 400;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || target.find_first_of(" \t") != std::string_view::npos) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        bool looksHttp = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.' &&
                         version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9';
        return looksHttp ? 505 : 400;
    }
    if (target.size() > limits.maxHeaderBytes) return 414;
    if (std::size_t q = target.find('?'); q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        if (std::size_t(std::count(query.begin(), query.end(), '&')) + 1 > limits.maxFields) return 414;
    }
    HeadTally tally;
    for (;;) {
        line = nextLine(head, at);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') return 400;  // folded lines
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return 400;
        tally.add(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        if (tally.bytes > limits.maxHeaderBytes) return 431;
    }
    return tally.verdict(version, limits);
}

std::size_t connectionMemory(const ServerLimits &limits) {
    // The head as read, a copy of the cookies, one entry per field, cookie and query
    // argument, and room to build the answer's headers.
    std::size_t bytes = headCapacity(limits) + limits.maxHeaderBytes + 2 * limits.maxFields * 64 + 8192;
    bytes = (bytes + 4095) / 4096 * 4096;
    return std::max<std::size_t>(bytes, 16 * 1024);
}

}  // namespace veltrane
