// NSCoder, NSArchiver and NSUnarchiver: round trips of values and object graphs, and
// archives that are damaged.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

using std::string;

// Writes values and object graphs into archives, reads them back and compares, then feeds the
// reader bytes that are wrong. An archive is a sequence of typed values, so reading has to follow
// the order and types of writing. The fixture's writer and reader wrap the two coder objects for
// tests that go value by value, while ns::archive and ns::unarchive handle a whole graph at once.
// Refusals are checked through raisedBy, which turns a raised exception into its name, and
// expectSameTree compares graphs node by node.
BOOL equal(id a, id b) { return ort::send<BOOL>(a, ORT_SEL("isEqual:"), b); }
id dataOf(const string &bytes) { return ns::data(bytes.data(), bytes.size()); }
string bytesOf(id data) { return string(ns::bytes(data)); }

// The name of the Foundation exception that f raises, "" when it returns.
string raisedBy(const std::function<void()> &f, string *reason = nullptr) {
    // Only exceptions raised through the runtime are turned into a name. Any other C++ exception
    // passes through and fails the test.
    try {
        f();
    } catch (const ort::Raised &r) {
        id exc = ns::exceptionOf(r.frame);
        if (reason) *reason = ns::string(ns::exceptionReason(exc));
        return ns::string(ns::exceptionName(exc));
    }
    return "";
}

// Same classes all the way down, and equal.
void expectSameTree(id a, id b, const string &where) {
    ASSERT_EQ(a == nil, b == nil) << where;
    if (!a) return;
    // Comparing the class pointers catches what equality may let through, such as a mutable string
    // that comes back immutable.
    EXPECT_EQ(a->isa, b->isa) << where << ": " << a->isa->name << " vs " << b->isa->name;
    EXPECT_TRUE(equal(a, b)) << where;
    // Numbers of different types can be equal, as int 1 and double 1.0 are, so the stored type is
    // compared as well.
    if (ns::isKindOf(a, NSNumber_class())) {
        EXPECT_STREQ(ort::send<const char *>(a, ORT_SEL("objCType")), ort::send<const char *>(b, ORT_SEL("objCType")))
            << where;
    } else if (ns::isKindOf(a, NSArray_class())) {
        for (NSUInteger i = 0; i < ns::count(a); i++)
            expectSameTree(ns::at(a, i), ns::at(b, i), where + "[" + std::to_string(i) + "]");
    } else if (ns::isKindOf(a, NSDictionary_class())) {
        id keys = ort::send<id>(a, ORT_SEL("allKeys"));
        for (NSUInteger i = 0; i < ns::count(keys); i++) {
            id k = ns::at(keys, i);
            // The same key object looks up both sides, so a key in the copy is found by equality
            // and need not be the same object.
            expectSameTree(ns::get(a, k), ns::get(b, k), where + "{" + ns::string(k) + "}");
        }
    }
}

class Coder : public ::testing::Test {
protected:
    ns::Pool pool;
    id archiverClass = ns::asId(NSArchiver_class());
    id unarchiverClass = ns::asId(NSUnarchiver_class());

    // The result of alloc and init is owned by the caller; adopt hands that ownership to the Ref,
    // which releases it at the end of its scope.
    ns::Ref writer(id data) {
        return ns::adopt(ort::send<id>(ort::send<id>(archiverClass, ORT_SEL("alloc")),
                                       ORT_SEL("initForWritingWithMutableData:"), data));
    }
    ns::Ref reader(id data) {
        return ns::adopt(
            ort::send<id>(ort::send<id>(unarchiverClass, ORT_SEL("alloc")), ORT_SEL("initForReadingWithData:"), data));
    }
};

// The reading and writing idiom that NSArchiver.h shows, as it stands there.
TEST_F(Coder, TheHeadersExampleRoundTrips) {
    id obj = ns::str("kept");
    id m = ns::mutableData();
    ns::Ref a = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForWritingWithMutableData:"), m));
    ns::encodeValue(a.get(), 42); ns::encodeObject(a.get(), obj);     // appended to m
    ns::Ref u = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSUnarchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForReadingWithData:"), m));
    // The decoding calls mirror the encoding calls above: first the int, then the object.
    int n = ns::decodeValue<int>(u.get()); id back = ns::decodeObject(u.get());
    EXPECT_EQ(n, 42);
    EXPECT_TRUE(equal(back, obj));
}

