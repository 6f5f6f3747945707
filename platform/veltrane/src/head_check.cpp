/*
 * Judges a raw request head and works out where the body after it ends. checkHead splits the
 * request line, runs the header lines through a HeadTally and returns the first refusal status it
 * meets, or 0. originForm and bodyFraming parse the same bytes again and lean on what checkHead
 * has already refused, so they must run after it. The three share nextLine and trimmed, which
 * keeps their view of lines and values the same. ChunkScan keeps its state between calls, because
 * a chunked body arrives in pieces.
 */
#include "head_check.h"

#include <algorithm>

#include "veltrane/http.h"

namespace veltrane {

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds A-Z onto a-z: 'A' (0x41) becomes 'a' (0x61), while '@' (0x40) becomes
    // '`' and stays outside the range.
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
    // Without a LF the rest of the head is the line and `at` ends one past the size, where another
    // call would make substr throw. Callers therefore stop at the blank line.
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = nl + 1;
    return line;
}

}  // namespace

void HeadTally::add(std::string_view name, std::string_view value) {
    // The 4 stands for the ": " and CRLF around each field, so "Host: a" counts 4 + 1 + 4 = 9.
    bytes += name.size() + value.size() + 4;
    ++fields;
    badName = badName || !isToken(name);
    if (equalsIgnoreCase(name, "host")) {
        ++hosts;
    } else if (equalsIgnoreCase(name, "cookie")) {
        // The field itself is already counted, so each ';' adds one more cookie: "a=1; b=2" makes
        // 2.
        fields += std::size_t(std::count(value.begin(), value.end(), ';'));
    } else if (equalsIgnoreCase(name, "transfer-encoding")) {
        ++transferEncodings;
        chunked = equalsIgnoreCase(trimmed(value), "chunked");
        badTransferEncoding = badTransferEncoding || !chunked;
    } else if (equalsIgnoreCase(name, "content-length")) {
        std::string_view v = trimmed(value);
        // At most 18 digits keeps the number below 2^64, so the later std::stoull calls cannot
        // overflow. An empty value or a list such as "5, 5" is bad.
        bool digits = !v.empty() && v.size() <= 18 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Repeats must match the first value as text: "5" and "5" pass, "5" and "05" do not.
        if (!digits || (contentLengths && v != contentLength)) badContentLength = true;
        if (!contentLengths++) contentLength = std::string(v);
    }
}

int HeadTally::verdict(std::string_view version, const ServerLimits &limits) const {
    if (bytes > limits.maxHeaderBytes || fields > limits.maxFields) return 431;
    bool http11 = version == "HTTP/1.1";
    if (badName || hosts > 1 || (http11 && hosts == 0)) return 400;
    // A Transfer-Encoding is accepted only alone, once, as "chunked" and in HTTP/1.1. Beside a
    // Content-Length the end of the body would be ambiguous.
    if (transferEncodings && (contentLengths || !http11 || transferEncodings > 1 || badTransferEncoding)) return 400;
    if (badContentLength) return 400;
    // Must follow the badContentLength test: std::stoull throws on a value without digits.
    if (contentLengths && std::stoull(contentLength) > limits.maxBodyBytes) return 413;
    return 0;
}

// The target and the header fields may each take up to maxHeaderBytes; the 4096 leaves room for
// the rest of the request line and the like.
std::size_t headCapacity(const ServerLimits &limits) { return 2 * limits.maxHeaderBytes + 4096; }

