// Message sending through a small test language whose values are texts: every step of a send,
// its failures and their texts, hooks, exceptions and the call step's types.
#include <gtest/gtest.h>

#include <inttypes.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "foundation/Foundation.h"
#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/forward.h"
#include "runtime/send.h"

namespace {

// Integer and floating-point members in one structure: passing it correctly takes more than
// treating it as one kind of number.
struct Pair {
    int a;
    double b;
};
// At 24 bytes this is larger than Pair, so structure arguments and results are tried in two sizes.
struct Vec3 {
    double x, y, z;
};

}  // namespace

ORT_STRUCT_ENCODING(Pair, "{Pair=id}");
ORT_STRUCT_ENCODING(Vec3, "{Vec3=ddd}");

namespace {

// ---- the test language: a value is a std::string
using Value = std::string;

// The "0x" form has to match the way the core prints an object's address, because expected error
// texts are put together with it. The converters use the same form: c2i writes an object this way
// and i2c reads it back in base 16.
std::string hex(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

// A value or a result that names a kind of raise raises it: the core's own raise, a C++
// standard exception or anything else thrown.
void raiseAsNamed(const std::string &v) {
    // Each name must match the whole value. "raise-result" is none of them, so it passes as
    // ordinary text and raises later, when c2i converts it as a result.
    if (v == "raise-nx") _NXRaiseError(4711, "raised in a conversion", nullptr);
    if (v == "raise-std") throw std::runtime_error("thrown in a conversion");
    if (v == "raise-other") throw 42;
}

// Declared ahead because i2c installs it, while the definition stands further down beside the
// variables that steer it.
int hook2(void *, Tcl_DString *error, QFOstrelCTypeTable *, int, void *, QFMethodDesc *, int, void **, QFMethodArgFrame *,
          int stackBytes, void *result);

// Turns a text into a C value at location and answers 0, or answers 1 with a text in error.
// Special values come first: they install a hook, refuse or raise before anything is stored.
int i2c(void *, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry, int) {
    std::string v = *static_cast<Value *>(value);
    if (v.rfind("hook2:", 0) == 0) {  // a conversion that installs message hook 2 midway through a send
        QFOstrel_SetMessageHook2(hook2);
        // Removes the six characters of "hook2:", so "hook2:40" installs the hook and then
        // converts as plain "40".
        v.erase(0, 6);
    }
    if (v == "bad") {
        // The converter writes just its own reason. The core is expected to add the part about
        // converting arguments and the method's name.
        QFTcl_DStringApp(error, "cannot take \"bad\"", nullptr);
        return 1;
    }
    raiseAsNamed(v);
    // The first letter of the encoding picks the C type, and the store has exactly that type's
    // width. Base 0 in the integer conversions also takes hexadecimal and octal texts.
    switch (entry->encoding[0]) {
    case 'c': *static_cast<char *>(location) = static_cast<char>(std::strtol(v.c_str(), nullptr, 0)); break;
    case 'C': *static_cast<unsigned char *>(location) = static_cast<unsigned char>(std::strtoul(v.c_str(), nullptr, 0)); break;
    case 's': *static_cast<short *>(location) = static_cast<short>(std::strtol(v.c_str(), nullptr, 0)); break;
    case 'S': *static_cast<unsigned short *>(location) = static_cast<unsigned short>(std::strtoul(v.c_str(), nullptr, 0)); break;
    case 'I': *static_cast<unsigned *>(location) = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 0)); break;
    case 'i': *static_cast<int *>(location) = static_cast<int>(std::strtol(v.c_str(), nullptr, 0)); break;
    case 'q': *static_cast<long long *>(location) = std::strtoll(v.c_str(), nullptr, 0); break;
    case 'Q': *static_cast<unsigned long long *>(location) = std::strtoull(v.c_str(), nullptr, 0); break;
    case 'f': *static_cast<float *>(location) = std::strtof(v.c_str(), nullptr); break;
    case 'd': *static_cast<double *>(location) = std::strtod(v.c_str(), nullptr); break;
    case '*': *static_cast<const char **>(location) = v.c_str(); break;
    case ':': *static_cast<SEL *>(location) = sel_registerName(v.c_str()); break;
    case '@':
        *static_cast<id *>(location) = v == "nil" ? nil : reinterpret_cast<id>(std::strtoull(v.c_str(), nullptr, 16));
        break;
    // Reached by "#" and "v", which testTable files but which have no case here; they are refused
    // by name if a text is to be converted to them.
    default: QFTcl_DStringApp(error, "test language: no I2C for ", entry->encoding, nullptr); return 1;
    }
    return 0;
}

// The counterpart of i2c: reads a C value at location and replaces the text. How an integer is
// read depends on the flags, since a result may come as a full 64-bit word and not in its own
// width.
int c2i(void *, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry, int flags) {
    std::string &out = *static_cast<Value *>(value);
    // With the flag set, location holds a widened 64-bit word; without it, a value of the type's
    // own size. Reading a word where just a char was stored would take in neighbouring bytes.
    bool whole = flags & QFOSTREL_FLAG_WHOLE_WORD;
    char buf[64];
    switch (entry->encoding[0]) {
    case 'v': out = "void"; break;
    case 'c':
        // Unlike the cases from "C" to "I" below, "c" and "i" cut the word down to their type
        // first, so their texts do not show how the upper bits were filled.
        std::snprintf(buf, sizeof buf, "%d", whole ? static_cast<int>(static_cast<char>(*static_cast<int64_t *>(location)))
                                                   : *static_cast<char *>(location));
        out = buf;
        break;
    case 'i':
        std::snprintf(buf, sizeof buf, "%d", whole ? static_cast<int>(*static_cast<int64_t *>(location)) : *static_cast<int *>(location));
        out = buf;
        break;
    // a result word is shown whole: it must come widened as its type says
    case 'C': out = std::to_string(whole ? *static_cast<int64_t *>(location) : *static_cast<unsigned char *>(location)); break;
    // For -30000 the word must be sign-extended: zero-extended it would print as 35536. In the
    // same way 250 in "C" must be zero-extended, or it would print as -6.
    case 's': out = std::to_string(whole ? *static_cast<int64_t *>(location) : *static_cast<short *>(location)); break;
    case 'S': out = std::to_string(whole ? *static_cast<int64_t *>(location) : *static_cast<unsigned short *>(location)); break;
    case 'I': out = std::to_string(whole ? *static_cast<int64_t *>(location) : *static_cast<unsigned *>(location)); break;
    case 'q': out = std::to_string(*static_cast<long long *>(location)); break;
    case 'Q': out = std::to_string(*static_cast<unsigned long long *>(location)); break;
    case 'f': out = std::to_string(*static_cast<float *>(location)); break;
    case 'd': out = std::to_string(*static_cast<double *>(location)); break;
    case '*': {
        char *s = *static_cast<char **>(location);
        // Raises after the method has returned, which lets a test reach the last step of a send.
        // The null check comes first because strcmp may not be given a null pointer.
        if (s && std::strcmp(s, "raise-result") == 0) throw std::runtime_error("thrown converting a result");
        out = s ? s : "NULL";
        // The text has been copied into out by now, so the string may be released. Ownership is
        // passed on for strings made with strdup, which is why free is the right call; the suffix
        // lets a test see that the flag was set.
        if (s && (flags & QFOSTREL_FLAG_OWNED_STRING)) {
            out += " (owned)";
            std::free(s);
        }
        break;
    }
    case '@': {
        id obj = *static_cast<id *>(location);
        out = obj ? hex(obj) : "nil";
        break;
    }
    default: QFTcl_DStringApp(error, "test language: no C2I for ", entry->encoding, nullptr); return 1;
    }
    return 0;
}