TEST_F(Coder, ValueClassesAndNestedCollectionsRoundTrip) {
    id mstring = ort::send<id>(ns::asId(NSMutableString_class()), ORT_SEL("stringWithString:"), ns::str("mutable"));
    id mdata = ns::mutableData();
    // The length is given explicitly because the first byte is a NUL.
    ort::send<void>(mdata, ORT_SEL("appendBytes:length:"), "\x00\x01", NSUInteger(2));
    id marray = ns::mutableArray();
    ort::send<void>(marray, ORT_SEL("addObject:"), ns::str("x"));
    id mdict = ns::mutableDict();
    ort::send<void>(mdict, ORT_SEL("setObject:forKey:"), marray, ns::num(7));

    // The numbers sit at the limits of their types, where a wrong width or sign would show. The
    // texts and data with an embedded NUL carry an explicit length of 11, without which they would
    // be cut at the NUL.
    const std::vector<id> cases = {
        ns::str(""),
        ns::str("plain"),
        ns::str(string("nul\0inside\xff", 11)),
        mstring,
        ns::num(static_cast<char>(-5)),
        ns::num(static_cast<unsigned char>(255)),
        ns::num(static_cast<short>(SHRT_MIN)),
        ns::num(static_cast<unsigned short>(USHRT_MAX)),
        ns::num(INT_MIN),
        ns::num(UINT_MAX),
        ns::num(LLONG_MIN),
        ns::num(ULLONG_MAX),
        ns::num(-2.5f),
        ns::num(DBL_MAX),
        ns::num(-0.0),
        ns::numBool(true),
        ns::data("", 0),
        dataOf(string("\0\xff binary \x7f", 11)),
        mdata,
        ns::array({}),
        ns::dict({}),
        marray,
        mdict,
        ns::array({ns::str("a"), ns::num(1), ns::array({ns::array({ns::data("z", 1)})}), ns::dict({{ns::str("k"), ns::num(2.0)}})}),
        ns::dict({{ns::num(1), ns::str("one")}, {dataOf("key"), ns::array({ns::str("v")})}, {ns::str("nested"), mdict}}),
    };
    for (id v : cases) {
        id data = ns::archive(v);
        ASSERT_NE(data, nil);
        id back = ns::unarchive(data);
        expectSameTree(v, back, ns::propertyListText(v));
    }
    EXPECT_EQ(ns::unarchive(ns::archive(nil)), nil);
    // NaN does not compare equal even to itself, so it is tested with isnan here and kept out of
    // the table.
    EXPECT_TRUE(std::isnan(ort::send<double>(ns::unarchive(ns::archive(ns::num(NAN))), ORT_SEL("doubleValue"))));
}

TEST_F(Coder, SharedObjectsComeBackShared) {
    id s = ns::str("shared string");
    id d = ns::dict({{ns::str("k"), s}});
    // Places 0 and 2 hold one string and 1 and 3 one dictionary that contains the same string.
    // Place 4 is a separate string with the same text.
    id root = ns::array({s, d, s, d, ns::str("shared string")});
    id back = ns::unarchive(ns::archive(root));
    // Must be an assertion: the checks below index up to 4.
    ASSERT_EQ(ns::count(back), 5u);
    EXPECT_EQ(ns::at(back, 0), ns::at(back, 2));
    EXPECT_EQ(ns::at(back, 1), ns::at(back, 3));
    // Sharing holds across containers: the string inside the dictionary is the one in the outer
    // array.
    EXPECT_EQ(ns::get(ns::at(back, 1), "k"), ns::at(back, 0));
    EXPECT_NE(ns::at(back, 4), ns::at(back, 0));  // equal but not the same object
    EXPECT_TRUE(equal(ns::at(back, 4), ns::at(back, 0)));
    // a second mention costs a reference, not a copy
    EXPECT_LT(ns::bytes(ns::archive(ns::array({s, s, s, s}))).size(),
              ns::bytes(ns::archive(ns::array({s, ns::str("shared string"), ns::str("shared string"),
                                               ns::str("shared string")}))).size());
}

