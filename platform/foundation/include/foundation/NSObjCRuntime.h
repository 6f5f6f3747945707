// Names and runtime objects: classes and selectors to and from strings.
//
//   Class c = NSClassFromString(ns::str("NSArray"));      // Nil when there is none
//   id name = NSStringFromSelector(ORT_SEL("count"));
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSClassFromString(id name);  // looked up without side effects
id NSStringFromClass(Class cls);   // nil for Nil
id NSStringFromSelector(SEL sel);  // nil for a null selector
SEL NSSelectorFromString(id name); // registers the name; null for nil
}
