// Every layer that reads a type encoding agrees with the one walk: the core's sizes and method
// encodings, NSMethodSignature's frames, libffi's layouts and calls, and archived values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/ffisig.h"
#include "runtime/typewalk.h"
#include "typespec_support.h"

namespace {

struct Case {
    const char *type;
    long long size;
    long long align;
    bool archivable;  // NSArchiver writes every member kind in it (bit fields it refuses)
};

// clang-format off
const Case kCases[] = {
    {"(ic)",                          4, 4, true},
    {"(_u=ic)",                       4, 4, true},
    {"(_u=d[3d])",                   24, 8, true},
    {"{?=(ic)c}",                     8, 4, true},
    {"(fi)",                          4, 4, true},
    {"(fd)",                          8, 8, true},
    {"({?=ic}d)",                     8, 8, true},
    {"(c[9c])",                       9, 1, true},
    {"{?=i(_v=fd)}",                 16, 8, true},
    {"{?=c(s[5c])q}",                16, 8, true},
    {"{?=b32}",                       4, 4, false},
    {"{?=b3b5c}",                     12, 4, false},
    {"[3{?=ic}]",                    24, 4, true},
    {"[2[3s]]",                      12, 2, true},
    {"{?=c[3s]}",                     8, 2, true},
    {"{?=d[2c]}",                    16, 8, true},
    {"{outer=i{inner=cd}c}",         32, 8, true},
    {"{?=C[3{?=cs}]q}",              24, 8, true},
    {"{?=[2(_w=ic)]s}",              12, 4, true},
};
// clang-format on

// libffi's own layout of the type the walk built for it.
size_t ffiSize(ffi_type *t) {
    if (t->type == FFI_TYPE_STRUCT) {
        std::size_t n = 0;
        while (t->elements[n]) n++;
        std::vector<std::size_t> offsets(n);
        EXPECT_EQ(ffi_get_struct_offsets(FFI_DEFAULT_ABI, t, offsets.data()), FFI_OK);
    }
    return t->size;
}

TEST(EncodingAgreement, SizesFramesAndLibffiLayoutsAgreeWithTheWalk) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.type);
        const ort::TypeInfo info = ort::typeInfo(c.type);
        EXPECT_TRUE(ort::wellFormed(info));
        EXPECT_EQ(info.end, c.type + std::strlen(c.type));
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.align, c.align);
        EXPECT_EQ(QFTypeSpec_SizeOfType(c.type), c.size);
        EXPECT_EQ(QFTypeSpec_AlignOfType(c.type), c.align);

        const ort::TypeInfo withFfi = ort::ffiTypeInfo(c.type);
        ASSERT_NE(withFfi.ffi, nullptr);
        EXPECT_EQ(ffiSize(withFfi.ffi), static_cast<size_t>(c.size));
        EXPECT_EQ(withFfi.ffi->alignment, c.align);

        // An aggregate argument takes an address slot: the same frame from the core, the
        // method signature and the runtime's call interface.
        const std::string method = std::string("v@:") + c.type + "i";
        const char *built = QFMethod_SignatureForString(method.c_str());
        ASSERT_NE(built, nullptr);
        const std::string expected = std::string("v32@0:8") + c.type + "16i24";
        EXPECT_EQ(std::string(built), expected);
        id sig = ns::signature(method.c_str());
        ASSERT_NE(sig, nil);
        EXPECT_EQ(ort::send<NSUInteger>(sig, ORT_SEL("frameLength")), 32u);
        EXPECT_STREQ(ns::signatureTypes(sig), built);
        const ort::Signature *call = ort::signatureFor(method.c_str());
        ASSERT_NE(call, nullptr);
        // an array travels as the address of its first element
        EXPECT_EQ(call->argSizes[2], c.type[0] == '[' ? sizeof(void *) : static_cast<size_t>(c.size));
    }
}

