// NSArray and NSMutableArray: a growable vector of retained objects.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/BridgeSupport.h"
#include "foundation/NSArray.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSException.h"
#include "internal.h"

namespace nsi {

// Arrays are stored as one heap block of object pointers with a count and a capacity, and the
// plain functions here become the methods of NSArray and NSMutableArray when registerArray runs.
// Growth goes through grow, and appending through push, which takes one reference per stored
// object; removal gives that reference back and dealloc drops the rest. Methods call each other
// directly with a null selector, so such inner calls skip message dispatch. Methods that can run
// foreign code, by a release or a message, first bring the array into a consistent state or work
// on a copy of the pointers.
void raiseRange(const char *method, NSUInteger index, NSUInteger count) {
    // The cast comes before the subtraction so that an empty array is reported as [0 .. -1] and
    // not as a huge unsigned number.
    raiseName(NSRangeException, "%s: index %lu beyond bounds [0 .. %ld]", method, index,
              static_cast<long>(count) - 1);
}

namespace {

using A = ArrayObj;

// Makes room for at least need pointers in total, not need more. Capacity starts at 4 and doubles,
// so appends cost constant time on average: from empty, a need of 10 goes 4, 8, 16. The block may
// move, so pointers into items taken before the call are stale after it.
void grow(A *a, NSUInteger need) {
    if (need <= a->capacity) return;
    NSUInteger cap = a->capacity ? a->capacity * 2 : 4;
    while (cap < need) cap *= 2;
    a->items = static_cast<id *>(std::realloc(a->items, cap * sizeof(id)));
    a->capacity = cap;
}

void checkObject(id obj, const char *method) {
    if (!obj) raiseName(NSInvalidArgumentException, "%s: attempt to insert nil", method);
}

// Appends with a retain (the array's own reference).
void push(A *a, id obj) {
    grow(a, a->count + 1);
    a->items[a->count++] = ns::retain(obj);
}

// Raises unless obj is an NSArray or a subclass of it, so that callers may read count and items
// straight from the result.
A *checkArray(id obj, const char *method) {
    if (!ns::isKindOf(obj, NSArrayC)) raiseName(NSInvalidArgumentException, "%s: argument is not an array", method);
    return as<A>(obj);
}

// Appends count objects, retaining each. The objects must not lie in self's own storage, because
// growing may move that block during the copy; addObjectsFromArray and setArray pass a separate
// vector for this reason.
void fill(A *self, const id *objects, NSUInteger count, const char *method) {
    // The whole input is checked before the first append, so a nil in the middle raises with self
    // unchanged.
    for (NSUInteger i = 0; i < count; i++) checkObject(objects[i], method);
    // Sized for an empty receiver. If self already holds objects, as in the second fill of
    // arrayByAddingObjectsFromArray, push grows the block further when needed.
    grow(self, count);
    for (NSUInteger i = 0; i < count; i++) push(self, objects[i]);
}

// --- creation
id init(A *self, SEL) { return asId(self); }
id initWithCapacity(A *self, SEL, NSUInteger n) {
    grow(self, n);
    return asId(self);
}
id initWithObjectsCount(A *self, SEL, const id *objects, NSUInteger count) {
    fill(self, objects, count, "initWithObjects:count:");
    return asId(self);
}
id initWithArray(A *self, SEL, id other) {
    // A nil argument gives an empty array, while an object that is not an array raises in
    // checkArray.
    if (other) {
        A *o = checkArray(other, "initWithArray:");
        fill(self, o->items, o->count, "initWithArray:");
    }
    return asId(self);
}
// Sends alloc to the class that received the message, so the creation methods below return an
// NSMutableArray when sent to NSMutableArray. They pair this owned object with an autorelease, so
// the caller does not own the result.
id alloc(id cls) { return ort::send<id>(cls, ORT_SEL("alloc")); }
id array_(id cls, SEL) { return ns::autorelease(init(as<A>(alloc(cls)), nullptr)); }
id arrayWithCapacity_(id cls, SEL, NSUInteger n) { return ns::autorelease(initWithCapacity(as<A>(alloc(cls)), nullptr, n)); }
id arrayWithObject_(id cls, SEL, id obj) {
    return ns::autorelease(initWithObjectsCount(as<A>(alloc(cls)), nullptr, &obj, 1));
}
id arrayWithObjectsCount_(id cls, SEL, const id *objects, NSUInteger count) {
    return ns::autorelease(initWithObjectsCount(as<A>(alloc(cls)), nullptr, objects, count));
}
id arrayWithArray_(id cls, SEL, id other) { return ns::autorelease(initWithArray(as<A>(alloc(cls)), nullptr, other)); }
id arrayWithObjects_(id cls, SEL, id first, ...) {
    std::vector<id> objects;
    va_list ap;
    va_start(ap, first);
    // The argument list has no count; it ends at the first nil. A nil first argument therefore
    // gives an empty array, and a list without a closing nil would be read past its end.
    for (id o = first; o; o = va_arg(ap, id)) objects.push_back(o);
    va_end(ap);
    return arrayWithObjectsCount_(cls, nullptr, objects.data(), objects.size());
}

void dealloc(A *self, SEL) {
    // The objects are released while the block still exists, then the block is freed, and the
    // superclass frees the object itself last because self is read up to that point.
    releaseMembers(self->items, self->count);
    std::free(self->items);
    ns::superDealloc(asId(self), NSArrayC);
}

// --- reading
NSUInteger count(A *self, SEL) { return self->count; }
id objectAtIndex(A *self, SEL, NSUInteger i) {
    if (i >= self->count) raiseRange("objectAtIndex:", i, self->count);
    return self->items[i];
}
// An empty array answers nil here and in firstObject, where objectAtIndex would raise.
id lastObject(A *self, SEL) { return self->count ? self->items[self->count - 1] : nil; }
id firstObject(A *self, SEL) { return self->count ? self->items[0] : nil; }
// Returns the lowest index whose object compares equal, or NSNotFound. containsObject builds on
// this, so it tests equality and not identity; indexOfObjectIdenticalTo compares pointers only.
NSUInteger indexOfObject(A *self, SEL, id obj) {
    for (NSUInteger i = 0; i < self->count; i++)
        if (equal(self->items[i], obj)) return i;
    return NSNotFound;
}
NSUInteger indexOfObjectIdenticalTo(A *self, SEL, id obj) {
    for (NSUInteger i = 0; i < self->count; i++)
        if (self->items[i] == obj) return i;
    return NSNotFound;
}
BOOL containsObject(A *self, SEL, id obj) { return indexOfObject(self, nullptr, obj) != NSNotFound ? YES : NO; }
id objectEnumerator(A *self, SEL) { return ns::enumeratorOver(self->items, self->count); }
id reverseObjectEnumerator(A *self, SEL) { return ns::enumeratorOver(self->items, self->count, true); }
// Also registered as isEqual:, so an argument of another class answers NO and does not raise. The
// class of the two arrays may differ: a mutable array equals an immutable one with equal objects
// in the same order.
BOOL isEqualToArray(A *self, SEL, id other) {
    if (asId(self) == other) return YES;
    if (!ns::isKindOf(other, NSArrayC)) return NO;
    A *o = as<A>(other);
    if (o->count != self->count) return NO;
    // Comparing elements can come back to this method when arrays are nested. When the scope
    // reports the pair as seen again, it counts as equal without another look at the elements,
    // which ends the recursion for arrays that contain themselves.
    CompareScope scope(asId(self), other);
    if (scope.again()) return YES;
    for (NSUInteger i = 0; i < self->count; i++)
        if (!equal(self->items[i], o->items[i])) return NO;
    return YES;
}
// Equal arrays have equal counts, so they hash alike as isEqual: requires. Arrays of the same
// length collide, and the hash of a mutable array changes as objects are added or removed.
NSUInteger hash(A *self, SEL) { return self->count; }
id description(A *self, SEL) {
    std::string out;
    describe(asId(self), out, 0);
    return ns::str(out);
}
id componentsJoinedByString(A *self, SEL, id sep) {
    std::string out;
    // A separator that is not a string counts as empty, so the elements are then joined with
    // nothing between them.
    std::string_view s = ns::isString(sep) ? bytesOf(sep) : std::string_view();
    for (NSUInteger i = 0; i < self->count; i++) {
        // The separator goes before each element but the first: a, b and c joined by "-" give
        // "a-b-c", and one element gives no separator.
        if (i) out.append(s);
        out.append(ns::string(self->items[i]));
    }
    return ns::str(out);
}
id copyWithZone(A *self, SEL, NSZone *) {
    // Only an object whose class is exactly NSArray is shared by a retain, since its contents do
    // not change. Mutable arrays and other subclasses get a new plain NSArray. Either way the
    // caller owns one reference, so nothing is autoreleased here.
    if (self->isa == NSArrayC) return ns::retain(asId(self));
    return initWithObjectsCount(as<A>(allocate(NSArrayC)), nullptr, self->items, self->count);
}
id mutableCopyWithZone(A *self, SEL, NSZone *) {
    return initWithObjectsCount(as<A>(allocate(NSMutableArrayC)), nullptr, self->items, self->count);
}
id arrayByAddingObject(A *self, SEL, id obj) {
    checkObject(obj, "arrayByAddingObject:");
    // The result is a plain NSArray even when self is mutable or of another subclass.
    A *r = as<A>(allocate(NSArrayC));
    fill(r, self->items, self->count, "arrayByAddingObject:");
    push(r, obj);
    return ns::autorelease(asId(r));
}
id arrayByAddingObjectsFromArray(A *self, SEL, id other) {
    A *o = checkArray(other, "arrayByAddingObjectsFromArray:");
    A *r = as<A>(allocate(NSArrayC));
    fill(r, self->items, self->count, "arrayByAddingObjectsFromArray:");
    fill(r, o->items, o->count, "arrayByAddingObjectsFromArray:");
    return ns::autorelease(asId(r));
}
id subarrayWithRange(A *self, SEL, NSRange r) {
    // The length is compared with what remains after location, so a huge length cannot wrap around
    // and pass. With 5 objects, location 3 and length 2 is accepted, length 3 raises and reports
    // index 6, and location 5 with length 0 gives an empty array.
    if (r.location > self->count || r.length > self->count - r.location)
        raiseRange("subarrayWithRange:", r.location + r.length, self->count);
    return arrayWithObjectsCount_(asId(NSArrayC), nullptr, self->items + r.location, r.length);
}
// Sorts borrowed pointers, so no reference counts change. Objects the comparator finds equal keep
// their relative order. The comparator must give a consistent order, as std::stable_sort requires.
void sortWith(std::vector<id> &items, SEL comparator) {
    std::stable_sort(items.begin(), items.end(), [comparator](id a, id b) {
        return ort::send<NSComparisonResult>(a, comparator, b) == NSOrderedAscending;
    });
}
id sortedArrayUsingSelector(A *self, SEL, SEL comparator) {
    std::vector<id> items(self->items, self->items + self->count);
    sortWith(items, comparator);
    return arrayWithObjectsCount_(asId(NSArrayC), nullptr, items.data(), items.size());
}
void makeObjectsPerform(A *self, SEL, SEL sel) {
    // The loop runs over a copy of the pointers, because the message may add to or remove from
    // this array and so move its block or change its count.
    std::vector<id> items(self->items, self->items + self->count);
    for (id o : items) ort::send<id>(o, sel);
}
void makeObjectsPerformWith(A *self, SEL, SEL sel, id arg) {
    std::vector<id> items(self->items, self->items + self->count);
    for (id o : items) ort::send<id>(o, sel, arg);
}
// The buffer must have room for count pointers. They are copied without a retain, so the caller
// gets no references of its own; a null buffer is ignored.
void getObjects(A *self, SEL, id *buffer) {
    if (buffer) std::memcpy(buffer, self->items, self->count * sizeof(id));
}

// --- NSMutableArray
void addObject(A *self, SEL, id obj) {
    checkObject(obj, "addObject:");
    push(self, obj);
}
void insertObjectAtIndex(A *self, SEL, id obj, NSUInteger i) {
    checkObject(obj, "insertObject:atIndex:");
    // An index equal to count is allowed and appends; only a larger one raises.
    if (i > self->count) raiseRange("insertObject:atIndex:", i, self->count);
    // Room is made before the shift, which writes one place past the current end. With 3 objects
    // and index 1, the last two move up one place and slot 1 is free for the new one.
    grow(self, self->count + 1);
    std::memmove(self->items + i + 1, self->items + i, (self->count - i) * sizeof(id));
    self->items[i] = ns::retain(obj);
    self->count++;
}
void removeObjectAtIndex(A *self, SEL, NSUInteger i) {
    if (i >= self->count) raiseRange("removeObjectAtIndex:", i, self->count);
    id obj = self->items[i];
    std::memmove(self->items + i, self->items + i + 1, (self->count - i - 1) * sizeof(id));
    self->count--;
    // The release comes last because it may run a dealloc that uses this array; by then the gap is
    // closed and count is right.
    ns::release(obj);
}
void removeLastObject(A *self, SEL) {
    if (!self->count) raiseRange("removeLastObject", 0, 0);
    removeObjectAtIndex(self, nullptr, self->count - 1);
}
template <bool Identical>
void removeMatching(A *self, id obj) {
    // Matches are released only after the loop and the new count. The array may hold the last
    // reference to obj itself, which is still needed for later comparisons, and a dealloc may look
    // at this array.
    std::vector<id> gone;
    NSUInteger w = 0;
    for (NSUInteger r = 0; r < self->count; r++) {
        id o = self->items[r];
        if (Identical ? o == obj : equal(o, obj))
            gone.push_back(o);
        else
            self->items[w++] = o;
    }
    self->count = w;
    for (id o : gone) ns::release(o);
}
void removeObject(A *self, SEL, id obj) { removeMatching<false>(self, obj); }
void removeObjectIdenticalTo(A *self, SEL, id obj) { removeMatching<true>(self, obj); }
void removeAllObjects(A *self, SEL) {
    std::vector<id> gone(self->items, self->items + self->count);
    // The array is already empty when the releases run, so a dealloc that reads or refills it does
    // not meet the old objects. The block is kept for reuse.
    self->count = 0;
    for (id o : gone) ns::release(o);
}
void replaceObjectAtIndex(A *self, SEL, NSUInteger i, id obj) {
    checkObject(obj, "replaceObjectAtIndex:withObject:");
    if (i >= self->count) raiseRange("replaceObjectAtIndex:withObject:", i, self->count);
    id old = self->items[i];
    // The new object is retained before the old one is released, so replacing an object with
    // itself cannot free it.
    self->items[i] = ns::retain(obj);
    ns::release(old);
}
void addObjectsFromArray(A *self, SEL, id other) {
    A *o = checkArray(other, "addObjectsFromArray:");
    std::vector<id> items(o->items, o->items + o->count);  // other may be self
    fill(self, items.data(), items.size(), "addObjectsFromArray:");
}
void setArray(A *self, SEL, id other) {
    A *o = checkArray(other, "setArray:");
    std::vector<id> items(o->items, o->items + o->count);
    // These extra references keep the objects alive across removeAllObjects, which could otherwise
    // drop the last one when other is self or shares objects with it. They are given back once
    // fill has taken the array's own.
    for (id x : items) ns::retain(x);
    removeAllObjects(self, nullptr);
    fill(self, items.data(), items.size(), "setArray:");
    for (id x : items) ns::release(x);
}
void exchangeObjects(A *self, SEL, NSUInteger i, NSUInteger j) {
    if (i >= self->count) raiseRange("exchangeObjectAtIndex:withObjectAtIndex:", i, self->count);
    if (j >= self->count) raiseRange("exchangeObjectAtIndex:withObjectAtIndex:", j, self->count);
    // The same two objects stay in the array, so no retain or release is needed, and equal indexes
    // change nothing.
    std::swap(self->items[i], self->items[j]);
}
void sortUsingSelector(A *self, SEL, SEL comparator) {
    std::vector<id> items(self->items, self->items + self->count);
    sortWith(items, comparator);
    // The sorted vector holds the same pointers in another order, so they are written back without
    // touching reference counts.
    std::copy(items.begin(), items.end(), self->items);
}

}  // namespace

// NSObjectC must be set before this runs. NSArray is built first because NSMutableArray names it
// as superclass; both use the same object layout, which lets the inherited reading methods work on
// mutable arrays unchanged.
void registerArray() {
    NSArrayC = ort::ClassBuilder("NSArray", NSObjectC, sizeof(A))
                   .classMethod("array", array_)
                   .classMethod("arrayWithObject:", arrayWithObject_)
                   .classMethod("arrayWithObjects:count:", arrayWithObjectsCount_)
                   .classMethod("arrayWithArray:", arrayWithArray_)
                   .method("init", init)
                   .method("initWithObjects:count:", initWithObjectsCount)
                   .method("initWithArray:", initWithArray)
                   .method("dealloc", dealloc)
                   .method("count", count)
                   .method("objectAtIndex:", objectAtIndex)
                   .method("lastObject", lastObject)
                   .method("firstObject", firstObject)
                   .method("indexOfObject:", indexOfObject)
                   .method("indexOfObjectIdenticalTo:", indexOfObjectIdenticalTo)
                   .method("containsObject:", containsObject)
                   .method("objectEnumerator", objectEnumerator)
                   .method("reverseObjectEnumerator", reverseObjectEnumerator)
                   .method("isEqual:", isEqualToArray)
                   .method("isEqualToArray:", isEqualToArray)
                   .method("hash", hash)
                   .method("description", description)
                   .method("componentsJoinedByString:", componentsJoinedByString)
                   .method("copyWithZone:", copyWithZone)
                   .method("mutableCopyWithZone:", mutableCopyWithZone)
                   .method("arrayByAddingObject:", arrayByAddingObject)
                   .method("arrayByAddingObjectsFromArray:", arrayByAddingObjectsFromArray)
                   .method("subarrayWithRange:", subarrayWithRange)
                   .method("sortedArrayUsingSelector:", sortedArrayUsingSelector)
                   .method("makeObjectsPerformSelector:", makeObjectsPerform)
                   .method("makeObjectsPerformSelector:withObject:", makeObjectsPerformWith)
                   .method("getObjects:", getObjects)
                   .build();
    addVariadicClassMethod(NSArrayC, "arrayWithObjects:", arrayWithObjects_);
    NSMutableArrayC = ort::ClassBuilder("NSMutableArray", NSArrayC, sizeof(A))
                          .classMethod("arrayWithCapacity:", arrayWithCapacity_)
                          .method("initWithCapacity:", initWithCapacity)
                          .method("addObject:", addObject)
                          .method("insertObject:atIndex:", insertObjectAtIndex)
                          .method("removeObjectAtIndex:", removeObjectAtIndex)
                          .method("removeLastObject", removeLastObject)
                          .method("removeObject:", removeObject)
                          .method("removeObjectIdenticalTo:", removeObjectIdenticalTo)
                          .method("removeAllObjects", removeAllObjects)
                          .method("replaceObjectAtIndex:withObject:", replaceObjectAtIndex)
                          .method("addObjectsFromArray:", addObjectsFromArray)
                          .method("setArray:", setArray)
                          .method("exchangeObjectAtIndex:withObjectAtIndex:", exchangeObjects)
                          .method("sortUsingSelector:", sortUsingSelector)
                          .build();
}

}  // namespace nsi

