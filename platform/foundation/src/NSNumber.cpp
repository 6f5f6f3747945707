// NSNumber: one C number with its type; any accessor converts as C converts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "internal.h"

namespace nsi {
namespace {

using N = NumberObj;

// Stores a number as a type character and one value slot, and converts on reading. The type
// character decides which member of the slot is valid: d for 'f' and 'd', u for the unsigned
// types, i for the rest. Creation goes through store, and every read through value or a direct
// test of the type, so type and member must be set together. Comparison, hash and text work on
// that stored form.
bool isFloat(const N *n) { return n->type == 'f' || n->type == 'd'; }
bool isUnsigned(const N *n) { return n->type == 'C' || n->type == 'S' || n->type == 'I' || n->type == 'Q'; }

// A floating-point value in an integer type: truncated toward zero and held to the type's
// range (NaN gives 0), never the undefined conversion.
template <class T>
T fromDouble(double d) {
    // Needed because get<float> and get<double> come through here too; the range checks below are
    // for integers.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(d);
    } else {
        if (std::isnan(d)) return 0;
        // The limits are tested before the cast because casting an out-of-range double is
        // undefined. For int, -3e9 gives -2147483648 and 2.9 gives 2.
        if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        // The comparison has to be >=: the largest long long is not a double and rounds up to
        // 2^63, which is already out of range.
        if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(d);
    }
}

template <class T>
T value(const N *n) {
    // Integers are narrowed by a plain cast and not held to the range as doubles are: 300 read as
    // unsigned char gives 44, while 300.0 gives 255.
    if (isFloat(n)) return fromDouble<T>(n->v.d);
    if (isUnsigned(n)) return static_cast<T>(n->v.u);
    return static_cast<T>(n->v.i);
}

// The value slot is still to be filled; the caller owns the reference and must store a value of
// the same type.
N *make(Class cls, char type) {
    N *n = as<N>(allocate(cls));
    n->type = type;
    return n;
}

// Widens v into the member that value later picks from the type character. T therefore has to be
// the type whose encoding was put in type.
template <class T>
void store(N *n, T v) {
    if constexpr (std::is_floating_point_v<T>)
        n->v.d = static_cast<double>(v);
    else if constexpr (std::is_unsigned_v<T>)
        n->v.u = static_cast<unsigned long long>(v);
    else
        n->v.i = static_cast<long long>(v);
}

// Fills the receiver in place and returns it, so the reference from alloc passes to the caller.
template <class T>
id initWith(N *self, SEL, T v) {
    self->type = ort::TypeEncoding<T>::value[0];
    store(self, v);
    return asId(self);
}
id initWithBool(N *self, SEL, BOOL v) {
    self->type = 'c';
    // A BOOL may carry any non-zero value; it is stored as 1 so that it equals other true values.
    self->v.i = v ? 1 : 0;
    return asId(self);
}

// The receiver is the class to allocate, so a subclass gets instances of its own.
template <class T>
id numberWith(id cls, SEL, T v) {
    N *n = make(reinterpret_cast<Class>(cls), ort::TypeEncoding<T>::value[0]);
    store(n, v);
    return ns::autorelease(asId(n));
}
id numberWithBool(id cls, SEL, BOOL v) {
    N *n = make(reinterpret_cast<Class>(cls), 'c');
    n->v.i = v ? 1 : 0;
    return ns::autorelease(asId(n));
}

template <class T>
T get(N *self, SEL) {
    return value<T>(self);
}
BOOL boolValue(N *self, SEL) {
    if (isFloat(self)) return self->v.d != 0 ? YES : NO;
    // Reads u for signed numbers as well: i and u share their bytes, and a signed value is zero
    // exactly when those bytes are.
    return self->v.u != 0 ? YES : NO;
}

// Orders by value across types: floats as doubles, integers exactly (signed and unsigned).
int compareNumbers(const N *a, const N *b) {
    if (isFloat(a) || isFloat(b)) {
        // One floating-point operand is enough to compare both as doubles.
        double x = value<double>(a), y = value<double>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // The sign is settled first because -1 and 18446744073709551615 have the same 64 bits. After
    // that both are negative and compare as i, or neither is and both compare as u.
    bool aNeg = !isUnsigned(a) && a->v.i < 0, bNeg = !isUnsigned(b) && b->v.i < 0;
    if (aNeg != bNeg) return aNeg ? -1 : 1;
    if (aNeg) return a->v.i < b->v.i ? -1 : a->v.i > b->v.i ? 1 : 0;
    return a->v.u < b->v.u ? -1 : a->v.u > b->v.u ? 1 : 0;
}

// compare: and isEqualToNumber: raise on a foreign object, while isEqual: answers NO for it.
N *checkNumber(id obj, const char *method) {
    if (!ns::isKindOf(obj, NSNumberC)) raiseName(NSInvalidArgumentException, "%s: argument is not a number", method);
    return as<N>(obj);
}

NSComparisonResult compare(N *self, SEL, id other) { return compareNumbers(self, checkNumber(other, "compare:")); }
BOOL isEqualToNumber(N *self, SEL, id other) {
    return compareNumbers(self, checkNumber(other, "isEqualToNumber:")) == 0 ? YES : NO;
}
BOOL isEqual(N *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!ns::isKindOf(other, NSNumberC)) return NO;
    return compareNumbers(self, as<N>(other)) == 0 ? YES : NO;
}
NSUInteger hash(N *self, SEL) {
    // equal values hash alike: an integral double hashes as the integer
    if (isFloat(self)) {
        double d = self->v.d;
        // The bound keeps the cast inside long long, whose maximum is about 9.22e18. So 3.0 hashes
        // as 3, and -0.0 as 0.
        if (d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<NSUInteger>(static_cast<long long>(d));
        uint64_t bits;
        // memcpy reads the bits of the double without breaking the aliasing rules.
        std::memcpy(&bits, &d, sizeof bits);
        // The odd multiplier spreads the bits, since doubles such as 0.5 and 0.25 differ only in
        // their high ones.
        return static_cast<NSUInteger>(bits * 0x9E3779B97F4A7C15ULL);
    }
    return static_cast<NSUInteger>(self->v.u);
}

std::string text(const N *n) {
    // snprintf and strtod follow the locale's decimal separator, so this must stay in scope until
    // the last of them has run.
    CLocaleScope cLocale;
    char buf[64];
    if (isFloat(n)) {
        // the shortest form that reads back as the same value
        double d = n->v.d;
        if (n->type == 'f') {
            std::snprintf(buf, sizeof buf, "%.9g", d);
            for (int prec = 1; prec <= 9; prec++) {
                std::snprintf(buf, sizeof buf, "%.*g", prec, d);
                // Compares as float, because 0.1f widened to double is not 0.1. With the cast, one
                // digit is enough and the text is "0.1".
                if (std::strtof(buf, nullptr) == static_cast<float>(d)) break;
            }
        } else {
            // 17 digits bring back any finite double, so the loop ends with a faithful text: 0.1
            // stops at one digit, 0.1 + 0.2 needs all 17.
            for (int prec = 1; prec <= 17; prec++) {
                std::snprintf(buf, sizeof buf, "%.*g", prec, d);
                if (std::strtod(buf, nullptr) == d) break;
            }
        }
    } else if (isUnsigned(n)) {
        std::snprintf(buf, sizeof buf, "%llu", n->v.u);
    } else {
        std::snprintf(buf, sizeof buf, "%lld", n->v.i);
    }
    return buf;
}
id description(N *self, SEL) { return ns::str(text(self)); }
const char *objCType(N *self, SEL) {
    // The position in this list fixes the place in one: 'i' is at index 4, so its text starts at
    // one[8] and one[9] ends it.
    static const char types[] = "cCsSiIqQfd";
    const char *p = std::strchr(types, self->type);
    static char one[2 * sizeof types];
    // one NUL-terminated text per type, kept for the process
    if (!one[0])
        for (size_t i = 0; i + 1 < sizeof types; i++) one[2 * i] = types[i];
    // strchr also finds the terminator, so a type of zero gives the empty text at one[20]; a
    // character not in the list gives "?".
    return p ? &one[2 * (p - types)] : "?";
}
// Shares the object instead of copying it; the caller still gets a reference to release.
id copyWithZone(N *self, SEL, NSZone *) { return ns::retain(asId(self)); }

}  // namespace

void registerNumber() {
    // The Integer methods use long, and stringValue shares its function with description. The
    // class must be built before num or numberOf allocates from NSNumberC.
    NSNumberC = ort::ClassBuilder("NSNumber", NSObjectC, sizeof(N))
                    .classMethod("numberWithChar:", numberWith<char>)
                    .classMethod("numberWithUnsignedChar:", numberWith<unsigned char>)
                    .classMethod("numberWithShort:", numberWith<short>)
                    .classMethod("numberWithUnsignedShort:", numberWith<unsigned short>)
                    .classMethod("numberWithInt:", numberWith<int>)
                    .classMethod("numberWithUnsignedInt:", numberWith<unsigned int>)
                    .classMethod("numberWithLong:", numberWith<long>)
                    .classMethod("numberWithUnsignedLong:", numberWith<unsigned long>)
                    .classMethod("numberWithLongLong:", numberWith<long long>)
                    .classMethod("numberWithUnsignedLongLong:", numberWith<unsigned long long>)
                    .classMethod("numberWithInteger:", numberWith<long>)
                    .classMethod("numberWithUnsignedInteger:", numberWith<unsigned long>)
                    .classMethod("numberWithFloat:", numberWith<float>)
                    .classMethod("numberWithDouble:", numberWith<double>)
                    .classMethod("numberWithBool:", numberWithBool)
                    .method("initWithChar:", initWith<char>)
                    .method("initWithUnsignedChar:", initWith<unsigned char>)
                    .method("initWithShort:", initWith<short>)
                    .method("initWithUnsignedShort:", initWith<unsigned short>)
                    .method("initWithInt:", initWith<int>)
                    .method("initWithUnsignedInt:", initWith<unsigned int>)
                    .method("initWithLong:", initWith<long>)
                    .method("initWithUnsignedLong:", initWith<unsigned long>)
                    .method("initWithLongLong:", initWith<long long>)
                    .method("initWithUnsignedLongLong:", initWith<unsigned long long>)
                    .method("initWithFloat:", initWith<float>)
                    .method("initWithDouble:", initWith<double>)
                    .method("initWithBool:", initWithBool)
                    .method("charValue", get<char>)
                    .method("unsignedCharValue", get<unsigned char>)
                    .method("shortValue", get<short>)
                    .method("unsignedShortValue", get<unsigned short>)
                    .method("intValue", get<int>)
                    .method("unsignedIntValue", get<unsigned int>)
                    .method("longValue", get<long>)
                    .method("unsignedLongValue", get<unsigned long>)
                    .method("longLongValue", get<long long>)
                    .method("unsignedLongLongValue", get<unsigned long long>)
                    .method("integerValue", get<long>)
                    .method("unsignedIntegerValue", get<unsigned long>)
                    .method("floatValue", get<float>)
                    .method("doubleValue", get<double>)
                    .method("boolValue", boolValue)
                    .method("compare:", compare)
                    .method("isEqualToNumber:", isEqualToNumber)
                    .method("isEqual:", isEqual)
                    .method("hash", hash)
                    .method("description", description)
                    .method("stringValue", description)
                    .method("objCType", objCType)
                    .method("copyWithZone:", copyWithZone)
                    .build();
}

}  // namespace nsi

