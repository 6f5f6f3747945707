// The demo application's classes, loaded by the launcher with --load: components named like
// their pages, and an application subclass that overrides some of the request's steps.
#include "foundation/Foundation.h"
#include "runtime/builder.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"
#include "veltrane/VLRequest.h"

namespace {

// The cast checks nothing: the object has to be an instance of T's class or of a subclass. Each
// struct here derives from its superclass's struct, so the inherited fields come first and its own
// follow them.
template <class T>
T *as(id o) {
    return reinterpret_cast<T *>(o);
}

// The session is asked of the component on each call rather than kept in a field, so these helpers
// hold no state of their own.
id sessionOf(id component) { return ort::send<id>(component, ORT_SEL("session")); }
id sessionValue(id component, const char *key) {
    return ort::send<id>(sessionOf(component), ORT_SEL("objectForKey:"), ns::str(key));
}
void setSessionValue(id component, const char *key, id value) {
    ort::send<void>(sessionOf(component), ORT_SEL("setObject:forKey:"), value, ns::str(key));
}
// Goes from the component to its context, from there to the request, and asks that for the header.
id requestHeader(id component, const char *name) {
    id ctx = ort::send<id>(component, ORT_SEL("context"));
    return ort::send<id>(ort::send<id>(ctx, ORT_SEL("request")), ORT_SEL("headerForKey:"), ns::str(name));
}

// ---- Counter: a count kept in the session, and a visitor's name from a form.
struct Counter : VLComponent {
    // Owned: retained in init and released in dealloc, so code that replaces it must keep that
    // balance.
    id visitor;
};
// Set by registerDemo. The methods below reach the superclass through it and not through the
// object's own class, which in a subclass of Counter would lead back to the same method without
// end.
Class CounterC;

id counter_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, CounterC->super_class}, ORT_SEL("init"));
    if (self) as<Counter>(self)->visitor = ns::retain(ns::str("<nobody>"));
    return self;
}
// The field goes first, since the object may not be touched once the superclass's dealloc has run.
void counter_dealloc(id self, SEL) {
    ns::release(as<Counter>(self)->visitor);
    ns::superDealloc(self, CounterC);
}
long long countOf(id self) { return ns::longLongValue(sessionValue(self, "count")); }
id counter_count(id self, SEL) { return ns::num(countOf(self)); }
// Reads the count, adds one and stores a new number: with 2 in the session it stores 3, and from
// then on counter_big answers yes.
id counter_increment(id self, SEL) {
    setSessionValue(self, "count", ns::num(countOf(self) + 1));
    return nil;
}
// Copies the name from the component's field to the session, under a key of its own beside
// "count".
id counter_rename(id self, SEL) {
    setSessionValue(self, "visitor", as<Counter>(self)->visitor);
    return nil;
}
BOOL counter_big(id self, SEL) { return countOf(self) >= 3; }
id counter_renew(id self, SEL) {
    ort::send<id>(ort::send<id>(self, ORT_SEL("application")), ORT_SEL("renewSessionID"));
    return nil;
}

// ---- Items: one hundred items, each with a link that picks it.
struct Items : VLComponent {
    // items is the array shared by all instances and is not released with them; the other three
    // are references that each instance owns.
    id items, item, index, picked;
};
Class ItemsC;

id list_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, ItemsC->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    // Built once, by the first init to get here, and then shared: "item number 0" to "item number
    // 99". It is made immortal, so list_dealloc leaves it alone.
    static id items = [] {
        id a = ns::retain(ns::mutableArray(100));
        for (int i = 0; i < 100; ++i) ort::send<void>(a, ORT_SEL("addObject:"), ns::format("item number %d", i));
        return ns::makeImmortal(a);
    }();
    auto *l = as<Items>(self);
    l->items = items;
    // These start as nil, so a pick made before item is set stores nil.
    l->item = l->index = l->picked = nil;
    return self;
}
void list_dealloc(id self, SEL) {
    auto *l = as<Items>(self);
    ns::release(l->item);
    ns::release(l->index);
    ns::release(l->picked);
    ns::superDealloc(self, ItemsC);
}
id list_pick(id self, SEL) {
    auto *l = as<Items>(self);
    id old = l->picked;
    // The new item is retained before the old one is released, so the order holds even when the
    // same item is picked twice.
    l->picked = ns::retain(l->item);
    ns::release(old);
    return nil;
}

