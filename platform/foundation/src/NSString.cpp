// NSString and NSMutableString: UTF-8 bytes inside, lengths and indexes in UTF-16 units.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSException.h"
#include "internal.h"
#include "utf8.h"

namespace nsi {

namespace {

using S = StringObj;
// Marks a UTF-16 length that hasn't been counted yet; 0 can't serve, being the real length of an
// empty string.
constexpr NSUInteger kUnknown = ~NSUInteger(0);

// Unsigned bytes matter for tests such as < 0x80: where char is signed, 0xC3 would read as -61 and
// pass for ASCII.
const unsigned char *ubytes(const S *s) { return reinterpret_cast<const unsigned char *>(s->bytes); }

// Replaces the text (the object owns a copy afterwards).
void setText(S *s, const char *bytes, NSUInteger length) {
    // The new buffer is filled before the old one is freed, so bytes may point into the current
    // text.
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = 0;
    // A capacity of 0 means the bytes don't belong to this object's heap buffer (they sit inline
    // after the object or were lent by a caller), so they must not be freed.
    if (s->capacity) std::free(s->bytes);
    s->bytes = copy;
    s->byteLength = length;
    // The terminating NUL is counted, so even an empty text has capacity 1 and is recognised as
    // owned.
    s->capacity = length + 1;
    // Both cached values describe the old text. kUnknown makes units count again, and 0 makes
    // stringHash compute again.
    s->units = kUnknown;
    s->hashValue = 0;
}

void reserve(S *s, NSUInteger need) {
    // need leaves out the NUL. With capacity 0 this test can't succeed, so inline or lent bytes
    // are moved to an owned buffer before splice writes to them.
    if (need + 1 <= s->capacity) return;
    // Doubling keeps repeated appends from copying the text each time. Capacity 6 with need 20
    // goes 12, then 24; a string without an owned buffer starts at 16.
    NSUInteger cap = s->capacity ? s->capacity * 2 : 16;
    while (cap < need + 1) cap *= 2;
    char *bytes = static_cast<char *>(std::malloc(cap));
    // Copies the NUL too, so bytes must already point to a terminated text, which is why
    // initWithCapacity calls setText first.
    std::memcpy(bytes, s->bytes, s->byteLength + 1);
    if (s->capacity) std::free(s->bytes);
    s->bytes = bytes;
    s->capacity = cap;
}

// Replaces bytes [from, from + count) with the given ones (mutable strings).
void splice(S *s, NSUInteger from, NSUInteger count, const char *bytes, NSUInteger length) {
    std::string keep(bytes, length);  // the source may be this very string
    NSUInteger newLength = s->byteLength - count + length;
    // May move the buffer, so pointers into the old text are stale from here on; keep was taken
    // before for that reason.
    reserve(s, newLength);
    // The tail moves together with its NUL, and the areas may overlap, hence memmove. Replacing 3
    // bytes at 1 of "hello" with "XY" moves 2 bytes ("o" and the NUL) from offset 4 to 3, giving
    // "hXYo". byteLength must still be the old length here.
    std::memmove(s->bytes + from + length, s->bytes + from + count, s->byteLength - from - count + 1);
    if (length) std::memcpy(s->bytes + from, keep.data(), length);
    s->byteLength = newLength;
    s->units = kUnknown;
    s->hashValue = 0;
}

// Counts the UTF-16 length once and caches it until setText or splice changes the text.
NSUInteger units(S *s) {
    if (s->units != kUnknown) return s->units;
    NSUInteger n = 0;
    const unsigned char *p = ubytes(s), *end = p + s->byteLength;
    while (p < end) {
        if (*p < 0x80) {
            p++;
            n++;
            continue;
        }
        uint32_t cp;
        p += utf8::decode(p, end, cp);
        // Characters from U+10000 up need a surrogate pair. A text of one ASCII letter, one
        // two-byte character and one four-byte character has 7 bytes and 1 + 1 + 2 = 4 units.
        n += cp >= 0x10000 ? 2 : 1;
    }
    s->units = n;
    return n;
}

// Byte offset of a UTF-16 index (index <= length). An index inside a surrogate pair maps to
// the start of its character.
NSUInteger byteOffset(S *s, NSUInteger index) {
    // Multi-byte UTF-8 characters take more bytes than units (2 or 3 bytes for one, 4 for two), so
    // equal totals mean one byte per unit and the index is already the offset.
    if (units(s) == s->byteLength) return index;
    const unsigned char *start = ubytes(s), *p = start, *end = p + s->byteLength;
    NSUInteger n = 0;
    while (p < end) {
        uint32_t cp;
        unsigned k = utf8::decode(p, end, cp);
        NSUInteger w = cp >= 0x10000 ? 2 : 1;
        // Stops before a character that would reach past index. With a four-byte character
        // followed by "b", index 1 gives 0 + 2 > 1 and offset 0, while index 2 passes it and gives
        // offset 4.
        if (n + w > index) break;
        n += w;
        p += k;
    }
    return NSUInteger(p - start);
}

// The reverse of byteOffset: counts the units in the first offset bytes. offset should fall on a
// character boundary; after one two-byte character, offset 2 gives index 1.
NSUInteger unitIndex(S *s, NSUInteger offset) {
    if (units(s) == s->byteLength) return offset;
    const unsigned char *p = ubytes(s), *end = p + offset;
    NSUInteger n = 0;
    while (p < end) {
        uint32_t cp;
        p += utf8::decode(p, end, cp);
        n += cp >= 0x10000 ? 2 : 1;
    }
    return n;
}

// Either returns a usable string or raises, for nil as well as for other classes. That is why
// callers written as checkString(x) ? x : nil go on with x itself.
S *checkString(id obj, const char *method) {
    if (!obj || !isStringFast(obj))
        raiseName(NSInvalidArgumentException, "%s: argument is not a string", method);
    return as<S>(obj);
}

// A length or count that is negative as a signed number (a caller's -1) is refused before
// anything is read or written with it; self, when given, is the object being initialised.
void checkLength(NSUInteger length, const char *method, S *self = nullptr) {
    if (length <= static_cast<NSUInteger>(LONG_MAX)) return;
    // The raise leaves the initialiser without returning self, so the reference from alloc has to
    // be given up first.
    if (self) ns::release(asId(self));
    raiseName(NSInvalidArgumentException, "%s given a negative length (%ld)", method, static_cast<long>(length));
}

void checkRange(S *s, NSRange r, const char *method) {
    NSUInteger n = units(s);
    // Comparing length with n - location avoids a sum that could wrap: for n = 5, location 2 and
    // the largest length, location + length would come to 1 and pass. The first test keeps the
    // subtraction from wrapping. Location n with length 0 is allowed.
    if (r.location > n || r.length > n - r.location)
        raiseName(NSRangeException, "%s: range {%lu, %lu} out of bounds; string length %lu", method, r.location,
                  r.length, n);
}

// The text is copied into a new autoreleased string, so views into temporaries may be passed.
id make(Class cls, std::string_view text) { return ns::autorelease(newString(cls, text.data(), text.size())); }
id make(std::string_view text) { return make(NSStringC, text); }

// --- creation
id initEmpty(S *self, SEL) {
    // Gives the object a real, terminated buffer, so readers can use bytes without a null test.
    setText(self, "", 0);
    return asId(self);
}
id initWithCString(S *self, SEL, const char *text) {
    // With no text the object is released and nil is returned, so the caller must go on with the
    // result and not with the pointer it sent the message to.
    if (!text) {
        ns::release(asId(self));
        return nil;
    }
    setText(self, text, std::strlen(text));
    return asId(self);
}
id initWithCStringLength(S *self, SEL, const char *text, NSUInteger length) {
    checkLength(length, "initWithCString:length:", self);
    // A null pointer is accepted with length 0, as an empty string; with a positive length there
    // is nothing to read, so the result is nil.
    if (!text && length) {
        ns::release(asId(self));
        return nil;
    }
    setText(self, text ? text : "", length);
    return asId(self);
}
id initWithString(S *self, SEL, id other) {
    std::string_view t = bytesOf(checkString(other, "initWithString:") ? other : nil);
    setText(self, t.data(), t.size());
    return asId(self);
}
id initWithFormat(S *self, SEL, id fmt, ...) {
    std::string out;
    // The format is copied out of its object, so f stays unchanged and terminated while the
    // arguments are formatted.
    std::string f(bytesOf(checkString(fmt, "initWithFormat:") ? fmt : nil));
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(out, f.c_str(), ap);
    va_end(ap);
    setText(self, out.data(), out.size());
    return asId(self);
}
id initWithCharacters(S *self, SEL, const unichar *chars, NSUInteger count) {
    checkLength(count, "initWithCharacters:length:", self);
    std::string out;
    for (NSUInteger i = 0; i < count; i++) {
        uint32_t c = chars[i];
        // The i + 1 < count test comes before the look at the next unit, so a high surrogate at
        // the very end doesn't read past the array.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            // The high half supplies the upper ten bits and the low half the lower ten: D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            // The low half has been used and must not be met again as a lone surrogate.
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        utf8::append(out, c);
    }
    setText(self, out.data(), out.size());
    return asId(self);
}
// capacity is in bytes, not UTF-16 units, and is just a starting size; the string is empty and
// still grows in splice.
id initWithCapacity(S *self, SEL, NSUInteger capacity) {
    setText(self, "", 0);
    reserve(self, capacity);
    return asId(self);
}

id allocInit(id cls) { return ort::send<id>(cls, ORT_SEL("alloc")); }
// NSString itself keeps the bytes in the object's own block (one allocation, as ns::str).
id cString_(id cls, SEL, const char *text) {
    // The shortcut is for exactly NSString. Subclasses need alloc on their own class and a
    // separate buffer, and a null text takes the second path, where the initialiser turns it into
    // nil.
    if (cls == asId(NSStringC) && text) return ns::autorelease(newString(NSStringC, text, std::strlen(text)));
    return ns::autorelease(initWithCString(as<S>(allocInit(cls)), nullptr, text));
}
id cStringLength_(id cls, SEL, const char *text, NSUInteger length) {
    // Checked before anything is allocated, so there is no object to release.
    checkLength(length, "stringWithCString:length:");
    if (cls == asId(NSStringC) && (text || !length)) return ns::autorelease(newString(NSStringC, text, length));
    return ns::autorelease(initWithCStringLength(as<S>(allocInit(cls)), nullptr, text, length));
}
id string_(id cls, SEL) { return ns::autorelease(initEmpty(as<S>(allocInit(cls)), nullptr)); }
id stringWithString_(id cls, SEL, id other) {
    return ns::autorelease(initWithString(as<S>(allocInit(cls)), nullptr, other));
}
// Repeats the steps of initWithFormat because a variadic function can't pass its "..." on to
// another. The object is allocated after formatting is done.
id stringWithFormat_(id cls, SEL, id fmt, ...) {
    std::string out;
    std::string f(bytesOf(checkString(fmt, "stringWithFormat:") ? fmt : nil));
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(out, f.c_str(), ap);
    va_end(ap);
    id s = allocInit(cls);
    setText(as<S>(s), out.data(), out.size());
    return ns::autorelease(s);
}
id stringWithCharacters_(id cls, SEL, const unichar *chars, NSUInteger count) {
    // Checked here so that the error names this selector and no object exists yet;
    // initWithCharacters checks again for direct callers.
    checkLength(count, "stringWithCharacters:length:");
    return ns::autorelease(initWithCharacters(as<S>(allocInit(cls)), nullptr, chars, count));
}
id stringWithCapacity_(id cls, SEL, NSUInteger capacity) {
    return ns::autorelease(initWithCapacity(as<S>(allocInit(cls)), nullptr, capacity));
}

void dealloc(S *self, SEL) {
    // Inline and lent bytes have capacity 0 and are left alone; an inline text goes away with the
    // object's own block.
    if (self->capacity) std::free(self->bytes);
    self->bytes = nullptr;
    // [super dealloc] without the send while it reaches NSObject's own
    if (objectDeallocIsOwn())
        objectDealloc(asId(self));
    else
        ns::superDealloc(asId(self), NSStringC);
}

// --- reading
NSUInteger length(S *self, SEL) { return units(self); }
unichar characterAtIndex(S *self, SEL, NSUInteger index) {
    if (index >= units(self))
        raiseName(NSRangeException, "characterAtIndex: index %lu out of bounds; string length %lu", index,
                  units(self));
    // The bounds check above called units, so the cached count is valid here. Equal counts mean
    // one byte per unit, so the lookup is direct; other texts are decoded from the start.
    if (self->units == self->byteLength) return static_cast<unsigned char>(self->bytes[index]);
    const unsigned char *p = ubytes(self), *end = p + self->byteLength;
    NSUInteger n = 0;
    // Needs no end test: index is below the number of units, so one of the returns is reached
    // first.
    for (;;) {
        uint32_t cp;
        unsigned k = utf8::decode(p, end, cp);
        if (cp >= 0x10000) {
            // A pair takes two indexes, n for the high half and n + 1 for the low. U+1F600 less
            // 0x10000 is 0xF600, which gives D800 + 3D = D83D and DC00 + 200 = DE00.
            if (n == index) return static_cast<unichar>(0xD800 + ((cp - 0x10000) >> 10));
            if (n + 1 == index) return static_cast<unichar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n += 2;
        } else {
            if (n == index) return static_cast<unichar>(cp);
            n++;
        }
        p += k;
    }
}
// buffer must have room for length units; no terminator is written.
void getCharacters(S *self, SEL, unichar *buffer) {
    NSUInteger n = units(self);
    for (NSUInteger i = 0; i < n; i++) buffer[i] = characterAtIndex(self, nullptr, i);
}
// Hands out the internal buffer without a copy. The pointer ends with the string, and a change to
// a mutable string can move the text elsewhere.
const char *cString(S *self, SEL) { return self->bytes; }
NSUInteger cStringLength(S *self, SEL) { return self->byteLength; }
void getCStringMax(S *self, SEL, char *buffer, NSUInteger max) {
    checkLength(max, "getCString:maxLength:");
    if (!buffer || max == 0) return;
    // max includes the NUL: with max 4, "hello" is cut to "hel" plus the terminator. The max == 0
    // case has returned already, so max - 1 can't wrap.
    NSUInteger n = self->byteLength < max - 1 ? self->byteLength : max - 1;
    std::memcpy(buffer, self->bytes, n);
    buffer[n] = 0;
}
// buffer must hold cStringLength + 1 bytes, as the NUL is copied too.
void getCString(S *self, SEL, char *buffer) {
    if (!buffer) return;
    std::memcpy(buffer, self->bytes, self->byteLength + 1);
}
id description(S *self, SEL) { return asId(self); }
id copyWithZone(S *self, SEL, NSZone *) {
    // An exact NSString doesn't change, so a retain is enough. A mutable string or a subclass is
    // copied into a plain NSString, so later edits don't show in the copy.
    if (self->isa == NSStringC) return ns::retain(asId(self));
    return newString(NSStringC, self->bytes, self->byteLength);
}
id mutableCopyWithZone(S *self, SEL, NSZone *) { return newString(NSMutableStringC, self->bytes, self->byteLength); }
NSUInteger hashM(S *self, SEL) { return stringHash(self); }
// Nil and objects of other classes are unequal rather than errors. Strings compare by bytes, so a
// mutable and an immutable one with the same text are equal and also hash alike.
BOOL isEqual(S *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!other || !isStringFast(other)) return NO;
    return stringEquals(self, as<S>(other)) ? YES : NO;
}
BOOL isEqualToString(S *self, SEL, id other) { return isEqual(self, nullptr, other); }

// Bytes compare as unsigned values, which for UTF-8 is code point order: "Z" comes before "a", and
// a prefix before the longer string. The sign of the result is mapped to the three constants.
int compareBytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? NSOrderedAscending : c > 0 ? NSOrderedDescending : NSOrderedSame;
}
// Case is ignored by comparing lowercased copies; other option bits have no effect here.
NSComparisonResult compareOptions(S *self, SEL, id other, NSUInteger options) {
    S *o = checkString(other, "compare:");
    if (options & NSCaseInsensitiveSearch)
        return compareBytes(utf8::mapCase(self->bytes, self->byteLength, utf8::lower),
                            utf8::mapCase(o->bytes, o->byteLength, utf8::lower));
    return compareBytes(bytesOf(asId(self)), bytesOf(other));
}
NSComparisonResult compare(S *self, SEL, id other) { return compareOptions(self, nullptr, other, 0); }
NSComparisonResult caseInsensitiveCompare(S *self, SEL, id other) {
    return compareOptions(self, nullptr, other, NSCaseInsensitiveSearch);
}
BOOL hasPrefix(S *self, SEL, id other) {
    std::string_view p = bytesOf(checkString(other, "hasPrefix:") ? other : nil);
    // An empty prefix answers NO. substr cuts off at the end of the text, so a prefix longer than
    // the text simply fails to match.
    return !p.empty() && bytesOf(asId(self)).substr(0, p.size()) == p ? YES : NO;
}
BOOL hasSuffix(S *self, SEL, id other) {
    std::string_view t = bytesOf(asId(self)), p = bytesOf(checkString(other, "hasSuffix:") ? other : nil);
    // The size test has to come before the subtraction, which would wrap for a suffix longer than
    // the text.
    return !p.empty() && t.size() >= p.size() && t.substr(t.size() - p.size()) == p ? YES : NO;
}

