// Building method encodings, the signature memo, and walking a send's argument frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/builder.h"
#include "runtime/encoding.h"
#include "runtime/runtime.h"
#include "typespec_support.h"

namespace {

// The int is followed by padding up to the double's alignment, so a size worked out from the
// encoding must count the padding as well as the two members.
struct Pair {
    int a;
    double b;
};
// Three doubles make 24 bytes. In the table below an argument of this shape takes one 8-byte slot,
// because its address is passed and not its contents.
struct Big {
    double x, y, z;
};

}  // namespace

// These stand outside the unnamed namespace, after the structures they name and before the
// functions whose types need them. The letters repeat the members by hand: "id" is the int and the
// double of Pair in order, so a changed member needs a changed text.
ORT_STRUCT_ENCODING(Pair, "{Pair=id}");
ORT_STRUCT_ENCODING(Big, "{Big=ddd}");

namespace {

using typespectest::DString;
using typespectest::LogCapture;

// Entry 0 is the return type and the receiver and selector follow, so an entry's index is also its
// argument number in messages: in {"v", "@", ":", "?"} the bad type has index 3 and is reported as
// arg 3. The vector is copied because the routine takes a pointer to modifiable entries.
int build(const std::vector<const char *> &encodings, DString &out, QFOstrelCTypeTable *table = nullptr) {
    std::vector<const char *> copy(encodings);
    return QFOstrel_GetMethodDescription(table, static_cast<int>(copy.size()), copy.data(), out.get());
}

// The number after the return type is the whole frame size, and each argument is followed by its
// offset. For v, @, :, i, d, c the five arguments lie at 0, 8, 16, 24 and 32, which gives a frame
// of 40: even the char takes a full 8-byte slot. With no arguments at all the result is "v0".
TEST(MethodEncoding, BuildsFrameSizeAndOffsets) {
    const struct {
        std::vector<const char *> encodings;
        const char *built;
    } cases[] = {
        {{"c", "@", ":", "c"}, "c24@0:8c16"},
        {{"v", "@", ":", "{?=ii}"}, "v24@0:8{?=ii}16"},
        {{"v", "@", ":", "d"}, "v24@0:8d16"},
        {{"@", "@", ":", "@"}, "@24@0:8@16"},
        {{"v", "@", ":", "i", "d", "c"}, "v40@0:8i16d24c32"},
        {{"v", "@", ":"}, "v16@0:8"},
        {{"v"}, "v0"},
        {{"Vv", "@", ":", "r*", "n^i"}, "Vv32@0:8r*16n^i24"},     // qualifiers kept
        {{"{?=dd}", "@", ":", "{?=ddd}", "[4i]"}, "{?=dd}32@0:8{?=ddd}16[4i]24"},  // by address
        {{"v", "@", ":", "(qd)", "s", "@\"NSString\""}, "v40@0:8(qd)16s24@\"NSString\"32"},
        {{"v", "@", ":", "(_big={?=dd}c)"}, "v24@0:8(_big={?=dd}c)16"},  // a union: its address
        {{"v", "@", ":", "()"}, "v24@0:8()16"},                     // an empty union too
    };
    for (const auto &c : cases) {
        // The string starts non-empty to show that a successful build appends to what is there and
        // does not replace it.
        DString out("prefix:");
        EXPECT_EQ(build(c.encodings, out), 0) << c.built;
        EXPECT_EQ(out.str(), std::string("prefix:") + c.built);
    }
}

// Two kinds of refusal treat the string differently. A void or oneway argument has its message
// appended after "prefix:", while an illegal type empties the string first. Arguments are looked
// at before the return type, so {"?", "@", ":", "v"} complains of the void argument. A bad type
// nested in a structure is charged to the argument that holds it, as with "{?=i?}" at arg 4.
TEST(MethodEncoding, RefusesVoidArgumentsAndInvalidTypes) {
    const struct {
        std::vector<const char *> encodings;
        const char *message;  // the whole string afterwards, which held "prefix:"
    } cases[] = {
        {{"v", "@", ":", "v"}, "prefix:arg type cannot be void"},        // appended
        {{"v", "@", ":", "Vv"}, "prefix:arg type cannot be void"},
        {{"v", "@", ":", "V"}, "prefix:arg type cannot be oneway"},
        {{"?", "@", ":", "v"}, "prefix:arg type cannot be void"},        // arguments first
        {{"v", "@", ":", "?"}, "illegal type for arg 3"},                 // emptied first
        {{"v", "@", ":", "i", "{?=i?}"}, "illegal type for arg 4"},
        {{"v", "@", ":", "{?=ii"}, "illegal type for arg 3"},             // malformed
        {{"v", "@", ":", "[3i"}, "illegal type for arg 3"},
        {{"v", "x", ":"}, "illegal type for arg 1"},
        {{"?", "@", ":"}, "illegal return type"},
        {{"", "@", ":"}, "illegal return type"},
        {{"^{?=ii", "@"}, "illegal return type"},
        {{}, "illegal return type"},
    };
    LogCapture quiet;
    for (const auto &c : cases) {
        DString out("prefix:");
        EXPECT_EQ(build(c.encodings, out), 1) << c.message;
        EXPECT_EQ(out.str(), c.message);
    }
    // A NULL string takes no message.
    const char *voidArg[] = {"v", "v"};
    // Both kinds of refusal are tried without a string: the void argument, whose message would be
    // appended, and the illegal type, which would empty the string first. The answer is still 1.
    EXPECT_EQ(QFOstrel_GetMethodDescription(nullptr, 2, voidArg, nullptr), 1);
    const char *badArg[] = {"v", "?"};
    EXPECT_EQ(QFOstrel_GetMethodDescription(nullptr, 2, badArg, nullptr), 1);
}

// What the routines build from per-argument encodings is what the runtime computes from the
// C++ types of a real implementation: the two can never disagree.
int impA(id, SEL, char, double, long long, float, short) { return 0; }
// A structure result beside a small and a large structure argument puts the size and offset rules
// for structures to the test on both sides of the comparison.
Pair impB(id, SEL, Pair, Big, const char *) { return {}; }
void impC(id, SEL, unsigned char, id, SEL, Class, void *) {}
double impD(id, SEL) { return 0; }

// The parameter pattern fixes id and SEL as the first two arguments, so A holds just those after
// them. For impD the pack is empty and the list has three entries.
template <class R, class... A>
std::string fromTypes(R (*)(id, SEL, A...)) {
    // The pack expands in declaration order, which keeps each encoding at the index of its
    // argument. For impA the list is the int result, "@", ":", then char, double, long long, float
    // and short.
    std::vector<const char *> e = {ort::TypeEncoding<R>::value, "@", ":", ort::TypeEncoding<A>::value...};
    DString out;
    EXPECT_EQ(QFOstrel_GetMethodDescription(nullptr, static_cast<int>(e.size()), e.data(), out.get()), 0);
    return out.str();
}

TEST(MethodEncoding, AgreesWithTheRuntimesCompiledEncodings) {
    EXPECT_EQ(fromTypes(impA), ort::impEncodingOf(impA));
    EXPECT_EQ(fromTypes(impB), ort::impEncodingOf(impB));
    EXPECT_EQ(fromTypes(impC), ort::impEncodingOf(impC));
    EXPECT_EQ(fromTypes(impD), ort::impEncodingOf(impD));
}

// Whatever offsets the text carries, the answer has freshly computed ones: "c12@0:4c11" loses its
// 12, 0, 4 and 11 and becomes "c24@0:8c16". Two texts may therefore have equal answers, as the
// first two rows do; the test asks for the same pointer just for the same text.
TEST(SignatureMemo, BuildsOnceAndAnswersTheSameCopy) {
    const struct {
        const char *text;
        const char *full;
    } cases[] = {
        {"v@:i", "v24@0:8i16"},
        {"v24@0:8i16", "v24@0:8i16"},           // offsets are recomputed
        {"c12@0:4c11", "c24@0:8c16"},           // old offsets are dropped
        {"{?=ii}@:{?=ii}d", "{?=ii}32@0:8{?=ii}16d24"},
        {"@\"Foo\"@:@\"Bar\"", "@\"Foo\"24@0:8@\"Bar\"16"},
        {"Vv@:", "Vv16@0:8"},
    };
    for (const auto &c : cases) {
        const char *first = QFMethod_SignatureForString(c.text);
        ASSERT_NE(first, nullptr) << c.text;
        EXPECT_STREQ(first, c.full);
        // The string has its own buffer, so getting the first pointer back proves that the memo
        // compares contents. It also shows that the earlier answer is still in place after being
        // handed out.
        std::string sameText = c.text;  // another pointer, the same text
        EXPECT_EQ(QFMethod_SignatureForString(sameText.c_str()), first);
    }
}

// The same bad text is asked for twice, and both times the complete message must appear. Had the
// failure been remembered as an answer, the second attempt could return null without a word.
TEST(SignatureMemo, FailuresAreReportedAndNotRemembered) {
    LogCapture quiet;
    for (int attempt = 0; attempt < 2; attempt++) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(QFMethod_SignatureForString("v@:?"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cannot get signature for \"v@:?\": illegal type for arg 3\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(QFMethod_SignatureForString("v@:v"), nullptr);
    EXPECT_EQ(QFMethod_SignatureForString("+8@:"), nullptr);  // "+" is no type
    EXPECT_EQ(QFMethod_SignatureForString(""), nullptr);
    // Three failures write into one capture, so two of the messages are searched for and not
    // compared with the whole text. The wording for "+8@:" is left open; its null answer is what
    // counts.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot get signature for \"v@:v\": arg type cannot be void\n"), std::string::npos);
    EXPECT_NE(err.find("cannot get signature for \"\": illegal return type\n"), std::string::npos);
    EXPECT_EQ(QFMethod_SignatureForString(nullptr), nullptr);
}

// Success appends the full encoding after "sig=". Failure answers 1 and leaves the string exactly
// as it was, unlike QFOstrel_GetMethodDescription, which puts its message there.
TEST(SignatureMemo, SignatureForSignature) {
    QFMethodDesc good = {sel_registerName("x:"), "c@:c", nullptr};
    DString out("sig=");
    EXPECT_EQ(QFMethod_SignatureForSignature(&good, out.get()), 0);
    EXPECT_EQ(out.str(), "sig=c24@0:8c16");

    QFMethodDesc bad = {sel_registerName("x:"), "c@:?", nullptr};
    DString none("sig=");
    testing::internal::CaptureStderr();
    EXPECT_EQ(QFMethod_SignatureForSignature(&bad, none.get()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(none.str(), "sig=");
}

// ---------------------------------------------------------------------------------------
// Frames

struct WalkCase {
    const char *types;
    // Counts the receiver and selector but not the return type: "v24@0:8c16" has 3, "v" has 0, and
    // an empty encoding has -1.
    int argc;
    // Taken from the encoding as written and therefore signed: "v-24@0" gives -24, and an encoding
    // without numbers gives 0.
    int frameSize;
    // each argument's address as (from the frame record?, offset)
    std::vector<std::pair<bool, long>> arguments;
};

// A plus sign before an offset makes it count from the frame record and not from the argument
// block, and a minus after it still applies: "+-8" is the record's address less 8, "-8" the
// block's address less 8. Doubled signs, as in "++16", read like one. Argument numbers and quoted
// class names must not be taken for each other, which the rows with structures and names cover.
TEST(ArgumentFrame, WalksEveryArgument) {
    const WalkCase cases[] = {
        {"v24@0:8c16", 3, 24, {{false, 0}, {false, 8}, {false, 16}}},
        {"v40@0:8i16d24c32", 5, 40, {{false, 0}, {false, 8}, {false, 16}, {false, 24}, {false, 32}}},
        {"v24@+16:+24c+32", 3, 24, {{true, 16}, {true, 24}, {true, 32}}},  // register words
        {"v24@++16:+-8", 2, 24, {{true, 16}, {true, -8}}},
        {"v16@-8:8", 2, 16, {{false, -8}, {false, 8}}},
        {"v@:", 2, 0, {{false, 0}, {false, 0}}},                          // no offsets
        {"v+24@0", 1, 24, {{false, 0}}},
        {"v-24@0", 1, -24, {{false, 0}}},
        {"v+-24@0", 1, -24, {{false, 0}}},
        {"{?=ii}32@0:8{?=ii}16d24", 4, 32, {{false, 0}, {false, 8}, {false, 16}, {false, 24}}},
        {"@\"A\"16@\"B\"0:8", 2, 16, {{false, 0}, {false, 8}}},
        {"Vv16@0:8", 2, 16, {{false, 0}, {false, 8}}},
        {"v", 0, 0, {}},
        {"", -1, 0, {}},
    };
    char block[64];
    QFMethodArgFrame frame = {block, nullptr, {}};
    // Addresses are compared as integers because some offsets point before the block, where
    // pointer arithmetic would be undefined.
    const auto base = [&](bool fromFrame) {
        return fromFrame ? reinterpret_cast<uintptr_t>(&frame) : reinterpret_cast<uintptr_t>(block);
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.types);
        QFMethodDesc method = {nullptr, c.types, nullptr};
        EXPECT_EQ(QFMethod_GetNumberOfArguments(&method), c.argc);
        EXPECT_EQ(QFMethod_GetSizeOfArguments(&method), c.frameSize);
        const char *cursor = nullptr;
        // The first call sets the cursor and the later ones move it on, so the calls must come in
        // this order. For "v" and "" the loop below does not run, and this call itself has to
        // answer null.
        void *address = QFMethod_GetFirstArgument(&method, &frame, &cursor);
        for (const auto &[fromFrame, offset] : c.arguments) {
            // An assertion, because a null here means that the walk ended early and the remaining
            // arguments would be compared with nothing.
            ASSERT_NE(address, nullptr);
            // A negative offset turns into a huge unsigned number, and the addition wraps round to
            // the right place: base plus (2^64 - 8) equals base less 8 with 64-bit addresses.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(address), base(fromFrame) + static_cast<uintptr_t>(offset));
            address = QFMethod_GetNextArgument(&frame, &cursor);
        }
        EXPECT_EQ(address, nullptr);
        // At the end the cursor stays on the last argument.
        const char *last = cursor;
        // Asking again after the end must give null again without moving, so a caller may repeat
        // the call.
        EXPECT_EQ(QFMethod_GetNextArgument(&frame, &cursor), nullptr);
        EXPECT_EQ(cursor, last);
    }
}

TEST(ArgumentFrame, CursorStandsOnEachArgumentsEncoding) {
    char block[32];
    QFMethodArgFrame frame = {block, nullptr, {}};
    QFMethodDesc method = {nullptr, "v40@0:8@\"NSString\"16{?=ii}24", nullptr};
    const char *cursor = nullptr;
    std::vector<std::string> seen;
    // At each stop the text from the cursor to the end of the type is collected. The offset digits
    // that follow the type are left out, so "@\"NSString\"16" is seen as "@\"NSString\"".
    for (void *a = QFMethod_GetFirstArgument(&method, &frame, &cursor); a;
         a = QFMethod_GetNextArgument(&frame, &cursor))
        seen.emplace_back(cursor, QFTypeSpec_SkipTypeSpec(cursor));
    EXPECT_EQ(seen, (std::vector<std::string>{"@", ":", "@\"NSString\"", "{?=ii}"}));
}

// A real method's encoding, from the runtime, walked over a block laid out by its offsets:
// each argument is read back from where the walk says it lies.
int sum3(id, SEL, int a, char b, double c) { return a + b + static_cast<int>(c); }

TEST(ArgumentFrame, ReadsARuntimeMethodsArguments) {
    // The method is registered just to obtain an encoding derived from its C++ types; sum3 is not
    // called.
    Class cls = ort::ClassBuilder("TypespecFrameProbe", "Object", sizeof(ort_object)).method("a:b:c:", sum3).build();
    QFMethodDesc *method = class_getInstanceMethod(cls, sel_registerName("a:b:c:"));
    ASSERT_NE(method, nullptr);
    ASSERT_EQ(QFMethod_GetNumberOfArguments(method), 5);
    const int size = QFMethod_GetSizeOfArguments(method);
    // Receiver, selector, int, char and double take five slots of 8 bytes each.
    ASSERT_EQ(size, 40);

    // The 16 bytes beyond the frame leave room for an 8-byte write at offsets up to 48. The zero
    // fill makes a value that landed elsewhere show as 0 where it was expected.
    std::vector<char> block(size + 16, 0);
    QFMethodArgFrame frame = {block.data(), nullptr, {}};
    id receiver = reinterpret_cast<id>(cls);
    SEL sel = sel_registerName("a:b:c:");
    const char *cursor = nullptr;
    void *at[5];
    at[0] = QFMethod_GetFirstArgument(method, &frame, &cursor);
    // All five addresses are gathered before anything is written, so the walk depends on the
    // encoding alone and not on the contents of the block.
    for (int i = 1; i < 5; i++) at[i] = QFMethod_GetNextArgument(&frame, &cursor);
    std::memcpy(at[0], &receiver, sizeof receiver);
    std::memcpy(at[1], &sel, sizeof sel);
    *static_cast<int *>(at[2]) = 40;
    *static_cast<char *>(at[3]) = 2;
    *static_cast<double *>(at[4]) = 0.5;
    // The slots follow each other at 8-byte steps from the block's start.
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<char *>(at[i]) - block.data(), 8 * i);
    // The values are read through offsets written out by hand, 16, 24 and 32, so a wrong address
    // from the walk cannot confirm itself.
    EXPECT_EQ(*reinterpret_cast<int *>(block.data() + 16), 40);
    EXPECT_EQ(block[24], 2);
    EXPECT_EQ(*reinterpret_cast<double *>(block.data() + 32), 0.5);
}

}  // namespace
