// The tie methods of Quillet::Object: what a handle's hash and array views show. First rule
// that fits: an NSArray's elements by index and an NSDictionary's entries by key (option
// perlify_foundation), an allHashKeys object's values by key-value access (hash_perlify), the
// object's instance variables by name. Values come back as handles, never as Perl data; the
// objects behind them are kept alive by the current autorelease pool (keep), so that a
// statement that reads an element and then stores over it still holds what it read. Every
// method holds its receiver for the whole call (held).
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert_priv.h"
#include "ctype_priv.h"
#include "ivar_stores.h"
#include "handles_priv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/ctype.h"
#include "quillet/views.h"
#include "quillet/xs_guard.h"
#include "runtime/send.h"
#include "sending_priv.h"
#include "tie_priv.h"

using namespace quillet::convert;
using namespace quillet::tie;
using quillet::xs::fail;

namespace quillet::tie {

bool convertValue(SV *sv, id *object, Tcl_DString *error) {
    // A handle reads as its object whichever way it converts, unless a conversion hook decides.
    if (sv && !SvGMAGICAL(sv) && SvROK(sv) && !(autoConvert() && Quillet_ObjectForSVHook)) {
        dTHX;
        if (quillet::handles::Context *ctx = quillet::handles::existingContext(aTHX))
            if (quillet::handles::handleReferent(ctx, sv)) {
                char failed = 0;
                *object = quillet::handles::readObjectNoMagic(aTHX_ ctx, sv, error, &failed);
                return !failed;
            }
    }
    char failed = 0;
    *object = autoConvert() ? Quillet_ObjectForSV(sv, error, &failed) : Quillet_SVGetObject2(sv, error, &failed);
    return !failed;
}

id target(SV *tie, const char *name, bool nilAllowed) {
    DString error;
    id object = nil;
    if (!convertValue(tie, &object, error)) fail("%s: %s", name, error.text());
    if (!object && !nilAllowed) fail("%s: nil object", name);
    return object;
}

namespace {

struct NumberOf {
    SV *sv;
    IV value;
};
void numify(pTHX_ void *data) {
    auto *n = static_cast<NumberOf *>(data);
    n->value = SvIV(n->sv);
}

}  // namespace

// Plain values are read without running Perl code or warning.
IV indexOf(pTHX_ SV *key, const char *name) {
    if (!SvGMAGICAL(key) && !SvROK(key)) {
        if (SvIOK(key)) return SvIVX(key);
        // Perl's own cast: a value beyond the integers (an infinity, NaN) has no C cast.
        if (SvNOK(key)) return SvIV_nomg(key);
        if (SvPOK(key) && looks_like_number(key)) return SvIV_nomg(key);
        return 0;
    }
    NumberOf n{key, 0};
    DString error;
    if (!quillet::handles::guarded(aTHX_ error, numify, &n)) fail("%s: %s", name, error.text());
    return n.value;
}

namespace {

// Whether retain and release reach the object's count: an instance of NSObject's tree (not a
// class, whose methods would answer for the class, nor an object of the other root, which
// keeps no count). A walk of superclass pointers: this runs twice on every view access.
bool counted(id object) {
    static const Class root = NSObject_class();
    return object && !ORT_CLASS_IS_META(object->isa) && isKindOf(object, root);
}

}  // namespace

ns::Ref held(id receiver) { return counted(receiver) ? ns::Ref(receiver) : ns::Ref(); }

id keep(id object) {
    if (counted(object)) ort::send<id>(ort::send<id>(object, ORT_SEL("retain")), ORT_SEL("autorelease"));
    return object;
}

SV *handleOf(pTHX_ id value, const char *refusal, const char *name, bool dieOnRefusal, bool kept) {
    if (!kept) keep(value);
    DString error;
    SV *handle = sv_newmortal();
    quillet::handles::Context *ctx = quillet::handles::interpContext(aTHX);
    const bool made = ctx ? quillet::handles::setObject(aTHX_ ctx, handle, value, error)
                          : (QFTcl_DStringApp(error, quillet::handles::noContextText(aTHX), nullptr), false);
    if (!made && dieOnRefusal) fail(refusal, name, error.text());
    return handle;
}

}  // namespace quillet::tie