// Structures: "{Pair=id}" as "a,b" and "{Vec3=ddd}" as "x,y,z".
int i2cFallback(void *, Tcl_DString *error, QFOstrelCTypeTable *, void *value, void *location, char, const char *encoding,
                QFOstrelCType *, int) {
    // Structures come here because testTable files no type for them. The first six characters of
    // the encoding decide, so the structure's name matters and its member letters do not.
    const std::string &v = *static_cast<Value *>(value);
    if (std::strncmp(encoding, "{Pair=", 6) == 0) {
        auto *p = static_cast<Pair *>(location);
        std::sscanf(v.c_str(), "%d,%lf", &p->a, &p->b);
        return 0;
    }
    if (std::strncmp(encoding, "{Vec3=", 6) == 0) {
        auto *p = static_cast<Vec3 *>(location);
        std::sscanf(v.c_str(), "%lf,%lf,%lf", &p->x, &p->y, &p->z);
        return 0;
    }
    // An encoding that is neither structure is refused by name, with location left untouched.
    QFTcl_DStringApp(error, "test language: cannot convert to ", encoding, nullptr);
    return 1;
}

int c2iFallback(void *, Tcl_DString *error, QFOstrelCTypeTable *, void *value, void *location, char, const char *encoding,
                QFOstrelCType *, int) {
    std::string &out = *static_cast<Value *>(value);
    char buf[128];
    if (std::strncmp(encoding, "{Pair=", 6) == 0) {
        auto *p = static_cast<Pair *>(location);
        // %g drops trailing zeros, so 3 and 0.25 print as "3,0.25", whereas a plain double result
        // goes through std::to_string and has six decimals.
        std::snprintf(buf, sizeof buf, "%d,%g", p->a, p->b);
        out = buf;
        return 0;
    }
    if (std::strncmp(encoding, "{Vec3=", 6) == 0) {
        auto *p = static_cast<Vec3 *>(location);
        std::snprintf(buf, sizeof buf, "%g,%g,%g", p->x, p->y, p->z);
        out = buf;
        return 0;
    }
    QFTcl_DStringApp(error, "test language: cannot convert from ", encoding, nullptr);
    return 1;
}

// One table serves the whole program. It is built on first use with its types already filed, and
// the core is initialised before the table is made; calling this first is therefore enough
// preparation for a send.
QFOstrelCTypeTable *testTable() {
    static QFOstrelCTypeTable *table = [] {
        QFOstrel_Init(nullptr);
        QFOstrelCTypeTable *t =
            QFOstrel_NewCTypeTable("MsgSendTest", 0, nullptr, nullptr, nullptr, nullptr, i2cFallback, c2iFallback, 1);
        for (const char *e : {"v", "c", "C", "s", "S", "i", "I", "q", "Q", "f", "d", "*", "@", "#", ":"}) QFOstrel_AddCType(t, e, e, i2c, nullptr, c2i, nullptr);
        return t;
    }();
    return table;
}

// ---- classes sent to
struct Target : ort_object {
    int value;
};

