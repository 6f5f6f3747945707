// encodeWithCoder: and initWithCoder: of the value classes (categories NSCoding):
//   NSString      its bytes (encodeBytes:length:)
//   NSData        its bytes
//   NSNumber      its type character (c) and then the value in that type
//   NSArray       the count (Q) and each element
//   NSDictionary  the count (Q) and each key followed by its value
// Decoding reads everything first and initialises the receiver last, so a decode that raises
// leaves the receiver untouched for the reader to release.
#include <cstring>
#include <string>
#include <vector>

#include "coding.h"
#include "foundation/NSArchiver.h"
#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "table.h"

namespace nsi {

namespace {

// Adds archiving to five value classes as a category, with one encoder and one decoder for each. A
// decoder must read exactly what its encoder wrote, in the same order, because the values carry no
// labels here; change both together. Strings and data travel as one run of bytes, numbers as typed
// values, and collections hand each element back to the coder, which may recurse. Every decoder
// ends by sending an ordinary initialiser to the receiver and returns its result, which callers
// must use in place of the receiver.
void encodeBytes(id coder, std::string_view b) {
    ort::send<void>(coder, ORT_SEL("encodeBytes:length:"), static_cast<const void *>(b.data()), NSUInteger(b.size()));
}
// The view borrows the coder's buffer, so callers use it at once and do not keep it. A null buffer
// becomes an empty view with a non-null pointer, whatever length was reported.
std::string_view decodeBytes(id coder) {
    NSUInteger length = 0;
    auto *bytes = static_cast<const char *>(ort::send<void *>(coder, ORT_SEL("decodeBytesWithReturnedLength:"), &length));
    return std::string_view(bytes ? bytes : "", bytes ? length : 0);
}

// --- NSString and NSData
void stringEncode(id self, SEL, id coder) { encodeBytes(coder, bytesOf(self)); }
id stringDecode(id self, SEL, id coder) {
    std::string_view b = decodeBytes(coder);
    // The length is passed explicitly because the view has no promised terminating NUL.
    return ort::send<id>(self, ORT_SEL("initWithCString:length:"), b.data(), NSUInteger(b.size()));
}
void dataEncode(id self, SEL, id coder) { encodeBytes(coder, ns::bytes(self)); }
id dataDecode(id self, SEL, id coder) {
    std::string_view b = decodeBytes(coder);
    // The initialiser of NSData copies the bytes, which ends the dependence on the coder's buffer.
    return ort::send<id>(self, ORT_SEL("initWithBytes:length:"), static_cast<const void *>(b.data()), NSUInteger(b.size()));
}

// --- NSNumber: one C type per type character
template <class T>
void encodeNumber(id self, id coder, const char *getter) {
    // T fixes both the return type of the message and the type written, so it must match what the
    // getter really returns; a float read as an int would be garbage.
    T v = ort::send<T>(self, sel_registerName(getter));
    ns::encodeValue(coder, v);
}
// Mirror of encodeNumber: T must match both the type that was written and the argument type of the
// initialiser named by init.
template <class T>
id decodeNumber(id self, id coder, const char *init) {
    T v = ns::decodeValue<T>(coder);
    return ort::send<id>(self, sel_registerName(init), v);
}

// The type character goes first so that the decoder knows which type to read next. An int 7 is
// written as 'i' and then 7 as an int. A new type needs a case here and the matching one in
// numberDecode.
void numberEncode(NumberObj *self, SEL, id coder) {
    char type = self->type;
    ns::encodeValue(coder, type);
    id me = asId(self);
    switch (type) {
    case 'c': encodeNumber<char>(me, coder, "charValue"); break;
    case 'C': encodeNumber<unsigned char>(me, coder, "unsignedCharValue"); break;
    case 's': encodeNumber<short>(me, coder, "shortValue"); break;
    case 'S': encodeNumber<unsigned short>(me, coder, "unsignedShortValue"); break;
    case 'i': encodeNumber<int>(me, coder, "intValue"); break;
    case 'I': encodeNumber<unsigned int>(me, coder, "unsignedIntValue"); break;
    case 'q': encodeNumber<long long>(me, coder, "longLongValue"); break;
    case 'Q': encodeNumber<unsigned long long>(me, coder, "unsignedLongLongValue"); break;
    case 'f': encodeNumber<float>(me, coder, "floatValue"); break;
    case 'd': encodeNumber<double>(me, coder, "doubleValue"); break;
    default: raiseName(NSInvalidArgumentException, "encodeWithCoder: a number of type '%c'", type);
    }
}
id numberDecode(id self, SEL, id coder) {
    char type = ns::decodeValue<char>(coder);
    switch (type) {
    case 'c': return decodeNumber<char>(self, coder, "initWithChar:");
    case 'C': return decodeNumber<unsigned char>(self, coder, "initWithUnsignedChar:");
    case 's': return decodeNumber<short>(self, coder, "initWithShort:");
    case 'S': return decodeNumber<unsigned short>(self, coder, "initWithUnsignedShort:");
    case 'i': return decodeNumber<int>(self, coder, "initWithInt:");
    case 'I': return decodeNumber<unsigned int>(self, coder, "initWithUnsignedInt:");
    case 'q': return decodeNumber<long long>(self, coder, "initWithLongLong:");
    case 'Q': return decodeNumber<unsigned long long>(self, coder, "initWithUnsignedLongLong:");
    case 'f': return decodeNumber<float>(self, coder, "initWithFloat:");
    case 'd': return decodeNumber<double>(self, coder, "initWithDouble:");
    default:
        // The byte is shown in hex because a damaged archive can hold an unprintable character.
        raiseName(NSInconsistentArchiveException, "archive: a number of unknown type (byte 0x%02x)",
                  static_cast<unsigned char>(type));
    }
}

// --- NSArray and NSDictionary
void arrayEncode(ArrayObj *self, SEL, id coder) {
    ns::encodeValue(coder, NSUInteger(self->count));
    std::vector<id> items(self->items, self->items + self->count);  // encoding may run any code
    for (id o : items) ns::encodeObject(coder, o);
}
// Elements are held while the rest is read; each nil (impossible in a collection) is refused.
std::vector<ns::Ref> decodeObjects(id coder, NSUInteger count, const char *what) {
    // The vector grows as elements arrive and is not sized from count, since that number comes
    // from the archive and could be anything.
    std::vector<ns::Ref> out;
    for (NSUInteger i = 0; i < count; i++) {
        id o = ns::decodeObject(coder);
        if (!o) raiseName(NSInconsistentArchiveException, "archive: %s holds nil", what);
        out.emplace_back(o);
    }
    return out;
}
id arrayDecode(id self, SEL, id coder) {
    NSUInteger count = ns::decodeValue<NSUInteger>(coder);
    std::vector<ns::Ref> items = decodeObjects(coder, count, "an array");
    // These are bare pointers; the references in items keep the objects alive until the
    // initialiser has run.
    std::vector<id> ids(items.begin(), items.end());
    return ort::send<id>(self, ORT_SEL("initWithObjects:count:"), static_cast<const id *>(ids.data()), NSUInteger(ids.size()));
}
void dictionaryEncode(DictObj *self, SEL, id coder) {
    // Keys and values are collected before anything is written, so the count and the elements come
    // from the same snapshot and the table is not being walked while the coder runs. Two entries
    // give four objects and a count of 2.
    std::vector<id> pairs;
    // A dictionary without a table is written as count 0.
    if (self->table)
        self->table->forEach([&](const ObjectTable::Entry &e) {
            pairs.push_back(e.key);
            pairs.push_back(e.value);
        });
    ns::encodeValue(coder, NSUInteger(pairs.size() / 2));
    for (id o : pairs) ns::encodeObject(coder, o);
}
id dictionaryDecode(id self, SEL, id coder) {
    NSUInteger count = ns::decodeValue<NSUInteger>(coder);
    // Guards the doubling below: with a 64-bit NSUInteger, a count of 2^63 times 2 would wrap to 0
    // and decode as an empty dictionary.
    if (count > ~NSUInteger(0) / 2) raiseName(NSInconsistentArchiveException, "archive: a dictionary of %lu entries", count);
    std::vector<ns::Ref> pairs = decodeObjects(coder, count * 2, "a dictionary");
    std::vector<id> keys, values;
    // Splits k1 v1 k2 v2 into keys k1 k2 and values v1 v2. Reading i + 1 is in range because
    // decodeObjects returns exactly count * 2 objects or raises.
    for (size_t i = 0; i < pairs.size(); i += 2) {
        keys.push_back(pairs[i]);
        values.push_back(pairs[i + 1]);
    }
    // The initialiser takes the values before the keys, the reverse of the archive order.
    return ort::send<id>(self, ORT_SEL("initWithObjects:forKeys:count:"), static_cast<const id *>(values.data()),
                         static_cast<const id *>(keys.data()), NSUInteger(keys.size()));
}

template <class E, class D>
void addCoding(Class cls, E encode, D decode) {
    ort::CategoryBuilder("NSCoding", cls).method("encodeWithCoder:", encode).method("initWithCoder:", decode).build();
}

}  // namespace

// Must run after the five classes are registered, because their class pointers are read here.
void registerValueCoding() {
    addCoding(NSStringC, stringEncode, stringDecode);
    addCoding(NSDataC, dataEncode, dataDecode);
    addCoding(NSNumberC, numberEncode, numberDecode);
    addCoding(NSArrayC, arrayEncode, arrayDecode);
    addCoding(NSDictionaryC, dictionaryEncode, dictionaryDecode);
}

}  // namespace nsi
