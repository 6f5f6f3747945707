// The framework's classes in process: key-value access, scripted controllers, responses and
// requests, and one request run through the application inside the request hook.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Foundation.h"
#include "internal.h"
#include "runtime/builder.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"
#include "veltrane/VLRequest.h"

using veltrane::as;

namespace {

// The memory layout behind VLTestProbe. It derives from VLComponentController so that the
// inherited fields come first, and each field declared here is registered by name with ORT_IVAR in
// probeClass. A field added to the struct needs its own registration there.
struct Probe : VLComponentController {
    int count;
    BOOL flag;
    id label;
    id shadowed;  // an instance variable hidden by the method of the same name
    double ratio;
};

// The struct has no field called title, so a read of that key can be answered by this method
// alone.
id probe_title(id, SEL) { return ns::str("from method"); }
id probe_shadowed(id, SEL) { return ns::str("method wins"); }
// The methods are plain functions without storage of their own, so calls are counted in a global.
// The test sets it back to zero before it measures.
int g_setTitleCalls = 0;
void probe_setTitle(id, SEL, id) { ++g_setTitleCalls; }

// The function-local static builds the class on the first call and hands the same Class to every
// later caller. Three tests here share it, so none of them may change its methods.
Class probeClass() {
    // sizeof(Probe) is the whole instance size, inherited part included, and the registered fields
    // lie within it.
    static Class c = ort::ClassBuilder("VLTestProbe", VLComponentController_class(), sizeof(Probe))
                         .ivar(ORT_IVAR(Probe, count))
                         .ivar(ORT_IVAR(Probe, flag))
                         .ivar(ORT_IVAR(Probe, label))
                         .ivar(ORT_IVAR(Probe, shadowed))
                         .ivar(ORT_IVAR(Probe, ratio))
                         .method("title", probe_title)
                         .method("shadowed", probe_shadowed)
                         .method("setTitle:", probe_setTitle)
                         .build();
    return c;
}

// The result belongs to the current autorelease pool. A caller needs an open ns::Pool, and has to
// retain the object before storing it directly in a field.
id make(Class cls) { return ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(cls), ORT_SEL("alloc")), ORT_SEL("init"))); }
// This goes through message dispatch, so a class that overrides valueForKey: answers in its own
// way. The memo tests call veltrane::defaultValueForKey directly instead.
id get(id o, const char *key) { return ort::send<id>(o, ORT_SEL("valueForKey:"), ns::str(key)); }
void put(id o, id v, const char *key) { ort::send<void>(o, ORT_SEL("takeValue:forKey:"), v, ns::str(key)); }

// The name of the exception a call raises ("" when it raises none).
template <class F>
std::string raisedName(F f) {
    // Only ort::Raised is caught. Any other C++ exception passes through to the test framework and
    // fails the test instead of being mistaken for a framework exception.
    try {
        f();
    } catch (const ort::Raised &r) {
        // The name is returned as a std::string, so the caller's comparison does not depend on the
        // lifetime of the exception object.
        return ns::string(ns::exceptionName(ns::exceptionOf(r.frame)));
    }
    return "";
}

}  // namespace