std::size_t headEnd(std::string_view bytes, std::size_t from) {
    // The ending may straddle two reads, as when "\n\r" was searched before and "\n" arrives now,
    // so the search steps back to find its first LF again.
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

namespace {

// Bytes no head may hold: NUL anywhere, and a CR that does not end a line.
bool holdsForbiddenBytes(std::string_view head) {
    if (head.find('\0') != std::string_view::npos) return true;
    for (std::size_t cr = head.find('\r'); cr != std::string_view::npos; cr = head.find('\r', cr + 1))
        if (cr + 1 >= head.size() || head[cr + 1] != '\n') return true;
    return false;
}

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The parts of an absolute-form target ("http://authority/path?query"); false when the target
// is not in that form. The authority may not carry user information.
bool splitAbsolute(std::string_view target, std::string_view &authority, std::string_view &rest) {
    std::string_view after;
    if (startsWithIgnoreCase(target, "http://"))
        after = target.substr(7);
    else if (startsWithIgnoreCase(target, "https://"))
        after = target.substr(8);
    else
        return false;
    std::size_t end = after.find_first_of("/?#");
    authority = after.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    return true;
}

bool validAuthority(std::string_view a) {
    if (a.empty() || a.find('@') != std::string_view::npos) return false;
    return std::all_of(a.begin(), a.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
               c != '{' && c != '|' && c != '}';
    });
}

}  // namespace

int checkHead(std::string_view head, const ServerLimits &limits) {
    if (holdsForbiddenBytes(head)) return 400;
    std::size_t at = 0;
    std::string_view line = nextLine(head, at);
    // The first and last spaces delimit the target, so an extra space lands inside it and is
    // refused below. A single space makes sp1 and sp2 equal.
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return 400;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() ||
        std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A well-formed but unsupported version such as "HTTP/2.0" gets 505; "http/1.1" gets 400,
        // as the comparison is case-sensitive.
        bool looksHttp = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.' &&
                         version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9';
        return looksHttp ? 505 : 400;
    }
    if (target.size() > limits.maxHeaderBytes) return 414;
    std::string_view authority, path = target;
    // splitAbsolute leaves both outputs alone when it returns false, so `path` stays the whole
    // target and `authority` stays empty, which the next test relies on.
    if (splitAbsolute(target, authority, path) && !validAuthority(authority)) return 400;
    if (target.front() != '/' && target != "*" && authority.empty() && method != "CONNECT") return 400;
    if (std::size_t q = target.find('?'); q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        // Arguments are counted by their separators: "a=1&b=2" has one '&' and counts 2.
        if (std::size_t(std::count(query.begin(), query.end(), '&')) + 1 > limits.maxFields) return 414;
    }
    HeadTally tally;
    for (;;) {
        line = nextLine(head, at);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') return 400;  // folded lines
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return 400;
        // The name is not trimmed, so "Host : x" gives "Host ", which is no token and ends in 400.
        tally.add(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        // Stops the walk early; a malformed line further on no longer matters.
        if (tally.bytes > limits.maxHeaderBytes) return 431;
    }
    if (int status = tally.verdict(version, limits)) return status;
    // A page name cannot hold a NUL: an escaped one names nothing.
    std::string_view pathOnly = path.substr(0, path.find('?'));
    // Only the path is searched, not the query. "%2500" passes, because its '%' is followed by
    // "25".
    for (std::size_t pc = pathOnly.find('%'); pc != std::string_view::npos; pc = pathOnly.find('%', pc + 1))
        if (pc + 2 < pathOnly.size() && pathOnly[pc + 1] == '0' && pathOnly[pc + 2] == '0') return 404;
    return 0;
}

std::string originForm(std::string_view head) {
    std::size_t at = 0;
    std::string_view line = nextLine(head, at);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1), authority, rest;
    if (!splitAbsolute(target, authority, rest)) return {};
    std::string out;
    out.reserve(head.size() + 8);
    out.append(line.substr(0, sp1 + 1));
    if (rest.empty() || rest.front() != '/') out += '/';
    out.append(rest.substr(0, rest.find('#')));
    out.append(line.substr(sp2));
    out += "\r\nHost: ";
    out.append(authority);
    out += "\r\n";
    for (;;) {
        std::size_t start = at;
        line = nextLine(head, at);
        if (line.empty()) break;
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), "host")) continue;
        // Copies the line with its own line end, which `start` and `at` enclose.
        out.append(head.substr(start, at - start));
    }
    out += "\r\n";
    return out;
}