int tAdd(Target *, SEL, int a, int b) { return a + b; }
double tScale(Target *, SEL, double d, float f) { return d * f; }
float tHalf(Target *, SEL, float f) { return f / 2; }
char tNeg(Target *, SEL, char c) { return static_cast<char>(-c); }
// 150 + 100 = 250 still fits the type but has its top bit set, so a result widened as if it were
// signed would turn negative.
unsigned char tUchar(Target *, SEL, unsigned char c) { return static_cast<unsigned char>(c + 100); }
short tShort(Target *, SEL, short a, short b) { return static_cast<short>(a * b); }
// The cast cuts to 16 bits: 40000 * 2 = 80000, less 65536, is 14464. A result passed on without
// that narrowing would print 80000.
unsigned short tUshort(Target *, SEL, unsigned short x) { return static_cast<unsigned short>(x * 2); }
unsigned tUint(Target *, SEL, unsigned x) { return x + 1; }
// Every integer register in use, and one argument more than the registers hold.
long long tSix(Target *, SEL, int a, char b, long long c, unsigned short d) { return a * 1000000LL + b * 10000LL + c * 100 + d; }
// With 1, 2, 3, 4 and -5 the sum is 1 + 4 + 9 + 16 - 25 = 5. The different weights make exchanged
// arguments show, and the negative last one shows whether its sign survived.
int tSeven(Target *, SEL, int a, int b, int c, int d, int e) { return a + 2 * b + 3 * c + 4 * d + 5 * e; }
// Integer and vector registers side by side: each argument weighed by its place, so that a
// value in the wrong register shows.
double tMix(Target *, SEL, int a, double b, char c, float d) { return a + b * 10 + c * 100 + d * 1000; }
// Eight doubles come before an int, so the int is the ninth declared argument but the first
// integer after receiver and selector. Counting both kinds together would fetch it from the wrong
// place.
double tEight(Target *, SEL, double a, double b, double c, double d, double e, double f, double g, double h, int i) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}
// one double more than the vector registers hold
double tNine(Target *, SEL, double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    // The same weights as in tEight, so 1 to 9 again give 285; here the last term is a double.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}
// Integers go in and a float comes out, so the kind of the result cannot be told from the
// arguments. Both operands are cast, since 7 / 2 in integers would be 3 and not 3.5.
float tRatio(Target *, SEL, int a, int b) { return static_cast<float>(a) / static_cast<float>(b); }
double tFour(Target *, SEL, long long a, long long b, long long c, long long d, double e) {
    return static_cast<double>(a + b * 10 + c * 100 + d * 1000) + e * 10000;
}
// The test value -1099511627776 needs more than 32 bits, so a road that carried half a word would
// lose it.
long long tBig(Target *, SEL, long long x) { return x * 2; }
// Tried one below the largest 64-bit value, where reading the result as signed would print -1.
unsigned long long tUbig(Target *, SEL, unsigned long long x) { return x + 1; }
const char *tEcho(Target *, SEL, const char *s) { return s; }
Pair tMakePair(Target *, SEL, int a, double b) { return Pair{a, b}; }
double tSumPair(Target *, SEL, Pair p) { return p.a + p.b; }
Vec3 tFlip(Target *, SEL, Vec3 v) { return Vec3{v.z, v.y, v.x}; }
const char *tWho(Target *, SEL) { return "target"; }
const char *tWhoSub(Target *, SEL) { return "subtarget"; }
id tRaiseCore(Target *, SEL) { _NXRaiseError(136661300, "core failure text", nullptr); }
// Differs from tRaiseCore in its code and text, yet the send is expected to answer 0, with the
// text still in the error string.
id tRaiseSuccess(Target *, SEL) { _NXRaiseError(136661308, "counts as success", nullptr); }
id tRaiseOther(Target *, SEL) { _NXRaiseError(4711, "other text", nullptr); }
id tRaiseNoData(Target *, SEL) { _NXRaiseError(4712, nullptr, nullptr); }
// Added as a class method, so it is found through the metaclass when the class itself is the
// receiver.
int tMake(id, SEL) { return 7; }
id tRaiseNS(Target *, SEL) { ns::raise(ns::exception(ns::str("TestName"), ns::str("test reason")), 100000); }
// The same exception as in tRaiseNS with another code. That code alone decides which of the texts
// in the foundation exception test applies.
id tRaiseNS600(Target *, SEL) { ns::raise(ns::exception(ns::str("TestName"), ns::str("test reason")), 100600); }

// Built once per process, since a second class of the same name could not be registered. Each
// entry takes its encoding from the function's C++ types, so changing a signature above changes
// what a send must convert.
Class targetClass() {
    static Class cls = ort::ClassBuilder("MsgSendTarget", "Object", sizeof(Target))
                           .method("add:to:", tAdd)
                           .method("scale:by:", tScale)
                           .method("half:", tHalf)
                           .method("neg:", tNeg)
                           .method("uchar:", tUchar)
                           .method("short:times:", tShort)
                           .method("ushort:", tUshort)
                           .method("uint:", tUint)
                           .method("six:b:c:d:", tSix)
                           .method("seven:b:c:d:e:", tSeven)
                           .method("mix:d:c:f:", tMix)
                           .method("eight:b:c:d:e:f:g:h:i:", tEight)
                           .method("nine:b:c:d:e:f:g:h:i:", tNine)
                           .method("ratio:over:", tRatio)
                           .method("four:b:c:d:e:", tFour)
                           .method("big:", tBig)
                           .method("ubig:", tUbig)
                           .method("echo:", tEcho)
                           .method("makePair:with:", tMakePair)
                           .method("sumPair:", tSumPair)
                           .method("flip:", tFlip)
                           .method("who", tWho)
                           .method("raiseCore", tRaiseCore)
                           .method("raiseSuccess", tRaiseSuccess)
                           .method("raiseOther", tRaiseOther)
                           .method("raiseNoData", tRaiseNoData)
                           .method("raiseNS", tRaiseNS)
                           .method("raiseNS600", tRaiseNS600)
                           .classMethod("make", tMake)
                           .build();
    return cls;
}

// Passing targetClass() as the superclass also makes sure that it exists before its subclass is
// built.
Class subTargetClass() {
    static Class cls = ort::ClassBuilder("MsgSendSubTarget", targetClass(), sizeof(Target)).method("who", tWhoSub).build();
    return cls;
}

// A send with text arguments (the receiver and selector slots included, not read).
struct Outcome {
    // The three outputs of a send are kept apart because they can vary on their own: a send may
    // answer 0 and still leave text in error.
    int answer;
    std::string result;
    std::string error;
};

// The general form: kind says what receiver points to, an object, an ort_super or nothing at all
// for a function. method matters to a function call, and selector is given as text and registered
// here.
Outcome send(int kind, void *receiver, const char *selector, std::vector<std::string> args, QFMethodDesc *method = nullptr) {
    std::vector<Value> values = {"self", "_cmd"};
    for (auto &a : args) values.push_back(a);
    std::vector<void *> argv;
    // Addresses are taken after the last push_back, because growing the vector could move the
    // strings and leave earlier pointers behind.
    for (auto &v : values) argv.push_back(&v);
    // A mark that no tested method returns: if it is still there afterwards, the send converted no
    // result.
    Value result = "unset";
    Tcl_DString error;
    Tcl_DStringInit(&error);
    int answer = QFOstrel_MsgSend(nullptr, &error, testTable(), kind, receiver, sel_registerName(selector), method,
                                  static_cast<int>(argv.size()), argv.data(), &result);
    // The text is copied into a std::string here, before the Tcl string that holds it is freed.
    Outcome o{answer, result, Tcl_DStringValue(&error)};
    Tcl_DStringFree(&error);
    return o;
}

Outcome send(id receiver, const char *selector, std::vector<std::string> args = {}) {
    return send(QFOSTREL_SEND_MESSAGE, receiver, selector, std::move(args));
}

id newTarget(Class cls = targetClass()) { return ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new")); }

class MsgSend : public ::testing::Test {
protected:
    // testTable() comes first because it initialises the core; the target object is made after
    // that.
    void SetUp() override {
        testTable();
        obj = newTarget();
    }
    // The second message hook, the table's hook and the option bytes belong to the process and
    // outlive a test. They are put back here so that a test may change them freely and even stop
    // at a failed assertion.
    void TearDown() override {
        ort::send<id>(obj, ORT_SEL("free"));
        QFOstrel_SetMessageHook2(nullptr);
        testTable()->msgSendHook = nullptr;
        QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check] = 1;
        QFOstrel_ControlBase[QFOstrel_Ctl_use_ns_exceptions] = 0;
    }
    id obj = nil;
};

TEST_F(MsgSend, ConvertsArgumentsAndResultsOfEachType) {
    // Traced by hand, six: -7000000 - 30000 + 500 + 65535 = -6963965, and mix: 1 + 25 - 300 + 250
    // = -24. A wrong sign or an exchanged pair changes the sum, so one number checks all the
    // arguments.
    struct Case {
        const char *selector;
        std::vector<std::string> args;
        const char *result;
    } cases[] = {
        {"add:to:", {"40", "2"}, "42"},
        {"scale:by:", {"1.5", "4"}, "6.000000"},
        {"half:", {"3"}, "1.500000"},
        {"neg:", {"5"}, "-5"},
        {"uchar:", {"150"}, "250"},
        {"short:times:", {"-300", "100"}, "-30000"},
        {"ushort:", {"40000"}, "14464"},
        {"uint:", {"4294967294"}, "4294967295"},
        {"six:b:c:d:", {"-7", "-3", "5", "65535"}, "-6963965"},
        {"seven:b:c:d:e:", {"1", "2", "3", "4", "-5"}, "5"},
        {"mix:d:c:f:", {"1", "2.5", "-3", "0.25"}, "-24.000000"},
        {"eight:b:c:d:e:f:g:h:i:", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "285.000000"},
        {"nine:b:c:d:e:f:g:h:i:", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "285.000000"},
        {"ratio:over:", {"7", "2"}, "3.500000"},
        {"four:b:c:d:e:", {"1", "2", "3", "4", "0.5"}, "9321.000000"},
        {"big:", {"-1099511627776"}, "-2199023255552"},
        {"ubig:", {"18446744073709551614"}, "18446744073709551615"},
        {"echo:", {"text"}, "text"},
        {"makePair:with:", {"3", "0.25"}, "3,0.25"},
        {"sumPair:", {"3,0.5"}, "3.500000"},
        {"flip:", {"1,2,3"}, "3,2,1"},
        {"who", {}, "target"},
    };
    // twice each: the first send looks the method up and remembers it, the second takes the
    // remembered road (values widened into register words there, float and double values in
    // vector registers)
    for (int round = 0; round < 2; round++) {
        // The whole table is gone through before the second round begins, so each remembered send
        // comes after sends of many other shapes.
        for (const Case &c : cases) {
            Outcome o = send(obj, c.selector, c.args);
            EXPECT_EQ(o.answer, 0) << c.selector << " round " << round << ": " << o.error;
            EXPECT_EQ(o.result, c.result) << c.selector << " round " << round;
        }
    }
    // a class method through the metaclass
    Outcome o = send(reinterpret_cast<id>(targetClass()), "make");
    EXPECT_EQ(o.result, "7");
}

TEST_F(MsgSend, ShortcutsForArgcOneNilAndStaleIds) {
    Outcome o = send(QFOSTREL_SEND_MESSAGE, obj, "whatever", {}, nullptr);
    // argc is 2 here (receiver and selector): the one-argument form answers the receiver
    std::vector<void *> one;
    Value self = "self", result;
    one.push_back(&self);
    Tcl_DString error;
    Tcl_DStringInit(&error);
    // With an argument count of 1 the answer is the receiver itself. No class here has the method
    // noSuchThing, so success also shows that nothing was looked up.
    EXPECT_EQ(QFOstrel_MsgSend(nullptr, &error, testTable(), 0, obj, sel_registerName("noSuchThing"), nullptr, 1, one.data(), &result), 0);
    EXPECT_EQ(result, hex(obj));
    Tcl_DStringFree(&error);

    // The argument "bad" would be refused if it were converted. Answer 0 with "nil" shows that a
    // nil receiver ends the send before the lookup and the conversions.
    Outcome nilSend = send(nil, "noSuchThing", {"bad"});
    EXPECT_EQ(nilSend.answer, 0);
    EXPECT_EQ(nilSend.result, "nil");

    // This pointer value is refused with the option off as well as on, so the test for it does not
    // depend on the option.
    for (char check : {'\0', '\1'}) {
        QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check] = check;
        Outcome stale = send(reinterpret_cast<id>(intptr_t(-1)), "who");
        EXPECT_EQ(stale.answer, 1);
        EXPECT_EQ(stale.error, "illegal object");
    }
    id gone = newTarget();
    // Sent once while the object lives, so that the method is already remembered; the later send
    // must still notice that the receiver is gone and not go straight to the method.
    EXPECT_EQ(send(gone, "who").result, "target");  // remembered while live
    ort::send<id>(gone, ORT_SEL("free"));
    // Set here explicitly, so that the expected text does not rest on the value the loop above
    // happened to end with.
    QFOstrel_ControlBase[QFOstrel_Ctl_bad_object_check] = 1;
    Outcome freed = send(gone, "who");
    EXPECT_EQ(freed.answer, 1);
    EXPECT_EQ(freed.error, "Freed object");
}

