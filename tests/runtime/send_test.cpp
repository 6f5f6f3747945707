// Typed sends of several signatures, super sends, categories, +initialize and encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace {

struct Pair {
    int a;
    double b;
};
struct Small {
    char c;
    int i;
};

}  // namespace

// The string lists the member codes in declaration order, i for a and d for b. The expected
// encodings of makePair:with: and sumPair: contain it verbatim, so a change to Pair has to reach
// all three places.
ORT_STRUCT_ENCODING(Pair, "{Pair=id}");
ORT_STRUCT_ENCODING(Small, "{Small=ci}");

namespace {

// The fields follow an object header of one pointer, so on a 64-bit platform value lies at 8 and
// weight at 16 after four bytes of padding; the encoding test checks that 16.
struct Widget : ort_object {
    int value;
    double weight;
};

int wAddInt(Widget *, SEL, int a, int b) { return a + b; }
double wScale(Widget *self, SEL, double f) { return self->weight * f; }
// Takes a true float: a caller that promoted the argument to double, as a variadic call does,
// would hand over bits this function misreads.
float wHalf(Widget *, SEL, float f) { return f / 2; }
char wNextChar(Widget *, SEL, char c) { return static_cast<char>(c + 1); }
unsigned char wMaxByte(Widget *, SEL) { return 255; }
long long wBig(Widget *, SEL, long long x) { return x * 2; }
unsigned long long wUBig(Widget *, SEL) { return 0xfedcba9876543210ULL; }
const char *wEcho(Widget *, SEL, const char *s) { return s; }
Pair wMakePair(Widget *, SEL, int a, double b) { return Pair{a, b}; }
double wSumPair(Widget *, SEL, Pair p) { return p.a + p.b; }
// Five integer and three floating arguments are mixed beside the receiver and selector. Under the
// x86-64 System V convention the integer ones need seven registers and six exist, so g travels on
// the stack.
int wMixed(Widget *, SEL, int a, double b, char c, long long d, float e, short f, int g, double h) {
    return static_cast<int>(a + b + c + static_cast<double>(d) + e + f + g + h);
}
const char *wWho(Widget *, SEL) { return "widget"; }
const char *wWhoSub(Widget *, SEL) { return "gadget"; }
const char *wWhoCategory(Widget *, SEL) { return "category"; }

Class widgetClass() {
    static Class cls = ort::ClassBuilder("TestWidget", "Object", sizeof(Widget))
                           .ivar(ORT_IVAR(Widget, value))
                           .ivar(ORT_IVAR(Widget, weight))
                           .method("add:to:", wAddInt)
                           .method("scale:", wScale)
                           .method("half:", wHalf)
                           .method("nextChar:", wNextChar)
                           .method("maxByte", wMaxByte)
                           .method("big:", wBig)
                           .method("ubig", wUBig)
                           .method("echo:", wEcho)
                           .method("makePair:with:", wMakePair)
                           .method("sumPair:", wSumPair)
                           .method("mixed:::::::", wMixed)
                           .method("who", wWho)
                           .build();
    return cls;
}

// Calling widgetClass() here builds the superclass first, whichever test runs first. The instance
// size stays sizeof(Widget), since the subclass adds no field and replaces just who.
Class gadgetClass() {
    static Class cls =
        ort::ClassBuilder("TestGadget", widgetClass(), sizeof(Widget)).method("who", wWhoSub).build();
    return cls;
}

// A class is itself a message receiver, hence the cast to id: new is looked up among the class
// methods. The caller frees the object by sending it free.
id newObject(Class cls) { return ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new")); }

TEST(TypedSend, ReachesTheImplementationWithEachArgumentType) {
    auto *w = reinterpret_cast<Widget *>(newObject(widgetClass()));
    w->weight = 2.5;
    EXPECT_EQ(ort::send<int>(w, ORT_SEL("add:to:"), 40, 2), 42);
    EXPECT_DOUBLE_EQ(ort::send<double>(w, ORT_SEL("scale:"), 4.0), 10.0);
    EXPECT_FLOAT_EQ(ort::send<float>(w, ORT_SEL("half:"), 3.0f), 1.5f);
    EXPECT_EQ(ort::send<char>(w, ORT_SEL("nextChar:"), 'a'), 'b');
    EXPECT_EQ(ort::send<unsigned char>(w, ORT_SEL("maxByte")), 255);
    EXPECT_EQ(ort::send<long long>(w, ORT_SEL("big:"), -(1LL << 40)), -(1LL << 41));
    EXPECT_EQ(ort::send<unsigned long long>(w, ORT_SEL("ubig")), 0xfedcba9876543210ULL);
    const char *text = "hello";
    EXPECT_EQ(ort::send<const char *>(w, ORT_SEL("echo:"), text), text);
    Pair p = ort::send<Pair>(w, ORT_SEL("makePair:with:"), 7, 0.25);
    EXPECT_EQ(p.a, 7);
    EXPECT_DOUBLE_EQ(p.b, 0.25);
    EXPECT_DOUBLE_EQ(ort::send<double>(w, ORT_SEL("sumPair:"), Pair{3, 0.5}), 3.5);
    EXPECT_EQ(ort::send<int>(w, ORT_SEL("mixed:::::::"), 1, 2.0, char(3), 4LL, 5.0f, short(6), 7, 8.0), 36);
    ort::send<id>(w, ORT_SEL("free"));
}

TEST(TypedSend, NilReceiverAnswersZero) {
    id none = nil;
    EXPECT_EQ(ort::send<int>(none, ORT_SEL("add:to:"), 1, 2), 0);
    EXPECT_EQ(ort::send<id>(none, ORT_SEL("who")), nil);
    Pair p = ort::send<Pair>(none, ORT_SEL("makePair:with:"), 1, 1.0);
    EXPECT_EQ(p.a, 0);
}

// Each string is the return code, the total size of the argument slots, then each argument with
// its offset. Every argument takes one 8-byte slot: add:to: has four, so 32, with a at 16 and b at
// 24. The 16-byte Pair also counts as one slot, which is why sumPair: totals 24.
TEST(Encodings, AreComputedFromTheCxxTypes) {
    struct Case {
        const char *selector;
        const char *encoding;
    } cases[] = {
        {"add:to:", "i32@0:8i16i24"},
        {"scale:", "d24@0:8d16"},
        {"half:", "f24@0:8f16"},
        {"nextChar:", "c24@0:8c16"},
        {"maxByte", "C16@0:8"},
        {"big:", "q24@0:8q16"},
        {"echo:", "*24@0:8*16"},
        {"makePair:with:", "{Pair=id}32@0:8i16d24"},
        {"sumPair:", "d24@0:8{Pair=id}16"},
        {"mixed:::::::", "i80@0:8i16d24c32q40f48s56i64d72"},
    };
    for (const Case &c : cases) {
        ort_method *m = class_getInstanceMethod(widgetClass(), sel_registerName(c.selector));
        ASSERT_NE(m, nullptr) << c.selector;
        EXPECT_STREQ(m->method_types, c.encoding) << c.selector;
    }
    ort_ivar *iv = class_getInstanceVariable(widgetClass(), "weight");
    ASSERT_NE(iv, nullptr);
    EXPECT_STREQ(iv->ivar_type, "d");
    EXPECT_EQ(iv->ivar_offset, 16);
}

TEST(SuperSend, StartsTheLookupAtTheGivenClass) {
    id g = newObject(gadgetClass());
    EXPECT_STREQ(ort::send<const char *>(g, ORT_SEL("who")), "gadget");
    // The class in ort_super is where the search begins, not the one whose superclass is searched:
    // widgetClass() finds wWho directly and passes over the gadget's own who.
    EXPECT_STREQ(ort::sendSuper<const char *>(ort_super{g, widgetClass()}, ORT_SEL("who")), "widget");
    // the receiver stays the object itself
    EXPECT_EQ(ort::sendSuper<id>(ort_super{g, widgetClass()}, ORT_SEL("self")), g);
    ort::send<id>(g, ORT_SEL("free"));
}

TEST(Category, AddsAndReplacesMethods) {
    struct Local : ort_object {};
    Class cls = ort::ClassBuilder("TestCategoryTarget", "Object", sizeof(Local)).method("who", wWho).build();
    Class sub = ort::ClassBuilder("TestCategoryTargetSub", cls, sizeof(Local)).build();
    id obj = newObject(cls);
    EXPECT_STREQ(ort::send<const char *>(obj, ORT_SEL("who")), "widget");  // now cached
    // method records, found once for the class and through the subclass
    EXPECT_EQ(class_getInstanceMethod(cls, ORT_SEL("who"))->method_imp, reinterpret_cast<IMP>(wWho));
    EXPECT_EQ(class_getInstanceMethod(sub, ORT_SEL("who"))->method_imp, reinterpret_cast<IMP>(wWho));
    // The lookup of who is already cached, so the replacement must also drop cached entries, or
    // the next send would still answer widget. maxByte is new to the class and tests plain
    // addition.
    ort::CategoryBuilder("Replace", cls).method("who", wWhoCategory).method("maxByte", wMaxByte).build();
    EXPECT_STREQ(ort::send<const char *>(obj, ORT_SEL("who")), "category");
    EXPECT_EQ(class_getInstanceMethod(cls, ORT_SEL("who"))->method_imp, reinterpret_cast<IMP>(wWhoCategory));
    EXPECT_EQ(class_getInstanceMethod(sub, ORT_SEL("who"))->method_imp, reinterpret_cast<IMP>(wWhoCategory));
    EXPECT_EQ(ort::send<unsigned char>(obj, ORT_SEL("maxByte")), 255);
    ort::send<id>(obj, ORT_SEL("free"));
}

int gInitializeCount = 0;
std::string gInitialized;
// As a class method it gets the class in self, so the cast gives its name. When inherited, it runs
// with the subclass as self, which is how TestInitSub enters the list.
id countingInitialize(id self, SEL) {
    gInitializeCount++;
    gInitialized += reinterpret_cast<Class>(self)->name;
    gInitialized += ";";
    return self;
}

TEST(Initialize, RunsOncePerClassAndSubclassesInheritIt) {
    struct Local : ort_object {};
    Class base = ort::ClassBuilder("TestInitBase", "Object", sizeof(Local))
                     .classMethod("initialize", countingInitialize)
                     .build();
    Class sub = ort::ClassBuilder("TestInitSub", base, sizeof(Local)).build();
    // Reset just before the first messages, so the count covers the three news alone: the first
    // initializes base and then sub, the second and third find both done, which makes 2.
    gInitializeCount = 0;
    gInitialized.clear();
    id s1 = newObject(sub);
    id s2 = newObject(sub);
    id b1 = newObject(base);
    EXPECT_EQ(gInitializeCount, 2);
    EXPECT_EQ(gInitialized, "TestInitBase;TestInitSub;");  // superclass first
    for (id o : {s1, s2, b1}) ort::send<id>(o, ORT_SEL("free"));
}

TEST(Selectors, AreInternedCopies) {
    char buffer[32];
    std::strcpy(buffer, "someSelector:");
    SEL a = sel_registerName(buffer);
    // Same length as the first text, so a selector that merely kept the pointer to buffer would
    // now read these 13 characters.
    std::strcpy(buffer, "overwritten!!");
    EXPECT_STREQ(sel_getName(a), "someSelector:");
    EXPECT_EQ(sel_registerName("someSelector:"), a);
    EXPECT_EQ(sel_getUid("someSelector:"), a);
    // sel_getUid looks up without registering: an unknown name gives null, where sel_registerName
    // would create the selector.
    EXPECT_EQ(sel_getUid("neverRegisteredAnywhere"), nullptr);
    EXPECT_EQ(reinterpret_cast<const char *>(a), NXUniqueString("someSelector:"));
}

}  // namespace
