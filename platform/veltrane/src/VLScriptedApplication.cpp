// VLScriptedApplication: an application whose script variables live in a dictionary and
// whose script object (a VLScriptedController) answers the messages the class has no method
// for.
#include "internal.h"

namespace veltrane {

Class VLScriptedApplicationC;

namespace {

// The two fields end up owned in different ways: the dictionary needs a retain, while the
// controller comes from alloc and init and already belongs to this object. sa_dealloc gives up one
// reference to each.
id sa_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, VLScriptedApplicationC->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    auto *a = as<VLScriptedApplication>(self);
    a->scriptVariables = ns::retain(ns::mutableDict());
    a->scriptObject = ort::send<id>(alloc(VLScriptedControllerC), ORT_SEL("init"));
    return self;
}

void sa_dealloc(id self, SEL) {
    auto *a = as<VLScriptedApplication>(self);
    ns::release(a->scriptVariables);
    ns::release(a->scriptObject);
    ns::superDealloc(self, VLScriptedApplicationC);
}

// An accessor of the application itself takes precedence over a script variable of the same name.
// The last argument of hasDefaultAccessor() is false for reading and true for writing. A key found
// in neither place gives nil.
id sa_valueForKey(id self, SEL, id key) {
    const char *k = ns::cstr(key);
    if (hasDefaultAccessor(self, k, false)) return defaultValueForKey(self, k);
    return ort::send<id>(as<VLScriptedApplication>(self)->scriptVariables, ORT_SEL("objectForKey:"), key);
}

// The same precedence for writing: the dictionary receives only those keys for which the object
// has no way of its own to store a value.
void sa_takeValueForKey(id self, SEL, id value, id key) {
    const char *k = ns::cstr(key);
    if (hasDefaultAccessor(self, k, true)) {
        defaultTakeValueForKey(self, value, k);
        return;
    }
    takeValueStep(as<VLScriptedApplication>(self)->scriptVariables, value, key);
}

id sa_scriptVariables(id self, SEL) { return as<VLScriptedApplication>(self)->scriptVariables; }
id sa_scriptObject(id self, SEL) { return as<VLScriptedApplication>(self)->scriptObject; }
// Retains before releasing, so that setting the current script object again cannot destroy it.
void sa_setScriptObject(id self, SEL, id object) {
    auto *a = as<VLScriptedApplication>(self);
    id old = a->scriptObject;
    a->scriptObject = ns::retain(object);
    ns::release(old);
}

// Claims the script's methods as the application's own, so callers that ask first will send the
// message. This answer, the method signature and forwardInvocation: must agree on what the script
// handles.
BOOL sa_respondsToSelector(id self, SEL sel, SEL query) {
    if (ort::sendSuper<BOOL>(ort_super{self, VLScriptedApplicationC->super_class}, sel, query)) return YES;
    return responds(as<VLScriptedApplication>(self)->scriptObject, query);
}

// The runtime needs a signature to build the invocation before it can call forwardInvocation:. For
// a selector unknown to both class and script this returns nil, and no invocation is built. Here
// sel is the selector of this very message, passed on to the script, and query is the one asked
// about.
id sa_methodSignatureForSelector(id self, SEL sel, SEL query) {
    id sig = ort::sendSuper<id>(ort_super{self, VLScriptedApplicationC->super_class}, sel, query);
    if (sig) return sig;
    id script = as<VLScriptedApplication>(self)->scriptObject;
    return responds(script, query) ? ort::send<id>(script, sel, query) : nil;
}

// Runs the message with the script object as receiver; the result stays in the invocation, from
// which the runtime returns it to the sender. Other selectors are left to the superclass.
void sa_forwardInvocation(id self, SEL sel, id invocation) {
    id script = as<VLScriptedApplication>(self)->scriptObject;
    if (responds(script, ort::send<SEL>(invocation, ORT_SEL("selector")))) {
        ort::send<void>(invocation, ORT_SEL("invokeWithTarget:"), script);
        return;
    }
    ort::sendSuper<void>(ort_super{self, VLScriptedApplicationC->super_class}, sel, invocation);
}

}  // namespace

// VLApplicationC must be registered before this, since it is passed as the superclass by value.
// VLScriptedControllerC is read later, when an application is initialised.
void registerScriptedApplicationClass() {
    VLScriptedApplicationC = ort::ClassBuilder("VLScriptedApplication", VLApplicationC, sizeof(VLScriptedApplication))
                                 .ivar(ORT_IVAR(VLScriptedApplication, scriptVariables))
                                 .ivar(ORT_IVAR(VLScriptedApplication, scriptObject))
                                 .method("init", sa_init)
                                 .method("dealloc", sa_dealloc)
                                 .method("valueForKey:", sa_valueForKey)
                                 .method("takeValue:forKey:", sa_takeValueForKey)
                                 .method("scriptVariables", sa_scriptVariables)
                                 .method("scriptObject", sa_scriptObject)
                                 .method("setScriptObject:", sa_setScriptObject)
                                 .method("respondsToSelector:", sa_respondsToSelector)
                                 .method("methodSignatureForSelector:", sa_methodSignatureForSelector)
                                 .method("forwardInvocation:", sa_forwardInvocation)
                                 .build();
}

}  // namespace veltrane

extern "C" Class VLScriptedApplication_class(void) { return veltrane::VLScriptedApplicationC; }