BodyFraming bodyFraming(std::string_view head) {
    BodyFraming framing;
    std::size_t at = 0;
    nextLine(head, at);
    for (;;) {
        std::string_view line = nextLine(head, at);
        if (line.empty()) break;
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        // Any Transfer-Encoding means chunked here, and std::stoull gets 1 to 18 digits, because
        // checkHead refused everything else.
        if (equalsIgnoreCase(name, "transfer-encoding"))
            framing.chunked = true;
        else if (equalsIgnoreCase(name, "content-length"))
            framing.length = std::stoull(std::string(value));
    }
    return framing;
}

// Runs Size, Data, DataEnd and back to Size until a zero size leads to Trailer and then Done. For
// "3\r\nabc\r\n0\r\n\r\nGET" it returns 13 and leaves "GET" to the caller. Once done or bad, it
// takes nothing more.
std::size_t ChunkScan::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (used < bytes.size() && state_ != Done && state_ != Bad) {
        if (state_ == Data) {
            // The minimum is taken in unsigned long long, so a large left_ is not cut short before
            // the comparison.
            std::size_t take = std::size_t(std::min<unsigned long long>(left_, bytes.size() - used));
            used += take;
            left_ -= take;
            if (!left_) state_ = DataEnd;
            continue;
        }
        // A line: a chunk's size, the CRLF after its data, or a trailer field.
        std::size_t nl = bytes.find('\n', used);
        std::size_t have = (nl == std::string_view::npos ? bytes.size() : nl + 1) - used;
        // Bounds what line_ can grow to when no LF comes; the count includes the line end and the
        // parts kept from earlier calls.
        if (line_.size() + have > 4096) {
            state_ = Bad;
            break;
        }
        line_.append(bytes.substr(used, have));
        used += have;
        // An unfinished line stays in line_ and is completed by the next call.
        if (nl == std::string_view::npos) break;
        std::string_view l(line_);
        l.remove_suffix(1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (holdsForbiddenBytes(l)) {
            state_ = Bad;
        } else if (state_ == Size) {
            // Chunk extensions after ';' are ignored: "1a;x=y" is size 26.
            std::string_view size = l.substr(0, l.find(';'));
            while (!size.empty() && (size.back() == ' ' || size.back() == '\t')) size.remove_suffix(1);
            unsigned long long n = 0;
            // Fifteen hex digits are 60 bits, so an accepted size fits `n`.
            bool ok = !size.empty() && size.size() <= 15;
            for (char c : size) {
                int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
                if (d < 0) ok = false;
                n = n * 16 + unsigned(d < 0 ? 0 : d);
            }
            if (!ok)
                state_ = Bad;
            else if (n == 0)
                state_ = Trailer;
            else {
                // left_ is never zero on entering Data, since a zero size went to Trailer.
                left_ = n;
                state_ = Data;
            }
        } else if (state_ == DataEnd) {
            // Anything but an empty line here means the data did not match its announced size.
            state_ = l.empty() ? Size : Bad;
        } else {  // Trailer
            if (l.empty())
                state_ = Done;
            else if (l.front() == ' ' || l.front() == '\t' || l.find(':') == std::string_view::npos)
                state_ = Bad;
        }
        line_.clear();
    }
    return used;
}

std::size_t connectionMemory(const ServerLimits &limits) {
    // The head as read, a copy of the cookies, one entry per field, cookie and query
    // argument, and room to build the answer's headers.
    std::size_t bytes = headCapacity(limits) + limits.maxHeaderBytes + 2 * limits.maxFields * 64 + 8192;
    // Rounds up to whole 4096-byte blocks: 49664 becomes 53248.
    bytes = (bytes + 4095) / 4096 * 4096;
    return std::max<std::size_t>(bytes, 16 * 1024);
}

}  // namespace veltrane
