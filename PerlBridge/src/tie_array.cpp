// The array methods of Quillet::Object through which Perl's push, pop, shift, unshift, splice,
// `$#a = n` and list assignment change the NSMutableArray behind a handle's array view: PUSH,
// POP, SHIFT, UNSHIFT, SPLICE, STORESIZE and EXTEND. They follow Perl's array semantics.
//
// New values are converted as STORE converts them (nil is held as QFNil), all of them before the
// array changes, so a value that does not convert leaves the array as it was. Elements taken out
// come back as handles, the objects kept alive by the current autorelease pool. An immutable
// NSArray refuses every change ("N: NSArray is not mutable"); the view of any other object has
// no array operations.
#include <vector>

#include "ctype_priv.h"
#include "foundation/NSString.h"
#include "quillet/splice.h"
#include "runtime/send.h"
#include "sending_priv.h"
#include "tie_priv.h"

using namespace quillet::convert;
using namespace quillet::tie;
using quillet::xs::fail;

namespace {

// A splice whose removed and added elements are this many or fewer moves the elements after it
// once per element; a larger one rebuilds the part after it once.
const NSUInteger kInPlace = 16;

// How a taken-out element's handle is refused (its element kept already: takeOut).
const char kGetRefusal[] = "%s: NSArray get value: %s";

// The array behind the tie object; it must be mutable.
id mutableArray(SV *tie, const char *name) {
    id object = target(tie, name);
    if (!perlifyFoundation() || !isKindOf(object, QuilletPriv_NSArrayClass))
        fail("%s: the view has no array operations (not an NSArray)", name);
    if (!isKindOf(object, QuilletPriv_NSMutableArrayClass)) fail("%s: NSArray is not mutable", name);
    return object;
}

NSUInteger countOf(id array, const char *name) {
    return sending(name, [&] { return ort::send<NSUInteger>(array, ORT_SEL("count")); });
}

// The objects of values[from..]: converted, nil as QFNil; each is held (in holds) while the
// later ones' conversions run Perl code, and until the caller's call ends.
std::vector<id> objectsOf(const std::vector<SV *> &values, std::size_t from, std::vector<ns::Ref> *holds,
                          const char *name) {
    std::vector<id> objects;
    for (std::size_t i = from; i < values.size(); i++) {
        DString error;
        id object = nil;
        if (!convertValue(values[i], &object, error)) fail("%s: NSArray set value: %s", name, error.text());
        objects.push_back(object ? object : QuilletPriv_SharedNil());
        holds->push_back(held(objects.back()));
    }
    return objects;
}

// The element at index, kept alive past its removal by the current autorelease pool.
id takeOut(id array, NSUInteger index) { return keep(ort::send<id>(array, ORT_SEL("objectAtIndex:"), index)); }

// Replaces length elements at offset (both within the array) by objects.
void replace(id array, NSUInteger size, NSUInteger offset, NSUInteger length, const std::vector<id> &objects) {
    if (length + objects.size() <= kInPlace) {
        for (NSUInteger i = 0; i < length; i++) ort::send<void>(array, ORT_SEL("removeObjectAtIndex:"), offset);
        for (NSUInteger i = 0; i < objects.size(); i++)
            ort::send<void>(array, ORT_SEL("insertObject:atIndex:"), objects[i], offset + i);
        return;
    }
    // The elements after the removed ones are kept aside, the array cut back to offset and refilled.
    id tail = ort::send<id>(array, ORT_SEL("subarrayWithRange:"), NSRange{offset + length, size - offset - length});
    for (NSUInteger i = size; i > offset; i--) ort::send<void>(array, ORT_SEL("removeLastObject"));
    for (id object : objects) ort::send<void>(array, ORT_SEL("addObject:"), object);
    ort::send<void>(array, ORT_SEL("addObjectsFromArray:"), tail);
}

// The stack's arguments, read before anything can move the stack.
std::vector<SV *> argumentsOf(pTHX_ I32 ax, I32 items) {
    return std::vector<SV *>(PL_stack_base + ax, PL_stack_base + ax + items);
}

// PUSH (at the end) and UNSHIFT (at the start).
void add(pTHX_ I32 ax, I32 items, bool atStart, const char *name) {
    const std::vector<SV *> arguments = argumentsOf(aTHX_ ax, items);
    if (arguments.empty()) fail("Usage: %s(obj,...)", name);
    id array = mutableArray(arguments[0], name);
    const ns::Ref receiver = held(array);
    std::vector<ns::Ref> holds;
    const std::vector<id> objects = objectsOf(arguments, 1, &holds, name);
    const NSUInteger size = atStart ? countOf(array, name) : 0;
    sending(name, [&] {
        if (atStart)
            replace(array, size, 0, 0, objects);
        else
            for (id object : objects) ort::send<void>(array, ORT_SEL("addObject:"), object);
    });
}

// POP (last) and SHIFT (first): the element taken out, or undef from an empty array.
SV *takeEnd(pTHX_ SV *tie, bool last, const char *name) {
    id array = mutableArray(tie, name);
    const ns::Ref receiver = held(array);
    id element = sending(name, [&]() -> id {
        const NSUInteger count = ort::send<NSUInteger>(array, ORT_SEL("count"));
        if (!count) return nil;
        id taken = takeOut(array, last ? count - 1 : 0);
        if (last)
            ort::send<void>(array, ORT_SEL("removeLastObject"));
        else
            ort::send<void>(array, ORT_SEL("removeObjectAtIndex:"), NSUInteger{0});
        return taken;
    });
    return element ? handleOf(aTHX_ element, kGetRefusal, name, true, true) : &PL_sv_undef;
}

// SPLICE with Perl's rules for the offset and the length. Leaves the removed elements' handles
// from ST(0) on and answers their number: all of them in list context, the last one (or undef)
// in scalar context.
int splice(pTHX_ I32 ax, const std::vector<SV *> &arguments, const char *name) {
    id array = mutableArray(arguments[0], name);
    const ns::Ref receiver = held(array);
    const std::size_t given = arguments.size();
    const IV offset = given > 1 ? indexOf(aTHX_ arguments[1], name) : 0;
    const IV asked = given > 2 ? indexOf(aTHX_ arguments[2], name) : 0;
    // The size as the offset's and the length's code (a FETCH that grows the array) left it.
    const NSUInteger size = countOf(array, name);
    quillet::SpliceRange range{};
    if (!quillet::spliceRange(static_cast<IV>(size), offset, given > 2, asked, &range))
        // Perl prints the subscript as a 32-bit integer (-Inf reads as IV_MIN and prints as 0).
        fail("%s: Modification of non-creatable array value attempted, subscript %" IVdf, name,
             static_cast<IV>(static_cast<I32>(offset)));
    if (range.pastEnd && given > 2 && ckWARN(WARN_MISC)) {
        DString error;
        if (quillet::ctype::warnThroughPerl(aTHX_ error, "splice() offset past end of array")) fail("%s", error.text());
    }
    const auto start = static_cast<NSUInteger>(range.start);
    const IV length = range.length;
    std::vector<ns::Ref> holds;
    const std::vector<id> objects = objectsOf(arguments, 3, &holds, name);
    const U8 context = GIMME_V;
    std::vector<id> removed;
    sending(name, [&] {
        if (context != G_VOID)
            for (IV i = 0; i < length; i++) removed.push_back(takeOut(array, start + static_cast<NSUInteger>(i)));
        replace(array, size, start, static_cast<NSUInteger>(length), objects);
    });
    if (context == G_VOID) return 0;
    if (context == G_SCALAR) {
        PL_stack_base[ax] =
            removed.empty() ? &PL_sv_undef : handleOf(aTHX_ removed.back(), kGetRefusal, name, true, true);
        return 1;
    }
    SV **sp = PL_stack_base + ax - 1;
    EXTEND(sp, static_cast<SSize_t>(removed.size()));
    for (std::size_t i = 0; i < removed.size(); i++)
        PL_stack_base[ax + static_cast<I32>(i)] = handleOf(aTHX_ removed[i], kGetRefusal, name, true, true);
    return static_cast<int>(removed.size());
}

}  // namespace