TEST(EncodingAgreement, ArchivedValuesKeepEveryByte) {
    ns::Pool pool;
    for (const Case &c : kCases) {
        if (!c.archivable) continue;
        SCOPED_TRACE(c.type);
        // Padding is not archived: a value built member by member from the walk's layout
        // would need a second parser here, so compare the archive of a patterned value with
        // the archive of its round trip instead, and check the union's leading bytes.
        std::vector<unsigned char> in(static_cast<size_t>(c.size)), out(in.size(), 0);
        for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
        id data = ns::mutableData();
        {
            ns::Ref w = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
                                                ORT_SEL("initForWritingWithMutableData:"), data));
            ort::send<void>(w.get(), ORT_SEL("encodeValueOfObjCType:at:"), c.type, static_cast<const void *>(in.data()));
        }
        {
            ns::Ref r = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSUnarchiver_class()), ORT_SEL("alloc")),
                                                ORT_SEL("initForReadingWithData:"), data));
            ort::send<void>(r.get(), ORT_SEL("decodeValueOfObjCType:at:"), c.type, static_cast<void *>(out.data()));
            EXPECT_TRUE(ort::send<BOOL>(r.get(), ORT_SEL("isAtEnd")));
        }
        if (c.type[0] == '(') {
            EXPECT_EQ(out, in);  // a union is all its bytes
        }
        id again = ns::mutableData();
        ns::Ref w = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
                                            ORT_SEL("initForWritingWithMutableData:"), again));
        ort::send<void>(w.get(), ORT_SEL("encodeValueOfObjCType:at:"), c.type, static_cast<const void *>(out.data()));
        EXPECT_EQ(ns::bytes(again), ns::bytes(data));
    }

    // The untagged union of an int and a char keeps its int.
    union {
        int i;
        char c;
    } value{0x12345678}, back{0};
    id data = ns::mutableData();
    ns::Ref w = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForWritingWithMutableData:"), data));
    ort::send<void>(w.get(), ORT_SEL("encodeValueOfObjCType:at:"), "(ic)", static_cast<const void *>(&value));
    ns::Ref r = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSUnarchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForReadingWithData:"), data));
    ort::send<void>(r.get(), ORT_SEL("decodeValueOfObjCType:at:"), "(ic)", static_cast<void *>(&back));
    EXPECT_EQ(back.i, 0x12345678);
}

// Unions passed by value reach compiled code in the registers the C compiler uses: an int
// member puts the union in an integer register, floating members alone in a vector register.
union FloatOrInt {
    float f;
    int i;
};
union FloatOrDouble {
    float f;
    double d;
};
struct WithUnion {
    int tag;
    FloatOrDouble u;
};
union Wide {
    double d;
    double three[3];
};

double takesUnions(id, SEL, FloatOrInt a, FloatOrDouble b, WithUnion c, Wide w) {
    return a.i + b.d + c.tag + c.u.d + w.three[2];
}
FloatOrDouble answersUnion(id, SEL, int scale) { return FloatOrDouble{.d = 1.5 * scale}; }

TEST(EncodingAgreement, UnionsPassAndReturnThroughLibffiAsCompiledCodeExpects) {
    const ort::Signature *sig = ort::signatureFor("d@:(fi)(fd){?=i(_u=fd)}(_w=d[3d])");
    ASSERT_NE(sig, nullptr);
    id self = nil;
    SEL sel = nullptr;
    FloatOrInt a;
    a.i = 40;
    FloatOrDouble b{.d = 0.25};
    WithUnion c{1, {.d = 0.5}};
    Wide w{.three = {0, 0, 100}};
    void *args[] = {&self, &sel, &a, &b, &c, &w};
    double result = 0;
    ffi_call(const_cast<ffi_cif *>(&sig->cif), FFI_FN(takesUnions), &result, args);
    EXPECT_EQ(result, 40 + 0.25 + 1 + 0.5 + 100);

    const ort::Signature *ret = ort::signatureFor("(fd)@:i");
    ASSERT_NE(ret, nullptr);
    int scale = 3;
    void *retArgs[] = {&self, &sel, &scale};
    alignas(16) unsigned char buffer[16] = {};
    ffi_call(const_cast<ffi_cif *>(&ret->cif), FFI_FN(answersUnion), buffer, retArgs);
    FloatOrDouble answered;
    std::memcpy(&answered, buffer, sizeof answered);
    EXPECT_EQ(answered.d, 4.5);
}

}  // namespace
