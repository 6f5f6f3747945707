// Session identifiers: 128 bits from the kernel's random source, as 32 lower-case hex digits.
// The bytes are fetched a block at a time per thread; a forked child never repeats its parent's.
#pragma once

#include <string>
#include <string_view>

namespace veltrane {

std::string newSessionId();  // throws std::runtime_error when no random bytes can be had

// True for a text of the form newSessionId() makes (checked before any lookup).
bool isSessionIdShape(std::string_view text);

}  // namespace veltrane
