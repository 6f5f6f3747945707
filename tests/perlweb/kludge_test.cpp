// The message hook for the framework's scripted classes, driven through the core's own send
// with a small test language whose values are texts (objects as hex addresses), and the
// -allHashKeys category.
#include <gtest/gtest.h>

#include <inttypes.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"
#include "vantle/kludge.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"

namespace {

using Value = std::string;

// Sends messages through the core's own send and checks which of them the hook takes over for a
// scripted controller or application. Arguments and results are texts: i2c turns them into C
// values, c2i turns results back, and table() registers both for the few types needed. The fixture
// puts a recording function in front of the hook, so each outcome shows the hook's answer beside
// the core's. In these tests 0 leaves the message to the core, 2 means the hook has handled it,
// and 1 reports an error.
std::string hex(const void *p) {
    // Null is written as the word nil because i2c recognises it by that word.
    if (!p) return "nil";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

// The first letter of the encoding decides how the text is read and what type the location has.
// The answer is 0 on success; 1 means the reason was appended to the error string.
int i2c(void *, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry, int) {
    const std::string &v = *static_cast<Value *>(value);
    switch (entry->encoding[0]) {
    // Base 0 accepts decimal as well as 0x notation.
    case 'i': *static_cast<int *>(location) = static_cast<int>(std::strtol(v.c_str(), nullptr, 0)); break;
    case ':': *static_cast<SEL *>(location) = sel_registerName(v.c_str()); break;
    case '@':
        *static_cast<id *>(location) = v == "nil" ? nil : reinterpret_cast<id>(std::strtoull(v.c_str(), nullptr, 16));
        break;
    default: QFTcl_DStringApp(error, "no I2C for ", entry->encoding, nullptr); return 1;
    }
    return 0;
}

// The reverse of i2c, from a C result to text. There is no case for selectors, since none of the
// methods sent here returns one.
int c2i(void *, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry, int) {
    std::string &out = *static_cast<Value *>(value);
    switch (entry->encoding[0]) {
    // A void result has no value, so the location is not read.
    case 'v': out = "void"; break;
    case 'i': out = std::to_string(*static_cast<int *>(location)); break;
    case '@': {
        id obj = *static_cast<id *>(location);
        // Strings show their text, so the tests read results directly.
        out = obj && ort::send<BOOL>(obj, ORT_SEL("isKindOfClass:"), NSString_class()) ? ns::string(obj) : hex(obj);
        break;
    }
    default: QFTcl_DStringApp(error, "no C2I for ", entry->encoding, nullptr); return 1;
    }
    return 0;
}

// Built on the first call and shared by all tests. The core is initialised before the table is
// made, and each type is registered with its encoding as its name.
QFOstrelCTypeTable *table() {
    static QFOstrelCTypeTable *t = [] {
        QFOstrel_Init(nullptr);
        QFOstrelCTypeTable *made =
            QFOstrel_NewCTypeTable("KludgeTest", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        for (const char *e : {"v", "i", "@", ":"}) QFOstrel_AddCType(made, e, e, i2c, nullptr, c2i, nullptr);
        return made;
    }();
    return t;
}

// The script object: what a framework script would answer.
id sJoin(id, SEL, id a, id b) { return ns::format("%@+%@", a, b); }
id sNoArgs(id, SEL) { return ns::str("plain"); }
// Takes an int, which makes this the method that the hook must leave to the core.
id sTwice(id, SEL, int n) { return ns::format("%d", 2 * n); }
// Raises a Foundation exception whose formatted reason has to appear as the error text.
id sFail(id, SEL, id) { ns::raise(ns::str("ScriptFailure"), "the script said %s", "no"); }
// Raises an error that carries no Foundation exception, so there is no reason to report.
id sFailOther(id, SEL, id) { _NXRaiseError(4711, "not a Foundation text", nullptr); }
// Returns nothing, although the hook's caller still expects an object; the tests require nil.
void sNothing(id, SEL, id) {}

Class scriptClass() {
    static Class cls = ort::ClassBuilder("KludgeScript", NSObject_class(), sizeof(NSObjectBase))
                           .method("join:with:", sJoin)
                           .method("noArgs", sNoArgs)
                           .method("twice:", sTwice)
                           .method("fail:", sFail)
                           .method("failOther:", sFailOther)
                           .method("nothing:", sNothing)
                           .build();
    return cls;
}

// A subclass of the scripted controller: never taken over.
Class scriptedSubclass() {
    static Class cls =
        ort::ClassBuilder("KludgeScriptedSub", VLScriptedController_class(), sizeof(VLScriptedController)).build();
    return cls;
}

// The value -1 means that the hook was not called during the latest send.
int gLastAnswer = -1;
// Passes every argument on unchanged and notes the answer, so the core behaves as if the real hook
// were installed.
int recordingHook(void *interp, Tcl_DString *error, QFOstrelCTypeTable *t, int kind, void *receiver, QFMethodDesc *method,
                  int argc, void **argv, QFMethodArgFrame *frame, int stackBytes, void *result) {
    gLastAnswer = Vantle_KludgeHook(interp, error, t, kind, receiver, method, argc, argv, frame, stackBytes, result);
    return gLastAnswer;
}

struct Outcome {
    int answer;
    std::string result;
    std::string error;
    int hook;
};

// Performs one send and gathers everything a test wants to compare. The receiver is an object, or
// a pointer to an ort_super when the kind asks for a super send.
Outcome send(int kind, void *receiver, const char *selector, std::vector<std::string> args) {
    // The first two places belong to the receiver and the selector, so real arguments start at
    // index 2. These texts only fill the places, as both are passed to the core separately.
    std::vector<Value> values = {"self", "_cmd"};
    for (auto &a : args) values.push_back(a);
    std::vector<void *> argv;
    // The pointers are taken only after the last value was added, because a growing vector would
    // move the strings.
    for (auto &v : values) argv.push_back(&v);
    // A result that still reads unset shows that nothing was written.
    Value result = "unset";
    Tcl_DString error;
    Tcl_DStringInit(&error);
    gLastAnswer = -1;
    int answer = QFOstrel_MsgSend(nullptr, &error, table(), kind, receiver, sel_registerName(selector), nullptr,
                                  static_cast<int>(argv.size()), argv.data(), &result);
    Outcome o{answer, result, Tcl_DStringValue(&error), gLastAnswer};
    Tcl_DStringFree(&error);
    return o;
}

// The caller owns the new object and has to release it.
id make(Class cls) { return ort::send<id>(ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("alloc")), ORT_SEL("init")); }

class Kludge : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because it initialises the core that the steps below rely on.
        table();
        // Made before the other objects and released after them, so strings that the tests pass as
        // addresses stay alive during a send.
        pool = make(NSAutoreleasePool_class());
        Vantle_KludgeInit();
        ASSERT_EQ(QFOstrel_GetMessageHook2(), &Vantle_KludgeHook);
        // Installed only after the assertion has seen the real hook in place.
        QFOstrel_SetMessageHook2(recordingHook);
        script = make(scriptClass());
        controller = make(VLScriptedController_class());
        // Both receivers share one script object, so they differ only in their class.
        ort::send<void>(controller, ORT_SEL("setScriptObject:"), script);
        sub = make(scriptedSubclass());
        ort::send<void>(sub, ORT_SEL("setScriptObject:"), script);
    }
    void TearDown() override {
        // This also prepares the next test: the init function installs the hook only once per
        // process, so without this line the assertion in the next SetUp would fail.
        QFOstrel_SetMessageHook2(Vantle_KludgeHook);
        ns::release(sub);
        ns::release(controller);
        ns::release(script);
        ns::release(pool);
    }
    id pool = nil, script = nil, controller = nil, sub = nil;
};