// The type string "{Sample=cidQ[3s]}" used below describes these fields in this order. A change
// here needs the same change in both the encoding and the decoding call.
struct Sample {
    char c;
    int i;
    double d;
    unsigned long long q;
    short s[3];
};
union Both {
    int i;
    float f;
};

TEST_F(Coder, ScalarValuesStructuresAndArraysInOrder) {
    id data = ns::mutableData();
    ns::Ref a = writer(data);
    id w = a.get();
    Sample sample{'x', -7, 1.25, ULLONG_MAX, {1, -2, 3}};
    int ints[4] = {INT_MIN, -1, 0, INT_MAX};
    Both both;
    both.f = 3.5f;
    const char *text = "caf\xc3\xa9";
    // A null C string is a value of its own and comes back as null, not as an empty string.
    const char *none = nullptr;
    SEL sel = ORT_SEL("objectForKey:");
    Class cls = NSArray_class();
    Class noClass = Nil;
    id obj = ns::str("object");

    // The C++ type of the argument picks the type that is written, so the casts matter: without
    // this one, -128 would be stored as an int and the char read below would be refused.
    ns::encodeValue(w, static_cast<char>(-128));
    ns::encodeValue(w, static_cast<unsigned char>(200));
    ns::encodeValue(w, static_cast<short>(-30000));
    ns::encodeValue(w, static_cast<unsigned short>(60000));
    ns::encodeValue(w, INT_MIN);
    // Above INT_MAX, so a reader that treated it as signed would give a negative number.
    ns::encodeValue(w, 4000000000u);
    ns::encodeValue(w, LLONG_MIN);
    ns::encodeValue(w, ULLONG_MAX);
    ns::encodeValue(w, -1.5f);
    ns::encodeValue(w, 5e-324);  // the smallest subnormal double
    ns::encodeValue(w, text);
    ns::encodeValue(w, none);
    ns::encodeValue(w, sel);
    ns::encodeValue(w, cls);
    ns::encodeValue(w, noClass);
    ns::encodeObject(w, obj);
    ns::encodeObject(w, nil);
    ort::send<void>(w, ORT_SEL("encodeValueOfObjCType:at:"), "{Sample=cidQ[3s]}", static_cast<const void *>(&sample));
    ort::send<void>(w, ORT_SEL("encodeArrayOfObjCType:count:at:"), "i", NSUInteger(4), static_cast<const void *>(ints));
    ort::send<void>(w, ORT_SEL("encodeValueOfObjCType:at:"), "(_Both=if)", static_cast<const void *>(&both));
    // Nine bytes: three letters, a NUL and five letters. The length is passed because the NUL
    // would end a C string.
    ort::send<void>(w, ORT_SEL("encodeBytes:length:"), static_cast<const void *>("raw\0bytes"), NSUInteger(9));
    ort::send<void>(w, ORT_SEL("encodeDataObject:"), dataOf("data object"));
    // A plain value at the very end: it reads back as 99 only if everything before it consumed
    // exactly its own bytes.
    ns::encodeValue(w, 99);

    ns::Ref u = reader(data);
    id r = u.get();
    EXPECT_EQ(ns::decodeValue<char>(r), -128);
    EXPECT_EQ(ns::decodeValue<unsigned char>(r), 200);
    EXPECT_EQ(ns::decodeValue<short>(r), -30000);
    EXPECT_EQ(ns::decodeValue<unsigned short>(r), 60000);
    EXPECT_EQ(ns::decodeValue<int>(r), INT_MIN);
    EXPECT_EQ(ns::decodeValue<unsigned int>(r), 4000000000u);
    EXPECT_EQ(ns::decodeValue<long long>(r), LLONG_MIN);
    EXPECT_EQ(ns::decodeValue<unsigned long long>(r), ULLONG_MAX);
    EXPECT_EQ(ns::decodeValue<float>(r), -1.5f);
    EXPECT_EQ(ns::decodeValue<double>(r), 5e-324);
    EXPECT_STREQ(ns::decodeValue<const char *>(r), text);
    EXPECT_EQ(ns::decodeValue<const char *>(r), nullptr);
    EXPECT_EQ(ns::decodeValue<SEL>(r), sel);
    EXPECT_EQ(ns::decodeValue<Class>(r), cls);
    EXPECT_EQ(ns::decodeValue<Class>(r), Nil);
    EXPECT_EQ(ns::string(ns::decodeObject(r)), "object");
    EXPECT_EQ(ns::decodeObject(r), nil);
    // Zeroed first, so a field that the decoder skipped would not hold the expected value by
    // chance.
    Sample s2{};
    ort::send<void>(r, ORT_SEL("decodeValueOfObjCType:at:"), "{Sample=cidQ[3s]}", static_cast<void *>(&s2));
    EXPECT_EQ(s2.c, 'x');
    EXPECT_EQ(s2.i, -7);
    EXPECT_EQ(s2.d, 1.25);
    EXPECT_EQ(s2.q, ULLONG_MAX);
    EXPECT_EQ(s2.s[1], -2);
    int ints2[4] = {};
    ort::send<void>(r, ORT_SEL("decodeArrayOfObjCType:count:at:"), "i", NSUInteger(4), static_cast<void *>(ints2));
    EXPECT_EQ(std::memcmp(ints, ints2, sizeof ints), 0);
    Both both2;
    ort::send<void>(r, ORT_SEL("decodeValueOfObjCType:at:"), "(_Both=if)", static_cast<void *>(&both2));
    EXPECT_EQ(both2.f, 3.5f);
    NSUInteger length = 0;
    void *raw = ort::send<void *>(r, ORT_SEL("decodeBytesWithReturnedLength:"), &length);
    EXPECT_EQ(string(static_cast<const char *>(raw), length), string("raw\0bytes", 9));
    EXPECT_EQ(bytesOf(ort::send<id>(r, ORT_SEL("decodeDataObject"))), "data object");
    // One value is still left at this point; isAtEnd turns YES only after the 99 is read.
    EXPECT_FALSE(ort::send<BOOL>(r, ORT_SEL("isAtEnd")));
    EXPECT_EQ(ns::decodeValue<int>(r), 99);
    EXPECT_TRUE(ort::send<BOOL>(r, ORT_SEL("isAtEnd")));
    // past the end
    EXPECT_EQ(raisedBy([&] { ns::decodeValue<int>(r); }), "NSInconsistentArchiveException");
}

