// libFuzzer target over the adaptor's checks of request heads and the framing of what follows
// them. An input is one byte that picks the limits (tight ones reach every refusal), then the
// bytes a client sends. The head that headEnd finds goes to checkHead, and its verdict is
// compared with a second reading written here from the protocol's grammar, independent of the
// adaptor's code and of the HTTP library: both must accept or both refuse, and on acceptance
// agree on how the body is framed. An accepted head with an absolute target is rewritten by
// originForm into one whole head that passes again, with one Host: the target's authority. The
// bytes after a chunked head are read by ChunkScan whole and in pieces, and by a second
// chunked-body reader here: all three must find the same end (or the same fault).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "head_check.h"

namespace {

using veltrane::ServerLimits;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// tchar of the protocol's token rule.
bool tchar(char c) {
    static const std::string_view others = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || others.find(c) != std::string_view::npos;
}
bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tchar); }

std::string_view withoutOws(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The lines of a head, each without its line end; a CR may end a line only before its LF.
bool splitLines(std::string_view head, std::vector<std::string_view> &lines) {
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t lf = head.find('\n', start);
        if (lf == std::string_view::npos) return false;
        std::string_view line = head.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return false;
        lines.push_back(line);
        start = lf + 1;
    }
    return true;
}

struct Reading {
    bool accepted = false;
    bool chunked = false;
    unsigned long long length = 0;
    std::string_view authority;  // of an absolute target
};

// The protocol's request head, with the adaptor's limits and its choices: absolute targets
// without user information, Transfer-Encoding only "chunked" and only in HTTP/1.1, one Host
// (needed in HTTP/1.1), equal Content-Lengths of at most 18 digits, no escaped NUL in the path.
Reading readHead(std::string_view head, const ServerLimits &limits) {
    Reading r;
    std::vector<std::string_view> lines;
    if (!splitLines(head, lines) || lines.size() < 2 || !lines.back().empty()) return r;
    const std::string_view requestLine = lines[0];
    const std::size_t sp1 = requestLine.find(' ');
    if (sp1 == std::string_view::npos) return r;
    const std::size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return r;
    const std::string_view method = requestLine.substr(0, sp1), target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1),
                           version = requestLine.substr(sp2 + 1);
    if (!token(method) || target.empty() || (version != "HTTP/1.0" && version != "HTTP/1.1")) return r;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return r;
    if (target.size() > limits.maxHeaderBytes) return r;

    std::string_view path;
    const bool http = target.size() >= 7 && sameIgnoringCase(target.substr(0, 7), "http://");
    const bool https = target.size() >= 8 && sameIgnoringCase(target.substr(0, 8), "https://");
    if (http || https) {
        std::string_view rest = target.substr(http ? 7 : 8);
        const std::size_t cut = std::min({rest.find('/'), rest.find('?'), rest.find('#'), rest.size()});
        r.authority = rest.substr(0, cut);
        path = rest.substr(cut);
        if (r.authority.empty()) return r;
        for (char c : r.authority)
            if (static_cast<unsigned char>(c) >= 0x7f || std::string_view("@\"<>\\^`{|}").find(c) != std::string_view::npos)
                return r;
    } else if (target[0] == '/' || target == "*" || method == "CONNECT") {
        path = target;
    } else {
        return r;
    }
    const std::size_t q = target.find('?');
    if (q != std::string_view::npos &&
        std::size_t(std::count(target.begin() + long(q), target.end(), '&')) + 1 > limits.maxFields)
        return r;

    // The fields by lower-case name, then the rules over them.
    std::multimap<std::string, std::string_view> fields;
    std::size_t bytes = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return r;
        const std::string_view name = line.substr(0, colon), value = withoutOws(line.substr(colon + 1));
        if (!token(name)) return r;  // also refuses a folded line, which starts with white space
        bytes += name.size() + value.size() + 4;
        std::string lowerName;
        for (char c : name) lowerName += lower(c);
        fields.emplace(std::move(lowerName), value);
    }
    std::size_t counted = fields.size();
    const auto [cookiesBegin, cookiesEnd] = fields.equal_range("cookie");
    for (auto it = cookiesBegin; it != cookiesEnd; ++it)
        counted += std::size_t(std::count(it->second.begin(), it->second.end(), ';'));
    if (bytes > limits.maxHeaderBytes || counted > limits.maxFields) return r;

    const std::size_t hosts = fields.count("host"), encodings = fields.count("transfer-encoding"),
                      lengths = fields.count("content-length");
    if (hosts > 1 || (version == "HTTP/1.1" && hosts == 0)) return r;
    if (encodings) {
        if (encodings > 1 || lengths || version != "HTTP/1.1" || !sameIgnoringCase(fields.find("transfer-encoding")->second, "chunked"))
            return r;
        r.chunked = true;
    }
    std::string_view length;
    const auto [lengthsBegin, lengthsEnd] = fields.equal_range("content-length");
    for (auto it = lengthsBegin; it != lengthsEnd; ++it) {
        const std::string_view value = it->second;
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos) return r;
        if (!length.empty() && value != length) return r;
        length = value;
    }
    for (char c : length) r.length = r.length * 10 + unsigned(c - '0');
    if (r.length > limits.maxBodyBytes) return r;
    const std::string_view pathOnly = path.substr(0, path.find('?'));
    if (pathOnly.find("%00") != std::string_view::npos) return r;
    r.accepted = true;
    return r;
}

