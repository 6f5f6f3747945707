// Turning bytes of a configuration text into string contents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portcull {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8: unchanged when they are valid UTF-8, otherwise each byte read as an
// ISO Latin 1 character.
std::string utf8FromText(std::string_view bytes);

}  // namespace portcull