// The type stored before a value is checked against the one asked for, and a mismatch leaves the
// reading position where it was. So 2.5 can still be read after two wrong attempts, and the array
// after one.
TEST_F(Coder, AValueReadWithAnotherTypeRaisesAndCanBeReadAgain) {
    id data = ns::mutableData();
    {
        // The inner block releases the archiver before reading starts; the bytes stay in data.
        ns::Ref a = writer(data);
        ns::encodeValue(a.get(), 2.5);
        ns::encodeObject(a.get(), ns::array({ns::str("x")}));
    }
    ns::Ref u = reader(data);
    string reason;
    EXPECT_EQ(raisedBy([&] { ns::decodeValue<int>(u.get()); }, &reason), "NSInconsistentArchiveException");
    EXPECT_EQ(reason, "archive: the next value has type \"d\", not \"i\"");
    EXPECT_EQ(raisedBy([&] { ns::decodeObject(u.get()); }), "NSInconsistentArchiveException");
    EXPECT_EQ(ns::decodeValue<double>(u.get()), 2.5);
    // The next value is an object but an array, not data, so this is refused, and the array can
    // still be read on the next line.
    EXPECT_EQ(raisedBy([&] { ort::send<id>(u.get(), ORT_SEL("decodeDataObject")); }), "NSInconsistentArchiveException");
    EXPECT_EQ(ns::string(ns::at(ns::decodeObject(u.get()), 0)), "x");
}

