// NSEnumerator: nextObject answers each element in turn, then nil. Enumerators of arrays,
// dictionaries and sets walk a snapshot taken when they were made, so changing the
// collection meanwhile is safe.
//
//   id e = ort::send<id>(dict, ORT_SEL("keyEnumerator"));
//   while (id key = ort::send<id>(e, ORT_SEL("nextObject"))) ...
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSEnumerator_class(void);
}

namespace ns {
// An autoreleased enumerator over count objects (retained by the enumerator).
id enumeratorOver(const id *objects, NSUInteger count, bool reverse = false);
}
