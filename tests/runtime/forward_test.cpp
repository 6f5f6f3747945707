// A receiver without a method reaches the forward handler through a closure built for the
// signature it reports: every argument readable, the return value settable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/ffisig.h"
#include "runtime/forward.h"
#include "runtime/send.h"

namespace {

// These tests install their own signature hook and forward handler, then send messages that the
// receiver's class does not implement. A send that finds no method takes its type string from
// signatureFor, and handler then gets that string with pointers to the arguments and to the
// result. What handler saw goes into the global gSeen, which the test bodies compare after each
// send, while the computed result comes back through the typed send itself. The fixture swaps both
// hooks in before each test and puts the earlier ones back afterwards.
struct Vec3 {
    double x, y, z;
};
struct Tiny {
    char c;
    short s;
};

}  // namespace

ORT_STRUCT_ENCODING(Vec3, "{Vec3=ddd}");
ORT_STRUCT_ENCODING(Tiny, "{Tiny=cs}");

namespace {

struct Forwardee : ort_object {};

// What the test handler saw, and what it answers.
struct Seen {
    // Overwritten by each forwarded call, so a test must check it before its next forwarded send.
    std::string selector;
    std::vector<std::string> args;  // each argument formatted by its encoding
};
Seen gSeen;

// The hook decides whether a selector can be forwarded at all: a null return makes the send end in
// the "does not recognize" error. The numbers in a type string are byte offsets, so in
// "i32@0:8i16i24" the receiver is at 0, the selector at 8 and the two ints at 16 and 24.
const char *signatureFor(id receiver, SEL sel) {
    std::string name = sel_getName(sel);
    (void)receiver;
    if (name == "sumOf:and:") return "i32@0:8i16i24";
    if (name == "scale:by:") return "d32@0:8d16f24";
    if (name == "tag:") return "c24@0:8C16";
    if (name == "wide:") return "Q24@0:8q16";
    if (name == "length:") return "{Vec3=ddd}24@0:8{Vec3=ddd}16";
    if (name == "tiny:") return "{Tiny=cs}24@0:8*16";
    if (name == "ping") return "v16@0:8";
    if (name == "negative") return "s16@0:8";
    return nullptr;
}

// Each args[i] points at the argument's storage, so the cast must match the encoding exactly: a
// string argument is read through a const char **, not a const char *.
void handler(id, SEL sel, const char *types, void **args, void *result) {
    const ort::Signature *sig = ort::signatureFor(types);
    gSeen.selector = sel_getName(sel);
    gSeen.args.clear();
    // Entries 0 and 1 are the receiver and the selector, so the message's own arguments start at
    // 2.
    for (unsigned i = 2; i < sig->argCount(); i++) {
        const char *e = sig->argEncodings[i];
        char buf[128];
        switch (*e) {
        case 'i': std::snprintf(buf, sizeof buf, "%d", *static_cast<int *>(args[i])); break;
        case 'd': std::snprintf(buf, sizeof buf, "%g", *static_cast<double *>(args[i])); break;
        case 'f': std::snprintf(buf, sizeof buf, "%g", *static_cast<float *>(args[i])); break;
        case 'C': std::snprintf(buf, sizeof buf, "%u", *static_cast<unsigned char *>(args[i])); break;
        case 'q': std::snprintf(buf, sizeof buf, "%lld", *static_cast<long long *>(args[i])); break;
        case '*': std::snprintf(buf, sizeof buf, "%s", *static_cast<const char **>(args[i])); break;
        // Only the first character of the encoding is looked at. Reading a structure as Vec3 holds
        // because length: is the one signature here that takes one; another structure argument
        // would need its own case.
        case '{': {
            auto *v = static_cast<Vec3 *>(args[i]);
            std::snprintf(buf, sizeof buf, "(%g,%g,%g)", v->x, v->y, v->z);
            break;
        }
        default: std::snprintf(buf, sizeof buf, "?");
        }
        gSeen.args.push_back(buf);
    }
    std::string name = gSeen.selector;
    // Results are written with the exact width of the declared return type. For ping nothing is
    // written, as its type is void.
    if (name == "sumOf:and:") *static_cast<int *>(result) = *static_cast<int *>(args[2]) + *static_cast<int *>(args[3]);
    if (name == "scale:by:")
        *static_cast<double *>(result) = *static_cast<double *>(args[2]) * *static_cast<float *>(args[3]);
    if (name == "tag:") *static_cast<char *>(result) = static_cast<char>(*static_cast<unsigned char *>(args[2]) - 1);
    if (name == "wide:")
        *static_cast<unsigned long long *>(result) = static_cast<unsigned long long>(*static_cast<long long *>(args[2])) * 3;
    if (name == "length:") {
        // The components come back reversed, so {1,2,3} turns into {3,2,1} and a plain echo of the
        // argument would fail the test.
        auto v = *static_cast<Vec3 *>(args[2]);
        *static_cast<Vec3 *>(result) = Vec3{v.z, v.y, v.x};
    }
    if (name == "tiny:") *static_cast<Tiny *>(result) = Tiny{(*static_cast<const char **>(args[2]))[0], -7};
    if (name == "negative") *static_cast<short *>(result) = -2;
}

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        savedSig = ort_forward_signature;
        savedHandler = ort_forward_handler;
        ort_forward_signature = signatureFor;
        ort_forward_handler = handler;
        // Static, so the class is built and registered once although SetUp runs for every test.
        static Class cls = ort::ClassBuilder("TestForwardee", "Object", sizeof(Forwardee)).build();
        obj = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    }
    void TearDown() override {
        ort::send<id>(obj, ORT_SEL("free"));
        ort_forward_signature = savedSig;
        ort_forward_handler = savedHandler;
    }
    ort_signature_hook_t savedSig;
    ort_forward_hook_t savedHandler;
    id obj = nil;
};