// A chunked body: the offset just past its end, or npos while more bytes are needed, or
// kFault for what is not a chunked body (a line over 4 kB with its end, bytes a head may not
// hold, a size that is not 1 to 15 hex digits before any ';', data not followed by an empty
// line, a trailer line without ':' or folded).
constexpr std::size_t kFault = std::string_view::npos - 1;
std::size_t chunkedEnd(std::string_view b) {
    enum { Size, Trailer } at = Size;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lf = b.find('\n', pos);
        const std::size_t lineBytes = (lf == std::string_view::npos ? b.size() : lf + 1) - pos;
        if (lineBytes > 4096) return kFault;
        if (lf == std::string_view::npos) return std::string_view::npos;
        std::string_view line = b.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return kFault;
        if (at == Trailer) {
            if (line.empty()) return pos;
            if (line[0] == ' ' || line[0] == '\t' || line.find(':') == std::string_view::npos) return kFault;
            continue;
        }
        std::string_view digits = line.substr(0, line.find(';'));
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return kFault;
        const unsigned long long size = std::stoull(std::string(digits), nullptr, 16);
        if (size == 0) {
            at = Trailer;
            continue;
        }
        if (b.size() - pos < size) return std::string_view::npos;
        pos += std::size_t(size);
        // The line after the data: empty.
        const std::size_t end = b.find('\n', pos);
        const std::size_t endBytes = (end == std::string_view::npos ? b.size() : end + 1) - pos;
        if (endBytes > 4096) return kFault;
        if (end == std::string_view::npos) return std::string_view::npos;
        std::string_view after = b.substr(pos, end - pos);
        if (!after.empty() && after.back() == '\r') after.remove_suffix(1);
        if (!after.empty()) return kFault;
        pos = end + 1;
    }
}

// What ChunkScan makes of the bytes, fed in pieces whose sizes come from `cuts`.
std::size_t scanChunks(std::string_view b, std::string_view cuts) {
    veltrane::ChunkScan scan;
    std::size_t used = 0, i = 0;
    while (used < b.size() && !scan.done() && !scan.bad()) {
        std::size_t piece = cuts.empty() ? b.size() : std::size_t(static_cast<unsigned char>(cuts[i++ % cuts.size()])) + 1;
        std::string_view part = b.substr(used, piece);
        const std::size_t took = scan.feed(part);
        FUZZ_CHECK(took <= part.size());
        used += took;
        if (!scan.done() && !scan.bad()) FUZZ_CHECK(took == part.size());
    }
    if (scan.bad()) return kFault;
    return scan.done() ? used : std::string_view::npos;
}

ServerLimits limitsFor(unsigned char pick) {
    ServerLimits limits;
    if (pick & 1) {  // tight: every limit within reach of a small input
        limits.maxHeaderBytes = 16 + (pick >> 1) % 64;
        limits.maxFields = 1 + (pick >> 3) % 6;
        limits.maxBodyBytes = (pick >> 5) * 100;
    }
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const ServerLimits limits = limitsFor(data[0]);
    const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);

    const std::size_t end = veltrane::headEnd(stream, 0);
    if (end == std::string_view::npos) {
        const int status = veltrane::headOverflowStatus(stream, limits);
        FUZZ_CHECK(status == 414 || status == 431);
        return 0;
    }
    FUZZ_CHECK(end <= stream.size());
    // Searching again from any point already searched finds the same end.
    FUZZ_CHECK(veltrane::headEnd(stream, end / 2) == end);
    const std::string_view head = stream.substr(0, end);

    const int status = veltrane::checkHead(head, limits);
    const Reading reading = readHead(head, limits);
    FUZZ_CHECK(status == 0 || status == 400 || status == 404 || status == 413 || status == 414 || status == 431 || status == 505);
    FUZZ_CHECK((status == 0) == reading.accepted);
    if (status != 0) return 0;

    const veltrane::BodyFraming framing = veltrane::bodyFraming(head);
    FUZZ_CHECK(framing.chunked == reading.chunked && framing.length == reading.length);

    const std::string rewritten = veltrane::originForm(head);
    FUZZ_CHECK(rewritten.empty() == reading.authority.empty());
    if (!rewritten.empty()) {
        FUZZ_CHECK(veltrane::headEnd(rewritten, 0) == rewritten.size());
        ServerLimits roomy = limits;
        roomy.maxHeaderBytes = limits.maxHeaderBytes + rewritten.size();
        roomy.maxFields = limits.maxFields + 1;
        FUZZ_CHECK(veltrane::checkHead(rewritten, roomy) == 0);
        FUZZ_CHECK(veltrane::originForm(rewritten).empty());
        const Reading again = readHead(rewritten, roomy);
        const veltrane::BodyFraming reframed = veltrane::bodyFraming(rewritten);
        FUZZ_CHECK(again.accepted && reframed.chunked == framing.chunked && reframed.length == framing.length);
        // Its Host is the target's authority, and it is the only one.
        const std::string host = "\r\nHost: " + std::string(reading.authority) + "\r\n";
        FUZZ_CHECK(rewritten.find(host) != std::string::npos);
    }

    if (framing.chunked) {
        const std::string_view body = stream.substr(end);
        const std::size_t expected = chunkedEnd(body);
        FUZZ_CHECK(scanChunks(body, {}) == expected);
        FUZZ_CHECK(scanChunks(body, std::string_view(reinterpret_cast<const char *>(data), std::min<size_t>(size, 8))) == expected);
    }
    return 0;
}
