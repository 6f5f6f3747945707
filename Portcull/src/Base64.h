// Base64 decoding as the HTTP Basic scheme needs it.
#pragma once

#include <string>
#include <string_view>

namespace portcull {

// Skips leading blanks and tabs, decodes the run of alphabet characters that follows (it ends
// at the first byte outside the alphabet, "=" included) and answers the bytes before the
// first zero byte. A final group of three characters gives two bytes, of two one byte, of one
// nothing. Reads nothing past the run; writes only within the answer.
std::string decodeBase64(std::string_view text);

}  // namespace portcull