TEST_F(Coder, WhatCannotBeArchivedRaisesAndLeavesTheArchiveWhole) {
    id data = ns::mutableData();
    ns::Ref a = writer(data);
    ns::encodeValue(a.get(), 1);
    int x = 0;
    int *pointer = &x;
    struct Bad {
        const char *what;
        std::function<void()> call;
    };
    // In the first case the string "ok" comes before the date that cannot be archived, so the
    // failure strikes in the middle of the array. What was already written for it has to be taken
    // back.
    const std::vector<Bad> bad = {
        {"an object without encodeWithCoder:", [&] { ns::encodeObject(a.get(), ns::array({ns::str("ok"), ort::send<id>(ns::asId(NSDate_class()), ORT_SEL("date"))})); }},
        {"a pointer", [&] { ns::encodeValue(a.get(), pointer); }},
        {"a malformed type", [&] { ort::send<void>(a.get(), ORT_SEL("encodeValueOfObjCType:at:"), "{unclosed=i", static_cast<const void *>(&x)); }},
        {"no type", [&] { ort::send<void>(a.get(), ORT_SEL("encodeValueOfObjCType:at:"), static_cast<const char *>(nullptr), static_cast<const void *>(&x)); }},
    };
    // Bad input to the writer raises NSInvalidArgumentException, whereas a bad archive raises
    // NSInconsistentArchiveException in the reader.
    for (const Bad &b : bad) EXPECT_EQ(raisedBy(b.call), "NSInvalidArgumentException") << b.what;
    id s = ns::str("after");
    // The same string is written twice, the second time as a reference. Entries left over from the
    // failed calls would make that reference point to the wrong object.
    ns::encodeObject(a.get(), s);
    ns::encodeObject(a.get(), s);
    ns::Ref u = reader(data);
    EXPECT_EQ(ns::decodeValue<int>(u.get()), 1);
    id first = ns::decodeObject(u.get());
    EXPECT_EQ(ns::string(first), "after");
    EXPECT_EQ(ns::decodeObject(u.get()), first);
    // No stray bytes from the failed calls follow the last object.
    EXPECT_TRUE(ort::send<BOOL>(u.get(), ORT_SEL("isAtEnd")));
}

// A class of the test's own: a point with a label, version 3, that may refer to another.
struct CodedPoint : NSObjectBase {
    double x;
    // label and next are owned: code that stores an object here retains it first, and pointDealloc
    // releases both.
    id label;
    id next;
};
// Writes x, label and next with no names attached, so pointDecode must read them in this same
// order and with the same types.
void pointEncode(CodedPoint *self, SEL, id coder) {
    ns::encodeValue(coder, self->x);
    ns::encodeObject(coder, self->label);
    ns::encodeObject(coder, self->next);
}
id pointDecode(CodedPoint *self, SEL, id coder) {
    self->x = ns::decodeValue<double>(coder);
    // The field has to own the object, and decoding does not hand over ownership, so it is
    // retained to match the release in pointDealloc.
    self->label = ns::retain(ns::decodeObject(coder));
    self->next = ns::retain(ns::decodeObject(coder));
    return ns::asId(self);
}
// Declared ahead because the two functions need each other: pointDealloc names the class, and the
// class is built with pointDealloc as a method.
Class pointClass();
void pointDealloc(CodedPoint *self, SEL) {
    ns::release(self->label);
    ns::release(self->next);
    ns::superDealloc(ns::asId(self), pointClass());
}
Class pointClass() {
    // Built on the first call and kept in a static, so the class is registered once however many
    // tests use it.
    static Class c = ort::ClassBuilder("CoderTestPoint", NSObject_class(), sizeof(CodedPoint))
                         .method("encodeWithCoder:", pointEncode)
                         .method("initWithCoder:", pointDecode)
                         .method("dealloc", pointDealloc)
                         .version(3)
                         .build();
    return c;
}