TEST_F(MsgSend, NotRespondingTexts) {
    Outcome inst = send(obj, "noSuchThing");
    EXPECT_EQ(inst.error, "instances of MsgSendTarget do not respond to \"noSuchThing\"");
    Outcome cls = send(reinterpret_cast<id>(targetClass()), "noSuchThing");
    EXPECT_EQ(cls.error, "class MsgSendTarget does not respond to \"noSuchThing\"");
    // The isa of a class object is its metaclass, so the three sends cover an instance, a class
    // and a metaclass, each with its own wording.
    Outcome meta = send(reinterpret_cast<id>(targetClass()->isa), "noSuchThing");
    EXPECT_EQ(meta.error, "metaclass MsgSendTarget does not respond to \"noSuchThing\"");

    // The receiver's own class does have "who", but the search begins at Object, which lacks it.
    // The text names the class searched and carries the prefix for a super send.
    ort_super sup{obj, reinterpret_cast<Class>(objc_getClass("Object"))};
    Outcome super = send(QFOSTREL_SEND_SUPER, &sup, "who", {});
    EXPECT_EQ(super.error, "message to super: instances of Object do not respond to \"who\"");
    ort_super noSuper{obj, Nil};
    EXPECT_EQ(send(QFOSTREL_SEND_SUPER, &noSuper, "who", {}).error, "msg_send_super: no superclass");
    // A function call has nothing to look up: without a method record there are neither types nor
    // code, and the send is refused.
    EXPECT_EQ(send(QFOSTREL_SEND_FUNCTION, nullptr, "f", {}).error, "no function description");
}

// A send passes a fixed argument list: a method with a variable one is refused by name, on the
// first send and on the remembered ones after it, and so is its selector with the extra colons
// of extra arguments.
TEST_F(MsgSend, MethodsWithAVariableArgumentListAreRefused) {
    ns::Pool pool;
    id string = ns::str("x");
    id stringClass = reinterpret_cast<id>(string->isa);
    const std::string refused = " takes a variable argument list, which a send cannot pass";
    // Three rounds, because a refusal made just during the first lookup would be missed once the
    // method is remembered.
    for (int round = 0; round < 3; round++) {
        Outcome o = send(stringClass, "stringWithFormat:", {"%s%s%s%s"});
        EXPECT_EQ(o.answer, 1);
        // Searching backwards from position 0 can match just at the start, so this is a test for a
        // prefix; whatever the core adds after it is left open.
        EXPECT_EQ(o.error.rfind("method stringWithFormat:" + refused, 0), 0u) << o.error;
    }
    // The two extra colons belong to the extra arguments and not to the method, so the message
    // must name "stringWithFormat:" and not the selector that was sent.
    Outcome padded = send(stringClass, "stringWithFormat:::", {"%s-%s", "a", "b"});
    EXPECT_EQ(padded.error.rfind("method stringWithFormat:" + refused, 0), 0u) << padded.error;
    Outcome instance = send(string, "stringByAppendingFormat:", {"%s"});
    EXPECT_EQ(instance.error.rfind("method stringByAppendingFormat:" + refused, 0), 0u) << instance.error;
    // The opposite check: length takes no variable list, so this send may fail, but not for that
    // reason.
    Outcome plain = send(string, "length::", {"1"});
    EXPECT_EQ(plain.error.find(refused), std::string::npos) << "a padded selector of a fixed method: " << plain.error;
}

TEST_F(MsgSend, SuperSendStartsAtTheGivenClassWithTheSameReceiver) {
    id sub = newTarget(subTargetClass());
    EXPECT_EQ(send(sub, "who").result, "subtarget");
    // The class given here is the one searched first. For an object of MsgSendSubTarget that skips
    // the override, while the receiver stays the same object.
    ort_super sup{sub, targetClass()};
    Outcome o = send(QFOSTREL_SEND_SUPER, &sup, "who", {});
    EXPECT_EQ(o.answer, 0) << o.error;
    EXPECT_EQ(o.result, "target");
    ort::send<id>(sub, ORT_SEL("free"));
}

TEST_F(MsgSend, FunctionCallConvertsEveryArgument) {
    // A function call has no receiver to take the first two values from, so they are converted as
    // "@" and ":" like the rest. They must be valid texts, here "nil" and "f"; tAdd does not look
    // at either.
    QFMethodDesc fn{sel_registerName("f"), "i32@0:8i16i24", reinterpret_cast<IMP>(tAdd)};
    std::vector<Value> values = {"nil", "f", "20", "22"};
    std::vector<void *> argv;
    for (auto &v : values) argv.push_back(&v);
    Value result;
    Tcl_DString error;
    Tcl_DStringInit(&error);
    EXPECT_EQ(QFOstrel_MsgSend(nullptr, &error, testTable(), QFOSTREL_SEND_FUNCTION, nullptr, nullptr, &fn, 4, argv.data(), &result), 0)
        << Tcl_DStringValue(&error);
    EXPECT_EQ(result, "42");
    Tcl_DStringFree(&error);
}

// Lookups of a method's types are remembered per send road; a type filed later, or another
// language's table, must still be used.
int c2iTagged(void *, Tcl_DString *, void *value, void *location, char, QFOstrelCType *, int) {
    *static_cast<Value *>(value) = "tagged " + std::to_string(static_cast<int>(*static_cast<int64_t *>(location)));
    return 0;
}

