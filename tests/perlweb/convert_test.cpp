// The runtime's conversion hooks: Perl values to objects and back, the raw forms.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/NSNumber.h"
#include "foundation/NSDictionary.h"
#include "web_support.h"

namespace {

using vantle::test::newPerlObject;
using vantle::test::show;
using vantle::test::valueOf;
using vantle::test::WebInterpreter;

// Drives the hooks that turn Perl values into objects and objects into Perl values, mostly as a
// round trip. Perl code makes a value, the bridge converts it, the object is converted back into
// $main::back, and a snippet of Perl reports what arrived. C++ and Perl share their data through
// package variables of the fixture's interpreter, such as $main::owner and $main::v. The later
// tests cover stale handles, equality of proxies, objects that answer perlObject, and the raw
// forms.
enum class Kind { None, String, Number, Dictionary, PerlObject, PerlVar, Owner };

// Gives failed comparisons a readable text. The switch has no default, so a compiler can warn when
// a new kind is not handled; the return after it covers values outside the enumeration.
const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::None: return "nil";
    case Kind::String: return "NSString";
    case Kind::Number: return "NSNumber";
    case Kind::Dictionary: return "NSDictionary";
    case Kind::PerlObject: return "QFPerlObject";
    case Kind::PerlVar: return "QFPerlVar";
    case Kind::Owner: return "owner";
    }
    return "?";
}

class ConvertTest : public ::testing::Test {
protected:
    // The fixture keeps its own reference to the owner, so the handle in $main::owner stays valid
    // for the whole test.
    void SetUp() override {
        owner_ = ns::make(NSObject_class());
        perl_.setHandle("owner", owner_);
    }
    Kind kindOf(id object) const {
        if (!object) return Kind::None;
        // Compared by identity, because the owner is a plain NSObject that none of the class
        // checks below would recognise.
        if (object == owner_.get()) return Kind::Owner;
        if (ns::isKindOf(object, QFPerlObject_class())) return Kind::PerlObject;
        if (ns::isKindOf(object, QFPerlVar_class())) return Kind::PerlVar;
        if (ns::isString(object)) return Kind::String;
        if (ns::isKindOf(object, NSNumber_class())) return Kind::Number;
        if (ns::isKindOf(object, NSDictionary_class())) return Kind::Dictionary;
        return Kind::None;
    }
    // Converts a Perl value to an object through the bridge, then that object back to Perl, and
    // answers what Perl code says about the value that came back.
    std::string roundTrip(id object, const char *check) {
        PerlInterpreter *my_perl = perl_.perl();
        // The variable is created on first use and overwritten by later calls, so it holds the
        // result of the latest round trip.
        SV *back = get_sv("main::back", GV_ADD);
        // The text matches no expected value, so a failed conversion shows up in the caller's
        // comparison.
        if (!Quillet_SVForObject(back, object, nullptr)) return "conversion failed";
        return perl_.eval(check);
    }
    // Members are destroyed in reverse order: the owner, then the pool, then the interpreter.
    // Objects that hold Perl values are thus let go while Perl is still running.
    WebInterpreter perl_;
    ns::Pool pool_;
    ns::Ref owner_;
};

