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

// For a caller that keeps facts about a dictionary's keys between calls: how many keys are not
// strings (NSString or a subclass), and a count that changes whenever such a key is added or
// removed. Answers NO, setting nothing, unless the dictionary's class is NSDictionary or
// NSMutableDictionary itself (a subclass may keep its entries elsewhere).
BOOL NSDictionary_nonStringKeys(id dictionary, NSUInteger *count, unsigned long long *changes);

// For a caller holding a key's bytes rather than a string object: the entry whose key is a
// string of exactly these bytes (*key and *value; nil when there is none), found without making
// one. Answers NO, setting nothing, when that cannot be told so: the dictionary's class is not
// NSDictionary or NSMutableDictionary itself, or a key that is not a string has the same hash
// (its isEqual: decides; ask objectForKey: with a string).
BOOL NSDictionary_entryForBytes(id dictionary, const char *bytes, NSUInteger length, id *key, id *value);

// For a caller that reads every entry where it lies, without an enumerator's retained copies:
// the next entry (*key and *value) in the order of enumeration, *position (0 to start) moved
// past it. Answers NO, setting nothing, when no entry is left, or when the dictionary's class is
// not NSDictionary or NSMutableDictionary itself. Takes no reference: the entries and the
// position are good only while the dictionary is not changed or freed, so the caller runs no
// code that could do either between the calls of one walk.
BOOL NSDictionary_nextEntry(id dictionary, NSUInteger *position, id *key, id *value);

// For a caller holding a key's bytes rather than a string object (as NSDictionary_entryForBytes):
// setObject:forKey: with a string of exactly these bytes as the key, that string made only when
// the key is new (the only reference to it is the dictionary's). Answers NO, changing nothing,
// when the dictionary's class is not NSMutableDictionary itself, or a key that is not a string has
// the same hash (its isEqual: decides: send setObject:forKey: with a string). A nil value raises
// NSInvalidArgumentException as setObject:forKey: does.
BOOL NSMutableDictionary_setObjectForBytes(id dictionary, id value, const char *bytes, NSUInteger length);
// The same with a new string of valueBytes as the value, held only by the dictionary.
BOOL NSMutableDictionary_setStringForBytes(id dictionary, const char *valueBytes, NSUInteger valueLength,
                                           const char *bytes, NSUInteger length);
}

namespace ns {

id dict(std::initializer_list<std::pair<id, id>> keysAndValues);
id mutableDict(NSUInteger capacity = 0);
id get(id dictionary, id key);
id get(id dictionary, const char *key);

}  // namespace ns
