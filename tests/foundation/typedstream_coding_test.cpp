// Foundation objects in typed streams: value classes and collections through NSObject's write:
// and read:, shared objects, a class of one's own coding itself, reference counts, and classes
// that cannot be coded.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/Foundation.h"
#include "runtime/typedstream.h"

namespace {

// Writes object graphs to a typed stream in a temporary file, reads them back and checks values,
// identity, reference counts and raised errors. The fixture makes a directory for each test, and
// writeRoot() and readRoot() each open and close a stream on the same path, so writing must finish
// before reading begins. Tests about open streams or errors drive the stream calls themselves. Two
// classes built at run time cover custom coding and a class that can be written but not read.
BOOL equal(id a, id b) { return ort::send<BOOL>(a, ORT_SEL("isEqual:"), b); }

// Returns the code of the runtime exception that f raises, or 0 if f returns normally. Other C++
// exceptions pass through.
int raised(const std::function<void()> &f) {
    try {
        f();
    } catch (const ort::Raised &r) {
        return r.frame.code;
    }
    return 0;
}

// A class of one's own: a number, a C string and a link, coded with NSCoding.
struct Tagged : NSObjectBase {
    int number;
    char *label;
    id link;
};
// Values go out as number, label, link, and taggedDecode must read them in the same order and with
// the same types.
void taggedEncode(Tagged *self, SEL, id coder) {
    ns::encodeValue(coder, self->number);
    // The "*" type takes the address of the char pointer, not the pointer itself; decoding does
    // the same.
    ort::send<void>(coder, ORT_SEL("encodeValueOfObjCType:at:"), "*", static_cast<const void *>(&self->label));
    ns::encodeObject(coder, self->link);
}
id taggedDecode(Tagged *self, SEL, id coder) {
    self->number = ns::decodeValue<int>(coder);
    char *label = nullptr;
    ort::send<void>(coder, ORT_SEL("decodeValueOfObjCType:at:"), "*", static_cast<void *>(&label));
    self->label = label ? strdup(label) : nullptr;  // the coder's copy goes with the coder
    // The retain gives the object its own reference, which taggedDealloc later releases.
    self->link = ns::retain(ns::decodeObject(coder));
    // Adding the version to the number makes it visible to the test: 5 written under version 2
    // comes back as 5 + 2 * 1000 = 2005.
    unsigned version = unsigned(ort::send<NSUInteger>(coder, ORT_SEL("versionForClassName:"), ns::str("TSTagged")));
    self->number += int(version) * 1000;
    return ns::asId(self);
}
// The label and link go first, because the superclass's dealloc ends the object and its fields
// cannot be used afterwards.
void taggedDealloc(Tagged *self, SEL) {
    std::free(self->label);
    ns::release(self->link);
    ort::sendSuper<void>(ort_super{ns::asId(self), NSObject_class()}, ORT_SEL("dealloc"));
}
// The static local builds and registers the class once, on the first call. The instance size is
// that of Tagged, so that the three fields have room.
Class taggedClass() {
    static Class cls = ort::ClassBuilder("TSTagged", NSObject_class(), sizeof(Tagged))
                           .method("encodeWithCoder:", taggedEncode)
                           .method("initWithCoder:", taggedDecode)
                           .method("dealloc", taggedDealloc)
                           .version(2)
                           .build();
    return cls;
}
// Writes itself but cannot be read back.
Class writeOnlyClass() {
    // The unary plus turns the lambda into a plain function pointer, which it can become because
    // it captures nothing.
    static Class cls = ort::ClassBuilder("TSWriteOnly", NSObject_class(), sizeof(NSObjectBase))
                           .method("encodeWithCoder:", +[](id, SEL, id) {})
                           .build();
    return cls;
}

class TypedStreamCoding : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/tscoding-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/objects.ts";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    void writeRoot(id root) {
        NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
        // A failed ASSERT here returns from the helper alone; the calling test goes on.
        ASSERT_NE(s, nullptr);
        NXWriteRootObject(s, root);
        NXCloseTypedStream(s);
    }
    // The root read back, owned by the caller.
    id readRoot() {
        NXTypedStream *s = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
        if (!s) return nil;
        // The root carries a reference for the caller, so it outlives the close below. Callers
        // pass it to ns::adopt to have it released.
        id root = NXReadObject(s);
        NXCloseTypedStream(s);
        return root;
    }

    ns::Pool pool_;
    std::string dir_, path_;
};

