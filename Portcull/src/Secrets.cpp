// Secret comparison.
#include "Secrets.h"

#include <algorithm>

namespace portcull {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths start at 1, because the zero padding below would otherwise let "a" equal "a"
    // followed by a NUL. volatile keeps every step of the loop.
    volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = diff | (x ^ y);
    }
    return diff == 0;
}

}  // namespace portcull
