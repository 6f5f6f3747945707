// Conformance of classes to protocols: the runtime's conformsTo: over a class chain, a strict
// test that lists every method a class lacks, and a rough equivalence of two protocols.
#include <vector>

#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/runtime.h"
#include "runtime/send.h"

namespace {

using MethodFinder = ort_method *(*)(Class, SEL);

// Checks one description list; appends the group's opening and each missing selector.
bool checkMethods(Class cls, Protocol *protocol, ort_method_description_list *list, MethodFinder find,
                  const char *mark, bool &opened, Tcl_DString *out) {
    if (!list) return true;
    bool complete = true;
    for (int i = 0; i < list->count; i++) {
        const ort_method_description &description = list->list[i];
        ort_method *method = description.name ? find(cls, description.name) : nullptr;
        const bool matches = method && (!description.types || !method->method_types ||
                                        QFTypeSpec_EqTypes(method->method_types, description.types));
        if (matches) continue;
        complete = false;
        if (!out) continue;
        if (!opened) QFTcl_DStringApp(out, "{", protocol->protocol_name ? protocol->protocol_name : "", nullptr);
        opened = true;
        QFTcl_DStringApp(out, mark, description.name ? sel_getName(description.name) : "", nullptr);
    }
    return complete;
}

// One protocol and, after its own group, those it incorporates. The protocols on the current
// path are skipped so that a cycle ends; a protocol reached by two paths is checked twice.
bool reallyConforms(Class cls, Protocol *protocol, Tcl_DString *out, std::vector<Protocol *> &path) {
    for (Protocol *onPath : path)
        if (onPath == protocol) return true;
    bool opened = false;
    bool complete = checkMethods(cls, protocol, protocol->class_methods, class_getClassMethod, " +", opened, out);
    complete &= checkMethods(cls, protocol, protocol->instance_methods, class_getInstanceMethod, " -", opened, out);
    if (opened) QFTcl_DStringApp(out, "}", nullptr);
    path.push_back(protocol);
    for (ort_protocol_list *list = protocol->protocol_list; list; list = list->next)
        for (int i = 0; i < list->count; i++)
            if (list->list[i]) complete &= reallyConforms(cls, list->list[i], out, path);
    path.pop_back();
    return complete;
}

}  // namespace

extern "C" {

char QFOstrel_ClassConformsTo(Class cls, Protocol *protocol) noexcept {
    try {
        for (; cls; cls = cls->super_class)
            for (ort_protocol_list *list = cls->protocols; list; list = list->next)
                for (int i = 0; i < list->count; i++)
                    if (list->list[i] &&
                        ort::send<BOOL>(reinterpret_cast<id>(list->list[i]), ORT_SEL("conformsTo:"), protocol))
                        return 1;
        return 0;
    } catch (...) {
        return 0;  // anything thrown: the failure answer
    }
}

char QFOstrel_ClassReallyConformsTo(Class cls, Protocol *protocol, Tcl_DString *out) noexcept {
    try {
        if (!cls || !protocol) return 0;
        std::vector<Protocol *> path;
        return reallyConforms(cls, protocol, out, path) ? 1 : 0;
    } catch (...) {
        return 0;  // anything thrown: the failure answer
    }
}

// A missing list counts as an empty one.
char QFOstrel_EquivalentProtocols(Protocol *a, Protocol *b) noexcept {
    if (a == b) return 1;
    if (!a || !b) return 0;
    auto subprotocols = [](Protocol *p) { return p->protocol_list ? p->protocol_list->count : 0; };
    auto methods = [](ort_method_description_list *l) { return l ? l->count : 0; };
    return subprotocols(a) == subprotocols(b) && methods(a->instance_methods) == methods(b->instance_methods) &&
           methods(a->class_methods) == methods(b->class_methods);
}

}  // extern "C"