TEST_F(MsgSend, ConversionsFollowTheTableAndTypesFiledLater) {
    // Made without fallback converters, so a type that is not filed has nowhere else to go and the
    // send must fail.
    QFOstrelCTypeTable *late = QFOstrel_NewCTypeTable("MsgSendLate", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    // Receiver and selector types are filed from the start, which leaves the "S" of ushort: as the
    // one thing missing.
    for (const char *e : {"@", ":"}) QFOstrel_AddCType(late, e, e, i2c, nullptr, c2i, nullptr);
    // Everything but the table is the same from call to call: object, selector and the value 7. A
    // difference in the outcome therefore comes from the table.
    auto sendWith = [&](QFOstrelCTypeTable *table) {
        std::vector<Value> values = {"self", "_cmd", "7"};
        std::vector<void *> argv;
        for (auto &v : values) argv.push_back(&v);
        Value result = "unset";
        Tcl_DString error;
        Tcl_DStringInit(&error);
        int answer = QFOstrel_MsgSend(nullptr, &error, table, QFOSTREL_SEND_MESSAGE, obj, sel_registerName("ushort:"),
                                      nullptr, 3, argv.data(), &result);
        Outcome o{answer, result, Tcl_DStringValue(&error)};
        Tcl_DStringFree(&error);
        return o;
    };
    EXPECT_EQ(sendWith(testTable()).result, "14");
    // By now a send through testTable has remembered how "S" is converted. That must not leak into
    // this table, and this failure must not be remembered once the type is filed below.
    Outcome missing = sendWith(late);  // "S" is not filed there yet
    EXPECT_EQ(missing.answer, 1);
    EXPECT_EQ(missing.error.rfind("cannot convert to type \"S", 0), 0u) << missing.error;
    QFOstrel_AddCType(late, "S", "S", i2c, nullptr, c2iTagged, nullptr);
    // The tables then take turns. 7 * 2 = 14 each time, and the word "tagged" shows whose
    // converter was used.
    EXPECT_EQ(sendWith(late).result, "tagged 14");
    EXPECT_EQ(sendWith(testTable()).result, "14");
    EXPECT_EQ(sendWith(late).result, "tagged 14");
}

// A method that sends again, through many encodings, while its own send is under way.
int tTwice(Target *, SEL, int a) { return 2 * a; }
// Makes 5000 function sends from inside a method that was itself called by a send. Anything the
// core keeps for the outer send in a store shared with these is put under pressure while it is
// still needed.
int tChurn(Target *, SEL, int a) {
    // Held through a pointer and kept for the life of the process, so a second call passes the
    // same texts at the same addresses.
    static std::vector<std::string> *texts = [] {
        auto *t = new std::vector<std::string>;
        // The frame size makes each text different: 24, 32 and so on up to 24 + 8 * 4999 = 40016.
        // The arguments stay at 0, 8 and 16, so all of them describe a call that tTwice can take.
        for (int i = 0; i < 5000; i++) t->push_back("i" + std::to_string(24 + 8 * i) + "@0:8i16");
        return t;
    }();
    int sum = 0;
    for (const std::string &text : *texts) {
        // The record lives for one pass of the loop, while the encoding it points to stays;
        // whatever is remembered about the send must not depend on the record's address still
        // being valid.
        QFMethodDesc fn{sel_registerName("twice"), text.c_str(), reinterpret_cast<IMP>(tTwice)};
        std::vector<Value> values = {"nil", "twice", "1"};
        std::vector<void *> argv;
        for (auto &v : values) argv.push_back(&v);
        Value result;
        Tcl_DString error;
        Tcl_DStringInit(&error);
        // A successful send adds 2, so all 5000 add 10000. A failed one adds nothing and leaves
        // the total short.
        if (QFOstrel_MsgSend(nullptr, &error, testTable(), QFOSTREL_SEND_FUNCTION, nullptr, nullptr, &fn, 3,
                             argv.data(), &result) == 0)
            sum += std::atoi(result.c_str());
        Tcl_DStringFree(&error);
    }
    // The argument is added after the nested sends have finished, so it also shows that the outer
    // call's own value survived them.
    return a + sum;
}

TEST_F(MsgSend, ANestedSendLeavesTheOuterSendIntact) {
    Class cls = ort::ClassBuilder("MsgSendChurner", targetClass(), sizeof(Target)).method("churn:", tChurn).build();
    id churner = newTarget(cls);
    Outcome o = send(churner, "churn:", {"1"});
    EXPECT_EQ(o.answer, 0) << o.error;
    EXPECT_EQ(o.result, "10001");
    // By the second call all 5000 encodings have been seen before, so the nested sends are
    // repeated under different conditions: 2 + 10000 = 10002.
    EXPECT_EQ(send(churner, "churn:", {"2"}).result, "10002");
    ort::send<id>(churner, ORT_SEL("free"));
}

TEST_F(MsgSend, ArgumentCountAndConversionFailures) {
    // One value where add:to: needs two; with receiver and selector that is three slots against
    // four.
    Outcome count = send(obj, "add:to:", {"1"});
    EXPECT_EQ(count.answer, 1);
    EXPECT_EQ(count.error, "msg_send*: wrong number of arguments for add:to:");

    // The first argument converts and the second is refused. The converter's text comes first and
    // the core's context follows, naming the class, the object's address and the selector.
    Outcome bad = send(obj, "add:to:", {"1", "bad"});
    EXPECT_EQ(bad.answer, 1);
    EXPECT_EQ(bad.error, "cannot take \"bad\" (while converting arguments for -[<MsgSendTarget:" + hex(obj) + "> add:to:])");
}

// Steers hook2: 0 lets the send go on, 1 makes it fail, and 2 means that the hook has supplied the
// result itself and the method is not to be called.
int gHook2Answer = 0;
int gHook2Calls = 0;
// Starts at -1, which is no possible size, so a 0 seen later must have come from the hook.
int gHook2StackBytes = -1;
int hook2(void *, Tcl_DString *error, QFOstrelCTypeTable *, int, void *, QFMethodDesc *, int, void **, QFMethodArgFrame *,
          int stackBytes, void *result) {
    gHook2Calls++;
    gHook2StackBytes = stackBytes;
    // Each answer leaves its own trace, a text in error or a value in result, so a test can tell
    // that the answer was acted on and not just counted.
    if (gHook2Answer == 1) QFTcl_DStringApp(error, "hook refused", nullptr);
    if (gHook2Answer == 2) *static_cast<Value *>(result) = "from hook";
    return gHook2Answer;
}

TEST_F(MsgSend, MessageHook2AnswersZeroOneAndTwo) {
    QFOstrel_SetMessageHook2(hook2);
    // A refusal leaves the result at "unset", as the method does not run; with answer 2 the hook's
    // own text replaces the sum 42.
    struct Case {
        int hookAnswer;
        int answer;
        const char *result;
        const char *error;
    } cases[] = {{0, 0, "42", ""}, {1, 1, "unset", "hook refused"}, {2, 0, "from hook", ""}};
    for (const Case &c : cases) {
        gHook2Answer = c.hookAnswer;
        gHook2Calls = 0;
        Outcome o = send(obj, "add:to:", {"40", "2"});
        EXPECT_EQ(gHook2Calls, 1);
        EXPECT_EQ(o.answer, c.answer);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.error, c.error);
    }
    EXPECT_EQ(gHook2StackBytes, 0);  // frame size 32
    // a nil receiver reaches no hook
    gHook2Calls = 0;
    send(nil, "add:to:", {"1", "2"});
    EXPECT_EQ(gHook2Calls, 0);
}