TEST_F(Forwarding, TypedSendsOfSeveralSignaturesReachTheHandler) {
    EXPECT_EQ(ort::send<int>(obj, ORT_SEL("sumOf:and:"), 40, 2), 42);
    EXPECT_EQ(gSeen.selector, "sumOf:and:");
    EXPECT_EQ(gSeen.args, (std::vector<std::string>{"40", "2"}));

    EXPECT_DOUBLE_EQ(ort::send<double>(obj, ORT_SEL("scale:by:"), 1.5, 4.0f), 6.0);
    EXPECT_EQ(gSeen.args, (std::vector<std::string>{"1.5", "4"}));

    // 200 does not fit a signed char, so the recorded "200" shows the argument was read as
    // unsigned.
    EXPECT_EQ(ort::send<char>(obj, ORT_SEL("tag:"), static_cast<unsigned char>(200)), static_cast<char>(199));
    EXPECT_EQ(gSeen.args, (std::vector<std::string>{"200"}));

    // The value needs more than 32 bits; an argument or result cut to its low half would give 0.
    EXPECT_EQ(ort::send<unsigned long long>(obj, ORT_SEL("wide:"), 1LL << 40), 3ULL << 40);

    Vec3 r = ort::send<Vec3>(obj, ORT_SEL("length:"), Vec3{1, 2, 3});
    EXPECT_EQ(gSeen.args, (std::vector<std::string>{"(1,2,3)"}));
    EXPECT_DOUBLE_EQ(r.x, 3);
    EXPECT_DOUBLE_EQ(r.z, 1);

    Tiny t = ort::send<Tiny>(obj, ORT_SEL("tiny:"), "xyz");
    EXPECT_EQ(t.c, 'x');
    EXPECT_EQ(t.s, -7);

    ort::send<void>(obj, ORT_SEL("ping"));
    EXPECT_EQ(gSeen.selector, "ping");
    // a narrow signed result is widened with its sign
    EXPECT_EQ(ort::send<short>(obj, ORT_SEL("negative")), -2);
}

TEST_F(Forwarding, ReceiverWithoutSignatureGetsDoesNotRecognize) {
    // Set only in the handler part, so the test also fails if the send returns without raising.
    bool caught = false;
    NX_DURING
        ort::send<id>(obj, ORT_SEL("nothingKnowsThis"));
    NX_HANDLER
        caught = true;
        EXPECT_EQ(NXLocalHandler.code, NX_OBJECT_ERROR);
        EXPECT_STREQ(static_cast<const char *>(NXLocalHandler.data1),
                     "TestForwardee does not recognize nothingKnowsThis");
    NX_ENDHANDLER
    EXPECT_TRUE(caught);
}

TEST_F(Forwarding, RespondsToIgnoresForwarding) {
    // signatureFor has an answer for sumOf:and:, yet respondsTo: reports only real methods; free
    // is one that the class inherits from Object.
    EXPECT_FALSE(ort::send<BOOL>(obj, ORT_SEL("respondsTo:"), ORT_SEL("sumOf:and:")));
    EXPECT_TRUE(ort::send<BOOL>(obj, ORT_SEL("respondsTo:"), ORT_SEL("free")));
}

}  // namespace