namespace {

struct TextOf {
    SV *sv;
    std::string *text;
};
void stringify(pTHX_ void *data) {
    auto *t = static_cast<TextOf *>(data);
    STRLEN length = 0;
    const char *bytes = SvPV(t->sv, length);
    t->text->assign(bytes, length);
}

std::string nameOf(pTHX_ SV *key, const char *name) {
    std::string text;
    if (!SvGMAGICAL(key) && !SvROK(key)) {
        STRLEN length = 0;
        const char *bytes = SvPV_nomg(key, length);
        text.assign(bytes, length);
        return text;
    }
    TextOf t{key, &text};
    DString error;
    if (!quillet::handles::guarded(aTHX_ error, stringify, &t)) fail("%s: %s", name, error.text());
    return text;
}

// A key as the views hand it out.
SV *keyOf(pTHX_ id key) {
    const char *bytes = nullptr;
    NSUInteger length = 0;
    printedKey(key, &bytes, &length);
    SV *sv = sv_newmortal();
    if (bytes) setString(aTHX_ sv, bytes, length);
    return sv;
}

enum class View { Array, Dictionary, KeyValue, Ivars };

View viewOf(id object) {
    if (perlifyFoundation()) {
        if (isKindOf(object, QuilletPriv_NSArrayClass)) return View::Array;
        if (isKindOf(object, QuilletPriv_NSDictionaryClass)) return View::Dictionary;
    }
    if (hashPerlify() && respondsTo(object, ORT_SEL("allHashKeys"))) return View::KeyValue;
    return View::Ivars;
}

// A value whose conversion to an object runs no Perl code: a plain scalar or a handle.
bool quietValue(pTHX_ SV *value) {
    if (SvGMAGICAL(value)) return false;
    if (!SvROK(value)) return true;
    quillet::handles::Context *ctx = quillet::handles::interpContext(aTHX);
    return ctx && quillet::handles::handleReferent(ctx, value);
}

id dictionaryKey(SV *key, const char *name, const char *what) {
    DString error;
    id object = nil;
    if (!convertValue(key, &object, error)) fail(what, name, error.text());
    return object;
}

// Instance variables: stored and read through the Perl C type table.
void ivarStore(id object, ort_ivar *ivar, SV *value) {
    if (ORT_CLASS_IS_META(object->isa)) fail("%s", "Quillet::ivar_set: refusing to modify class vars");
    // The first word of every object is its class: written, the next send reads garbage.
    if (ivar->ivar_offset < static_cast<int>(sizeof(Class))) fail("%s", "Quillet::ivar_set: refusing to modify isa");
    void *location = reinterpret_cast<char *>(object) + ivar->ivar_offset;
    const char kind = *QFTypeSpec_SkipTypeQualifiers(ivar->ivar_type);
    const bool counted = ivarSetReleaseRetain() && kind == '@';
    id old = nil;
    std::memcpy(&old, location, sizeof old);
    // An object an earlier uncounted store made and retained, still in the slot: replaced, the
    // slot's hold on it goes (nothing else the slot held is the bridge's to release).
    id earlier = kind == '@' ? static_cast<id>(quillet::ivars::ownStore(object, ivar->ivar_offset)) : nil;
    DString error;
    // Lasting memory: strings are owned copies; an object the conversion makes is retained
    // once, by the conversion or (counted stores) by the retain below.
    const int flags = QFOSTREL_FLAG_OWNED_STRING | (counted ? QUILLET_CTYPE_CALLER_RETAINS : 0);
    if (QFOstrel_I2C(nullptr, error, QuilletPriv_CTypeTable, value, location, 0, ivar->ivar_type, flags))
        fail("Quillet::ivar_set: %s", error.text());
    id now = nil;
    std::memcpy(&now, location, sizeof now);
    if (kind == '*') {
        // the copy the conversion made goes with the object; the one it replaced is freed already
        char *text = reinterpret_cast<char *>(now);
        quillet::ivars::noteStore(object, ivar->ivar_offset, '*',
                                  quillet::ctype::isOwnedString(text) ? text : nullptr);
    } else if (kind == '@' && !counted) {
        dTHX;
        const bool made = now && quillet::ctype::madeByConversion(aTHX_ value, now);
        if (made || now != earlier)
            quillet::ivars::noteStore(object, ivar->ivar_offset, '@', made ? static_cast<void *>(now) : nullptr);
        if (earlier && earlier != now)
            sending("Quillet::ivar_set", [&] { ort::send<void>(earlier, ORT_SEL("release")); });
    } else if (counted) {
        quillet::ivars::noteStore(object, ivar->ivar_offset, '@', nullptr);
        sending("Quillet::ivar_set", [&] {
            ort::send<id>(now, ORT_SEL("retain"));
            ort::send<id>(old, ORT_SEL("autorelease"));
        });
    }
}

void ivarRead(id object, ort_ivar *ivar, SV *into) {
    void *location = reinterpret_cast<char *>(object) + ivar->ivar_offset;
    DString error;
    if (QFOstrel_C2I(nullptr, error, QuilletPriv_CTypeTable, into, location, 0, ivar->ivar_type, 0))
        fail("Quillet::ivar_get: %s", error.text());
}

// FETCH and STORE (views on), ivar_get and ivar_set (views off): the answer, or for a
// store through ivar_set the first argument.
SV *fetchStore(pTHX_ SV **args, I32 items, bool store, const char *name, bool views) {
    if (!store && items != 2) fail("Usage: %s(obj,ivar)", name);
    if (store && items != 3) fail("Usage: %s(obj,ivar,val)", name);
    id object = target(args[0], name);
    const ns::Ref receiver = held(object);
    SV *key = args[1];
    SV *value = store ? args[2] : nullptr;
    const View view = views ? viewOf(object) : View::Ivars;
    // A store answers nothing (Perl ignores what STORE returns): no handle is made for it.
    if (view == View::Array) {
        const IV index = indexOf(aTHX_ key, name);
        id element = nil;
        if (store) {
            if (!isKindOf(object, QuilletPriv_NSMutableArrayClass)) fail("%s: NSArray is not mutable", name);
            DString error;
            if (!convertValue(value, &element, error)) fail("%s: NSArray set value: %s", name, error.text());
            // Collections hold QFNil for nil (`local` stores undef before the new value).
            if (!element) element = QuilletPriv_SharedNil();
            sending(name, [&] {
                const NSUInteger count = ort::send<NSUInteger>(object, ORT_SEL("count"));
                if (static_cast<NSUInteger>(index) == count)
                    ort::send<void>(object, ORT_SEL("addObject:"), element);
                else
                    ort::send<void>(object, ORT_SEL("replaceObjectAtIndex:withObject:"),
                                    static_cast<NSUInteger>(index), element);
            });
            return nullptr;
        }
        element = sending(name, [&] {
            return ort::send<id>(object, ORT_SEL("objectAtIndex:"), static_cast<NSUInteger>(index));
        });
        return handleOf(aTHX_ element, "%s: NSArray get value: %s", name, true);
    }
    if (view == View::Dictionary) {
        if (store && !isKindOf(object, QuilletPriv_NSMutableDictionaryClass))
            fail("%s: NSDictionary is not mutable", name);
        // A plain string key is found by its bytes; any other key, or a new one, is converted.
        Entry entry{nil, nil};
        const bool found = findByText(aTHX_ object, key, &entry);
        if (store) {
            // The entry's own key serves while no Perl code can run before the store (Perl code
            // that the value's conversion runs may remove the entry, and its key with it).
            const bool present = found && entry.key && quietValue(aTHX_ value);
            id keyObject = present ? entry.key : dictionaryKey(key, name, "%s: NSDictionary key: %s");
            // The value's conversion may run Perl code that lets the converted key go.
            const ns::Ref heldKey = held(keyObject);
            DString error;
            id element = nil;
            if (!convertValue(value, &element, error)) fail("%s: NSDictionary set value: %s", name, error.text());
            if (!element) element = QuilletPriv_SharedNil();
            sending(name, [&] {
                if (!present) keyObject = entryKey(aTHX_ object, keyObject, key);
                ort::send<void>(object, ORT_SEL("setObject:forKey:"), element, keyObject);
            });
            return nullptr;
        }
        if (!found) {
            id keyObject = dictionaryKey(key, name, "%s: NSDictionary key: %s");
            entry = sending(name, [&] { return findEntry(aTHX_ object, keyObject, key); });
        }
        return handleOf(aTHX_ entry.value, "%s: NSDictionary get value: %s", name, true);
    }
    if (view == View::KeyValue &&
        respondsTo(object, store ? ORT_SEL("takeValue:forKey:") : ORT_SEL("valueForKey:"))) {
        id keyObject = dictionaryKey(key, name, "%s: key: %s");
        const ns::Ref heldKey = held(keyObject);
        id element = nil;
        if (store) {
            DString error;
            if (!convertValue(value, &element, error)) fail("%s: set value: %s", name, error.text());
            sending(name, [&] { ort::send<void>(object, ORT_SEL("takeValue:forKey:"), element, keyObject); });
            return nullptr;
        }
        element = sending(name, [&] { return ort::send<id>(object, ORT_SEL("valueForKey:"), keyObject); });
        return handleOf(aTHX_ element, "%s: get value: %s", name, true);
    }
    const std::string ivarName = nameOf(aTHX_ key, name);
    ort_ivar *ivar = QFOstrel_FindIvar(object, ivarName.c_str());
    if (!ivar) fail("%s: no ivar \"%s\"", name, ivarName.c_str());
    if (store) {
        ivarStore(object, ivar, value);
        return args[0];
    }
    SV *result = sv_newmortal();
    ivarRead(object, ivar, result);
    return result;
}

NSUInteger ivarCount(id object) {
    NSUInteger n = 0;
    for (ort_ivar *ivar = QFOstrel_FindNextIvar(object, nullptr); ivar; ivar = QFOstrel_FindNextIvar(object, ivar->ivar_name))
        n++;
    return n;
}

// The number of keys a view shows (FETCHSIZE of the array view, SCALAR of the hash view).
NSUInteger viewCount(id object, const char *name) {
    const ns::Ref receiver = held(object);
    return sending(name, [&]() -> NSUInteger {
        switch (viewOf(object)) {
        case View::Array:
        case View::Dictionary:
            return ort::send<NSUInteger>(object, ORT_SEL("count"));
        case View::KeyValue:
            return ort::send<NSUInteger>(ort::send<id>(object, ORT_SEL("allHashKeys")), ORT_SEL("count"));
        case View::Ivars:
            break;
        }
        return ivarCount(object);
    });
}

// EXISTS (0), FIRSTKEY (1) and NEXTKEY (2).
SV *objectKeys(pTHX_ SV **args, I32 items, int kind, const char *name) {
    if (kind == 1 && items != 1) fail("Usage: %s(obj)", name);
    if (kind != 1 && items != 2) fail("Usage: %s(obj,ivar)", name);
    id object = target(args[0], name);
    const ns::Ref receiver = held(object);
    SV *key = kind == 1 ? nullptr : args[1];
    switch (viewOf(object)) {
    case View::Array: {
        const NSUInteger count = sending(name, [&] { return ort::send<NSUInteger>(object, ORT_SEL("count")); });
        if (kind == 1) return count ? sv_2mortal(newSViv(0)) : &PL_sv_undef;
        const IV index = indexOf(aTHX_ key, name);
        if (kind == 0) return index >= 0 && static_cast<NSUInteger>(index) < count ? &PL_sv_yes : &PL_sv_no;
        // The last key compared as unsigned: a negative one is past every index.
        const UV last = static_cast<UV>(index);
        return count && last < count - 1 ? sv_2mortal(newSViv(static_cast<IV>(last + 1))) : &PL_sv_undef;
    }
    case View::Dictionary: {
        if (kind == 0) {
            Entry entry{nil, nil};
            if (findByText(aTHX_ object, key, &entry)) return entry.value ? &PL_sv_yes : &PL_sv_no;
            id keyObject = dictionaryKey(key, name, "%s: NSDictionary key: %s");
            return sending(name, [&] { return findEntry(aTHX_ object, keyObject, key).value; }) ? &PL_sv_yes : &PL_sv_no;
        }
        if (kind == 2) dictionaryKey(key, name, "%s: NSDictionary key: %s");
        id *slot = QuilletPriv_GetObjectEnumeratorPtr(object);
        if (!slot) return &PL_sv_undef;
        return sending(name, [&]() -> SV * {
            if (kind == 1) {
                id previous = *slot;
                *slot = nil;
                ort::send<id>(previous, ORT_SEL("autorelease"));
                *slot = ort::send<id>(ort::send<id>(object, ORT_SEL("keyEnumerator")), ORT_SEL("retain"));
            }
            id next = *slot ? ort::send<id>(*slot, ORT_SEL("nextObject")) : nil;
            if (next) return keyOf(aTHX_ next);
            // The iteration is over: its enumerator (a snapshot of the keys) goes now.
            id done = *slot;
            *slot = nil;
            ort::send<id>(done, ORT_SEL("autorelease"));
            return &PL_sv_undef;
        });
    }
    case View::KeyValue: {
        id keyObject = kind == 1 ? nil : dictionaryKey(key, name, "%s: key: %s");
        return sending(name, [&]() -> SV * {
            id keys = ort::send<id>(object, ORT_SEL("allHashKeys"));
            const NSUInteger count = ort::send<NSUInteger>(keys, ORT_SEL("count"));
            if (kind == 0) return ort::send<BOOL>(keys, ORT_SEL("containsObject:"), keyObject) ? &PL_sv_yes : &PL_sv_no;
            if (kind == 1) return count ? keyOf(aTHX_ ort::send<id>(keys, ORT_SEL("objectAtIndex:"), NSUInteger{0})) : &PL_sv_undef;
            const NSUInteger at = ort::send<NSUInteger>(keys, ORT_SEL("indexOfObject:"), keyObject);
            if (at == NSNotFound || at + 1 >= count) return &PL_sv_undef;
            return keyOf(aTHX_ ort::send<id>(keys, ORT_SEL("objectAtIndex:"), at + 1));
        });
    }
    case View::Ivars:
        break;
    }
    if (kind == 0) return QFOstrel_FindIvar(object, nameOf(aTHX_ key, name).c_str()) ? &PL_sv_yes : &PL_sv_no;
    ort_ivar *ivar = kind == 1 ? QFOstrel_FindNextIvar(object, nullptr)
                               : QFOstrel_FindNextIvar(object, nameOf(aTHX_ key, name).c_str());
    return ivar ? sv_2mortal(newSVpv(ivar->ivar_name, 0)) : &PL_sv_undef;
}

void deleteKey(pTHX_ SV **args, I32 items, const char *name) {
    if (items != 2) fail("%s(x,elem)", name);
    if (!perlifyFoundation()) fail("%s: cannot delete ivar", name);
    id object = target(args[0], name, true);
    const ns::Ref receiver = held(object);
    SV *key = args[1];
    if (isKindOf(object, QuilletPriv_NSArrayClass)) {
        if (!isKindOf(object, QuilletPriv_NSMutableArrayClass)) fail("%s: NSArray is not mutable", name);
        const IV index = indexOf(aTHX_ key, name);
        sending(name, [&] { ort::send<void>(object, ORT_SEL("removeObjectAtIndex:"), static_cast<NSUInteger>(index)); });
        return;
    }
    if (isKindOf(object, QuilletPriv_NSDictionaryClass)) {
        if (!isKindOf(object, QuilletPriv_NSMutableDictionaryClass)) fail("%s: NSDictionary is not mutable", name);
        id keyObject = dictionaryKey(key, name, "%s: NSDictionary key: %s");
        sending(name, [&] {
            ort::send<void>(object, ORT_SEL("removeObjectForKey:"), entryKey(aTHX_ object, keyObject, key));
        });
        return;
    }
    fail("%s: cannot delete ivar", name);
}

void clearView(pTHX_ SV **args, I32 items, const char *name) {
    if (items != 1) fail("Usage: %s(obj)", name);
    id object = target(args[0], name);
    const ns::Ref receiver = held(object);
    switch (viewOf(object)) {
    case View::Array:
        if (!isKindOf(object, QuilletPriv_NSMutableArrayClass)) fail("%s: NSArray is not mutable", name);
        break;
    case View::Dictionary:
        if (!isKindOf(object, QuilletPriv_NSMutableDictionaryClass)) fail("%s: NSDictionary is not mutable", name);
        break;
    default:
        fail("%s: cannot clear the view of an object's instance variables", name);
    }
    sending(name, [&] { ort::send<void>(object, ORT_SEL("removeAllObjects")); });
}

}  // namespace

