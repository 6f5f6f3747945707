// Entry points beside Foundation's class interface for callers that convert whole collections
// at speed (the Perl bridge's conversions between Perl values and objects; the web framework's
// value bytes walk dictionaries too). Each reads or fills a collection of the plain classes in
// place, without the temporary objects, retains and sends that the class interface costs, and
// answers NO where it cannot (a subclass that may keep its entries elsewhere), so that the caller
// then takes the class interface. The headers of the classes stay the classes' interface.
//
// Also reached through this header: the runtime's bulk allocation (ort_alloc_instances, in
// runtime/runtime.h beside the allocation hooks it stands for; addNewStrings makes its strings
// with it) and the layout of the runtime's table of known addresses (runtime/addresses.h), which
// the send probes inline to tell a live receiver without a call.
#pragma once

#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "runtime/addresses.h"
#include "runtime/runtime.h"

extern "C" {

// Why: a dictionary's tied Perl view keeps an index of its non-string keys until one comes or goes.
// For a caller that keeps facts about a dictionary's keys between calls: how many keys are not
// strings (NSString or a subclass), and a count that changes whenever such a key is added or
// removed. Answers NO, setting nothing, unless the dictionary's class is NSDictionary or
// NSMutableDictionary itself (a subclass may keep its entries elsewhere).
BOOL NSDictionary_nonStringKeys(id dictionary, NSUInteger *count, unsigned long long *changes);

// Why: a Perl hash read on a dictionary's view looks the key's bytes up without a string object.
// For a caller holding a key's bytes rather than a string object: the entry whose key is a
// string of exactly these bytes (*key and *value; nil when there is none), found without making
// one. Answers NO, setting nothing, when that cannot be told so: the dictionary's class is not
// NSDictionary or NSMutableDictionary itself, or a key that is not a string has the same hash
// (its isEqual: decides; ask objectForKey: with a string).
BOOL NSDictionary_entryForBytes(id dictionary, const char *bytes, NSUInteger length, id *key, id *value);

// Why: a dictionary converted to a Perl hash (and the web framework's size of a session's
// values) is read entry by entry without the retains and sends of an enumerator.
// For a caller that reads every entry where it lies, without an enumerator's retained copies:
// the next entry (*key and *value) in the order of enumeration, *position (0 to start) moved
// past it. Answers NO, setting nothing, when no entry is left, or when the dictionary's class is
// not NSDictionary or NSMutableDictionary itself. Takes no reference: the entries and the
// position are good only while the dictionary is not changed or freed, so the caller runs no
// code that could do either between the calls of one walk.
BOOL NSDictionary_nextEntry(id dictionary, NSUInteger *position, id *key, id *value);

// Why: a Perl hash converted to a dictionary stores under its keys' bytes, making a key string
// only for a new key, and a string value without an autoreleased string in between.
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

// Why: a Perl array of strings converted to an array makes all its strings in one allocation step.
// Appends count new autoreleased NSStrings of the texts to a mutable array, in order: what
// [array addObject:[NSString stringWithCString:bytes length:n]] does for each text, made in a
// few steps (all at once while none of the methods involved was replaced).
void addNewStrings(id mutableArray, const std::string_view *texts, NSUInteger count);

}  // namespace ns
