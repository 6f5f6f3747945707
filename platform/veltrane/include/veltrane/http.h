// One HTTP exchange as the adaptor hands it to the framework: the request as received (with
// the adaptor's own client headers added) and the response the framework fills in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

// Header names the adaptor sets itself; copies sent by a client are dropped.
inline constexpr std::string_view kRemoteAddrHeader = "x-veltrane-remote-addr";
inline constexpr std::string_view kRemoteHostHeader = "x-veltrane-remote-host";

struct Header {
    std::string name;   // as received or as set (lookups ignore case)
    std::string value;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// First header of that name (any case), or nullptr.
const std::string *findHeader(const std::vector<Header> &headers, std::string_view name);

struct HttpRequest {
    std::string method;                                      // "GET", "POST", ...
    std::string path;                                        // decoded path, without the query
    std::string version;                                     // "HTTP/1.0" or "HTTP/1.1"
    std::vector<Header> headers;                             // in arrival order
    std::vector<std::pair<std::string, std::string>> query;  // decoded query arguments
    std::string body;                                        // at most the body limit
    std::vector<std::pair<std::string, std::string>> form;   // fields of a multipart/form-data body

    const std::string *header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpResponse {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    std::string version;  // empty: the request's version

    // Replaces every header of that name (any case) with one of the given value.
    void setHeader(std::string_view name, std::string_view value);
    const std::string *header(std::string_view name) const { return findHeader(headers, name); }
};

// Reason phrase for the statuses this framework answers with ("Unknown" otherwise).
const char *reasonPhrase(int status);

}  // namespace veltrane