TEST_F(Coder, ClassesOfOnesOwnWithVersions) {
    ns::Ref p = ns::make(pointClass());
    auto *pt = reinterpret_cast<CodedPoint *>(p.get());
    pt->x = -4.5;
    pt->label = ns::retain(ns::str("origin"));
    ns::Ref q = ns::make(pointClass());
    reinterpret_cast<CodedPoint *>(q.get())->next = ns::retain(p.get());
    // q comes first, so p is first met as q's next and written there. The second element of the
    // array is then only a reference to it.
    id data = ns::archive(ns::array({q.get(), p.get()}));

    ns::Ref u = reader(data);
    id back = ns::decodeObject(u.get());
    EXPECT_EQ(ort::send<NSUInteger>(u.get(), ORT_SEL("versionForClassName:"), ns::str("CoderTestPoint")), 3u);
    EXPECT_EQ(ort::send<NSUInteger>(u.get(), ORT_SEL("versionForClassName:"), ns::str("NSArray")), 0u);
    // A class that does not occur in the archive has no recorded version and gives NSNotFound,
    // which differs from the version 0 of NSArray.
    EXPECT_EQ(ort::send<NSUInteger>(u.get(), ORT_SEL("versionForClassName:"), ns::str("NSSet")), NSNotFound);
    auto *q2 = reinterpret_cast<CodedPoint *>(ns::at(back, 0));
    auto *p2 = reinterpret_cast<CodedPoint *>(ns::at(back, 1));
    EXPECT_EQ(q2->isa, pointClass());
    EXPECT_EQ(ns::asId(p2), q2->next);  // shared
    EXPECT_EQ(p2->x, -4.5);
    EXPECT_EQ(ns::string(p2->label), "origin");

    // an object inside itself is written, but refused when read
    reinterpret_cast<CodedPoint *>(p.get())->next = ns::retain(p.get());
    // Writing ends because the second mention of p becomes a reference. The reader meets that
    // reference while p is still being decoded, and refuses it.
    id loop = ns::archive(p.get());
    string reason;
    EXPECT_EQ(raisedBy([&] { ns::unarchive(loop); }, &reason), "NSInconsistentArchiveException");
    EXPECT_NE(reason.find("inside itself"), string::npos) << reason;
    id cycle = reinterpret_cast<CodedPoint *>(p.get())->next;  // break the cycle for the leak check
    reinterpret_cast<CodedPoint *>(p.get())->next = nil;
    ns::release(cycle);
}