NSRange rangeOptions(S *self, SEL, id other, NSUInteger options) {
    S *o = checkString(other, "rangeOfString:");
    NSRange none{NSNotFound, 0};
    // An empty search string counts as not found, and one with more bytes than the text is refused
    // before searching.
    if (o->byteLength == 0 || o->byteLength > self->byteLength) return none;
    // Declared outside the branch because h and n may become views of these strings and are used
    // until the search ends.
    std::string hay, needle;
    std::string_view h = bytesOf(asId(self)), n = bytesOf(other);
    if (options & NSCaseInsensitiveSearch) {
        hay = utf8::mapCase(self->bytes, self->byteLength, utf8::lower);
        needle = utf8::mapCase(o->bytes, o->byteLength, utf8::lower);
        h = hay;
        n = needle;
    }
    size_t at;
    // Anchored tests a single place: the end with NSBackwardsSearch, otherwise the start. Without
    // it, backwards finds the last occurrence instead of the first.
    if (options & NSAnchoredSearch) {
        if (options & NSBackwardsSearch)
            at = h.substr(h.size() - n.size()) == n ? h.size() - n.size() : std::string_view::npos;
        else
            at = h.substr(0, n.size()) == n ? 0 : std::string_view::npos;
    } else {
        at = (options & NSBackwardsSearch) ? h.rfind(n) : h.find(n);
    }
    if (at == std::string_view::npos) return none;
    // The match is a byte offset, while the range is in UTF-16 units. For "a" after one two-byte
    // character, at is 2, start is 1 and the end is 2, giving {1, 1}.
    NSUInteger start = unitIndex(self, at);
    return NSRange{start, unitIndex(self, at + n.size()) - start};
}
NSRange rangeOfString(S *self, SEL, id other) { return rangeOptions(self, nullptr, other, 0); }

