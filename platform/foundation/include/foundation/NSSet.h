// NSSet and NSMutableSet: distinct objects (isEqual: and hash), retained, in the order they
// were first added.
//
//   id s = ns::set({ns::str("a"), ns::str("b")});
//   BOOL has = ort::send<BOOL>(s, ORT_SEL("containsObject:"), ns::str("a"));
#pragma once

#include <initializer_list>

#include "foundation/NSObject.h"

extern "C" {
Class NSSet_class(void);
Class NSMutableSet_class(void);
}

namespace ns {
id set(std::initializer_list<id> objects);
}
