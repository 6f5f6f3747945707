// NSCoder: the abstract coder; objects, arrays of values and data built on the primitives
// that a concrete coder supplies.
#include <string>

#include "coding.h"
#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSException.h"

namespace nsi {

// Supplies the abstract half of archiving. The primitive methods raise until a concrete coder
// overrides them, while the convenience methods reduce objects, arrays and data to messages sent
// to self, so they reach the overrides. Objects and arrays go through the value primitives with a
// type string, and data goes through the byte primitives. The class pointer declared here is null
// until registerCoder has built the class.
Class NSCoderC;

namespace {

// Each stub passes on its own selector, so the message names the exact method the subclass lacks.
// Because this never returns, decodeBytes needs no return statement.
[[noreturn]] void subclassMust(id self, SEL sel) {
    raiseName(NSInvalidArgumentException, "-[%s %s]: a subclass of NSCoder must implement this", self->isa->name,
              sel_getName(sel));
}

void encodeValue(id self, SEL sel, const char *, const void *) { subclassMust(self, sel); }
void decodeValue(id self, SEL sel, const char *, void *) { subclassMust(self, sel); }
void encodeBytes(id self, SEL sel, const void *, NSUInteger) { subclassMust(self, sel); }
void *decodeBytes(id self, SEL sel, NSUInteger *) { subclassMust(self, sel); }
NSUInteger versionForClassName(id, SEL, id) { return NSNotFound; }
unsigned systemVersion(id, SEL) { return 1; }

// Passes the address of the local pointer, not the object, since the primitive takes a pointer to
// the value whatever its type.
void encodeObject(id self, SEL, id obj) {
    ort::send<void>(self, ORT_SEL("encodeValueOfObjCType:at:"), "@", static_cast<const void *>(&obj));
}
void encodeRootObject(id self, SEL, id obj) { ort::send<void>(self, ORT_SEL("encodeObject:"), obj); }
// The autorelease gives up one reference, so an override of decodeValueOfObjCType:at: must store
// an object that the caller owns. If it stores nothing, obj stays nil.
id decodeObject(id self, SEL) {
    id obj = nil;
    ort::send<void>(self, ORT_SEL("decodeValueOfObjCType:at:"), "@", static_cast<void *>(&obj));
    return ns::autorelease(obj);
}

// Builds the array type string: type "i" with count 3 gives "[3i]". A null type counts as an empty
// one.
std::string arrayType(const char *type, NSUInteger count) {
    return "[" + std::to_string(count) + std::string(type ? type : "") + "]";
}
void encodeArray(id self, SEL, const char *type, NSUInteger count, const void *at) {
    // The string needs a name here because c_str() must stay valid for the whole send.
    std::string t = arrayType(type, count);
    ort::send<void>(self, ORT_SEL("encodeValueOfObjCType:at:"), t.c_str(), at);
}
void decodeArray(id self, SEL, const char *type, NSUInteger count, void *at) {
    std::string t = arrayType(type, count);
    ort::send<void>(self, ORT_SEL("decodeValueOfObjCType:at:"), t.c_str(), at);
}

void encodeDataObject(id self, SEL, id data) {
    std::string_view b = ns::bytes(data);
    ort::send<void>(self, ORT_SEL("encodeBytes:length:"), static_cast<const void *>(b.data()), NSUInteger(b.size()));
}
// ns::data copies the bytes, so the result does not depend on how long the coder keeps its buffer.
id decodeDataObject(id self, SEL) {
    NSUInteger length = 0;
    void *bytes = ort::send<void *>(self, ORT_SEL("decodeBytesWithReturnedLength:"), &length);
    return ns::data(bytes, length);
}

}  // namespace

// NSObjectC must already be set, as it is the superclass used here.
void registerCoder() {
    NSCoderC = ort::ClassBuilder("NSCoder", NSObjectC, sizeof(NSObjectBase))
                   .method("encodeValueOfObjCType:at:", encodeValue)
                   .method("decodeValueOfObjCType:at:", decodeValue)
                   .method("encodeBytes:length:", encodeBytes)
                   .method("decodeBytesWithReturnedLength:", decodeBytes)
                   .method("versionForClassName:", versionForClassName)
                   .method("systemVersion", systemVersion)
                   .method("encodeObject:", encodeObject)
                   .method("encodeRootObject:", encodeRootObject)
                   .method("decodeObject", decodeObject)
                   .method("encodeArrayOfObjCType:count:at:", encodeArray)
                   .method("decodeArrayOfObjCType:count:at:", decodeArray)
                   .method("encodeDataObject:", encodeDataObject)
                   .method("decodeDataObject", decodeDataObject)
                   .build();
}

}  // namespace nsi

extern "C" Class NSCoder_class(void) { return nsi::NSCoderC; }
