#include "veltrane/html.h"

#include <array>

namespace veltrane {

namespace {

// The bytes that HTML text and attribute values cannot hold as they are.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\0'}) t[c] = true;
    return t;
}();

}  // namespace

void appendEscaped(std::string &out, std::string_view text) {
    const char *p = text.data(), *end = p + text.size();
    for (;;) {
        const char *run = p;
        while (p != end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, std::size_t(p - run));
        if (p == end) return;
        switch (*p++) {
            case '&': out.append("&amp;", 5); break;
            case '<': out.append("&lt;", 4); break;
            case '>': out.append("&gt;", 4); break;
            case '"': out.append("&quot;", 6); break;
            case '\'': out.append("&#39;", 5); break;
            default: out.append("&#xFFFD;", 8); break;  // no NUL in a page: the replacement character
        }
    }
}

}  // namespace veltrane
