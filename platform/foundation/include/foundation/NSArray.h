// NSArray and NSMutableArray: ordered objects, indexed from 0. Elements are retained; nil is
// not an element (use QFNil's shared instance for "no value" inside collections). Bad indexes
// raise NSRangeException; a nil element raises NSInvalidArgumentException.
//
//   id a = ns::array({ns::str("x"), ns::num(1)});          // autoreleased NSArray
//   id m = ns::mutableArray();                              // autoreleased NSMutableArray
//   ort::send<void>(m, ORT_SEL("addObject:"), ns::str("y"));
//   NSUInteger n = ns::count(a); id first = ns::at(a, 0);
#pragma once

#include <initializer_list>

#include "foundation/NSObject.h"

extern "C" {
Class NSArray_class(void);
Class NSMutableArray_class(void);
}

namespace ns {

id array(std::initializer_list<id> objects);
id mutableArray(NSUInteger capacity = 0);
// count of an array, dictionary or set (nil gives 0)
NSUInteger count(id collection);
id at(id array, NSUInteger index);

}  // namespace ns