extern "C" Class NSNumber_class(void) { return nsi::NSNumberC; }

namespace ns {

namespace {
// Does the work of numberWith for C++ callers, without a message and with NSNumber itself as the
// class.
template <class T>
id numberOf(T v) {
    auto *n = nsi::as<nsi::NumberObj>(nsi::allocate(nsi::NSNumberC));
    n->type = ort::TypeEncoding<T>::value[0];
    nsi::store(n, v);
    return autorelease(asId(n));
}
}  // namespace

id num(char v) { return numberOf(v); }
// signed char is a type apart from char in C++; the cast gives both the same encoding.
id num(signed char v) { return numberOf(static_cast<char>(v)); }
id num(unsigned char v) { return numberOf(v); }
id num(short v) { return numberOf(v); }
id num(unsigned short v) { return numberOf(v); }
id num(int v) { return numberOf(v); }
id num(unsigned int v) { return numberOf(v); }
id num(long v) { return numberOf(v); }
id num(unsigned long v) { return numberOf(v); }
id num(long long v) { return numberOf(v); }
id num(unsigned long long v) { return numberOf(v); }
id num(float v) { return numberOf(v); }
id num(double v) { return numberOf(v); }
// Passes through char, so a bool has the same type and value as one from numberWithBool:.
id numBool(bool v) { return numberOf(static_cast<char>(v ? 1 : 0)); }

long long longLongValue(id number) {
    // Other objects are asked by message. A number is read directly, so an override of
    // longLongValue in a subclass of NSNumber is not consulted here.
    if (!isKindOf(number, nsi::NSNumberC)) return ort::send<long long>(number, ORT_SEL("longLongValue"));
    return nsi::value<long long>(nsi::as<nsi::NumberObj>(number));
}
double doubleValue(id number) {
    if (!isKindOf(number, nsi::NSNumberC)) return ort::send<double>(number, ORT_SEL("doubleValue"));
    return nsi::value<double>(nsi::as<nsi::NumberObj>(number));
}

}  // namespace ns
