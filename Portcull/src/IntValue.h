// Reading a number from text the way NSString's intValue does.
#pragma once

#include <string_view>

namespace portcull {

// Leading white space is skipped, then an optional sign and decimal digits are read up to the
// first other character. No digits read as 0; values beyond int's range saturate.
int intValue(std::string_view text);

}  // namespace portcull
