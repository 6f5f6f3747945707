// Base64 decoding as the HTTP Basic scheme needs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace portcull {

// Skips leading blanks and tabs, decodes the run of alphabet characters that follows (it ends
// at the first byte outside the alphabet, "=" included) and answers the bytes before the
// first zero byte. A final group of three characters gives two bytes, of two one byte, of one
// nothing. Reads nothing past the run; writes only within the answer.
std::string decodeBase64(std::string_view text);

// The credentials of a Basic header: leading and trailing blanks and tabs, the alphabet run,
// at most two "=" of padding, and nothing else. Text after the encoding (the run stopped by
// a byte outside the alphabet) or a zero byte in the decoded bytes answers nothing: either
// would make the credentials mean something other than what was sent.
std::optional<std::string> decodeBasicCredentials(std::string_view text);

}  // namespace portcull
