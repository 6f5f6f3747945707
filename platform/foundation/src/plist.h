// Shared pieces of the property-list reader and writer (private to the library).
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace nsi {

// Collections nest at most this deep in a property list.
constexpr int kPlistMaxDepth = 256;

// Characters of an unquoted string: A-Z a-z 0-9 _ $ + / : . -
inline bool isPlistWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Appends a string in property-list form: bare when it is a word, else quoted (describe.cpp).
void appendPlistString(std::string_view text, std::string &out);

void registerPropertyList();

}  // namespace nsi