TEST(KeyValueAccess, MethodThenInstanceVariableWithBoxedNumbers) {
    ns::Pool pool;
    id p = make(probeClass());
    EXPECT_EQ(ns::string(get(p, "title")), "from method");
    // A direct write to the field skips key-value access and its reference counting, so the test
    // takes a reference here and gives it back further down.
    as<Probe>(p)->shadowed = ns::retain(ns::str("ivar"));
    EXPECT_EQ(ns::string(get(p, "shadowed")), "method wins");

    put(p, ns::str("42"), "count");  // a form value (a string) into an int
    EXPECT_EQ(as<Probe>(p)->count, 42);
    EXPECT_EQ(ns::longLongValue(get(p, "count")), 42);
    // 2.5 is exact in binary floating point, so the comparison after unboxing needs no tolerance.
    put(p, ns::num(2.5), "ratio");
    EXPECT_EQ(as<Probe>(p)->ratio, 2.5);
    put(p, ns::numBool(true), "flag");
    // The flag comes back as an object, so the test has to ask it for boolValue. Comparing the
    // returned pointer would only show that it is not nil.
    EXPECT_TRUE(ort::send<BOOL>(get(p, "flag"), ORT_SEL("boolValue")));

    // The pool holds the one reference to begin with. Storing the string through the key makes the
    // count 2, and replacing it with nil brings it back to 1.
    id text = ns::str("kept");
    put(p, text, "label");
    EXPECT_EQ(as<Probe>(p)->label, text);
    EXPECT_EQ(ns::retainCount(text), 2u);  // the instance variable holds its own reference
    put(p, nil, "label");
    EXPECT_EQ(as<Probe>(p)->label, nil);
    EXPECT_EQ(ns::retainCount(text), 1u);
    // This pairs with the retain made when the field was written directly. Setting the field to
    // nil leaves no pointer to the released string in the object.
    ns::release(as<Probe>(p)->shadowed);
    as<Probe>(p)->shadowed = nil;

    g_setTitleCalls = 0;
    // There is no title field to fall back on, and probe_setTitle ignores its argument, so the
    // call count is the evidence that the setter was chosen.
    put(p, ns::str("x"), "title");
    EXPECT_EQ(g_setTitleCalls, 1);

    // A key with neither method nor field raises on reading as well as on writing, and under the
    // same exception name.
    EXPECT_EQ(raisedName([&] { get(p, "nothing"); }), "VLKeyValueException");
    EXPECT_EQ(raisedName([&] { put(p, ns::str("v"), "nothing"); }), "VLKeyValueException");
}

// What key-value access worked out for a class is forgotten when a category changes the
// class's methods: a replaced getter, a method that now hides an instance variable, and a
// setter added after the instance variable was written directly.
struct Stale : VLComponentController {
    int count;
};
id stale_titleA(id, SEL) { return ns::str("A"); }
id stale_titleB(id, SEL) { return ns::str("B"); }
// The number 7 is never stored in the field, which holds 3 and later 4, so the value read back
// tells whether the method or the field answered.
int stale_count(id, SEL) { return 7; }
int g_staleSetCount = 0;
// The value goes to a global and the field is left alone. That lets the test tell a call of the
// setter from a direct write.
void stale_setCount(id, SEL, int v) { g_staleSetCount = v; }

TEST(KeyValueAccess, MethodsAddedByACategoryAreSeenAfterTheFirstUse) {
    ns::Pool pool;
    // The test has a class of its own because the category added below changes the class itself,
    // which would disturb other tests using a shared one.
    static Class cls = ort::ClassBuilder("VLTestStale", VLComponentController_class(), sizeof(Stale))
                           .ivar(ORT_IVAR(Stale, count))
                           .method("title", stale_titleA)
                           .build();
    id o = make(cls);
    as<Stale>(o)->count = 3;
    // These first reads and the write are part of the setup: they make key-value access work out
    // its answers for title and count before the category changes them.
    EXPECT_EQ(ns::string(get(o, "title")), "A");
    EXPECT_EQ(ns::longLongValue(get(o, "count")), 3);
    put(o, ns::num(4), "count");
    EXPECT_EQ(as<Stale>(o)->count, 4);

    ort::CategoryBuilder("Replaced", cls)
        .method("title", stale_titleB)
        .method("count", stale_count)
        .method("setCount:", stale_setCount)
        .build();
    // A plain message is checked first. If this holds and the next line fails, the fault lies in
    // what key-value access remembered and not in the category.
    EXPECT_EQ(ns::string(ort::send<id>(o, ORT_SEL("title"))), "B");
    EXPECT_EQ(ns::string(get(o, "title")), "B");
    EXPECT_EQ(ns::longLongValue(get(o, "count")), 7);
    put(o, ns::num(9), "count");
    EXPECT_EQ(g_staleSetCount, 9);
    // The 9 went to the setter, so the field still has the 4 written before the category was
    // added.
    EXPECT_EQ(as<Stale>(o)->count, 4);
}

