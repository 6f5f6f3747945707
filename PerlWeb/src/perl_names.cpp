// The Perl names of a selector's name (see vantle/controller.h): every ':' made '_'
// (takeValue:forKey: -> takeValue_forKey_), or the ':' dropped with the next letter upper-cased
// (takeValueForKey); an implicit setter's key and a key's setter. Pure text work on the caller's
// bytes; no Perl, no objects.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "vantle/controller.h"

namespace vantle {

// Both forms are at most as long as the selector's name: the buffer grows to that once, on
// the heap only for names longer than its inline part.
void PerlName::reserve(size_t length) {
    if (length < sizeof inline_) return;
    heap_.reset(new char[length + 1]);
    text_ = heap_.get();
}

// The two forms written into out (room for the selector's length and a NUL); each answers its
// length.
size_t writeUnderscored(const char *selector, char *out) noexcept {
    const char *s = selector ? selector : "";
    size_t n = 0;
    for (; s[n]; ++n) out[n] = s[n] == ':' ? '_' : s[n];
    out[n] = '\0';
    return n;
}

size_t writeCapitalized(const char *selector, char *out) noexcept {
    size_t n = 0;
    bool upper = false;
    for (const char *p = selector ? selector : ""; *p; ++p) {
        if (*p == ':') {
            upper = true;
            continue;
        }
        out[n++] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    out[n] = '\0';
    return n;
}

PerlName PerlName::underscored(const char *selector) {
    PerlName name;
    name.reserve(selector ? std::strlen(selector) : 0);
    name.length_ = writeUnderscored(selector, name.text_);
    return name;
}

PerlName PerlName::capitalized(const char *selector) {
    PerlName name;
    name.reserve(selector ? std::strlen(selector) : 0);
    name.length_ = writeCapitalized(selector, name.text_);
    return name;
}

PerlName PerlName::setterKey(const PerlName &capitalized) {
    PerlName key;
    const char *c = capitalized.text_;
    if (capitalized.length_ < 4 || std::strncmp(c, "set", 3) != 0 || !std::isupper(static_cast<unsigned char>(c[3])))
        return key;
    size_t n = capitalized.length_ - 3;
    key.reserve(n);
    std::memcpy(key.text_, c + 3, n + 1);
    key.text_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key.text_[0])));
    key.length_ = n;
    return key;
}

PerlName PerlName::setterOf(const char *key) {
    PerlName name;
    const char *k = key ? key : "";
    size_t n = std::strlen(k);
    name.reserve(n + 3);
    std::memcpy(name.text_, "set", 3);
    std::memcpy(name.text_ + 3, k, n + 1);
    if (n) name.text_[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    name.length_ = n + 3;
    return name;
}

PerlName::PerlName(PerlName &&o) noexcept : heap_(std::move(o.heap_)), length_(o.length_) {
    if (heap_) {
        text_ = heap_.get();
    } else {
        std::memcpy(inline_, o.inline_, length_ + 1);
        text_ = inline_;
    }
}

std::string perlNameUnderscored(const char *selector) { return PerlName::underscored(selector).c_str(); }
std::string perlNameCapitalized(const char *selector) { return PerlName::capitalized(selector).c_str(); }

}  // namespace vantle

extern "C" {

char *Vantle_PerlNameUnderscored(const char *selector, char *buffer) noexcept {
    vantle::writeUnderscored(selector, buffer);
    return buffer;
}

char *Vantle_PerlNameCapitalized(const char *selector, char *buffer) noexcept {
    vantle::writeCapitalized(selector, buffer);
    return buffer;
}

}  // extern "C"
