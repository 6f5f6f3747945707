// The category QFOstrelSupport on Object, and the routine that turns an unrecognised selector
// into a logged and raised error.
#include <cstdio>

#include "DirtyPriv.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFOstrelSupport.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace ostrel {
// While this is null, or the option checked in logAndRaise is off, errors go to _NXRaiseError
// instead.
void (*raiseDoesNotRecognizeException)(const char *text) = nullptr;
}

namespace {

// The text lives here until it is raised (a nested unrecognised selector would overwrite it).
char unrecognizedText[1024];

// A class object's isa is a metaclass, an instance's is a plain class. Nil gives false, so it is
// reported as an instance.
bool isClassObject(id object) { return object && ORT_CLASS_IS_META(object->isa); }

// The format must take exactly three strings, in the order kind, object, selector.
[[noreturn]] void logAndRaise(const char *format, const char *kind, id object, SEL selector) {
    std::snprintf(unrecognizedText, sizeof unrecognizedText, format, kind, Fennic_RegisterObject(object),
                  sel_getName(selector));
    QFOstrelLogError("%s\n", unrecognizedText);
    // Should the hook return, control falls through to _NXRaiseError, which keeps the noreturn
    // promise.
    if (ostrel::option(QFOstrel_Ctl_use_ns_exceptions) && ostrel::raiseDoesNotRecognizeException)
        ostrel::raiseDoesNotRecognizeException(unrecognizedText);
    _NXRaiseError(QFOstrel_ErrorCode, unrecognizedText, nullptr);
}

// The unnamed SEL is this method's own selector; the named one is the selector that was not
// recognised.
id doesNotRecognize(id self, SEL, SEL selector) {
    logAndRaise("%s %s does not respond to %s.", isClassObject(self) ? "Class" : "Instance", self, selector);
}

// Goes through the receiver's own error: method, so nil is returned only if that method returns.
id notAvailable(id self, const char *text) {
    ort::send<id>(self, ORT_SEL("error:"), text);
    return nil;
}

id importImplementation(id self, SEL, id) { return notAvailable(self, "-importImplementation: not available"); }
id importBehavior(id self, SEL, id) { return notAvailable(self, "-importBehavior: not available"); }
BOOL reallyConformsTo(id self, SEL, Protocol *) {
    notAvailable(self, "-reallyConformsTo: not available");
    return NO;
}

__attribute__((constructor)) void installObjectSupport() {
    // reallyConformsTo: is installed twice, so instances and classes both answer it.
    ort::CategoryBuilder("QFOstrelSupport", reinterpret_cast<Class>(objc_getClass("Object")))
        .method("doesNotRecognize:", doesNotRecognize)
        .method("reallyConformsTo:", reallyConformsTo)
        .classMethod("importImplementation:", importImplementation)
        .classMethod("importBehavior:", importBehavior)
        .classMethod("reallyConformsTo:", reallyConformsTo)
        .build();
}

}  // namespace

// Entry for C callers, with no message send; its text differs from the method's in case and final
// period.
extern "C" void QFOstrel_DoesNotRecognizeSelector(id object, SEL selector) {
    logAndRaise("%s %s does not respond to %s", isClassObject(object) ? "class" : "instance", object, selector);
}
