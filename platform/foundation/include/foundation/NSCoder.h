// NSCoder: the abstract coder that objects write themselves to (encodeWithCoder:) and read
// themselves from (initWithCoder:). A concrete coder (NSArchiver and NSUnarchiver in
// NSArchiver.h; typed streams, through NSObject's write: and read:) supplies the primitives:
//   -encodeValueOfObjCType:at: / -decodeValueOfObjCType:at:   one C value of a type encoding
//   -encodeBytes:length: / -decodeBytesWithReturnedLength:     a run of bytes
//   -versionForClassName:                                     a class's version in the archive
// and NSCoder builds on them:
//   -encodeObject: / -decodeObject (autoreleased), -encodeRootObject:,
//   -encodeArrayOfObjCType:count:at: / -decodeArrayOfObjCType:count:at:,
//   -encodeDataObject: / -decodeDataObject, -systemVersion.
//
// Ownership when decoding with decodeValueOfObjCType:at: (and the array form): an object
// ("@") arrives with one reference that the caller owns and must release; a C string ("*")
// and the bytes of decodeBytesWithReturnedLength: belong to the decoder and stay valid while
// it lives.
//
// NSString, NSNumber, NSData, NSArray and NSDictionary (and their mutable subclasses)
// implement encodeWithCoder: and initWithCoder:. A class of one's own does the same:
//
//   void encode(Point *self, SEL, id coder) {
//       ort::send<void>(coder, ORT_SEL("encodeValueOfObjCType:at:"), "d", static_cast<const void *>(&self->x));
//       ort::send<void>(coder, ORT_SEL("encodeObject:"), self->label);
//   }
//   id initWithCoder(Point *self, SEL, id coder) {
//       ort::send<void>(coder, ORT_SEL("decodeValueOfObjCType:at:"), "d", static_cast<void *>(&self->x));
//       self->label = ns::retain(ort::send<id>(coder, ORT_SEL("decodeObject")));
//       return ns::asId(self);
//   }
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSCoder_class(void);
}

namespace ns {

// Typed conveniences over the primitives.
template <class T>
void encodeValue(id coder, const T &value) {
    ort::send<void>(coder, ORT_SEL("encodeValueOfObjCType:at:"), ort::TypeEncoding<T>::value,
                    static_cast<const void *>(&value));
}
template <class T>
T decodeValue(id coder) {
    T value{};
    ort::send<void>(coder, ORT_SEL("decodeValueOfObjCType:at:"), ort::TypeEncoding<T>::value,
                    static_cast<void *>(&value));
    return value;
}
inline void encodeObject(id coder, id obj) { ort::send<void>(coder, ORT_SEL("encodeObject:"), obj); }
inline id decodeObject(id coder) { return ort::send<id>(coder, ORT_SEL("decodeObject")); }

}  // namespace ns
