// Reading what a test server answers: the parts of a URL path, a page's links, and the text
// between two marks. Plain string work on whole pages; nothing here parses HTML.
#pragma once

#include <string>
#include <vector>

namespace pagetext {

// The parts of a URL path between its slashes: "/App/Page/s/1" gives App, Page, s, 1.
inline std::vector<std::string> pathParts(const std::string &url) {
    std::vector<std::string> parts;
    for (std::size_t at = 1; at <= url.size();) {
        std::size_t slash = url.find('/', at);
        if (slash == std::string::npos) slash = url.size();
        parts.push_back(url.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// The href values of the page's links, in order.
inline std::vector<std::string> links(const std::string &html) {
    std::vector<std::string> out;
    const std::string mark = "href=\"";
    for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
        std::size_t start = at + mark.size(), end = html.find('"', start);
        if (end == std::string::npos) break;
        out.push_back(html.substr(start, end - start));
    }
    return out;
}

// The text between the first `before` and the next `after` that follows it; "" when either is
// missing.
inline std::string between(const std::string &text, const std::string &before, const std::string &after) {
    std::size_t at = text.find(before);
    if (at == std::string::npos) return "";
    std::size_t start = at + before.size(), end = text.find(after, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace pagetext