TEST_F(Kludge, TakesScriptMethodsWithObjectArgumentsOnly) {
    std::string a = hex(ns::str("a")), b = hex(ns::str("b"));
    struct Case {
        const char *what;
        int kind;
        bool subclass;
        const char *selector;
        std::vector<std::string> args;
        int hook;  // the hook's answer
        int answer;
        // Left empty for scriptObject, whose result is an address known only at run time and is
        // compared separately below.
        const char *result;
    } cases[] = {
        {"object arguments", QFOSTREL_SEND_MESSAGE, false, "join:with:", {a, b}, 2, 0, "a+b"},
        {"no arguments", QFOSTREL_SEND_MESSAGE, false, "noArgs", {}, 2, 0, "plain"},
        {"nil argument", QFOSTREL_SEND_MESSAGE, false, "join:with:", {"nil", b}, 2, 0, "(null)+b"},
        {"a void script method answers nil", QFOSTREL_SEND_MESSAGE, false, "nothing:", {a}, 2, 0, "nil"},
        {"a number argument", QFOSTREL_SEND_MESSAGE, false, "twice:", {"21"}, 0, 0, "42"},
        {"a real method", QFOSTREL_SEND_MESSAGE, false, "scriptObject", {}, 0, 0, ""},
        {"a subclass", QFOSTREL_SEND_MESSAGE, true, "join:with:", {a, b}, 0, 0, "a+b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An answer of 0 from the hook is not a failure. The core then carries on by itself, and
        // twice: with 21 still gives 42.
        Outcome o = send(c.kind, c.subclass ? sub : controller, c.selector, c.args);
        EXPECT_EQ(o.hook, c.hook);
        EXPECT_EQ(o.answer, c.answer) << o.error;
        if (std::string(c.selector) == "scriptObject")
            EXPECT_EQ(o.result, hex(script));
        else
            EXPECT_EQ(o.result, c.result);
    }
}

TEST_F(Kludge, SuperSendsAreLeftToTheCore) {
    // In a super send the receiver argument points to this pair of object and class. The hook must
    // answer 0 even though the object is a scripted controller.
    ort_super sup{controller, VLScriptedController_class()};
    Outcome o = send(QFOSTREL_SEND_SUPER, &sup, "scriptVariables", {});
    EXPECT_EQ(o.hook, 0);
    EXPECT_EQ(o.answer, 0) << o.error;
}

TEST_F(Kludge, TheScriptedApplicationIsTakenToo) {
    // The application is made without running its initialiser (that parses the process
    // arguments and becomes the shared application): only the hook's class test matters here.
    id app = ort::send<id>(reinterpret_cast<id>(VLScriptedApplication_class()), ORT_SEL("alloc"));
    // Set directly and retained by hand because no initialiser ran; the release and the nil at the
    // end undo it.
    reinterpret_cast<VLScriptedApplication *>(app)->scriptObject = ns::retain(script);
    Outcome o = send(QFOSTREL_SEND_MESSAGE, app, "join:with:", {hex(ns::str("x")), hex(ns::str("y"))});
    EXPECT_EQ(o.hook, 2);
    EXPECT_EQ(o.result, "x+y") << o.error;
    ns::release(reinterpret_cast<VLScriptedApplication *>(app)->scriptObject);
    reinterpret_cast<VLScriptedApplication *>(app)->scriptObject = nil;
}

TEST_F(Kludge, ExceptionsBecomeErrors) {
    std::string a = hex(ns::str("a"));
    struct Case {
        const char *selector;
        const char *error;
    } cases[] = {{"fail:", "the script said no"}, {"failOther:", ""}};
    // Both exceptions must end as an error answer of 1, even where the text is empty. Callers
    // therefore have to go by the answer and not by the text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        Outcome o = send(QFOSTREL_SEND_MESSAGE, controller, c.selector, {a});
        EXPECT_EQ(o.hook, 1);
        EXPECT_EQ(o.answer, 1);
        EXPECT_EQ(o.error, c.error);
    }
}

TEST_F(Kludge, InitInstallsOnce) {
    // Clearing the hook makes a second installation visible. TearDown puts the real one back.
    QFOstrel_SetMessageHook2(nullptr);
    Vantle_KludgeInit();  // already done by the fixture: a second call changes nothing
    EXPECT_EQ(QFOstrel_GetMessageHook2(), nullptr);
}

TEST_F(Kludge, AllHashKeysAreTheScriptVariables) {
    // Entries added to this dictionary must show up in allHashKeys, so the controller has to
    // answer its own dictionary here and not a copy.
    id variables = ort::send<id>(controller, ORT_SEL("scriptVariables"));
    ort::send<void>(variables, ORT_SEL("setObject:forKey:"), ns::str("1"), ns::str("one"));
    ort::send<void>(variables, ORT_SEL("setObject:forKey:"), ns::str("2"), ns::str("two"));
    id keys = ort::send<id>(controller, ORT_SEL("allHashKeys"));
    ASSERT_TRUE(keys);
    std::vector<std::string> got;
    for (NSUInteger i = 0; i < ns::count(keys); ++i) got.push_back(ns::string(ns::at(keys, i)));
    // A dictionary promises no order for its keys, so they are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
