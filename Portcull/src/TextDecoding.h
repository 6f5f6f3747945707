// Decoding the bytes of response files, and the names of the string encodings the library
// knows. Decoding never fails: bytes an encoding cannot take are read as ISO Latin 1.
#pragma once

#include <string>
#include <string_view>

namespace portcull::text {

// Encoding numbers of the platform.
enum : unsigned long {
    kASCII = 1,
    kUTF8 = 4,
    kLatin1 = 5,
    kUTF16 = 10,
};

// The bytes as UTF-8 text, read in the given encoding. ASCII and UTF-8 texts are kept when
// they are valid UTF-8 and otherwise read as ISO Latin 1; UTF-16 takes a byte-order mark (big-endian without one) and
// replaces unpaired surrogates with U+FFFD; any other encoding reads as ISO Latin 1.
std::string decode(std::string_view bytes, unsigned long encoding);

// The IANA charset name of an encoding ("UTF-8", "ISO-8859-1", "US-ASCII", "UTF-16"), or
// nullptr for one the library does not name.
const char *ianaName(unsigned long encoding);

// The encoding an IANA name (or common alias) stands for, compared without regard to ASCII
// case; 0 when unknown.
unsigned long encodingForIanaName(std::string_view name);

}  // namespace portcull::text
