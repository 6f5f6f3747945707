// Page names that come from a request: which ones the manager decides on at all.
#pragma once

#include <string_view>

namespace portcull {

// True for a name the framework can serve and the manager may look up among files: not empty,
// no control character (below 0x20, or 0x7f), no "/" and no "..".
bool isServablePageName(std::string_view name);

}  // namespace portcull