// A memo kept by a template's key (one memo per key) answers as the class does now: for another
// class, and after a category replaced the getter or added a setter.
struct Kept : VLComponentController {
    // The key title is a field here but a method in VLTestProbe, so one memo used on both classes
    // has to switch between two kinds of access.
    id title;
    int count;
};
id kept_titleMethod(id, SEL) { return ns::str("by method"); }
// The factor of ten marks the path taken: a 3 written directly stays 3, while a 3 passed through
// this setter is stored as 30.
void kept_setCount(id self, SEL, int v) { as<Kept>(self)->count = v * 10; }

TEST(KeyValueAccess, MemosFollowTheClassAndItsMethods) {
    ns::Pool pool;
    static Class cls = ort::ClassBuilder("VLTestKept", VLComponentController_class(), sizeof(Kept))
                           .ivar(ORT_IVAR(Kept, title))
                           .ivar(ORT_IVAR(Kept, count))
                           .build();
    id o = make(cls);
    id probe = make(probeClass());
    // Reading and writing resolve to different accessors, so each direction has its own memo, and
    // each memo is used with one key throughout.
    veltrane::KeyAccessMemo read, write;
    as<Kept>(o)->title = ns::retain(ns::str("by ivar"));
    EXPECT_EQ(ns::string(veltrane::defaultValueForKey(o, "title", read)), "by ivar");
    // The same memo now meets another class and then the first one again. An answer taken over
    // from the previous object would show up as the wrong string.
    EXPECT_EQ(ns::string(veltrane::defaultValueForKey(probe, "title", read)), "from method");
    EXPECT_EQ(ns::string(veltrane::defaultValueForKey(o, "title", read)), "by ivar");
    veltrane::defaultTakeValueForKey(o, ns::num(3), "count", write);
    EXPECT_EQ(as<Kept>(o)->count, 3);

    // The memos are already filled when the class gains its getter and setter, so the calls after
    // this must notice the change.
    ort::CategoryBuilder("KeptMethods", cls).method("title", kept_titleMethod).method("setCount:", kept_setCount).build();
    EXPECT_EQ(ns::string(veltrane::defaultValueForKey(o, "title", read)), "by method");
    veltrane::defaultTakeValueForKey(o, ns::num(3), "count", write);
    EXPECT_EQ(as<Kept>(o)->count, 30);
    veltrane::KeyAccessMemo unknown;  // a memo of a key the class has no accessor for raises each time
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(raisedName([&] { veltrane::defaultValueForKey(o, "nothing", unknown); }), "VLKeyValueException");
    ns::release(as<Kept>(o)->title);
    as<Kept>(o)->title = nil;
}

// Templates use the memos only on objects whose key-value access is the default one.
TEST(KeyValueAccess, DefaultAccessIsRecognised) {
    ns::Pool pool;
    id component = make(VLComponent_class());
    id withController = make(VLComponent_class());
    // The controller is stored directly, so the component needs a reference of its own beside the
    // pool's. It is released and cleared at the end of the test.
    as<VLComponent>(withController)->controller = ns::retain(make(probeClass()));
    const struct {
        const char *what;
        id object;
        bool expected;
    } cases[] = {
        {"a controller", make(probeClass()), true},
        {"a component without a controller", component, true},
        {"a component with a controller", withController, false},
        {"a scripted controller", make(VLScriptedController_class()), false},
        {"nil", nil, false},
    };
    for (const auto &c : cases) {
        // The second argument is tried with both values because the expected answer is the same
        // for each row of the table.
        EXPECT_EQ(veltrane::usesDefaultKeyAccess(c.object, false), c.expected) << c.what;
        EXPECT_EQ(veltrane::usesDefaultKeyAccess(c.object, true), c.expected) << c.what;
    }
    ns::release(as<VLComponent>(withController)->controller);
    as<VLComponent>(withController)->controller = nil;
}

TEST(KeyValueAccess, ScriptedControllersKeepUnknownKeysAsVariables) {
    ns::Pool pool;
    id c = make(VLScriptedController_class());
    put(c, ns::str("v"), "anything");
    EXPECT_EQ(ns::string(get(c, "anything")), "v");
    // The test counts this same object again after the key is set to nil, so it relies on
    // receiving the live store and not a snapshot.
    id vars = ort::send<id>(c, ORT_SEL("scriptVariables"));
    EXPECT_EQ(ns::count(vars), 1u);
    // An unset variable reads as nil here, where VLTestProbe raises for an unknown key.
    EXPECT_EQ(get(c, "missing"), nil);
    put(c, nil, "anything");
    EXPECT_EQ(ns::count(vars), 0u);
    // Its own instance variables still answer first.
    put(c, ns::str("s"), "scriptObject");
    EXPECT_EQ(ns::string(ort::send<id>(c, ORT_SEL("scriptObject"))), "s");
    EXPECT_EQ(ns::count(vars), 0u);
}