extern "C" {
Class NSArray_class(void) { return nsi::NSArrayC; }
Class NSMutableArray_class(void) { return nsi::NSMutableArrayC; }
}

namespace ns {

id array(std::initializer_list<id> objects) {
    return nsi::arrayWithObjectsCount_(asId(nsi::NSArrayC), nullptr, objects.begin(), objects.size());
}
id mutableArray(NSUInteger capacity) {
    return nsi::arrayWithCapacity_(asId(nsi::NSMutableArrayC), nullptr, capacity);
}
// Nil counts as 0. For arrays the field is read without a message, so a subclass's own count
// method is not asked; other collections are sent count.
NSUInteger count(id collection) {
    if (!collection) return 0;
    if (isKindOf(collection, nsi::NSArrayC)) return nsi::as<nsi::ArrayObj>(collection)->count;
    return ort::send<NSUInteger>(collection, ORT_SEL("count"));
}
id at(id array, NSUInteger index) { return ort::send<id>(array, ORT_SEL("objectAtIndex:"), index); }

// Appends one new string per text. The short way fills the array's storage directly and must give
// the same result as sending the two messages for each text.
void addNewStrings(id mutableArray, const std::string_view *texts, NSUInteger count) {
    using namespace nsi;
    const SEL addObjectSel = ORT_SEL("addObject:");
    // The short way is taken only if the array still answers addObject: with the function above
    // and the string class passes both checks on how its strings are made and counted. Otherwise a
    // replaced or overridden method would be bypassed.
    const bool direct = mutableArray && isKindOf(mutableArray, NSMutableArrayC) &&
                        answersWith(mutableArray->isa, addObjectSel, reinterpret_cast<IMP>(addObject)) &&
                        makesStringsOfBytes(NSStringC) && countedAsNSObject(NSStringC);
    if (!direct) {
        for (NSUInteger i = 0; i < count; i++) {
            id s = ort::send<id>(asId(NSStringC), ORT_SEL("stringWithCString:length:"), texts[i].data(),
                                 static_cast<NSUInteger>(texts[i].size()));
            ort::send<void>(mutableArray, addObjectSel, s);
        }
        return;
    }
    ArrayObj *a = as<ArrayObj>(mutableArray);
    grow(a, a->count + count);  // first: nothing below fails half way for want of room
    constexpr NSUInteger kStep = 256;
    id made[kStep];
    for (NSUInteger done = 0; done < count;) {
        // Works in steps that fit the fixed buffer: 600 texts are done as 256, 256 and 88.
        const NSUInteger n = count - done < kStep ? count - done : kStep;
        newStrings(texts + done, n, made);
        // The pool takes over the reference each string was created with, which is why the array's
        // reference is added as an extra one below.
        autoreleaseNew(made, n);
        for (NSUInteger i = 0; i < n; i++) {
            as<NSObjectBase>(made[i])->ns_extraRefs = 1;  // the array's reference
            a->items[a->count++] = made[i];
        }
        done += n;
    }
}

}  // namespace ns
