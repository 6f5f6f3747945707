// The category QF_protocol_list on Protocol: a protocol's lists, lookups by name, and Lists of
// incorporated and adopted protocols for scripts.
#include "DirtyPriv.h"
#include "ostrel/QFProtocol.h"
#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

ort_protocol_list *protocolList(Protocol *self, SEL) { return self->protocol_list; }
ort_method_description_list *instanceMethods(Protocol *self, SEL) { return self->instance_methods; }
ort_method_description_list *classMethods(Protocol *self, SEL) { return self->class_methods; }

Protocol *lookup(id, SEL, const char *name) {
    QFOstrel_DirtyProtocol(nullptr);
    return QFOstrel_LookupProtocol(Nil, name);
}
// What is given as a class must be one: an instance (or any other address) is never read as a
// class record; it has no protocols.
bool isClass(Class cls) {
    const enum ort_object_state state = ort_object_state(cls);
    return state == ORT_CLASS || state == ORT_METACLASS;
}

Protocol *lookupForClass(id, SEL, const char *name, Class cls) {
    if (cls && !isClass(cls)) return nullptr;
    return QFOstrel_LookupProtocol(cls, name);
}

// A new List in the temporary zone; the caller owns it.
id newList() {
    id list = ort::send<id>(reinterpret_cast<id>(ort_class_List()), ORT_SEL("allocFromZone:"), QFOstrel_TmpZone);
    return ort::send<id>(list, ORT_SEL("init"));
}

void addEach(id list, ort_protocol_list *protocols, SEL add) {
    for (; protocols; protocols = protocols->next)
        for (int i = 0; i < protocols->count; i++)
            if (protocols->list[i]) ort::send<id>(list, add, reinterpret_cast<id>(protocols->list[i]));
}

id getSubprotocols(Protocol *self, SEL) {
    id list = newList();
    addEach(list, self->protocol_list, ORT_SEL("addObject:"));
    return list;
}

// Only the class's own adopted protocols, each once.
id getProtocolsForClass(id, SEL, Class cls) {
    id list = newList();
    if (cls && isClass(cls)) addEach(list, cls->protocols, ORT_SEL("addObjectIfAbsent:"));
    return list;
}

__attribute__((constructor)) void installProtocolList() {
    ort::CategoryBuilder("QF_protocol_list", ort_class_Protocol())
        .method("_protocol_list", protocolList)
        .method("_instance_methods", instanceMethods)
        .method("_class_methods", classMethods)
        .method("getSubprotocols", getSubprotocols)
        .classMethod("lookup:", lookup)
        .classMethod("lookup:forClass:", lookupForClass)
        .classMethod("getProtocolsForClass:", getProtocolsForClass)
        .build();
}

}  // namespace