// Takes unit indexes that the caller has already checked with checkRange, turns them into byte
// offsets and copies the bytes between them.
id substringBytes(S *self, NSUInteger fromUnit, NSUInteger toUnit) {
    NSUInteger a = byteOffset(self, fromUnit), b = byteOffset(self, toUnit);
    return make(std::string_view(self->bytes + a, b - a));
}
// index equal to the length is allowed and gives an empty string.
id substringFromIndex(S *self, SEL, NSUInteger index) {
    checkRange(self, NSRange{index, 0}, "substringFromIndex:");
    return substringBytes(self, index, units(self));
}
id substringToIndex(S *self, SEL, NSUInteger index) {
    checkRange(self, NSRange{0, index}, "substringToIndex:");
    return substringBytes(self, 0, index);
}
id substringWithRange(S *self, SEL, NSRange r) {
    checkRange(self, r, "substringWithRange:");
    // The sum can't wrap, since checkRange has shown that the range lies within the text.
    return substringBytes(self, r.location, r.location + r.length);
}
id appendingString(S *self, SEL, id other) {
    // Works on a copy, so the receiver is unchanged and may also be the argument.
    std::string t(bytesOf(asId(self)));
    t.append(bytesOf(checkString(other, "stringByAppendingString:") ? other : nil));
    return make(t);
}
id appendingFormat(S *self, SEL, id fmt, ...) {
    std::string t(bytesOf(asId(self)));
    std::string f(bytesOf(checkString(fmt, "stringByAppendingFormat:") ? fmt : nil));
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(t, f.c_str(), ap);
    va_end(ap);
    return make(t);
}
id componentsSeparatedByString(S *self, SEL, id sep) {
    std::string_view t = bytesOf(asId(self)), s = bytesOf(checkString(sep, "componentsSeparatedByString:") ? sep : nil);
    id result = ns::mutableArray();
    // find would match an empty separator at each position without advancing, so the whole text is
    // returned as the one component.
    if (s.empty()) {
        ort::send<void>(result, ORT_SEL("addObject:"), make(t));
        return result;
    }
    size_t from = 0;
    for (;;) {
        size_t at = t.find(s, from);
        // Text between two adjacent separators is kept as an empty string: "a,,b" split at ","
        // gives "a", "" and "b". After the last separator the rest is added, even when empty, so
        // the array has at least one element.
        ort::send<void>(result, ORT_SEL("addObject:"), make(t.substr(from, at == std::string_view::npos ? t.npos : at - from)));
        if (at == std::string_view::npos) break;
        from = at + s.size();
    }
    return result;
}
id lowercaseString(S *self, SEL) { return make(utf8::mapCase(self->bytes, self->byteLength, utf8::lower)); }
id uppercaseString(S *self, SEL) { return make(utf8::mapCase(self->bytes, self->byteLength, utf8::upper)); }

