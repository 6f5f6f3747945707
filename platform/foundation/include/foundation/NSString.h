// NSString and NSMutableString. Text is kept as UTF-8 bytes (any bytes are kept as given, so a
// C string survives a round trip unchanged, embedded NULs included); length, indexes and
// ranges count UTF-16 units as characterAtIndex: sees them. cString answers the bytes with a
// NUL after them, cStringLength their number.
//
//   id s = ns::str("na\xc3\xafve");                  // autoreleased, 5 characters, 6 bytes
//   id t = ns::str(std::string_view("a\0b", 3));     // explicit length, embedded NUL kept
//   id f = ns::format("%@ has %d items", s, 3);      // printf conversions plus %@
//   std::string back = ns::string(t);               // all bytes
//   const char *c = ns::cstr(s);                     // valid while s lives
//
// Formats: every printf conversion, and %@ for an object's description ("(null)" for nil).
// From C++ use ns::format rather than a typed send of stringWithFormat:, which is variadic.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"
#include "runtime/encoding.h"

typedef unsigned short unichar;
typedef NSUInteger NSStringEncoding;

struct NSRange {
    NSUInteger location;
    NSUInteger length;
};
ORT_STRUCT_ENCODING(NSRange, "{_NSRange=QQ}");

enum : NSStringEncoding {
    NSASCIIStringEncoding = 1,
    NSUTF8StringEncoding = 4,
    NSISOLatin1StringEncoding = 5,
    NSUnicodeStringEncoding = 10,
};

// compare:options: and rangeOfString:options:
enum : NSUInteger {
    NSCaseInsensitiveSearch = 1,
    NSLiteralSearch = 2,
    NSBackwardsSearch = 4,
    NSAnchoredSearch = 8,
};

extern "C" {
Class NSString_class(void);
Class NSMutableString_class(void);
}

namespace ns {

// New autoreleased strings.
id str(std::string_view bytes);
inline id str(const char *text) { return str(std::string_view(text ? text : "")); }
inline id str(const std::string &text) { return str(std::string_view(text)); }
id format(const char *fmt, ...);
id vformat(const char *fmt, va_list ap);
// A string that is never freed (for constants such as exception names).
id constantString(const char *text);

// The bytes of a string (a non-string gives its description; nil gives "").
const char *cstr(id obj);
std::string string(id obj);
// The same bytes as a view, embedded NULs included; valid while the string lives.
std::string_view view(id obj);
// Bytes as UTF-8 text: each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string validUTF8(std::string_view bytes);
bool isString(id obj);

// Appends the formatted text to out (the engine of every format of Foundation).
void appendFormatV(std::string &out, const char *fmt, va_list ap);

}  // namespace ns
