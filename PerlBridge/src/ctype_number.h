// Numbers of the scalar C types (integers "cCsSiIlLqQ", "f" and "d") between C memory and Perl
// values, inline: the core of the integer and floating point rows, and the direct path of
// structure members and array elements of those types.
//
// Integers keep their full width and signedness: unsigned types arrive in Perl zero-extended,
// "q" and "Q" carry all 64 bits (a "Q" above IV_MAX is an unsigned Perl integer), and a Perl
// value is read at its full width before it is narrowed to the C type. A whole word (flag 0x100
// of the rows) is 8 bytes, extended by the type's signedness.
#pragma once

#include <cstdint>
#include <cstring>

#include "quillet/perl.h"

namespace quillet::ctype::number {

template <class T>
T load(const void *location) {
    T value;
    std::memcpy(&value, location, sizeof value);
    return value;
}
template <class T>
void save(void *location, T value) {
    std::memcpy(location, &value, sizeof value);
}

// The integer at the location as 64 bits, by the type's width (a whole word: all 8 bytes).
inline uint64_t loadInteger(char type, const void *location, bool wholeWord) {
    if (wholeWord) return load<uint64_t>(location);
    switch (type) {
    case 'c':
    case 'C': return load<uint8_t>(location);
    case 's':
    case 'S': return load<uint16_t>(location);
    case 'q':
    case 'Q': return load<uint64_t>(location);
    default: return load<uint32_t>(location);
    }
}

// The low bits of a 64-bit pattern as Perl holds the type: setSigned(IV) for signed types,
// setUnsigned(UV) for unsigned ones. False for a type that is no integer type.
template <class SetSigned, class SetUnsigned>
inline bool integerValue(char type, uint64_t bits, SetSigned setSigned, SetUnsigned setUnsigned) {
    switch (type) {
    case 'c': setSigned(static_cast<signed char>(bits)); return true;
    case 's': setSigned(static_cast<int16_t>(bits)); return true;
    case 'i':
    case 'l': setSigned(static_cast<int32_t>(bits)); return true;
    case 'q': setSigned(static_cast<int64_t>(bits)); return true;
    case 'C': setUnsigned(static_cast<uint8_t>(bits)); return true;
    case 'S': setUnsigned(static_cast<uint16_t>(bits)); return true;
    case 'I':
    case 'L': setUnsigned(static_cast<uint32_t>(bits)); return true;
    case 'Q': setUnsigned(bits); return true;
    default: return false;
    }
}

// The low bits of a 64-bit pattern as Narrow; in a whole word, extended to Wide by its sign.
template <class Narrow, class Wide>
void storeAs(void *location, uint64_t bits, bool wholeWord) {
    const auto value = static_cast<Narrow>(bits);
    if (wholeWord)
        save(location, static_cast<Wide>(value));
    else
        save(location, value);
}

// Writes the low bits of a 64-bit pattern as the type; a whole word is extended by the type's
// signedness. False (nothing written) for a type that is no integer type.
inline bool storeInteger(char type, void *location, uint64_t bits, bool wholeWord) {
    switch (type) {
    case 'c': storeAs<signed char, int64_t>(location, bits, wholeWord); return true;
    case 's': storeAs<int16_t, int64_t>(location, bits, wholeWord); return true;
    case 'i':
    case 'l': storeAs<int32_t, int64_t>(location, bits, wholeWord); return true;
    case 'q': storeAs<int64_t, int64_t>(location, bits, wholeWord); return true;
    case 'C': storeAs<uint8_t, uint64_t>(location, bits, wholeWord); return true;
    case 'S': storeAs<uint16_t, uint64_t>(location, bits, wholeWord); return true;
    case 'I':
    case 'L': storeAs<uint32_t, uint64_t>(location, bits, wholeWord); return true;
    case 'Q': storeAs<uint64_t, uint64_t>(location, bits, wholeWord); return true;
    default: return false;
    }
}

// A new Perl value of the number of the type at the location (not a whole word); nullptr for
// a type that is no number type.
inline SV *newNumber(pTHX_ char type, const void *location) {
    switch (type) {
    case 'd': return newSVnv(load<double>(location));
    case 'f': return newSVnv(load<float>(location));
    default: break;
    }
    SV *sv = nullptr;
    integerValue(
        type, loadInteger(type, location, false), [&](IV value) { sv = newSViv(value); },
        [&](UV value) { sv = newSVuv(value); });
    return sv;
}

// Writes a Perl value that holds its number already into the location as the type (not a whole
// word): an integer (IOK) for an integer type, a floating point number (NOK) for "f" and "d",
// with no get-magic and no reference. False, with nothing written, for any other value or type:
// that one takes the rows' general path (get-magic, text, conversion, warnings).
inline bool storePlainNumber(SV *sv, char type, void *location) {
    const U32 flags = SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVs_GMG | SVf_ROK);
    switch (type) {
    case 'd':
        if (!(flags & SVf_NOK) || (flags & (SVs_GMG | SVf_ROK))) return false;
        save(location, static_cast<double>(SvNVX(sv)));
        return true;
    case 'f':
        if (!(flags & SVf_NOK) || (flags & (SVs_GMG | SVf_ROK))) return false;
        save(location, static_cast<float>(SvNVX(sv)));
        return true;
    default:
        // SvIVX holds the bit pattern of an unsigned Perl integer too, as SvIV answers it.
        if (!(flags & SVf_IOK) || (flags & (SVs_GMG | SVf_ROK))) return false;
        return storeInteger(type, location, static_cast<uint64_t>(SvIVX(sv)), false);
    }
}

}  // namespace quillet::ctype::number
