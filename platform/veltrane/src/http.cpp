/*
 * Supplies the header lookups and status texts that requests and answers share. Header names are
 * matched through equalsIgnoreCase in both findHeader and setHeader, so a name set in one case is
 * found in another.
 */
#include "veltrane/http.h"

#include <algorithm>

namespace veltrane {

// Folds A-Z only, whatever the locale; bytes above 0x7f compare exactly.
static inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Returns the first match, or null. The pointer leads into `headers` and lasts only until that
// vector changes.
const std::string *findHeader(const std::vector<Header> &headers, std::string_view name) {
    for (const Header &h : headers)
        if (equalsIgnoreCase(h.name, name)) return &h.value;
    return nullptr;
}

void HttpResponse::setHeader(std::string_view name, std::string_view value) {
    // Removes all earlier fields of that name before the copy is made, so `name` and `value` must
    // not view strings held in `headers`.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const Header &h) { return equalsIgnoreCase(h.name, name); }),
                  headers.end());
    headers.push_back(Header{std::string(name), std::string(value)});
}

const char *reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

}  // namespace veltrane