extern "C" {

QUILLET_TIE_XS(XS_Quillet__Object_PUSH, {
    add(aTHX_ ax, items, false, "Quillet::Object::PUSH");
    return 0;
})

QUILLET_TIE_XS(XS_Quillet__Object_UNSHIFT, {
    add(aTHX_ ax, items, true, "Quillet::Object::UNSHIFT");
    return 0;
})

QUILLET_TIE_XS(XS_Quillet__Object_POP, {
    if (items != 1) fail("Usage: %s(obj)", "Quillet::Object::POP");
    ST(0) = takeEnd(aTHX_ args[0], true, "Quillet::Object::POP");
    return 1;
})

QUILLET_TIE_XS(XS_Quillet__Object_SHIFT, {
    if (items != 1) fail("Usage: %s(obj)", "Quillet::Object::SHIFT");
    ST(0) = takeEnd(aTHX_ args[0], false, "Quillet::Object::SHIFT");
    return 1;
})

QUILLET_TIE_XS(XS_Quillet__Object_SPLICE, {
    const char *name = "Quillet::Object::SPLICE";
    const std::vector<SV *> arguments = argumentsOf(aTHX_ ax, items);
    if (arguments.empty()) fail("Usage: %s(obj[,offset[,length[,list]]])", name);
    return splice(aTHX_ ax, arguments, name);
})

// $#a = count - 1: elements past count go, missing ones are QFNil.
QUILLET_TIE_XS(XS_Quillet__Object_STORESIZE, {
    const char *name = "Quillet::Object::STORESIZE";
    if (items != 2) fail("Usage: %s(obj,count)", name);
    id array = mutableArray(args[0], name);
    const ns::Ref receiver = held(array);
    const IV asked = indexOf(aTHX_ args[1], name);
    const NSUInteger wanted = asked > 0 ? static_cast<NSUInteger>(asked) : 0;
    sending(name, [&] {
        for (NSUInteger count = ort::send<NSUInteger>(array, ORT_SEL("count")); count > wanted; count--)
            ort::send<void>(array, ORT_SEL("removeLastObject"));
        for (NSUInteger count = ort::send<NSUInteger>(array, ORT_SEL("count")); count < wanted; count++)
            ort::send<void>(array, ORT_SEL("addObject:"), QuilletPriv_SharedNil());
    });
    return 0;
})

// Perl announces the size of a list assignment; the array grows as the elements are stored.
QUILLET_TIE_XS(XS_Quillet__Object_EXTEND, {
    if (items != 2) fail("Usage: %s(obj,count)", "Quillet::Object::EXTEND");
    return 0;
})

}  // extern "C"