extern "C" {

void QuilletPriv_ObjectFetchStore(pTHX_ char store, const char *name, char views) noexcept {
    QUILLET_TIE_BODY({
        SV *answer = fetchStore(aTHX_ args, items, store, name, views);
        if (store && views) return 0;  // STORE answers nothing; ivar_set its first argument
        ST(0) = answer;
        return 1;
    })
}

void QuilletPriv_ObjectKeys(pTHX_ int kind, const char *name) noexcept {
    QUILLET_TIE_BODY({
        ST(0) = objectKeys(aTHX_ args, items, kind, name);
        return 1;
    })
}

void XS_Quillet__Object_FETCH(pTHX_ CV *) noexcept { QuilletPriv_ObjectFetchStore(aTHX_ 0, "Quillet::Object::FETCH", 1); }
void XS_Quillet__Object_STORE(pTHX_ CV *) noexcept { QuilletPriv_ObjectFetchStore(aTHX_ 1, "Quillet::Object::STORE", 1); }
void XS_Quillet_ivar_get(pTHX_ CV *) noexcept { QuilletPriv_ObjectFetchStore(aTHX_ 0, "Quillet::ivar_get", 0); }
void XS_Quillet_ivar_set(pTHX_ CV *) noexcept { QuilletPriv_ObjectFetchStore(aTHX_ 1, "Quillet::ivar_set", 0); }

QUILLET_TIE_XS(XS_Quillet__Object_DELETE, {
    deleteKey(aTHX_ args, items, "Quillet::Object::DELETE");
    return 0;
})

void XS_Quillet__Object_EXISTS(pTHX_ CV *) noexcept { QuilletPriv_ObjectKeys(aTHX_ 0, "Quillet::Object::EXISTS"); }
void XS_Quillet__Object_FIRSTKEY(pTHX_ CV *) noexcept { QuilletPriv_ObjectKeys(aTHX_ 1, "Quillet::Object::FIRSTKEY"); }
void XS_Quillet__Object_NEXTKEY(pTHX_ CV *) noexcept { QuilletPriv_ObjectKeys(aTHX_ 2, "Quillet::Object::NEXTKEY"); }

// The tie object is a new reference to what the argument refers to, never the caller's own
// variable (which may later hold another object). A hash or an array tied so is the handle's
// view under another name.
QUILLET_TIE_XS(XS_Quillet__Object_TIEHASH, {
    if (items != 2) fail("%s", "Usage: Quillet::Object::TIEHASH(pack,obj)");
    ST(0) = sv_2mortal(newSVsv(ST(1)));
    return 1;
})

QUILLET_TIE_XS(XS_Quillet__Object_TIEARRAY, {
    if (items != 2) fail("%s", "Usage: Quillet::Object::TIEARRAY(pack,obj)");
    ST(0) = sv_2mortal(newSVsv(ST(1)));
    return 1;
})

QUILLET_TIE_XS(XS_Quillet__Object_FETCHSIZE, {
    if (items != 1) fail("Usage: %s(obj)", "Quillet::Object::FETCHSIZE");
    const char *name = "Quillet::Object::FETCHSIZE";
    ST(0) = sv_2mortal(newSVuv(viewCount(target(args[0], name), name)));
    return 1;
})

QUILLET_TIE_XS(XS_Quillet__Object_SCALAR, {
    if (items != 1) fail("Usage: %s(obj)", "Quillet::Object::SCALAR");
    const char *name = "Quillet::Object::SCALAR";
    ST(0) = sv_2mortal(newSVuv(viewCount(target(args[0], name), name)));
    return 1;
})

// The instance-variable rules for other units (the instance-variable links): each runs the
// rule, then dies in a frame where no C++ object lives.
void QuilletPriv_IVarStoreSV(pTHX_ id object, ort_ivar *ivar, SV *value) noexcept {
    SV *error = nullptr;
    quillet::xs::run(aTHX_ &error, [&]() -> int {
        if (!object) fail("%s", "Quillet::ivar_set: nil object");
        const ns::Ref receiver = held(object);
        ivarStore(object, ivar, value);
        return 0;
    });
    if (error) croak_sv(error);
}

void QuilletPriv_IVarGetSV(pTHX_ id object, ort_ivar *ivar, SV *sv) noexcept {
    SV *error = nullptr;
    quillet::xs::run(aTHX_ &error, [&]() -> int {
        if (!object) fail("%s", "Quillet::ivar_get: nil object");
        ivarRead(object, ivar, sv);
        return 0;
    });
    if (error) croak_sv(error);
}

QUILLET_TIE_XS(XS_Quillet__Object_CLEAR, {
    clearView(aTHX_ args, items, "Quillet::Object::CLEAR");
    return 0;
})

}  // extern "C"
