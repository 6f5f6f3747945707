// The root class Object and the runtime's own classes Protocol, List and NXProxy.
#pragma once

#include "runtime/types.h"

// List: ordered ids, indexed from 0.
struct ListObject : ort_object {
    id *dataPtr;
    unsigned numElements;
    unsigned maxElements;
};

// NXProxy: a stand-in object whose "proto" names the protocol it answers for.
struct NXProxyObject : ort_object {
    id proto;
};

extern "C" {
// Called once when the runtime library loads; registers Object, Protocol, List and NXProxy.
void ort_register_base_classes(void);
Class ort_class_Object(void);
Class ort_class_Protocol(void);
Class ort_class_List(void);
}