TEST(Responses, HeadersEncodingsAndVersion) {
    ns::Pool pool;
    id r = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
    EXPECT_EQ(ort::send<int>(r, ORT_SEL("status")), 200);
    ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("text/plain"), ns::str("Content-Type"));
    ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("text/html"), ns::str("content-type"));
    // The second call differs from the first in the case of the name only, so it must replace the
    // value and not add a second header.
    EXPECT_EQ(ns::count(ort::send<id>(r, ORT_SEL("headerKeys"))), 1u);
    EXPECT_EQ(ns::string(ort::send<id>(r, ORT_SEL("headerForKey:"), ns::str("CONTENT-TYPE"))), "text/html");
    // A value cannot start another header line.
    ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("a\r\nSet-Cookie: x"), ns::str("X-Test"));
    // The carriage return and the line feed each become one blank, which is why two blanks stand
    // after the a.
    EXPECT_EQ(ns::string(ort::send<id>(r, ORT_SEL("headerForKey:"), ns::str("x-test"))), "a  Set-Cookie: x");
    EXPECT_EQ(raisedName([&] { ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("v"), ns::str("Bad: name")); }),
              "NSInvalidArgumentException");

    // The text holds an accented e and a euro sign. Latin-1 has the first but not the second, and
    // ASCII has neither. A character the encoding lacks becomes a single question mark.
    struct Case {
        NSStringEncoding encoding;
        const char *expected;
    } cases[] = {
        {NSUTF8StringEncoding, "caf\xc3\xa9 \xe2\x82\xac"},
        {NSISOLatin1StringEncoding, "caf\xe9 ?"},
        {NSASCIIStringEncoding, "caf? ?"},
    };
    for (const Case &c : cases) {
        id x = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
        // The encoding is set before any content is appended, so the text is added to a response
        // that already knows its target encoding.
        ort::send<void>(x, ORT_SEL("setContentEncoding:"), c.encoding);
        ort::send<void>(x, ORT_SEL("appendContentString:"), ns::str("caf\xc3\xa9 \xe2\x82\xac"));
        EXPECT_EQ(veltrane::responseData(x).content, c.expected) << c.encoding;
    }

    EXPECT_EQ(ort::send<id>(r, ORT_SEL("httpVersion")), nil);
    ort::send<void>(r, ORT_SEL("setHTTPVersion:"), ns::str("HTTP/1.0"));
    EXPECT_EQ(ns::string(ort::send<id>(r, ORT_SEL("httpVersion"))), "HTTP/1.0");
    EXPECT_EQ(raisedName([&] { ort::send<void>(r, ORT_SEL("setHTTPVersion:"), ns::str("HTTP/2")); }),
              "NSInvalidArgumentException");
}

TEST(Requests, HeadersUrlPartsAndFormValues) {
    ns::Pool pool;
    veltrane::HttpRequest http;
    http.method = "POST";
    // The parts are application, page, session, context and sender. The accessors checked below
    // thus return Cart, 7 and 3.1.
    http.path = "/Shop/Cart/0123456789abcdef0123456789abcdef/7/3.1";
    http.version = "HTTP/1.1";
    http.headers = {{"Authorization", "Basic eA=="}, {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    http.query = {{"q", "1"}};
    // In form encoding a plus sign means a blank and %3C means a less-than sign, so key 4 yields
    // "a b" and key 5 yields "<".
    http.body = "4=a+b&5=%3C";
    // The request is moved from, so http must not be read after this line. newRequest hands over a
    // reference, which the pool takes.
    id req = ns::autorelease(veltrane::newRequest(std::move(http)));
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("headerForKey:"), ns::str("authorization"))), "Basic eA==");
    EXPECT_EQ(ort::send<id>(req, ORT_SEL("headerForKey:"), ns::str("x-missing")), nil);
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("pageName"))), "Cart");
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("contextID"))), "7");
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("senderID"))), "3.1");
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("formValueForKey:"), ns::str("4"))), "a b");
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("formValueForKey:"), ns::str("5"))), "<");
    // The key q stands in the query and not in the body, so form values of a POST are drawn from
    // both.
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("formValueForKey:"), ns::str("q"))), "1");
    EXPECT_EQ(ns::string(ort::send<id>(req, ORT_SEL("httpVersion"))), "HTTP/1.1");
}

