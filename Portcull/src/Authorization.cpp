#include "Authorization.h"

namespace portcull {

std::optional<AuthorizationParts> splitAuthorization(std::string_view header) {
    std::size_t blank = header.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return AuthorizationParts{header.substr(0, blank), header.substr(blank)};
}

std::optional<UserAndPassword> splitUserAndPassword(std::string_view decoded) {
    std::size_t colon = decoded.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    UserAndPassword out{std::string(decoded.substr(0, colon)), std::nullopt};
    if (colon + 1 < decoded.size()) out.password = std::string(decoded.substr(colon + 1));
    return out;
}

std::string quotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string logSafe(std::string_view text, std::size_t max) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t n = text.size() < max ? text.size() : max;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            out += char(u);
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    if (text.size() > max) out += "...";
    return out;
}

}  // namespace portcull