TEST_F(TypedStreamCoding, ValueClassesRoundTrip) {
    std::string big(200000, '\0');
    // Since 7 is odd, the low bytes of i * 7 run through all 256 values, NUL among them, before
    // repeating.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7);
    id shared = ns::str("shared text");
    // The numbers cover an integer, a fraction, a negative, a value beyond 32 bits and zero.
    id numbers = ns::array({ns::num(1), ns::num(2.5), ns::num(-7), ns::num(1LL << 40), ns::num(0)});
    id dict = ns::mutableDict();
    ort::send<void>(dict, ORT_SEL("setObject:forKey:"), shared, ns::str("one"));
    ort::send<void>(dict, ORT_SEL("setObject:forKey:"), shared, ns::str("two"));
    ort::send<void>(dict, ORT_SEL("setObject:forKey:"), numbers, ns::str("numbers"));
    ort::send<void>(dict, ORT_SEL("setObject:forKey:"), ns::str("caf\xc3\xa9"), ns::str("text"));
    ort::send<void>(dict, ORT_SEL("setObject:forKey:"), ns::data(big.data(), big.size()), ns::str("bytes"));
    writeRoot(dict);

    ns::Ref back = ns::adopt(readRoot());
    ASSERT_NE(back.get(), nil);
    EXPECT_TRUE(equal(back.get(), dict));
    id one = ns::get(back.get(), ns::str("one"));
    // Compares pointers, not contents: an object written under two keys must come back as one.
    EXPECT_EQ(one, ns::get(back.get(), ns::str("two"))) << "one shared string, not two";
    id nums = ns::get(back.get(), ns::str("numbers"));
    ASSERT_EQ(ns::count(nums), 5u);
    EXPECT_EQ(ort::send<double>(ns::at(nums, 1), ORT_SEL("doubleValue")), 2.5);
    EXPECT_EQ(ort::send<long long>(ns::at(nums, 3), ORT_SEL("longLongValue")), 1LL << 40);
    EXPECT_EQ(std::string(ns::bytes(ns::get(back.get(), ns::str("bytes")))), big);
}

TEST_F(TypedStreamCoding, OwnClassWithVersionAndLinks) {
    auto *t = reinterpret_cast<Tagged *>(ort::send<id>(ort::send<id>(ns::asId(taggedClass()), ORT_SEL("alloc")), ORT_SEL("init")));
    t->number = 5;
    t->label = strdup("label");
    // The link is retained because taggedDealloc releases it; likewise the label comes from strdup
    // because it is freed there.
    t->link = ns::retain(ns::str("linked"));
    writeRoot(ns::asId(t));
    ns::Ref back = ns::adopt(readRoot());
    auto *r = reinterpret_cast<Tagged *>(back.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->isa, taggedClass());
    EXPECT_EQ(r->number, 2005) << "the number and the class version as the stream recorded it";
    EXPECT_STREQ(r->label, "label");
    EXPECT_TRUE(equal(r->link, ns::str("linked")));
    ns::release(ns::asId(t));
}

TEST_F(TypedStreamCoding, TheStreamHoldsObjectsOnlyWhileOpen) {
    id a = ns::mutableArray();
    // A mutable copy is a fresh object, so the counts below belong to this test alone: one
    // reference here and one from the array.
    id s = ort::send<id>(ns::str("element"), ORT_SEL("mutableCopy"));
    ort::send<void>(a, ORT_SEL("addObject:"), s);
    NSUInteger before = ns::retainCount(s);
    NXTypedStream *w = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
    NXWriteRootObject(w, a);
    EXPECT_EQ(ns::retainCount(s), before + 1) << "held while the stream is open";
    NXCloseTypedStream(w);
    EXPECT_EQ(ns::retainCount(s), before);
    ns::release(s);

    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    id back;
    {
        // Draining this pool drops what was autoreleased while reading, leaving only the lasting
        // owners to be counted.
        ns::Pool inner;
        back = NXReadObject(r);
    }
    EXPECT_EQ(ns::retainCount(back), 2u) << "the caller's reference and the stream's";
    NXCloseTypedStream(r);
    EXPECT_EQ(ns::retainCount(back), 1u);
    EXPECT_EQ(ns::retainCount(ns::at(back, 0)), 1u) << "the element: the array's reference alone";
    ns::release(back);
}

TEST_F(TypedStreamCoding, ClassesThatCannotBeCoded) {
    NXTypedStream *w = NXOpenTypedStreamForFile(path_.c_str(), NX_WRITEONLY);
    ns::Ref plain = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSObject_class()), ORT_SEL("alloc")), ORT_SEL("init")));
    // The raise must leave the stream usable, since the next object is written to it before it is
    // closed.
    EXPECT_EQ(raised([&] { NXWriteRootObject(w, plain.get()); }), TYPEDSTREAM_CLASS_ERROR) << "no encodeWithCoder:";
    ns::Ref writeOnly = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(writeOnlyClass()), ORT_SEL("alloc")), ORT_SEL("init")));
    // The empty encodeWithCoder: is enough for writing to succeed, so the error appears only on
    // reading.
    NXWriteRootObject(w, writeOnly.get());
    NXCloseTypedStream(w);
    NXTypedStream *r = NXOpenTypedStreamForFile(path_.c_str(), NX_READONLY);
    EXPECT_EQ(raised([&] { NXReadObject(r); }), TYPEDSTREAM_CLASS_ERROR) << "no initWithCoder:";
    NXCloseTypedStream(r);
}

}  // namespace