TEST_F(MsgSend, AHookInstalledByAConversionSeesThatSend) {
    // remembered first, so that the send starts on the road that checks the hook at its entry
    for (int round = 0; round < 2; round++) EXPECT_EQ(send(obj, "add:to:", {"40", "2"}).result, "42");
    // With answer 2 the hook's text becomes the result, so a send that missed the new hook would
    // be seen by its "42".
    gHook2Answer = 2;
    gHook2Calls = 0;
    // The prefix makes the conversion of the first argument install the hook, after the send has
    // begun but before the method is called.
    Outcome o = send(obj, "add:to:", {"hook2:40", "2"});
    EXPECT_EQ(gHook2Calls, 1);
    EXPECT_EQ(o.answer, 0) << o.error;
    EXPECT_EQ(o.result, "from hook");
    gHook2Answer = 0;
    // The hook is still installed and now lets the send pass. The counter was not reset, so this
    // send brings it to 2.
    EXPECT_EQ(send(obj, "add:to:", {"40", "2"}).result, "42");
    EXPECT_EQ(gHook2Calls, 2);
}

// Puts the encoding of the method into the result and answers 2, so that the test can read what
// the hook was given and add:to: is not called.
int msgSendHookAnswer(Tcl_DString *error, int, void *, QFMethodDesc *method, int, void **, void *result, QFOstrelCTypeTable *) {
    *static_cast<Value *>(result) = method->method_types;
    QFTcl_DStringApp(error, "", nullptr);
    return 2;
}

TEST_F(MsgSend, LanguageMsgSendHookSeesTheMethodRecord) {
    // This hook belongs to one language's table, unlike the second message hook, which is set for
    // the process; sends through another table would not meet it.
    testTable()->msgSendHook = msgSendHookAnswer;
    Outcome o = send(obj, "add:to:", {"1", "2"});
    EXPECT_EQ(o.answer, 0);
    // The record carries the full encoding with offsets, as built from the C++ types of tAdd: four
    // slots of 8 bytes, so a frame of 32.
    EXPECT_EQ(o.result, "i32@0:8i16i24");
}

TEST_F(MsgSend, ExceptionsBecomeText) {
    // The answer and the text are checked separately because raiseSuccess answers 0 and still
    // leaves its text. A raise without text gives "NXException 4712" with no colon after it.
    struct Case {
        const char *selector;
        int answer;
        const char *error;
    } cases[] = {
        {"raiseCore", 1, "core failure text"},
        {"raiseSuccess", 0, "counts as success"},
        {"raiseOther", 1, "NXException 4711: other text"},
        {"raiseNoData", 1, "NXException 4712"},
    };
    for (const Case &c : cases) {
        Outcome o = send(obj, c.selector);
        EXPECT_EQ(o.answer, c.answer) << c.selector;
        EXPECT_EQ(o.error, c.error) << c.selector;
    }
}

TEST_F(MsgSend, FoundationExceptionsWithAndWithoutUseNsExceptions) {
    ns::Pool pool;
    // The option changes nothing for raiseNS; for raiseNS600 it decides between the long form with
    // code and name and the bare reason.
    struct Case {
        const char *selector;
        char useNs;
        int answer;
        const char *error;
    } cases[] = {
        {"raiseNS", 0, 1, "[NSException TestName]: test reason"},
        {"raiseNS", 1, 1, "[NSException TestName]: test reason"},
        {"raiseNS600", 0, 1, "[NSException 100600]: TestName: test reason"},
        {"raiseNS600", 1, 1, "test reason"},
    };
    for (const Case &c : cases) {
        QFOstrel_ControlBase[QFOstrel_Ctl_use_ns_exceptions] = c.useNs;
        Outcome o = send(obj, c.selector);
        EXPECT_EQ(o.answer, c.answer) << c.selector << int(c.useNs);
        EXPECT_EQ(o.error, c.error) << c.selector << int(c.useNs);
    }
}

// A receiver whose class has no method but reports a signature; the call is forwarded.
struct FakeSignature : ort_object {
    const char *types;
};
const char *fakeTypes(FakeSignature *self, SEL) { return self->types; }
// Chosen by the test before a send. Null makes answerSignature give nil, which stands for a
// receiver that knows no signature.
const char *gReportedTypes = nullptr;
// One signature object is reused for all calls, so an earlier answer changes when the next one is
// given. That serves here because each send ends before the next begins.
id answerSignature(id, SEL, SEL) {
    static Class cls = ort::ClassBuilder("MsgSendFakeSignature", "Object", sizeof(FakeSignature)).method("types", fakeTypes).build();
    static id sig = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    if (!gReportedTypes) return nil;
    reinterpret_cast<FakeSignature *>(sig)->types = gReportedTypes;
    return sig;
}
// Gives types for two selectors and null for any other. For an instance that reports its own
// signature these are not needed to reach the forwarding handler's result.
const char *forwardSignature(id, SEL sel) {
    std::string name = sel_getName(sel);
    if (name == "add:to:") return "i32@0:8i16i24";
    if (name == "echo:") return "*24@0:8*16";
    return nullptr;
}
void forwardHandler(id, SEL sel, const char *, void **args, void *result) {
    // args[0] and args[1] are receiver and selector, so the method's own arguments begin at 2.
    // Each entry points to a value and not to the value itself. The string result is a fresh copy,
    // because its receiver is expected to free it.
    if (std::string(sel_getName(sel)) == "add:to:")
        *static_cast<int *>(result) = *static_cast<int *>(args[2]) + *static_cast<int *>(args[3]);
    else
        *static_cast<char **>(result) = strdup(*static_cast<char **>(args[2]));
}

class Forwarded : public MsgSend {
protected:
    void SetUp() override {
        MsgSend::SetUp();
        // The forwarding hooks are globals of the runtime. They are saved before being replaced
        // and restored in TearDown, so that other tests meet the ones that were there.
        savedSig = ort_forward_signature;
        savedHandler = ort_forward_handler;
        ort_forward_signature = forwardSignature;
        ort_forward_handler = forwardHandler;
    }
    void TearDown() override {
        ort_forward_signature = savedSig;
        ort_forward_handler = savedHandler;
        MsgSend::TearDown();
    }
    ort_signature_hook_t savedSig;
    ort_forward_hook_t savedHandler;
};

TEST_F(Forwarded, ReceiverReportingASignature) {
    struct Local : ort_object {};
    static Class cls = ort::ClassBuilder("MsgSendSignatureAnswerer", "Object", sizeof(Local))
                           .method("methodSignatureForSelector:", answerSignature)
                           .build();
    id answerer = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    // The short form has no frame size or offsets and must be completed before the call; the full
    // form already has them. Both have to lead to the same sum.
    for (const char *types : {"i@:ii", "i32@0:8i16i24"}) {
        gReportedTypes = types;  // without a frame size one is built
        Outcome o = send(answerer, "add:to:", {"40", "2"});
        EXPECT_EQ(o.answer, 0) << types << ": " << o.error;
        EXPECT_EQ(o.result, "42") << types;
    }
    // With no signature to report, the next send must fail even though the same selector has just
    // worked on this object.
    gReportedTypes = nullptr;
    Outcome none = send(answerer, "add:to:", {"1", "2"});
    EXPECT_EQ(none.error, "MsgSendSignatureAnswerer does not respond to -add:to: (no method signature)");
    // The signature method belongs to instances. Sent to the class itself, the same selector gets
    // the ordinary text for a class that does not respond.
    Outcome cls2 = send(reinterpret_cast<id>(cls), "add:to:", {"1", "2"});
    EXPECT_EQ(cls2.error, "class MsgSendSignatureAnswerer does not respond to \"add:to:\"");
    ort::send<id>(answerer, ORT_SEL("free"));
}