// Archive bytes written by hand: n arrays inside each other around an empty one.
string nestedArrays(int n) {
    string out("ortarch\x01", 8);
    // A text is stored as its length plus one, then its characters: "@" becomes 2 and '@',
    // "NSArray" becomes 8 and seven letters. One byte is enough for the short texts used here.
    auto text = [&](const string &s) {
        out.push_back(static_cast<char>(s.size() + 1));
        out += s;
    };
    // Eight bytes with the lowest first, so 1 becomes a 1 followed by seven zeros.
    auto count8 = [&](unsigned long long v) {
        for (int i = 0; i < 8; i++) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    text("@");
    // The bound is inclusive, so n gives n + 1 arrays: 0 gives a single empty one.
    for (int level = 0; level <= n; level++) {
        out.push_back(1);  // a new object
        // The first array spells out its class by name; the later ones refer back to it by its
        // index, 0.
        if (level == 0) {
            out.push_back(1);
            text("NSArray");
            count8(0);
        } else {
            out.push_back(2);
            out.push_back(0);  // class 0
        }
        text("Q");
        // Every array holds one element except the innermost, which holds none and so ends the
        // nesting.
        count8(level == n ? 0 : 1);
        if (level < n) text("@");
    }
    return out;
}

TEST_F(Coder, DamagedArchivesAreRefusedWithoutCrashing) {
    // 511 gives 512 arrays inside each other, the deepest that is accepted; one more, in the call
    // below, is refused.
    EXPECT_NE(ns::unarchive(dataOf(nestedArrays(511))), nil);
    string reason;
    EXPECT_EQ(raisedBy([&] { ns::unarchive(dataOf(nestedArrays(512))); }, &reason), "NSInconsistentArchiveException");
    EXPECT_NE(reason.find("nested deeper than 512"), string::npos) << reason;

    id sample = ns::dict({{ns::str("list"), ns::array({ns::num(1), ns::num(2.5), ns::str("three"), dataOf("4")})},
                          {ns::num(5), ns::dict({{ns::str("deep"), ns::array({ns::str("three")})}})}});
    string good = bytesOf(ns::archive(sample));
    const string magic("ortarch\x01", 8);
    string renamed = good;
    size_t at = renamed.find("NSDictionary");
    ASSERT_NE(at, string::npos);
    // One letter is replaced and the length stays the same, so the archive is still well formed
    // and only the class lookup fails.
    renamed[at + 11] = 'X';  // NSDictionarX

    struct Case {
        const char *what;
        string bytes;
        const char *reason;  // part of the reason
    };
    // The hand-made rows follow the layout in nestedArrays: "\x02@" is the type of the root, and 9
    // stands before the eight letters of NSObject. The pieces are joined with + because a hex
    // escape takes in all hex digits that follow, so "\x02c" in one literal would be a single
    // byte.
    std::vector<Case> cases = {
        {"empty", "", "no magic"},
        {"other magic", "ortarch\x02" + good.substr(8), "no magic"},
        {"unknown class", renamed, "class NSDictionarX is not in this program"},
        {"class without initWithCoder:", magic + "\x02@" + "\x01" + "\x01" + "\x09NSObject" + string(8, '\0'), "cannot be read"},
        {"object reference ahead", magic + "\x02@" + "\x02" + "\x05", "a reference to object 5 of 0"},
        {"class reference ahead", magic + "\x02@" + "\x01" + "\x02" + "\x03", "a reference to class 3 of 0"},
        {"bad tag", magic + "\x02@" + "\x07", "a bad object tag"},
        {"endless count", magic + string(10, '\xff') + "\x01", "beyond 64 bits"},
        {"huge text", magic + "\xff\xff\xff\xff\x0f", "ends inside a type"},
        {"bad number type", magic + "\x02@" + "\x01" + "\x01" + "\x09NSNumber" + string(8, '\0') + "\x02" + "c" + "z", "unknown type"},
    };
    // Cuts the good archive at every length from the magic alone up to one byte short. Shorter
    // cuts would lose part of the magic and give the other reason.
    for (size_t n = 8; n < good.size(); n++) cases.push_back({"truncated", good.substr(0, n), "the data ends"});
    for (const Case &c : cases) {
        // A pool for each turn, closed at its end, keeps the objects of the many cases from piling
        // up until the test is over.
        ns::Pool inner;
        string why;
        EXPECT_EQ(raisedBy([&] { ns::unarchive(dataOf(c.bytes)); }, &why), "NSInconsistentArchiveException")
            << c.what << " " << c.bytes.size();
        EXPECT_NE(why.find(c.reason), string::npos) << c.what << ": " << why;
    }

    // random damage: every outcome is an object or a refusal
    std::mt19937 rng(2024);
    int refused = 0;
    for (int i = 0; i < 2000; i++) {
        ns::Pool inner;
        string bytes = good;
        // Overwrites one to three bytes. The index starts at 8 to spare the magic; damage there
        // would be refused at once and never reach the rest of the reader.
        for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; flips--)
            bytes[8 + rng() % (bytes.size() - 8)] = static_cast<char>(rng());
        // A changed byte inside a number or a text can still leave a readable archive, so both
        // outcomes are fine and only refusals are counted.
        if (!raisedBy([&] { ns::unarchive(dataOf(bytes)); }).empty()) refused++;
    }
    // At least one refusal shows that the damage really reaches the checks.
    EXPECT_GT(refused, 0);
}

TEST_F(Coder, ArchivesInFiles) {
    char pattern[] = "/tmp/coder-XXXXXX";
    string dir = mkdtemp(pattern);
    id path = ns::str(dir + "/root.archive");
    id root = ns::dict({{ns::str("n"), ns::num(3)}});
    // This and the checks below are expectations, not assertions, so a failed one still gets to
    // the removal of the directory at the end.
    EXPECT_TRUE(ort::send<BOOL>(archiverClass, ORT_SEL("archiveRootObject:toFile:"), root, path));
    expectSameTree(root, ort::send<id>(unarchiverClass, ORT_SEL("unarchiveObjectWithFile:"), path), "file");
    // A missing file gives nil, whereas damaged bytes raise.
    EXPECT_EQ(ort::send<id>(unarchiverClass, ORT_SEL("unarchiveObjectWithFile:"), ns::str(dir + "/missing")), nil);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