// --- numeric values (leading white space, then as much of a number as there is)
long long parseLongLong(S *self) {
    const char *p = self->bytes;
    const char *end = p + self->byteLength;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    unsigned long long v = 0;
    bool overflow = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        unsigned d = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap unnoticed. After an
        // overflow the remaining digits can't bring the result back, as the flag stays set.
        if (v > (ULLONG_MAX - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    // The negative range reaches one further than the positive. Subtracting 1 before negating
    // keeps the value representable: v = 5 gives -4 - 1 = -5, and a v of LLONG_MAX + 1 gives
    // LLONG_MIN without negating something too large.
    if (neg) return overflow || v > static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN : -static_cast<long long>(v - 1) - 1;
    return overflow || v > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
}
long long longLongValue(S *self, SEL) { return parseLongLong(self); }
int intValue(S *self, SEL) {
    long long v = parseLongLong(self);
    // Out-of-range values are clamped, not cut to their low bits: "3000000000" gives INT_MAX.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}
double doubleValue(S *self, SEL) {
    // strtod stops at the NUL, which is what a number ends with anyway
    CLocaleScope cLocale;
    // strtod takes its decimal point from the locale, so the scope object has to live across this
    // call; where a comma is expected, "1.5" would be read as 1.
    return std::strtod(self->bytes, nullptr);
}
float floatValue(S *self, SEL) { return static_cast<float>(doubleValue(self, nullptr)); }
// White space, one sign and leading zeros are skipped, then the next character decides: "007" and
// "yes" give YES, "0" and "0.5" give NO. The terminating NUL ends the loops.
BOOL boolValue(S *self, SEL) {
    const char *p = self->bytes;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p == '+' || *p == '-') p++;
    while (*p == '0') p++;
    return (*p == 'Y' || *p == 'y' || *p == 'T' || *p == 't' || (*p >= '1' && *p <= '9')) ? YES : NO;
}

// --- paths ("/" separated; a trailing "/" is not a component)
std::string_view trimSlashes(std::string_view t) {
    while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
    // The size test in the loop leaves one slash, so "///" becomes "/" and the root isn't lost,
    // while "a//" becomes "a".
    return t;
}
id lastPathComponent(S *self, SEL) {
    std::string_view t = trimSlashes(bytesOf(asId(self)));
    size_t slash = t.rfind('/');
    // The size test is for "/", which is its own last component; without it the result would be
    // empty. "/usr/lib/" gives "lib".
    if (slash == t.npos || t.size() == 1) return make(t);
    return make(t.substr(slash + 1));
}
id pathExtension(S *self, SEL) {
    std::string_view t = trimSlashes(bytesOf(asId(self)));
    size_t slash = t.rfind('/');
    std::string_view last = slash == t.npos ? t : t.substr(slash + 1);
    size_t dot = last.rfind('.');
    // A dot at the start of the name doesn't begin an extension, so ".profile" has none. Searching
    // just the last component keeps the dot in "v1.2/readme" out of it; "a.tar.gz" gives "gz".
    if (dot == last.npos || dot == 0) return make("");
    return make(last.substr(dot + 1));
}
id deletingLastPathComponent(S *self, SEL) {
    std::string_view t = trimSlashes(bytesOf(asId(self)));
    size_t slash = t.rfind('/');
    if (slash == t.npos) return make("");
    // The parent of "/usr" is the root, which the substr below would turn into an empty string. A
    // name without a slash gives "".
    if (slash == 0) return make("/");
    // Trimmed again for doubled slashes: "a//b" is cut to "a/" and then to "a".
    return make(trimSlashes(t.substr(0, slash)));
}
id deletingPathExtension(S *self, SEL) {
    std::string_view t = trimSlashes(bytesOf(asId(self)));
    size_t slash = t.rfind('/');
    size_t base = slash == t.npos ? 0 : slash + 1;
    size_t dot = t.rfind('.');
    // base is where the last component starts, so a dot at or before it belongs to a directory or
    // a hidden file's name. In "v1.2/readme" the dot is at 2 and base is 5, so nothing is removed;
    // "a/b.txt" gives "a/b".
    if (dot == t.npos || dot <= base) return make(t);
    return make(t.substr(0, dot));
}
id appendingPathComponent(S *self, SEL, id comp) {
    std::string t(bytesOf(asId(self)));
    std::string_view c = bytesOf(checkString(comp, "stringByAppendingPathComponent:") ? comp : nil);
    while (!c.empty() && c.front() == '/') c.remove_prefix(1);
    // The component's leading slashes are gone by now, so "/usr/" and "/lib" join as "/usr/lib".
    // An empty receiver gets no slash, which would make the result absolute.
    if (!t.empty() && t.back() != '/' && !c.empty()) t.push_back('/');
    t.append(c);
    return make(trimSlashes(t));
}
id appendingPathExtension(S *self, SEL, id ext) {
    // Trimmed first so that the dot follows the name: "a/" with "txt" gives "a.txt".
    std::string t(trimSlashes(bytesOf(asId(self))));
    t.push_back('.');
    t.append(bytesOf(checkString(ext, "stringByAppendingPathExtension:") ? ext : nil));
    return make(t);
}
id pathComponents(S *self, SEL) {
    std::string_view t = bytesOf(asId(self));
    id result = ns::mutableArray();
    size_t i = 0;
    if (!t.empty() && t[0] == '/') {
        ort::send<void>(result, ORT_SEL("addObject:"), make("/"));
        i = 1;
    }
    while (i < t.size()) {
        size_t slash = t.find('/', i);
        size_t end = slash == t.npos ? t.size() : slash;
        // Repeated and trailing slashes leave an empty piece, which is skipped: "/usr//lib/" gives
        // "/", "usr" and "lib".
        if (end > i) ort::send<void>(result, ORT_SEL("addObject:"), make(t.substr(i, end - i)));
        if (slash == t.npos) break;
        i = slash + 1;
    }
    return result;
}
// A leading "~" counts as absolute too.
BOOL isAbsolutePath(S *self, SEL) { return self->byteLength && (self->bytes[0] == '/' || self->bytes[0] == '~') ? YES : NO; }

// --- NSMutableString
void appendString(S *self, SEL, id other) {
    std::string_view t = bytesOf(checkString(other, "appendString:") ? other : nil);
    // t may view this very string when it is appended to itself; splice copies the bytes before it
    // moves the buffer.
    splice(self, self->byteLength, 0, t.data(), t.size());
}
void appendFormat(S *self, SEL, id fmt, ...) {
    std::string out;
    std::string f(bytesOf(checkString(fmt, "appendFormat:") ? fmt : nil));
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(out, f.c_str(), ap);
    va_end(ap);
    // The text is formatted completely before the buffer changes, so the receiver can be one of
    // its own arguments.
    splice(self, self->byteLength, 0, out.data(), out.size());
}
void setString(S *self, SEL, id other) {
    std::string t(bytesOf(checkString(other, "setString:") ? other : nil));
    setText(self, t.data(), t.size());
}
void replaceInRange(S *self, SEL, NSRange r, id other) {
    checkRange(self, r, "replaceCharactersInRange:withString:");
    std::string_view t = bytesOf(checkString(other, "replaceCharactersInRange:withString:") ? other : nil);
    // Both offsets are worked out before splice, since they refer to the text as it is now. An
    // index inside a surrogate pair moves back to the start of that character.
    NSUInteger a = byteOffset(self, r.location), b = byteOffset(self, r.location + r.length);
    splice(self, a, b - a, t.data(), t.size());
}
// Insertion replaces an empty range, so index equal to the length appends, and a bad index is
// reported under the replace selector's name.
void insertString(S *self, SEL, id other, NSUInteger index) { replaceInRange(self, nullptr, NSRange{index, 0}, other); }
void deleteInRange(S *self, SEL, NSRange r) {
    checkRange(self, r, "deleteCharactersInRange:");
    NSUInteger a = byteOffset(self, r.location), b = byteOffset(self, r.location + r.length);
    splice(self, a, b - a, "", 0);
}

}  // namespace

namespace {
// An immutable string keeps its bytes in the same block, right after the object (made with
// length + 1 extra bytes): they are copied there, NUL-terminated.
void fillInline(S *s, Class cls, const char *bytes, NSUInteger length) {
    // The text starts where the instance of this class ends, so the block must have been allocated
    // with at least length + 1 bytes beyond instance_size.
    s->bytes = reinterpret_cast<char *>(s) + cls->instance_size;
    if (length) std::memcpy(s->bytes, bytes, length);
    s->bytes[length] = 0;
    s->byteLength = length;
    // 0 keeps dealloc from freeing a pointer into the middle of the object's own block.
    s->capacity = 0;
    s->units = kUnknown;
}
}  // namespace

// The caller owns the result, unlike that of make or ns::str, which autorelease it. Null bytes
// give an empty string whatever the length.
id newString(Class cls, const char *bytes, NSUInteger length) {
    if (!bytes) length = 0;
    // Classes other than exactly NSString get a separate buffer that can be replaced as the text
    // grows; the inline form saves the second allocation.
    if (cls != NSStringC) {
        S *s = as<S>(allocate(cls));
        setText(s, bytes ? bytes : "", length);
        return asId(s);
    }
    S *s = as<S>(_zoneAlloc(cls, length + 1, NXDefaultMallocZone()));
    fillInline(s, cls, bytes, length);
    return asId(s);
}

// Does in bulk what newString does for NSString, in batches that keep the size array on the stack:
// 600 texts go as 256, 256 and 88.
void newStrings(const std::string_view *texts, NSUInteger count, id *strings) {
    constexpr size_t kStep = 256;
    size_t extra[kStep];
    for (NSUInteger done = 0; done < count;) {
        const size_t n = count - done < kStep ? count - done : kStep;
        for (size_t i = 0; i < n; i++) extra[i] = texts[done + i].size() + 1;
        ort_alloc_instances(NSStringC, extra, n, strings + done);
        for (size_t i = 0; i < n; i++)
            fillInline(as<S>(strings[done + i]), NSStringC, texts[done + i].data(), texts[done + i].size());
        done += n;
    }
}

// Looks in the metaclass, where class methods live, to see whether stringWithCString:length: still
// leads to cStringLength_, which a subclass may have overridden.
bool makesStringsOfBytes(Class cls) {
    return answersWith(cls->isa, ORT_SEL("stringWithCString:length:"), reinterpret_cast<IMP>(cStringLength_));
}

// A nonzero capacity hands over a malloc buffer, which dealloc will free. With 0 the bytes stay
// the caller's and must outlive the string. Either way bytes[length] has to be NUL, as cString and
// getCString rely on it.
id newStringTakingBuffer(Class cls, char *bytes, NSUInteger length, NSUInteger capacity) {
    S *s = as<S>(allocate(cls));
    s->bytes = bytes;
    s->byteLength = length;
    s->capacity = capacity;
    s->units = kUnknown;
    return asId(s);
}

NSUInteger bytesHash(const char *bytes, NSUInteger length) {
    uint64_t h = 1469598103934665603ULL;
    for (NSUInteger i = 0; i < length; i++) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 1099511628211ULL;
    }
    // 0 in hashValue means not yet computed, so a hash of 0 is turned into 1; otherwise such a
    // string would be hashed again on each request.
    return h ? h : 1;
}

