// Instance layouts and shared helpers of the Foundation classes (private to the library).
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace nsi {

using ns::asId;

// Class records, set while the library registers its classes.
extern Class NSObjectC, NSAutoreleasePoolC, NSStringC, NSMutableStringC, NSNumberC, NSArrayC,
    NSMutableArrayC, NSDictionaryC, NSMutableDictionaryC, NSSetC, NSMutableSetC, NSEnumeratorC,
    NSExceptionC, NSMethodSignatureC, NSInvocationC, NSDataC, NSMutableDataC, NSDateC;

struct StringObj : NSObjectBase {
    char *bytes;            // NUL-terminated; may hold NULs before the end
    NSUInteger byteLength;  // bytes before the terminating NUL
    NSUInteger capacity;    // allocated bytes (0: bytes is not ours to free)
    NSUInteger units;       // length in UTF-16 units; NSNotFound-like ~0 while unknown
    NSUInteger hashValue;   // 0 while unknown
};

struct NumberObj : NSObjectBase {
    char type;  // encoding character of the stored C type
    union {
        long long i;
        unsigned long long u;
        double d;
    } v;
};

struct ArrayObj : NSObjectBase {
    id *items;
    NSUInteger count;
    NSUInteger capacity;
};

class ObjectTable;
struct DictObj : NSObjectBase {
    ObjectTable *table;
};
struct SetObj : NSObjectBase {
    ObjectTable *table;
};

struct EnumObj : NSObjectBase {
    id *items;  // retained
    NSUInteger count;
    NSUInteger next;
};

struct ExceptionObj : NSObjectBase {
    id name;
    id reason;
    id userInfo;
};

// Allocation of an instance of cls through the runtime's hook, with one reference.
inline id allocate(Class cls) { return _zoneAlloc(cls, 0, NXDefaultMallocZone()); }

template <class T>
inline T *as(id obj) {
    return reinterpret_cast<T *>(obj);
}

// Numbers are read and written in the C locale whatever the process's locale (a decimal
// point, never a comma): this switches the calling thread to it for a scope.
class CLocaleScope {
public:
    CLocaleScope() {
        static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        old_ = uselocale(c);
    }
    ~CLocaleScope() { uselocale(old_); }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t old_;
};

// Whether instances of cls answer sel with imp: no category or subclass put another method
// in its place.
inline bool answersWith(Class cls, SEL sel, IMP imp) {
    const ort_method *m = class_getInstanceMethod(cls, sel);
    return m && m->method_imp == imp;
}

// NSObject's dealloc (what [super dealloc] of its direct subclasses reaches while no category
// replaced it), and whether none did: asked at every deallocation of a string, so the answer
// is kept inline with the method lists' generation it holds for.
inline void objectDealloc(id self) {
    if (ORT_CLASS_IS_META(self->isa) || (reinterpret_cast<NSObjectBase *>(self)->ns_flags & NS_FLAG_IMMORTAL)) return;
    _dealloc(self);
}
struct OwnAnswer {
    unsigned long generation = ~0ul;
    bool own = false;
};
extern OwnAnswer objectDeallocAnswer;
bool objectDeallocIsOwnSlow();
inline bool objectDeallocIsOwn() {
    if (objectDeallocAnswer.generation == ort_method_lists_generation) return objectDeallocAnswer.own;
    return objectDeallocIsOwnSlow();
}
// ns::release for the many objects of a drain, without the sends while the object's class
// releases by NSObject's own method: the two classes met last (a dictionary's keys and
// values), each with its answer and its dealloc, are remembered (until the method lists
// change).
struct ReleaseMemo {
    struct Known {
        Class cls = Nil;
        bool own = false;
        IMP dealloc = nullptr;
    } classes[2];
    unsigned long generation = ~0ul;
    unsigned older = 0;  // the one replaced next
};
void releaseObject(id obj, ReleaseMemo &memo);

// Whether instances of cls are retained and autoreleased by NSObject's own methods.
bool countedAsNSObject(Class cls);
IMP objectAutoreleaseImp();

// Objects made and not yet autoreleased (each holding its one reference) go to the innermost
// pool, in order: what sending autorelease to each does while no category replaced it.
void autoreleaseNew(const id *objects, NSUInteger count);

// Strings
id newString(Class cls, const char *bytes, NSUInteger length);  // +1
// count new NSStrings of the texts, +1 each, into strings (made in one step of the runtime).
void newStrings(const std::string_view *texts, NSUInteger count, id *strings);
// Whether stringWithCString:length: sent to cls is NSString's own.
bool makesStringsOfBytes(Class cls);
id newStringTakingBuffer(Class cls, char *bytes, NSUInteger length, NSUInteger capacity);
NSUInteger stringHash(const StringObj *s);
NSUInteger bytesHash(const char *bytes, NSUInteger length);  // the hash of a string of these bytes
bool stringEquals(const StringObj *a, const StringObj *b);
inline bool isStringFast(id obj) {
    for (Class c = obj->isa; c; c = c->super_class)
        if (c == NSStringC) return true;
    return false;
}
std::string_view bytesOf(id str);

// Generic object equality and hash with fast paths for strings.
NSUInteger hashOf(id obj);
bool equal(id a, id b);

// Collections inside collections, to any depth and in cycles (see nesting.cpp).
// Comparing: a collection's isEqual: holds a CompareScope for the pair while it compares their
// members. Met again inside itself, the pair answers "equal" (again()): the comparison further
// out decides, so collections that hold themselves compare in finite time. Comparisons nested
// deeper than kMaxCompareDepth raise NSInvalidArgumentException rather than exhaust the stack.
constexpr int kMaxCompareDepth = 1000;
class CompareScope {
public:
    CompareScope(id a, id b);
    ~CompareScope();
    CompareScope(const CompareScope &) = delete;
    CompareScope &operator=(const CompareScope &) = delete;
    bool again() const { return again_; }

private:
    bool again_ = false;
};
// Releasing: a collection releases what it held through releaseMembers. A collection freed
// while another one's members are being released hands its own over, and the outermost one
// releases them in turn: a chain nested to any depth is freed with the stack of one.
void releaseMembers(const id *objects, NSUInteger count);

// Descriptions in the property-list text form, indented for nested collections.
void describe(id obj, std::string &out, int indent);

// Raising
[[noreturn]] void raiseName(id name, const char *fmt, ...);
[[noreturn]] void raiseRange(const char *method, NSUInteger index, NSUInteger count);

// Registration, in dependency order (see init.cpp).
void registerNSObject();
void registerPool();
void registerString();
void registerNumber();
void registerEnumerator();
void registerArray();
void registerDictionary();
void registerSet();
void registerException();
void registerMethodSignature();
void registerInvocation();
void installForwarding();
void registerData();
void registerDate();
void registerStringEncodings();

// Raw methods cannot go through ClassBuilder; these add one afterwards.
void addInstanceMethod(Class cls, const char *sel, const char *types, IMP imp);
void addClassMethod(Class cls, const char *sel, const char *types, IMP imp);

// A C-variadic method R f(self, _cmd, A..., ...), added afterwards: encoded with its fixed
// arguments and known to the runtime as variadic (reached with ort::sendVariadic).
template <class R, class Self, class... A>
void addVariadicMethod(Class cls, const char *sel, R (*imp)(Self, SEL, A..., ...)) {
    ort::MethodTable t;
    t.add(sel, imp);
    class_addMethods(cls, t.list());
}
template <class R, class Self, class... A>
void addVariadicClassMethod(Class cls, const char *sel, R (*imp)(Self, SEL, A..., ...)) {
    addVariadicMethod(cls->isa, sel, imp);
}

}  // namespace nsi
