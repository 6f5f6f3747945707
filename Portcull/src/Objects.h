// Small helpers for the library's classes: the calls every class file makes to Foundation.
#pragma once

#include "foundation/Foundation.h"

namespace portcull {

// [super init] for an implementation in class cls.
inline id superInit(id self, Class cls) {
    return ort::sendSuper<id>(ort_super{self, cls->super_class}, ORT_SEL("init"));
}

// New objects holding one reference for the caller.
inline id newMutableArray(NSUInteger capacity) {
    return ort::send<id>(ort::send<id>(ns::asId(NSMutableArray_class()), ORT_SEL("alloc")),
                         ORT_SEL("initWithCapacity:"), capacity);
}
inline id newMutableDictionary(NSUInteger capacity) {
    return ort::send<id>(ort::send<id>(ns::asId(NSMutableDictionary_class()), ORT_SEL("alloc")),
                         ORT_SEL("initWithCapacity:"), capacity);
}

inline bool isArray(id obj) { return ns::isKindOf(obj, NSArray_class()); }
inline bool isDictionary(id obj) { return ns::isKindOf(obj, NSDictionary_class()); }

inline id objectForKey(id dictionary, const char *key) {
    if (!dictionary) return nil;
    return ort::send<id>(dictionary, ORT_SEL("objectForKey:"), ns::str(key));
}

inline NSUInteger count(id collection) { return ns::count(collection); }
inline id objectAt(id array, NSUInteger i) { return ort::send<id>(array, ORT_SEL("objectAtIndex:"), i); }

// Replaces a retained field with a retained new value.
inline void assignRetained(id &field, id value) {
    id old = field;
    field = ns::retain(value);
    ns::release(old);
}

inline const char *className(id obj) { return obj ? obj->isa->name : "nil"; }

}  // namespace portcull