TEST_F(ConvertTest, PerlToObjectAndBack) {
    struct Case {
        const char *value;  // Perl code for $main::v
        Kind kind;
        // Null leaves the text unchecked. Strings are compared byte for byte, other objects only
        // by the start of their description.
        const char *text;   // the object's bytes, or its description
        const char *check;  // Perl code over $main::v and $main::back
        const char *expected;
        size_t textLength = 0;  // 0: up to the NUL
    };
    // Several values sit on an edge. 9007199254740993 is 2**53 + 1, which a double cannot hold, so
    // the difference of 1 proves that the integer was kept. A number that has been used as a
    // string, as $n is here, arrives as a string. The text with a NUL inside needs its length of 3
    // spelled out, and the single byte \xe9 must become the two UTF-8 bytes c3 a9.
    const Case cases[] = {
        {"bless { a => 1 }, 'Pkg'", Kind::PerlObject, "<QFPerlObject: Pkg>",
         "ref($main::back) . ' ' . ($main::back == $main::v ? 'same hash' : 'other hash')", "Pkg same hash"},
        {"bless { selfObject => $main::owner }, 'Pkg'", Kind::Owner, nullptr,
         "$main::back == $main::owner ? 'owner' : 'other'", "owner"},
        {"{ a => 1 }", Kind::Dictionary, nullptr, "join ',', %$main::back", "a,1"},
        {"''", Kind::String, "", "defined $main::back ? \"[$main::back]\" : 'undef'", "[]"},
        {"'0'", Kind::String, "0", "\"[$main::back]\"", "[0]"},
        {"undef", Kind::None, nullptr, "defined $main::back ? 'defined' : 'undef'", "undef"},
        {"2.5", Kind::Number, "2.5", "$main::back . ' ' . int($main::back)", "2.5 2"},
        {"2**40", Kind::Number, "1099511627776", "$main::back + 1", "1099511627777"},
        {"9007199254740993", Kind::Number, "9007199254740993", "$main::back - 9007199254740992", "1"},
        {"my $n = 5; my $s = \"$n\"; $n", Kind::String, "5", "$main::back", "5"},
        {"\"a\\0b\"", Kind::String, "a\0b", "length $main::back", "3", 3},
        {"\"caf\\xe9\"", Kind::String, "caf\xc3\xa9", "$main::back eq \"caf\\xe9\" ? 'same text' : 'other'", "same text"},
        {"my $c = sub { 42 }; $main::code = $c", Kind::PerlVar, "<QFPerlVar: CODE",
         "$main::back->() . ' ' . ($main::back == $main::code ? 'same code' : 'other code')", "42 same code"},
        {"\\'text'", Kind::PerlVar, "<QFPerlVar: SCALAR", "${$main::back}", "text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        PerlInterpreter *my_perl = perl_.perl();
        SV *value = perl_.value(c.value);
        // Copied into $main::v so that the check can compare the value that came back with the
        // original.
        sv_setsv(get_sv("main::v", GV_ADD), value);
        // Starts at 1, so the check below proves that the hook clears the flag on success.
        char failed = 1;
        id object = Quillet_ObjectForSV(get_sv("main::v", 0), nullptr, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_STREQ(kindName(kindOf(object)), kindName(c.kind));
        if (c.text && c.kind == Kind::String) {
            EXPECT_EQ(ns::string(object), std::string(c.text, c.textLength ? c.textLength : std::strlen(c.text)));
        } else if (c.text) {
            // A search for the text at position 0 only, that is, a test of the beginning: a
            // description like the one for CODE goes on with an address that differs in each run.
            EXPECT_EQ(show(object).rfind(c.text, 0), 0u) << show(object);
        }
        EXPECT_EQ(roundTrip(object, c.check), c.expected);
    }
}

// A handle whose object is gone, anywhere in Perl data, fails the conversion with its place;
// what cannot be converted for another reason is still wrapped.
TEST_F(ConvertTest, StaleHandlesInDataFailNamingTheirPlace) {
    {
        // This block holds the only reference kept on the C++ side. Both $main::gone and the copy
        // inside $main::page outlive it.
        ns::Ref gone = ns::make(NSObject_class());
        perl_.setHandle("gone", gone);
        ASSERT_EQ(perl_.eval("$main::page = bless { selfObject => $main::gone }, 'Page'; 1"), "1");
    }  // freed: its handles are stale
    struct Case {
        const char *value, *expected;
    };
    // A handle on its own is reported without a place. Inside data the path is written from the
    // outside in, with [n] for an array and {key} for a hash, as in {rows}[1][0]{by}. The last
    // case holds no handle at all: code and scalar references are wrapped and the conversion
    // succeeds.
    const Case cases[] = {
        {"$main::gone", "failed: stale object handle (Dealloc'ed object)"},
        {"[1, { by => $main::gone }]", "failed: stale object handle at [1]{by} (Dealloc'ed object)"},
        {"{ rows => [[], [{ x => 1, by => $main::gone }]] }", "failed: stale object handle at {rows}[1][0]{by} (Dealloc'ed object)"},
        {"[$main::page]", "failed: stale object handle at [0]{selfObject} (Dealloc'ed object)"},
        {"[sub { 1 }, \\'text']", "(<QFPerlVar: CODE(...)>,<QFPerlVar: SCALAR(...)>)"},
    };
    for (const Case &c : cases) {
        SV *value = perl_.value(c.value);
        Tcl_DString error;
        Tcl_DStringInit(&error);
        char failed = 0;
        id object = Quillet_ObjectForSV(value, &error, &failed);
        // The message is copied out before its string is freed below.
        std::string got = failed ? std::string("failed: ") + Tcl_DStringValue(&error) : show(object);
        Tcl_DStringFree(&error);
        // Replaces each address, so that CODE(0x55d0) reads CODE(...). The replacement does not
        // contain the text searched for, so the loop comes to an end.
        for (size_t at; (at = got.find("(0x")) != std::string::npos;) got.replace(at, got.find(')', at) - at + 1, "(...)");
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

TEST_F(ConvertTest, ConvertedValuesDoNotFollowTheCallersVariable) {
    // A loop reusing one variable: each converted value keeps what it was converted from.
    ASSERT_EQ(perl_.eval("our @objects; for my $i (1 .. 3) { my $c = sub { $i }; push @objects, Quillet::obj($c) } 1"), "1")
        << "the bridge's obj() converts through the hooks";
    // Each closure must answer its own $i. Perl can reuse the storage of $c from one turn to the
    // next, so an object tied to the variable instead of its value could end up calling a later
    // closure.
    EXPECT_EQ(perl_.eval("join ',', map { Quillet::pl($_)->() } our @objects"), "1,2,3");
}

TEST_F(ConvertTest, ProxiesOfOneHashAreEqual) {
    SV *hash = perl_.value("bless {}, 'Same'");
    id first = Quillet_ObjectForSV(hash, nullptr, nullptr);
    id second = Quillet_ObjectForSV(hash, nullptr, nullptr);
    SV *otherHash = perl_.value("bless {}, 'Same'");
    id other = Quillet_ObjectForSV(otherHash, nullptr, nullptr);
    // Each conversion makes a new proxy, so equality has to come from the hash behind it and not
    // from the pointer.
    EXPECT_NE(first, second);
    EXPECT_TRUE(ort::send<char>(first, ORT_SEL("isEqual:"), second));
    // Equal objects must have equal hash values, or collections would not find one proxy by the
    // other.
    EXPECT_EQ(ort::send<NSUInteger>(first, ORT_SEL("hash")), ort::send<NSUInteger>(second, ORT_SEL("hash")));
    // The same package name is not enough: this is a different Perl hash.
    EXPECT_FALSE(ort::send<char>(first, ORT_SEL("isEqual:"), other));
}

TEST_F(ConvertTest, ObjectsToPerl) {
    ns::Ref proxy = newPerlObject("Made", true);
    struct Case {
        id object;
        const char *check;  // Perl code over $main::back
        const char *expected;
    };
    // The text with the accent is 5 bytes in UTF-8 but must count as 4 characters in Perl. The
    // proxy has to stay last, because the check after the loop reads what its round trip left in
    // $main::back.
    const Case cases[] = {
        {ns::num(2.5), "join ' ', $main::back, int($main::back)", "2.5 2"},
        {ns::num(7), "$main::back", "7"},
        {ns::num(1LL << 40), "$main::back", "1099511627776"},
        {ns::str("caf\xc3\xa9"), "length $main::back", "4"},
        {nil, "defined $main::back ? 'defined' : 'undef'", "undef"},
        {proxy, "ref $main::back", "Made"},
    };
    for (const Case &c : cases) EXPECT_EQ(roundTrip(c.object, c.check), c.expected) << c.check;
    // The proxy goes as a reference to its very hash.
    PerlInterpreter *my_perl = perl_.perl();
    EXPECT_EQ(SvRV(get_sv("main::back", 0)), SvRV(valueOf(proxy)));
}

// An object that stands for a Perl object: its class learns perlObject from a category.
id standIn = nil;
// A method implementation is a plain function without captured state, so the test passes the
// object to answer through the global above.
id answerStandIn(id, SEL) { return standIn; }

TEST_F(ConvertTest, AnObjectAnsweringPerlObjectGoesAsItsPerlObject) {
    static Class owner = ort::ClassBuilder("LateOwner", "NSObject", sizeof(NSObjectBase)).build();
    ns::Ref proxy = newPerlObject("Owned", true);
    standIn = proxy.get();
    ns::Ref instance = ns::make(owner);
    // Converting once before the category exists matters: it shows that the absence of perlObject
    // is not remembered for the class when the method arrives later.
    EXPECT_EQ(roundTrip(instance, "ref $main::back"), "Quillet::Object");  // no perlObject yet
    ort::CategoryBuilder("PerlSide", owner).method("perlObject", answerStandIn).build();
    EXPECT_EQ(roundTrip(instance, "ref $main::back"), "Owned");
    // The proxy is released when the test ends, so the global must not keep pointing at it.
    standIn = nil;
}

TEST_F(ConvertTest, RawForms) {
    PerlInterpreter *my_perl = perl_.perl();
    SV *target = get_sv("main::raw", GV_ADD);
    // The raw form makes no Perl string from the text, and the way back two lines below yields a
    // string object again.
    ASSERT_TRUE(Vantle_SVForObject_Raw(target, ns::str("text"), nullptr));
    EXPECT_EQ(perl_.eval("ref $main::raw"), "Quillet::Object");  // a string stays an object handle
    EXPECT_TRUE(ns::isString(Vantle_ObjectForSV_Raw(target, nullptr, nullptr)));
    // In the other direction the raw form wraps Perl text in a QFPerlVar, where the normal
    // conversion would make an NSString.
    id wrapped = Vantle_ObjectForSV_Raw(perl_.value("'perl text'"), nullptr, nullptr);
    ASSERT_TRUE(ns::isKindOf(wrapped, QFPerlVar_class()));
    EXPECT_EQ(show(wrapped), "<QFPerlVar: perl text>");
    // A plain 0 is not wrapped but answers nil.
    EXPECT_EQ(Vantle_ObjectForSV_Raw(perl_.value("0"), nullptr, nullptr), nil);
    // Installing the hooks again changes nothing.
    Vantle_ConvertInit();
    EXPECT_EQ(Quillet_ObjectForSVHook, &Vantle_ObjectForSV);
    EXPECT_EQ(Quillet_SVForObjectHook, &Vantle_SVForObject);
}

}  // namespace