TEST_F(Forwarded, ProxyAnswersThroughItsProtocolAndOwnsReturnedStrings) {
    // The protocol is where the proxy's method types come from. The proxy object has no add:to: of
    // its own, and the handler supplies the result.
    Protocol *proto = ort::makeProtocol("MsgSendProxied", {}, {{"add:to:", "i32@0:8i16i24"}, {"echo:", "*24@0:8*16"}});
    id proxy = ort::send<id>(objc_getClass("NXProxy"), ORT_SEL("new"));
    // The protocol is stored straight into the proxy's field, so no connection or remote object is
    // needed for the test.
    reinterpret_cast<NXProxyObject *>(proxy)->proto = reinterpret_cast<id>(proto);
    Outcome o = send(proxy, "add:to:", {"40", "2"});
    EXPECT_EQ(o.answer, 0) << o.error;
    EXPECT_EQ(o.result, "42");
    // a proxy's result is converted with string ownership: the handler frees it
    Outcome e = send(proxy, "echo:", {"hello"});
    // The suffix comes from c2i, which was told that it owns the string and has freed the copy
    // made by forwardHandler.
    EXPECT_EQ(e.result, "hello (owned)");
    ort::send<id>(proxy, ORT_SEL("free"));
}

TEST_F(MsgSend, MalformedEncodingsAreRefused) {
    // Each row breaks one rule: the first argument is an int and not an object, the frame size is
    // out of range, or an offset of 4096 lies beyond a frame of 24.
    struct Case {
        const char *selector;
        const char *types;
        const char *error;
    } cases[] = {
        {"notSelf:", "i24i0:8i16", "msg_send*: encoding of notSelf: does not begin with an object and a selector: \"i24i0:8i16\""},
        {"hugeFrame:", "i999999@0:8i16", "msg_send*: frame of hugeFrame: out of range: \"i999999@0:8i16\""},
        {"farOffset:", "i24@0:8i4096", "msg_send*: argument 2 of farOffset: lies outside the frame: \"i24@0:8i4096\""},
    };
    struct Local : ort_object {};
    ort::MethodTable methods;
    // addRaw takes the encoding as written. Adding the function in the usual way would derive a
    // well-formed encoding from its C++ types, and there would be nothing to refuse.
    for (const Case &c : cases) methods.addRaw(c.selector, c.types, reinterpret_cast<IMP>(tAdd));
    static Class cls = [&] {
        Class k = ort::ClassBuilder("MsgSendMalformed", "Object", sizeof(Local)).build();
        class_addMethods(k, methods.list());
        return k;
    }();
    id odd = newTarget(cls);
    for (const Case &c : cases) {
        // Refusal must come before the call: tAdd reads two ints, and just one is sent.
        Outcome o = send(odd, c.selector, {"1"});
        EXPECT_EQ(o.answer, 1) << c.selector;
        EXPECT_EQ(o.error, c.error);
    }
    ort::send<id>(odd, ORT_SEL("free"));
}

// ---- receivers that raise at each step of a send: the send answers text, never an exception
id rSignatureRaises(id, SEL, SEL) { _NXRaiseError(4711, "no signature today", nullptr); }
// Together with the raise above it covers two routes out of the signature lookup: the runtime's
// own raise, which is expected to name the method it came from, and a C++ exception.
id rSignatureThrows(id, SEL, SEL) { throw std::runtime_error("signature lookup failed"); }
BOOL rIsProxyRaises(id, SEL) { throw std::runtime_error("proxy test failed"); }
// An int has no what() to quote, so the send can just say that the type is unknown.
BOOL rRespondsToThrows(id, SEL, SEL) { throw 7; }
// These two fail in the method itself, when all arguments have been converted; their texts are
// expected without any note about conversion.
int rCallThrows(id, SEL, int, int) { throw std::runtime_error("call failed"); }
int rCallThrowsOther(id, SEL, int, int) { throw 7; }

// Raised on behalf of the language's table before the method runs; add:to: would otherwise succeed
// with these arguments.
int hookThrows(Tcl_DString *, int, void *, QFMethodDesc *, int, void **, void *, QFOstrelCTypeTable *) {
    throw std::runtime_error("language hook failed");
}
int hook2Throws(void *, Tcl_DString *, QFOstrelCTypeTable *, int, void *, QFMethodDesc *, int, void **,
                QFMethodArgFrame *, int, void *) {
    _NXRaiseError(4713, "message hook 2 failed", nullptr);
}

TEST_F(MsgSend, RaisesAtEveryStepBecomeText) {
    struct Local : ort_object {};
    // Each class fails at one step and works up to it, so the text that comes out tells which step
    // was reached. They are static because a class name can be registered once per process.
    static Class signatureRaiser = ort::ClassBuilder("MsgSendSignatureRaiser", "Object", sizeof(Local))
                                       .method("methodSignatureForSelector:", rSignatureRaises)
                                       .build();
    static Class signatureThrower = ort::ClassBuilder("MsgSendSignatureThrower", "Object", sizeof(Local))
                                        .method("methodSignatureForSelector:", rSignatureThrows)
                                        .build();
    static Class respondsThrower =
        ort::ClassBuilder("MsgSendRespondsThrower", "Object", sizeof(Local)).method("respondsTo:", rRespondsToThrows).build();
    // Derived from the ordinary target, so add:to: itself would work; the exception can come just
    // from asking whether the receiver is a proxy.
    static Class proxyRaiser = ort::ClassBuilder("MsgSendProxyRaiser", targetClass(), sizeof(Target))
                                   .method("isProxy", rIsProxyRaises)
                                   .build();
    static Class callThrower = ort::ClassBuilder("MsgSendCallThrower", targetClass(), sizeof(Target))
                                   .method("add:to:", rCallThrows)
                                   .method("sub:from:", rCallThrowsOther)
                                   .build();
    // a root class of its own: no isProxy, no respondsTo:, nothing but its one method
    static Class bareRoot = ort::ClassBuilder("MsgSendBareRoot", static_cast<const char *>(nullptr), sizeof(Target)).method("add:to:", tAdd).build();

    id target = obj;
    // Allocated directly, because a root class with add:to: as its one method does not answer
    // "new".
    id bare = _zoneAlloc(bareRoot, 0, NXDefaultMallocZone());
    // The expected context of conversion errors, shared by the rows below; the selector and
    // closing bracket are added to it in each row.
    std::string inTarget = "-[<MsgSendTarget:" + hex(target) + "> ";
    // The texts show where the exception was caught. An argument conversion adds "while converting
    // arguments for", a result conversion adds "while value returned from", and a failure in the
    // call adds nothing. A runtime raise in a query to the receiver has a second line that names
    // the query.
    struct Case {
        const char *step;
        id receiver;
        const char *selector;
        std::vector<std::string> args;
        int answer;
        std::string error;
    } cases[] = {
        {"signature lookup, raise", newTarget(signatureRaiser), "add:to:", {"1", "2"}, 1,
         "NXException 4711: no signature today\n(exception in -methodSignatureForSelector: invoked from QFOstrel_MsgSend)"},
        {"signature lookup, C++ exception", newTarget(signatureThrower), "add:to:", {"1", "2"}, 1,
         "C++ exception: signature lookup failed"},
        {"respondsTo:, anything thrown", newTarget(respondsThrower), "add:to:", {"1", "2"}, 1,
         "C++ exception of an unknown type"},
        {"proxy test", newTarget(proxyRaiser), "add:to:", {"1", "2"}, 1, "C++ exception: proxy test failed"},
        {"root class without isProxy", bare, "add:to:", {"1", "2"}, 1,
         "NXException 1001: MsgSendBareRoot does not recognize isProxy\n(exception in -isProxy invoked from "
         "QFOstrel_MsgSend)"},
        {"argument conversion, raise", target, "add:to:", {"1", "raise-nx"}, 1,
         "NXException 4711: raised in a conversion (while converting arguments for " + inTarget + "add:to:])"},
        {"argument conversion, C++ exception", target, "add:to:", {"raise-std", "1"}, 1,
         "C++ exception: thrown in a conversion (while converting arguments for " + inTarget + "add:to:])"},
        {"argument conversion, anything thrown", target, "add:to:", {"1", "raise-other"}, 1,
         "C++ exception of an unknown type (while converting arguments for " + inTarget + "add:to:])"},
        {"the call, C++ exception", newTarget(callThrower), "add:to:", {"1", "2"}, 1, "C++ exception: call failed"},
        {"the call, anything thrown", newTarget(callThrower), "sub:from:", {"1", "2"}, 1,
         "C++ exception of an unknown type"},
        {"result conversion", target, "echo:", {"raise-result"}, 1,
         "C++ exception: thrown converting a result (while value returned from " + inTarget + "echo:])"},
    };
    for (const Case &c : cases) {
        // twice: the second send may go by what the first remembered
        for (int round = 0; round < 2; round++) {
            Outcome o = send(c.receiver, c.selector, c.args);
            // Answer and text must be the same in both rounds: an exception in the first send may
            // neither leave a half-made memory of the method nor change how the second one fails.
            EXPECT_EQ(o.answer, c.answer) << c.step;
            EXPECT_EQ(o.error, c.error) << c.step;
        }
    }
    // and the road still works afterwards
    EXPECT_EQ(send(target, "add:to:", {"40", "2"}).result, "42");

    // One hook is set per row and the other is null, so a failure belongs to the hook named in the
    // row.
    struct HookCase {
        const char *step;
        QFOstrelMsgSendHook languageHook;
        QFOstrelMessageHook2 hook2;
        const char *error;
    } hooks[] = {
        {"language hook", hookThrows, nullptr, "C++ exception: language hook failed"},
        {"message hook 2", nullptr, hook2Throws, "NXException 4713: message hook 2 failed"},
    };
    for (const HookCase &h : hooks) {
        // Both hooks are assigned each time, which also takes away the one installed by the row
        // before.
        testTable()->msgSendHook = h.languageHook;
        QFOstrel_SetMessageHook2(h.hook2);
        Outcome o = send(target, "add:to:", {"1", "2"});
        EXPECT_EQ(o.answer, 1) << h.step;
        EXPECT_EQ(o.error, h.error) << h.step;
    }
}

