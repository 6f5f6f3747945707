/*
 * Splits request paths into their named fields, builds the matching URLs, and decodes form text
 * into name and value pairs. The path parser stores segments as they stand, percent escapes
 * included, while the builders escape the app and page they are given. Form text is cut at its
 * separators first and decoded piece by piece afterwards. No function keeps state between calls.
 */
#include "veltrane/url.h"

namespace veltrane {

// Accepts one, two, four or five segments; path must not view a string inside out, which is reset
// first.
bool parseRequestPath(std::string_view path, RequestPath &out) {
    out = RequestPath{};
    if (path.empty() || path[0] != '/') return false;
    path.remove_prefix(1);
    // One trailing slash is forgiven: "/a/" gives one segment, but "/a//" still ends in an empty
    // one and fails.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty()) return false;
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (parts.size() == 3 || parts.size() > 5) return false;
    std::string *fields[] = {&out.app, &out.page, &out.session, &out.context, &out.element};
    for (std::size_t i = 0; i < parts.size(); ++i) fields[i]->assign(parts[i]);
    return true;
}

std::string actionUrlPrefix(std::string_view app, std::string_view page, std::string_view session,
                            std::string_view context) {
    std::string s = "/";
    s += escapePathSegment(app);
    s += '/';
    s += escapePathSegment(page);
    s += '/';
    // Session and context go in unescaped, so callers must pass text that already fits in a path.
    s += session;
    s += '/';
    s += context;
    s += '/';
    return s;
}

std::string keptPageUrl(std::string_view app, std::string_view page, std::string_view session,
                        std::string_view context) {
    std::string s = actionUrlPrefix(app, page, session, context);
    s.pop_back();
    return s;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodeFormComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Appends to out without clearing it, keeping order and duplicates: "a=b=c&&d" adds ("a", "b=c")
// and ("d", "").
void decodeForm(std::string_view text, std::vector<std::pair<std::string, std::string>> &out) {
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            out.emplace_back(decodeFormComponent(pair.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : decodeFormComponent(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
}

std::string escapePathSegment(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep c >> 4 within 0 to 15 for non-ASCII text: byte 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace veltrane
