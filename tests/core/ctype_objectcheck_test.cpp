// QFOstrel_CheckObjectType: class objects against "#", typed ids against their class or
// protocol, and malformed typed ids refused without reading past their end.
#include <memory>

#include "ctype_support.h"

using namespace coretest;

namespace {

// CheckOuter incorporates CheckInner, CheckBase adopts CheckOuter alone, and CheckDerived adds
// nothing. A CheckDerived instance therefore conforms to CheckInner only through its superclass
// and the incorporation together. CheckOther is related to none of them.
struct Fixture {
    Protocol *inner, *outer;
    Class base, derived, other;
};

// Built once per process, since the classes are registered by name; CheckBase comes before
// CheckDerived, which names it as its superclass.
const Fixture &fixture() {
    static Fixture f = [] {
        Fixture x;
        x.inner = ort::makeProtocol("CheckInner", {}, {});
        x.outer = ort::makeProtocol("CheckOuter", {x.inner}, {});
        x.base = ort::ClassBuilder("CheckBase", "Object", sizeof(ort_object)).protocol(x.outer).build();
        x.derived = plainClass("CheckDerived", "CheckBase");
        x.other = plainClass("CheckOther");
        return x;
    }();
    return f;
}

// The encoding in a heap block of exactly its size, so that a read past its end is caught by
// the sanitizer build.
std::unique_ptr<char[]> exactCopy(const char *text) {
    // The terminator is counted in, so the first byte after it already lies outside the block.
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

struct CheckCase {
    const char *what;
    id object;
    const char *encoding;
    const char *error;  // nullptr: the object fits
};

// nil fits every encoding tried, even a malformed one. A class object satisfies "#" and plain "@",
// but is no instance of the class it describes, so "@\"CheckBase\"" refuses it. An unknown class
// or protocol is reported just like a mismatch.
TEST(CheckObjectType, ClassesKindsAndProtocols) {
    const Fixture &f = fixture();
    id derived = newObject("CheckDerived");
    id base = newObject("CheckBase");
    id other = newObject("CheckOther");
    id derivedClass = asId(f.derived);
    // The isa of a class object is its metaclass, which must count as a class too.
    id derivedMeta = asId(f.derived->isa);

    const CheckCase cases[] = {
        {"nil #", nil, "#", nullptr},
        {"nil class", nil, "@\"NoSuchClass\"", nullptr},
        {"nil protocol", nil, "@\"<NoSuchProtocol>\"", nullptr},
        {"nil malformed", nil, "@\"", nullptr},
        {"instance #", derived, "#", "arg 1: obj is not a class"},
        {"class #", derivedClass, "#", nullptr},
        {"metaclass #", derivedMeta, "#", nullptr},
        {"class r#", derivedClass, "r#", nullptr},
        {"instance @", derived, "@", nullptr},
        {"class @", derivedClass, "@", nullptr},
        {"metaclass @", derivedMeta, "@", nullptr},
        {"same class", base, "@\"CheckBase\"", nullptr},
        {"subclass", derived, "@\"CheckBase\"", nullptr},
        {"root class", derived, "@\"Object\"", nullptr},
        {"superclass", base, "@\"CheckDerived\"", "arg 1: obj is not a kind of CheckDerived"},
        {"unrelated", other, "@\"CheckBase\"", "arg 1: obj is not a kind of CheckBase"},
        {"class object", derivedClass, "@\"CheckBase\"", "arg 1: obj is not a kind of CheckBase"},
        {"unknown class", derived, "@\"NoSuchClass\"", "arg 1: obj is not a kind of NoSuchClass"},
        {"adopted protocol", base, "@\"<CheckOuter>\"", nullptr},
        {"incorporated, inherited", derived, "@\"<CheckInner>\"", nullptr},
        {"no protocol", other, "@\"<CheckInner>\"", "arg 1: obj does not conform to protocol CheckInner"},
        {"unknown protocol", derived, "@\"<Nope>\"", "arg 1: obj does not conform to protocol Nope"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DString error;
        auto encoding = exactCopy(c.encoding);
        EXPECT_EQ(QFOstrel_CheckObjectType(c.object, encoding.get(), "arg 1: ", "obj", error.get()),
                  c.error ? 1 : 0);
        EXPECT_EQ(error.str(), c.error ? c.error : "");
    }
    DString error;
    // A null prefix is left out, so the message starts with the object's name.
    EXPECT_EQ(QFOstrel_CheckObjectType(derived, "#", nullptr, "self", error.get()), 1);
    EXPECT_EQ(error.str(), "self is not a class");
    freeObject(derived);
    freeObject(base);
    freeObject(other);
}

TEST(CheckObjectType, MalformedEncodingsAreRefused) {
    // Called for its effect alone: it registers CheckDerived, which newObject looks up by name,
    // even when this test runs by itself.
    fixture();
    id derived = newObject("CheckDerived");
    // Several rows name a class or protocol that the object does match and lack only a closing
    // mark, so a parser that overlooked the missing mark would accept them. "i" and "^@" are well
    // formed but don't describe an object.
    const char *encodings[] = {
        "@\"", "@\"\"", "@\"CheckBase", "@\"<CheckInner>", "@\"<\"", "@\"<>\"", "@\"<CheckInner\"",
        "@\"CheckInner>", "", "i", "^@",
    };
    for (const char *text : encodings) {
        SCOPED_TRACE(text);
        auto encoding = exactCopy(text);
        DString error;
        EXPECT_EQ(QFOstrel_CheckObjectType(derived, encoding.get(), "p: ", "obj", error.get()), 1);
        // Only the start is compared, because the rest of the message depends on the encoding;
        // rfind with position 0 matches at the beginning or not at all.
        EXPECT_EQ(error.str().rfind("p: obj ", 0), 0u) << error.str();
    }
    DString error;
    // With prefix, name and encoding all null the check must still refuse.
    EXPECT_EQ(QFOstrel_CheckObjectType(derived, nullptr, nullptr, nullptr, error.get()), 1);
    freeObject(derived);
}

}  // namespace