// ---- what a send remembers of a lookup is forgotten when the answer would change
const char *tWhoCategory(Target *, SEL) { return "category"; }
const char *tWhoReplaced(Target *, SEL) { return "replaced"; }
const char *tWhoOther(Target *, SEL) { return "other class"; }
BOOL tYesProxy(id, SEL) { return YES; }
// Returns a copy because, once the receiver counts as a proxy, the converter frees the string it
// is given.
const char *tEchoCopy(Target *, SEL, const char *s) { return strdup(s); }

TEST_F(MsgSend, RememberedLookupsFollowChangesOfMethodsAndClasses) {
    // Has no methods of its own at first, so "who" is found in the superclass and can later be
    // hidden by a category.
    Class cls = ort::ClassBuilder("MsgSendChanging", targetClass(), sizeof(Target)).build();
    Class other = ort::ClassBuilder("MsgSendOtherClass", targetClass(), sizeof(Target)).method("who", tWhoOther).build();
    id changing = newTarget(cls);
    // Sent twice, so that the inherited method is remembered before the first change; a fresh
    // lookup alone could not show a stale answer.
    EXPECT_EQ(send(changing, "who").result, "target");
    EXPECT_EQ(send(changing, "who").result, "target");

    // a category replaces the inherited method
    ort::CategoryBuilder("MsgSendChangingWho", cls).method("who", tWhoCategory).build();
    EXPECT_EQ(send(changing, "who").result, "category");

    // a method list added in front replaces the category's
    ort::MethodTable replaced;
    replaced.add("who", tWhoReplaced);
    // The list goes straight to the runtime without a category, which gives a second way of
    // changing a class that already has a remembered method.
    class_addMethods(cls, replaced.list());
    EXPECT_EQ(send(changing, "who").result, "replaced");

    // the receiver's class changes
    changing->isa = other;
    // The class was changed by writing isa, with no call that could have announced it. The send
    // has to notice from the object itself that what it remembers belongs to another class.
    EXPECT_EQ(send(changing, "who").result, "other class");
    changing->isa = cls;
    // Back to the first class, whose newest method must be found and not the one remembered from
    // the class in between.
    EXPECT_EQ(send(changing, "who").result, "replaced");

    // a proxy test that comes to answer YES: a returned string becomes the caller's
    EXPECT_EQ(send(changing, "echo:", {"x"}).result, "x");
    // Both methods come in one category for a reason: from now on the returned string is freed,
    // and the inherited echo: returns its argument, which is not the converter's to free.
    ort::CategoryBuilder("MsgSendChangingProxy", cls).method("isProxy", tYesProxy).method("echo:", tEchoCopy).build();
    for (int round = 0; round < 2; round++) EXPECT_EQ(send(changing, "echo:", {"x"}).result, "x (owned)");
    ort::send<id>(changing, ORT_SEL("free"));
}

// Reads a full 64-bit word without looking at the flags, so it suits results that arrive widened,
// and marks its text with "int".
int c2iIntTagged(void *, Tcl_DString *, void *value, void *location, char, QFOstrelCType *, int) {
    *static_cast<Value *>(value) = "int " + std::to_string(static_cast<int>(*static_cast<int64_t *>(location)));
    return 0;
}

TEST_F(MsgSend, EachTableConvertsItsOwnWayOnTheSameMethod) {
    // Kept for the process, like the table of testTable(). It files just the types add:to: needs
    // and has no fallbacks.
    static QFOstrelCTypeTable *other = [] {
        QFOstrelCTypeTable *t = QFOstrel_NewCTypeTable("MsgSendOther", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        for (const char *e : {"@", ":"}) QFOstrel_AddCType(t, e, e, i2c, nullptr, c2i, nullptr);
        // Arguments are converted as in the first table; just the way back differs, so the results
        // can be told apart by their text alone.
        QFOstrel_AddCType(t, "i", "i", i2c, nullptr, c2iIntTagged, nullptr);
        return t;
    }();
    auto sendWith = [&](QFOstrelCTypeTable *table) {
        std::vector<Value> values = {"self", "_cmd", "40", "2"};
        std::vector<void *> argv;
        for (auto &v : values) argv.push_back(&v);
        Value result = "unset";
        Tcl_DString error;
        Tcl_DStringInit(&error);
        QFOstrel_MsgSend(nullptr, &error, table, QFOSTREL_SEND_MESSAGE, obj, sel_registerName("add:to:"), nullptr, 4,
                         argv.data(), &result);
        Tcl_DStringFree(&error);
        return result;
    };
    // The tables take turns on one object and one method. In the second round both have been used
    // before, and a memory keyed on the method alone would give one table the other's converter.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(sendWith(testTable()), "42");
        EXPECT_EQ(sendWith(other), "int 42");
    }
}

}  // namespace