namespace {

struct HookLog {
    int calls = 0;
    // The starting value of -1 tells a hook that never ran from a request that left nothing
    // behind, which gives 0.
    int pendingAfter = -1;  // objects left in autorelease pools when the request returned
};

// The request's own pool lies inside the hook: nothing it autoreleased is left after it.
void countingHook(void *data, VLRequestHandler handle, void *request) {
    auto *log = static_cast<HookLog *>(data);
    ++log->calls;
    // The caller's pool may already hold objects, so only the difference across the call counts.
    // Converting it to int keeps a decrease recognisable as a negative number.
    NSUInteger before = ns::pendingAutoreleased();
    handle(request);
    log->pendingAfter = int(ns::pendingAutoreleased() - before);
}

}  // namespace

TEST(Application, EveryRequestRunsInsideTheHook) {
    // NXArgv keeps pointers to these arrays after the test returns, so they are static. They are
    // writable arrays because argv is made of char pointers without const.
    static char prog[] = "test", dirOpt[] = "--dir", dir[] = VLT_DEMO_DIR;
    static char *argv[] = {prog, dirOpt, dir, nullptr};
    // The count leaves out the closing null pointer. Both globals are set before init, since the
    // application takes its directory from them.
    NXArgc = 3;
    NXArgv = argv;
    ns::Pool pool;
    // The test does not use make here: it holds the only reference of its own, so that the release
    // at the end can finish the application and clear VLApp.
    id app = ort::send<id>(ort::send<id>(ns::asId(VLApplication_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    ASSERT_NE(app, nil);
    EXPECT_EQ(VLApp, app);
    EXPECT_EQ(ns::string(ort::send<id>(app, ORT_SEL("name"))), VLT_DEMO_DIR);
    id path = ort::send<id>(app, ORT_SEL("pathForComponentResourceNamed:ofType:inComponentNamed:"), ns::str("Static"),
                            ns::str("html"), ns::str("Static"));
    EXPECT_EQ(ns::string(path), std::string(VLT_DEMO_DIR) + "/Static.vl/Static.html");
    // A name that climbs out of the application's directory finds nothing, while the plain name on
    // the next line is found.
    EXPECT_EQ(ort::send<id>(app, ORT_SEL("pathForResourceNamed:ofType:"), ns::str("../Demo"), ns::str("vl")), nil);
    EXPECT_NE(ort::send<id>(app, ORT_SEL("pathForResourceNamed:ofType:"), ns::str("Static"), ns::str("vl")), nil);

    HookLog log;
    VLSetRequestHook(countingHook, &log);
    // One page exists and one does not, so the hook, the pool and the end of the context are
    // checked for an error answer too.
    for (const char *page : {"/Demo/Static", "/Demo/Missing"}) {
        veltrane::HttpRequest http;
        http.method = "GET";
        http.path = page;
        http.version = "HTTP/1.1";
        veltrane::HttpResponse response;
        veltrane::serveRequest(app, http, response);
        EXPECT_EQ(response.status, std::string(page) == "/Demo/Static" ? 200 : 404) << page;
        EXPECT_EQ(ort::send<id>(app, ORT_SEL("context")), nil) << "the context ends with its request";
        EXPECT_EQ(log.pendingAfter, 0) << page;
    }
    // The hook holds the address of the local log, so it is taken out before that variable goes
    // out of scope.
    VLSetRequestHook(nullptr, nullptr);
    EXPECT_EQ(log.calls, 2);
    ns::release(app);
    EXPECT_EQ(VLApp, nil);
}