NSUInteger stringHash(const StringObj *s) {
    if (s->hashValue) return s->hashValue;
    const NSUInteger h = bytesHash(s->bytes, s->byteLength);
    // The cache is filled through a const pointer because it doesn't alter the text; setText and
    // splice set it back to 0.
    const_cast<StringObj *>(s)->hashValue = h;
    return h;
}

bool stringEquals(const StringObj *a, const StringObj *b) {
    return a->byteLength == b->byteLength && std::memcmp(a->bytes, b->bytes, a->byteLength) == 0;
}

// The view doesn't own its bytes: it ends when the string is changed or freed. Nil gives an empty
// view, and there is no class check, so str must be a string.
std::string_view bytesOf(id str) {
    if (!str) return {};
    const S *s = as<S>(str);
    return std::string_view(s->bytes, s->byteLength);
}

// NSString is built before NSMutableString, which inherits from it and adds methods but no fields.
// The variadic methods are added once their class exists.
void registerString() {
    NSStringC = ort::ClassBuilder("NSString", NSObjectC, sizeof(S))
                    .classMethod("string", string_)
                    .classMethod("stringWithCString:", cString_)
                    .classMethod("stringWithUTF8String:", cString_)
                    .classMethod("stringWithCString:length:", cStringLength_)
                    .classMethod("stringWithString:", stringWithString_)
                    .classMethod("stringWithCharacters:length:", stringWithCharacters_)
                    .method("init", initEmpty)
                    .method("initWithCString:", initWithCString)
                    .method("initWithUTF8String:", initWithCString)
                    .method("initWithCString:length:", initWithCStringLength)
                    .method("initWithString:", initWithString)
                    .method("initWithCharacters:length:", initWithCharacters)
                    .method("dealloc", dealloc)
                    .method("length", length)
                    .method("characterAtIndex:", characterAtIndex)
                    .method("getCharacters:", getCharacters)
                    .method("cString", cString)
                    .method("UTF8String", cString)
                    .method("lossyCString", cString)
                    .method("fileSystemRepresentation", cString)
                    .method("cStringLength", cStringLength)
                    .method("getCString:", getCString)
                    .method("getCString:maxLength:", getCStringMax)
                    .method("description", description)
                    .method("copyWithZone:", copyWithZone)
                    .method("mutableCopyWithZone:", mutableCopyWithZone)
                    .method("hash", hashM)
                    .method("isEqual:", isEqual)
                    .method("isEqualToString:", isEqualToString)
                    .method("compare:", compare)
                    .method("compare:options:", compareOptions)
                    .method("caseInsensitiveCompare:", caseInsensitiveCompare)
                    .method("hasPrefix:", hasPrefix)
                    .method("hasSuffix:", hasSuffix)
                    .method("rangeOfString:", rangeOfString)
                    .method("rangeOfString:options:", rangeOptions)
                    .method("substringFromIndex:", substringFromIndex)
                    .method("substringToIndex:", substringToIndex)
                    .method("substringWithRange:", substringWithRange)
                    .method("stringByAppendingString:", appendingString)
                    .method("componentsSeparatedByString:", componentsSeparatedByString)
                    .method("lowercaseString", lowercaseString)
                    .method("uppercaseString", uppercaseString)
                    .method("intValue", intValue)
                    .method("longLongValue", longLongValue)
                    .method("doubleValue", doubleValue)
                    .method("floatValue", floatValue)
                    .method("boolValue", boolValue)
                    .method("lastPathComponent", lastPathComponent)
                    .method("pathExtension", pathExtension)
                    .method("stringByDeletingLastPathComponent", deletingLastPathComponent)
                    .method("stringByDeletingPathExtension", deletingPathExtension)
                    .method("stringByAppendingPathComponent:", appendingPathComponent)
                    .method("stringByAppendingPathExtension:", appendingPathExtension)
                    .method("pathComponents", pathComponents)
                    .method("isAbsolutePath", isAbsolutePath)
                    .build();
    addVariadicClassMethod(NSStringC, "stringWithFormat:", stringWithFormat_);
    addVariadicMethod(NSStringC, "initWithFormat:", initWithFormat);
    addVariadicMethod(NSStringC, "stringByAppendingFormat:", appendingFormat);

    NSMutableStringC = ort::ClassBuilder("NSMutableString", NSStringC, sizeof(S))
                           .classMethod("stringWithCapacity:", stringWithCapacity_)
                           .method("initWithCapacity:", initWithCapacity)
                           .method("appendString:", appendString)
                           .method("setString:", setString)
                           .method("insertString:atIndex:", insertString)
                           .method("deleteCharactersInRange:", deleteInRange)
                           .method("replaceCharactersInRange:withString:", replaceInRange)
                           .build();
    addVariadicMethod(NSMutableStringC, "appendFormat:", appendFormat);
}

}  // namespace nsi

