// Classes and selectors to and from strings.
#include "foundation/NSObjCRuntime.h"
#include "internal.h"

extern "C" {

// Translates between names and runtime classes or selectors. A class is only looked up, while a
// selector name is registered if new; a null argument or a non-string name gives nil or null.
Class NSClassFromString(id name) {
    if (!ns::isString(name)) return Nil;
    return reinterpret_cast<Class>(objc_lookUpClass(ns::cstr(name)));
}

id NSStringFromClass(Class cls) { return cls ? ns::str(cls->name) : nil; }

id NSStringFromSelector(SEL sel) { return sel ? ns::str(sel_getName(sel)) : nil; }

SEL NSSelectorFromString(id name) { return ns::isString(name) ? sel_registerName(ns::cstr(name)) : nullptr; }

}  // extern "C"