// ---- Who: the client as the server saw it.
id who_remoteAddr(id self, SEL) { return requestHeader(self, "x-veltrane-remote-addr"); }
id who_remoteHost(id self, SEL) { return requestHeader(self, "x-veltrane-remote-host"); }

// ---- Boom: a binding that raises.
id boom_explode(id, SEL) { ns::raise(NSGenericException, "the demo exploded"); }

// ---- DemoApplication: refuses the page Secret with 403 and counts awake and sleep.
struct DemoApplication : VLApplication {
    int awakeCount, sleepCount;
};
Class DemoApplicationC;

void demo_awake(id self, SEL sel) {
    // Counted before the superclass runs, so the step shows in the total even if that call raises.
    ++as<DemoApplication>(self)->awakeCount;
    ort::sendSuper<void>(ort_super{self, DemoApplicationC->super_class}, sel);
}
void demo_sleep(id self, SEL sel) {
    ++as<DemoApplication>(self)->sleepCount;
    ort::sendSuper<void>(ort_super{self, DemoApplicationC->super_class}, sel);
}
id demo_handleRequest(id self, SEL sel, id ctx) {
    id request = ort::send<id>(ctx, ORT_SEL("request"));
    id page = ort::send<id>(request, ORT_SEL("pageName"));
    // A request without a page name skips the comparison and goes to the superclass. For Secret
    // the answer is built here and returned at once, so the superclass never handles it and it
    // carries no X-Demo-Steps header.
    if (page && ns::string(page) == "Secret") {
        id r = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
        ort::send<void>(r, ORT_SEL("setStatus:"), 403);
        ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("text/html"), ns::str("Content-type"));
        ort::send<void>(r, ORT_SEL("appendContentString:"), ns::str("<h1>Forbidden</h1>"));
        ort::send<void>(r, ORT_SEL("setHTTPVersion:"), ort::send<id>(request, ORT_SEL("httpVersion")));
        return r;
    }
    id r = ort::sendSuper<id>(ort_super{self, DemoApplicationC->super_class}, sel, ctx);
    auto *d = as<DemoApplication>(self);
    // Read after the superclass has returned, so any awake or sleep it caused is included. Nothing
    // here resets the counts: 3 awakes and 2 sleeps so far give "3/2".
    ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::format("%d/%d", d->awakeCount, d->sleepCount),
                    ns::str("X-Demo-Steps"));
    return r;
}

// Runs as the library is loaded, so the class variables are set before any method here can use
// them. Each size passed is that of the whole struct, inherited part included.
__attribute__((constructor)) void registerDemo() {
    CounterC = ort::ClassBuilder("Counter", VLComponent_class(), sizeof(Counter))
                   .ivar(ORT_IVAR(Counter, visitor))
                   .method("init", counter_init)
                   .method("dealloc", counter_dealloc)
                   .method("count", counter_count)
                   .method("increment", counter_increment)
                   .method("rename", counter_rename)
                   .method("big", counter_big)
                   .method("renew", counter_renew)
                   .build();
    ItemsC = ort::ClassBuilder("Items", VLComponent_class(), sizeof(Items))
                .ivar(ORT_IVAR(Items, items))
                .ivar(ORT_IVAR(Items, item))
                .ivar(ORT_IVAR(Items, index))
                .ivar(ORT_IVAR(Items, picked))
                .method("init", list_init)
                .method("dealloc", list_dealloc)
                .method("pick", list_pick)
                .build();
    // Who and Boom add no fields, so the plain component size does, and their classes are not kept
    // because none of their methods calls the superclass.
    ort::ClassBuilder("Who", VLComponent_class(), sizeof(VLComponent))
        .method("remoteAddr", who_remoteAddr)
        .method("remoteHost", who_remoteHost)
        .build();
    ort::ClassBuilder("Boom", VLComponent_class(), sizeof(VLComponent)).method("explode", boom_explode).build();
    DemoApplicationC = ort::ClassBuilder("DemoApplication", VLApplication_class(), sizeof(DemoApplication))
                           .ivar(ORT_IVAR(DemoApplication, awakeCount))
                           .ivar(ORT_IVAR(DemoApplication, sleepCount))
                           .method("awake", demo_awake)
                           .method("sleep", demo_sleep)
                           .method("handleRequestInContext:", demo_handleRequest)
                           .build();
}

}  // namespace
