// NSDictionary and NSMutableDictionary: objects under keys compared with isEqual: and hash.
// Keys are copied (copyWithZone:) when stored, values retained. Enumeration follows the order
// in which keys were first stored. A nil key or value raises NSInvalidArgumentException.
//
//   id d = ns::dict({{ns::str("a"), ns::num(1)}, {ns::str("b"), ns::num(2)}});
//   id v = ns::get(d, ns::str("a"));                 // or objectForKey:
//   id m = ns::mutableDict();
//   ort::send<void>(m, ORT_SEL("setObject:forKey:"), value, key);
#pragma once

#include <initializer_list>
#include <utility>

#include "foundation/NSObject.h"

extern "C" {
Class NSDictionary_class(void);
Class NSMutableDictionary_class(void);
}

namespace ns {

id dict(std::initializer_list<std::pair<id, id>> keysAndValues);
id mutableDict(NSUInteger capacity = 0);
id get(id dictionary, id key);
id get(id dictionary, const char *key);

}  // namespace ns
