// NSObject: the second root class, with reference counts, and the C++ conveniences that the
// other layers use to work with Foundation objects.
//
// Counting: alloc, new, copy and mutableCopy answer an object holding one reference for the
// caller; retain adds one, release drops one, and the object is sent dealloc when its last
// reference goes. autorelease drops one reference when the innermost autorelease pool drains
// (see NSAutoreleasePool.h). Class objects and shared constants are never counted.
//
//   ns::Pool pool;                          // an autorelease pool for this scope
//   id s = ns::str("caf\xc3\xa9");           // autoreleased NSString
//   ns::Ref keep(s);                        // retained here, released when keep goes
//   ns::Ref n = ns::adopt(ort::send<id>(cls, ORT_SEL("new")));   // hand a +1 object to a Ref
//   use(n.get());                           // the object lives as long as n
//
// A Ref turns into an id only while it is a named reference: a temporary Ref releases its
// object at the end of the statement, so `id n = ns::adopt(...)` does not compile.
//
// A class written in C++ derives its instance struct from NSObjectBase, releases what it owns
// in its dealloc and ends with ns::superDealloc(self, itsClass):
//
//   struct Point : NSObjectBase { double x, y; };
//   ort::ClassBuilder("Point", "NSObject", sizeof(Point)).ivar(ORT_IVAR(Point, x))...build();
//
// Objects are not shared between threads: counts and pools belong to one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/builder.h"
#include "runtime/runtime.h"
#include "runtime/send.h"

typedef unsigned long NSUInteger;
typedef long NSInteger;
typedef int NSComparisonResult;
typedef NXZone NSZone;

enum : NSUInteger { NSNotFound = 0x7fffffff };
enum { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

// The instance layout every NSObject shares. The count is not one of the class's instance
// variables (only isa is listed), so it never shows among an object's variables.
struct NSObjectBase : ort_object {
    uint32_t ns_extraRefs;  // references beyond the first
    uint32_t ns_flags;      // NS_FLAG_* below
};

enum : uint32_t {
    NS_FLAG_IMMORTAL = 0x1,  // retain and release do nothing; the object is never freed
};

extern "C" {
Class NSObject_class(void);
}

namespace ns {

inline id retain(id obj) { return ort::send<id>(obj, ORT_SEL("retain")); }
inline void release(id obj) { ort::send<void>(obj, ORT_SEL("release")); }
inline id autorelease(id obj) { return ort::send<id>(obj, ORT_SEL("autorelease")); }
inline NSUInteger retainCount(id obj) { return ort::send<NSUInteger>(obj, ORT_SEL("retainCount")); }

template <class T>
inline id asId(T *p) {
    return reinterpret_cast<id>(p);
}

// Makes obj permanent: it ignores retain and release from now on (shared constants).
id makeImmortal(id obj);

// [super dealloc] for an implementation of dealloc in class cls.
inline void superDealloc(id self, Class cls) {
    ort::sendSuper<void>(ort_super{self, cls->super_class}, ORT_SEL("dealloc"));
}

// A counted reference: retains what it is given, releases when it goes.
class Ref {
public:
    Ref() = default;
    explicit Ref(id obj) : obj_(retain(obj)) {}
    Ref(const Ref &o) : obj_(retain(o.obj_)) {}
    Ref(Ref &&o) noexcept : obj_(std::exchange(o.obj_, nil)) {}
    Ref &operator=(Ref o) noexcept {
        std::swap(obj_, o.obj_);
        return *this;
    }
    ~Ref() { release(obj_); }
    // Takes over a reference the caller already holds (the answer of alloc/new/copy).
    static Ref adopt(id obj) {
        Ref r;
        r.obj_ = obj;
        return r;
    }
    id get() const & { return obj_; }
    operator id() const & { return obj_; }
    // A temporary would release the object at the end of the statement: take it with detach().
    id get() const && = delete;
    operator id() const && = delete;
    explicit operator bool() const { return obj_ != nil; }
    // Gives the reference up without releasing it.
    id detach() { return std::exchange(obj_, nil); }

private:
    id obj_ = nil;
};

inline Ref adopt(id obj) { return Ref::adopt(obj); }

// [[cls alloc] init], answered with the caller's reference inside a Ref.
inline Ref make(Class cls) {
    return adopt(ort::send<id>(ort::send<id>(asId(cls), ORT_SEL("alloc")), ORT_SEL("init")));
}

using ort::isKindOf;

}  // namespace ns
