// HTML text escaping for values written into pages and attributes.
#pragma once

#include <string>
#include <string_view>

namespace veltrane {

// Appends text with & < > " ' written as character references, and a NUL byte (which a page
// cannot carry) as the replacement character's.
void appendEscaped(std::string &out, std::string_view text);

inline std::string escapeHtml(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

}  // namespace veltrane
