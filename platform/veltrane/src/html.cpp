#include "veltrane/html.h"

namespace veltrane {

void appendEscaped(std::string &out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char *ref;
        switch (text[i]) {
            case '&': ref = "&amp;"; break;
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            case '"': ref = "&quot;"; break;
            case '\'': ref = "&#39;"; break;
            case '\0': ref = "&#xFFFD;"; break;  // no NUL in a page: the replacement character
            default: continue;
        }
        out.append(text, start, i - start);
        out += ref;
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

}  // namespace veltrane
