// A plug-in for the bundle tests: two classes, <Name>Helper and then <Name>Widget, registered
// when the shared object is loaded. Built once per bundle name (PLUGIN_NAME).
#include "foundation/Foundation.h"

namespace {

id greeting(id self, SEL) { return ns::format("hello from %s", self->isa->name); }
id helperClass(id, SEL) { return objc_lookUpClass(PLUGIN_NAME "Helper"); }
int answer(id, SEL) { return 42; }

__attribute__((constructor)) void registerPluginClasses() {
    // a second load of the same classes (another copy of this file) leaves them alone
    if (objc_lookUpClass(PLUGIN_NAME "Helper")) return;
    ort::ClassBuilder(PLUGIN_NAME "Helper", NSObject_class(), sizeof(NSObjectBase)).classMethod("answer", answer).build();
    ort::ClassBuilder(PLUGIN_NAME "Widget", NSObject_class(), sizeof(NSObjectBase))
        .method("greeting", greeting)
        .classMethod("helperClass", helperClass)
        .build();
}

}  // namespace
