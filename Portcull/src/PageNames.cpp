// Page names from requests.
#include "PageNames.h"

namespace portcull {

bool isServablePageName(std::string_view name) {
    // Two dots are refused anywhere, so "a..b" fails while "a.b" passes.
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/') return false;
    return true;
}

}  // namespace portcull
