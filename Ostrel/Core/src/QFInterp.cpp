// QFInterp: the base class of language interpreters. The class keeps a list of registered
// language classes, each of which answers its language's name.
#include <cstring>

#include "ostrel/QFInterp.h"
#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

// Builds the class QFInterp at load time and serves a registry that maps a language name to the
// class handling it. The registry methods share one list, which initialize must have made before
// they run; lookup scans that list and asks each class for its name.
Class interpClass = Nil;
id languageClasses = nil;  // a List, made by initialize, never freed

id initialize(id self, SEL) {
    // A subclass without its own initialize inherits this one, so it can run again; the test keeps
    // the list already filled.
    if (!languageClasses) languageClasses = ort::send<id>(objc_getClass("List"), ORT_SEL("new"));
    // Sent to QFInterp by name, not to self, which may be a subclass.
    ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("setVersion:"), 1);
    return self;
}

const char *languageNameCString(id, SEL) { return nullptr; }

id registerLanguageClass(id self, SEL, id languageClass) {
    // Registering a class twice leaves one entry.
    ort::send<id>(languageClasses, ORT_SEL("addObjectIfAbsent:"), languageClass);
    return self;
}

id unregisterLanguageClass(id self, SEL, id languageClass) {
    ort::send<id>(languageClasses, ORT_SEL("removeObject:"), languageClass);
    return self;
}

id getClassForLanguage(id, SEL, const char *language) {
    unsigned count = ort::send<unsigned>(languageClasses, ORT_SEL("count"));
    for (unsigned i = 0; i < count; i++) {
        id languageClass = ort::send<id>(languageClasses, ORT_SEL("objectAt:"), i);
        const char *name = ort::send<const char *>(languageClass, ORT_SEL("languageNameCString"));
        // Equal pointers match first, so a NULL language finds the first class that answers NULL,
        // as the inherited languageNameCString does; strcmp sees only non-NULL texts and is
        // case-sensitive.
        if (name == language || (name && language && std::strcmp(name, language) == 0)) return languageClass;
    }
    return nil;
}

char isDead(QFInterpObject *self, SEL) { return self->_isDead; }

id setIsDead(QFInterpObject *self, SEL, char dead) {
    self->_isDead = dead;
    return reinterpret_cast<id>(self);
}

__attribute__((constructor)) void defineQFInterp() {
    interpClass = ort::ClassBuilder("QFInterp", "Object", sizeof(QFInterpObject))
                      .ivar(ORT_IVAR(QFInterpObject, _keepAround))
                      .ivar(ORT_IVAR(QFInterpObject, _isDead))
                      .classMethod("initialize", initialize)
                      .classMethod("languageNameCString", languageNameCString)
                      .classMethod("registerLanguageClass:", registerLanguageClass)
                      .classMethod("unregisterLanguageClass:", unregisterLanguageClass)
                      .classMethod("getClassForLanguage:", getClassForLanguage)
                      .method("isDead", isDead)
                      .method("_setIsDead:", setIsDead)
                      .build();
}

}  // namespace

// Nil until the constructor above has run.
extern "C" Class QFInterp_class(void) { return interpClass; }
