// Comparing secrets without telling by the time taken how much of them matched.
#pragma once

#include <string_view>

namespace portcull {

// True when both texts hold the same bytes. The time depends only on the longer length.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace portcull