extern "C" {
Class NSString_class(void) { return nsi::NSStringC; }
Class NSMutableString_class(void) { return nsi::NSMutableStringC; }
}

namespace ns {

// Copies the bytes into an autoreleased string, so the view need not outlive the call.
id str(std::string_view bytes) { return autorelease(nsi::newString(nsi::NSStringC, bytes.data(), bytes.size())); }

id vformat(const char *fmt, va_list ap) {
    std::string out;
    appendFormatV(out, fmt, ap);
    return str(out);
}

id format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    id s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

id constantString(const char *text) {
    // Capacity 0 means that text is neither copied nor freed, so it has to last as long as the
    // immortal string, as a literal does.
    return makeImmortal(nsi::newStringTakingBuffer(nsi::NSStringC, const_cast<char *>(text), std::strlen(text), 0));
}

bool isString(id obj) { return obj && nsi::isStringFast(obj); }

// Nil gives "" rather than a null pointer, and other objects give the text of their description.
// The pointer belongs to the string it came from and lasts no longer than that.
const char *cstr(id obj) {
    if (!obj) return "";
    if (!isString(obj)) obj = ort::send<id>(obj, ORT_SEL("description"));
    return obj ? nsi::as<nsi::StringObj>(obj)->bytes : "";
}

std::string string(id obj) { return std::string(view(obj)); }

std::string validUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    while (p < end) {
        uint32_t cp;
        const unsigned n = nsi::utf8::decode(p, end, cp);
        // A well-formed character from 0x80 up takes at least two bytes, so a length of 1 there
        // marks a malformed byte. It becomes U+FFFD and decoding goes on with the next byte: 'a',
        // 0xFF, 'b' keeps both letters around one replacement.
        if (n == 1 && *p >= 0x80)
            nsi::utf8::append(out, 0xFFFD);
        else
            out.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    return out;
}

// Like cstr, but the length comes along, so embedded NUL bytes survive. ns::string copies the
// result for callers that need to keep it.
std::string_view view(id obj) {
    if (!obj) return {};
    if (!isString(obj)) obj = ort::send<id>(obj, ORT_SEL("description"));
    return obj ? nsi::bytesOf(obj) : std::string_view();
}

}  // namespace ns
