// Key-value access: a key is read as the method of that name, then as the instance variable of
// that name; it is written through the method set<Key>:, then the instance variable. Values of
// C number types travel as NSNumbers, C strings as NSStrings. What a class answers for a key is
// worked out once and kept until method lists change.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "runtime/typewalk.h"

namespace veltrane {

namespace {

using Accessor = KeyAccessor;

// The is_transparent mark, together with std::equal_to<>, lets the table be searched with a
// string_view, so a lookup that hits builds no std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using AccessorTable = std::unordered_map<std::string, Accessor, StringHash, std::equal_to<>>;

// Reading and writing are kept apart because one key may resolve differently for each: read
// through a method, say, and written straight to the instance variable.
struct ClassAccessors {
    AccessorTable getters, setters;
};

// The map is allocated once and not deleted, so it has no destructor at exit and stays usable
// while other static objects are being torn down.
std::unordered_map<Class, ClassAccessors> &accessorCache() {
    static auto *cache = new std::unordered_map<Class, ClassAccessors>;
    return *cache;
}

const char *skipQualifiers(const char *t) { return ort::skipTypeQualifiers(t); }

// The position after one argument of a method encoding: its type and its offset.
const char *skipArgument(const char *t) { return ort::skipOffset(ort::typeInfo(t).end); }

// The encodings of a method's return value and its argument number i (0 = self).
char returnType(const char *types) { return *skipQualifiers(types); }
// Skips the return type, then i arguments. In "v12@0:4i8", argument 2 is reached by passing "v12",
// "@0" and ":4", which leaves "i8". A shorter encoding ends on its terminator, and the character
// read there is '\0'.
const char *argumentType(const char *types, int i) {
    const char *t = skipArgument(types);
    for (int k = 0; k < i && *t; ++k) t = skipArgument(t);
    return skipQualifiers(t);
}
// Counts self and _cmd too, so a getter without arguments has 2 and a setter with one value has 3.
int argumentCount(const char *types) {
    const char *t = skipArgument(types);
    int n = 0;
    while (*t) {
        t = skipArgument(t);
        ++n;
    }
    return n;
}

// The test of c comes first because strchr also finds the terminating '\0', which would let an
// empty type pass as a value.
bool isValueType(char c) { return c && std::strchr("@#cCsSiIlLqQfd*", c) != nullptr; }

// A method whose arguments or return type do not fit is passed over, and the instance variable
// gets its turn. When neither fits, the accessor is returned as it was constructed.
Accessor findGetter(Class cls, std::string_view key) {
    Accessor a;
    std::string name(key);
    if (SEL sel = sel_getUid(name.c_str())) {
        if (ort_method *m = class_getInstanceMethod(cls, sel)) {
            char t = returnType(m->method_types);
            // A void method is accepted as well: valueWith calls it and answers nil.
            if (argumentCount(m->method_types) == 2 && (isValueType(t) || t == 'v')) {
                a.kind = Accessor::Method;
                a.type = t;
                a.sel = sel;
                a.imp = m->method_imp;
                return a;
            }
        }
    }
    if (ort_ivar *iv = class_getInstanceVariable(cls, name.c_str())) {
        char t = *skipQualifiers(iv->ivar_type);
        if (isValueType(t)) {
            a.kind = Accessor::Ivar;
            a.type = t;
            a.offset = iv->ivar_offset;
        }
    }
    return a;
}

// Builds the selector from the key, "name" giving "setName:", and takes the value's type from
// argument 2, the first after self and _cmd. The fallback looks for an instance variable spelled
// exactly like the key.
Accessor findSetter(Class cls, std::string_view key) {
    Accessor a;
    if (key.empty()) return a;
    std::string setter = "set";
    // The cast keeps toupper defined for bytes above 127, which are negative where char is signed.
    setter += char(std::toupper(static_cast<unsigned char>(key[0])));
    setter.append(key.substr(1));
    setter += ':';
    if (SEL sel = sel_getUid(setter.c_str())) {
        if (ort_method *m = class_getInstanceMethod(cls, sel)) {
            char t = *argumentType(m->method_types, 2);
            // C strings are passed over here and for instance variables below, since takeValueWith
            // has no case for '*'. Such a key can be read but not written.
            if (argumentCount(m->method_types) == 3 && isValueType(t) && t != '*') {
                a.kind = Accessor::Method;
                a.type = t;
                a.sel = sel;
                a.imp = m->method_imp;
                return a;
            }
        }
    }
    std::string name(key);
    if (ort_ivar *iv = class_getInstanceVariable(cls, name.c_str())) {
        char t = *skipQualifiers(iv->ivar_type);
        if (isValueType(t) && t != '*') {
            a.kind = Accessor::Ivar;
            a.type = t;
            a.offset = iv->ivar_offset;
        }
    }
    return a;
}

// What a class answers for a key, worked out on first use. Everything worked out is forgotten
// when any class's method lists change (a category may replace an accessor), as the runtime's
// own caches are. Answered by value: a send made with it may change method lists again.
Accessor lookup(Class cls, std::string_view key, bool setter) {
    // One counter covers the classes together, so a change to one class empties the whole cache.
    // The test is for inequality, so it does not matter how many changes happened in between.
    static unsigned long seen = ort_method_lists_generation;
    if (seen != ort_method_lists_generation) {
        accessorCache().clear();
        seen = ort_method_lists_generation;
    }
    ClassAccessors &ca = accessorCache()[cls];
    AccessorTable &table = setter ? ca.setters : ca.getters;
    auto it = table.find(key);
    if (it != table.end()) return it->second;
    // Working it out may itself change method lists (+initialize); keep it only when not.
    const unsigned long before = ort_method_lists_generation;
    Accessor found = setter ? findSetter(cls, key) : findGetter(cls, key);
    // The check also protects the reference to the table. A nested lookup clears the cache only
    // after the generation has moved, so an unchanged generation means the table is still there;
    // entries added for other classes do not move it.
    if (before == ort_method_lists_generation) table.emplace(std::string(key), found);
    return found;
}

// The memo's accessor while it holds, else the class's, kept in the memo (unless working it out
// changed method lists).
Accessor lookup(Class cls, std::string_view key, bool setter, KeyAccessMemo &memo) {
    // The class and the generation are compared, but neither the key nor the direction. A memo
    // must therefore belong to one key and to either reading or writing, or it would answer with
    // another key's accessor.
    if (memo.cls == cls && memo.generation == ort_method_lists_generation) return memo.accessor;
    const unsigned long before = ort_method_lists_generation;
    Accessor found = lookup(cls, key, setter);
    if (before == ort_method_lists_generation) memo = KeyAccessMemo{cls, before, found};
    return found;
}

// T must be the type the method really returns: the call goes through a cast function pointer, and
// integers, floats and pointers may come back in different registers.
template <class T>
T callGetter(id obj, const Accessor &a) {
    return reinterpret_cast<T (*)(id, SEL)>(a.imp)(obj, a.sel);
}

// Copying bytes from the offset needs no assumption about alignment or aliasing. T must have the
// size of the instance variable.
template <class T>
T readIvar(id obj, const Accessor &a) {
    T v;
    std::memcpy(&v, reinterpret_cast<char *>(obj) + a.offset, sizeof v);
    return v;
}

template <class T>
id readBoxed(id obj, const Accessor &a) {
    T v = a.kind == Accessor::Method ? callGetter<T>(obj, a) : readIvar<T>(obj, a);
    return ns::num(v);
}

// A nil value counts as 0, so writing nil to a numeric key stores zero. doubleOf keeps the same
// rule.
long long numberValue(id value) {
    if (!value) return 0;
    return ort::send<long long>(value, ORT_SEL("longLongValue"));  // NSNumber and NSString both answer
}
double doubleOf(id value) {
    if (!value) return 0;
    return ort::send<double>(value, ORT_SEL("doubleValue"));
}

// T has to match the accessor's type in both branches: the method expects its argument in that
// form, and a wider T would overwrite whatever follows the instance variable.
template <class T>
void writeValue(id obj, const Accessor &a, T v) {
    if (a.kind == Accessor::Method)
        reinterpret_cast<void (*)(id, SEL, T)>(a.imp)(obj, a.sel, v);
    else
        std::memcpy(reinterpret_cast<char *>(obj) + a.offset, &v, sizeof v);
}

}  // namespace

// Answers without calling the accessor, so asking has no side effect of the getter or setter
// itself. The result is cached like that of a real access.
bool hasDefaultAccessor(id object, std::string_view key, bool setter) {
    return object && lookup(object->isa, key, setter).kind != Accessor::None;
}

// Asks the object by message, so a class that overrides respondsToSelector: has its say, which a
// look into the method lists would miss.
bool responds(id object, SEL sel) {
    return object && ort::send<BOOL>(object, ORT_SEL("respondsToSelector:"), sel);
}

// A string_view need not end in '\0', so the key is printed with an explicit length.
void raiseNoKey(id object, std::string_view key) {
    ns::raise(keyValueExceptionName(), "%s has no value for the key \"%.*s\"", object_getClassName(object),
              int(key.size()), key.data());
}

namespace {

// The accessor's type picks the C type for the call or the read. An 'l' is handled at the width of
// int, like 'i'; 64-bit integers travel as 'q'.
id valueWith(id object, const Accessor &a, std::string_view key) {
    switch (a.type) {
        case '@':
        case '#':
            return a.kind == Accessor::Method ? callGetter<id>(object, a) : readIvar<id>(object, a);
        case 'c':
            // Type 'c' is taken as BOOL, so a plain char holding 5 is answered as true and not as
            // the number 5.
            return ns::numBool((a.kind == Accessor::Method ? callGetter<BOOL>(object, a) : readIvar<BOOL>(object, a)) != 0);
        case 'C': return readBoxed<unsigned char>(object, a);
        case 's': return readBoxed<short>(object, a);
        case 'S': return readBoxed<unsigned short>(object, a);
        case 'i':
        case 'l': return readBoxed<int>(object, a);
        case 'I':
        case 'L': return readBoxed<unsigned int>(object, a);
        case 'q': return readBoxed<long long>(object, a);
        case 'Q': return readBoxed<unsigned long long>(object, a);
        case 'f': return readBoxed<float>(object, a);
        case 'd': return readBoxed<double>(object, a);
        case '*': {
            const char *s = a.kind == Accessor::Method ? callGetter<const char *>(object, a)
                                                       : readIvar<const char *>(object, a);
            return s ? ns::str(s) : nil;
        }
        // The method runs for its effect and there is nothing to box. No check of the kind is
        // needed, as findGetter gives type 'v' to methods alone.
        case 'v':
            reinterpret_cast<void (*)(id, SEL)>(a.imp)(object, a.sel);
            return nil;
        default:
            // Reached when the lookup found no accessor. The raise must leave the function, as no
            // value is returned after it.
            raiseNoKey(object, key);
    }
}

void takeValueWith(id object, id value, const Accessor &a, std::string_view key) {
    switch (a.type) {
        case '@':
        case '#':
            if (a.kind == Accessor::Method) {
                writeValue<id>(object, a, value);
            } else {
                // The new value is retained before the old one is released, so storing the object
                // already held cannot free it. The slot is updated first too, so code run by the
                // old object's deallocation sees the new value.
                id *slot = reinterpret_cast<id *>(reinterpret_cast<char *>(object) + a.offset);
                id old = *slot;
                *slot = ns::retain(value);
                ns::release(old);
            }
            return;
        // The && yields 0 or 1, so the BOOL is normalized, and nil is written as NO.
        case 'c': writeValue<BOOL>(object, a, BOOL(value && ort::send<BOOL>(value, ORT_SEL("boolValue")))); return;
        // The narrowing casts here and below keep the low bits: 300 written to an unsigned char is
        // stored as 44.
        case 'C': writeValue<unsigned char>(object, a, (unsigned char)numberValue(value)); return;
        case 's': writeValue<short>(object, a, short(numberValue(value))); return;
        case 'S': writeValue<unsigned short>(object, a, (unsigned short)numberValue(value)); return;
        case 'i':
        case 'l': writeValue<int>(object, a, int(numberValue(value))); return;
        case 'I':
        case 'L': writeValue<unsigned int>(object, a, (unsigned int)numberValue(value)); return;
        case 'q': writeValue<long long>(object, a, numberValue(value)); return;
        case 'Q': writeValue<unsigned long long>(object, a, (unsigned long long)numberValue(value)); return;
        case 'f': writeValue<float>(object, a, float(doubleOf(value))); return;
        case 'd': writeValue<double>(object, a, doubleOf(value)); return;
        default: raiseNoKey(object, key);
    }
}

}  // namespace

id defaultValueForKey(id object, std::string_view key) {
    return object ? valueWith(object, lookup(object->isa, key, false), key) : nil;
}

// For a place that reads one key again and again: while objects of the same class come by, the
// accessor costs two comparisons instead of a hash lookup.
id defaultValueForKey(id object, std::string_view key, KeyAccessMemo &memo) {
    return object ? valueWith(object, lookup(object->isa, key, false, memo), key) : nil;
}

void defaultTakeValueForKey(id object, id value, std::string_view key) {
    if (object) takeValueWith(object, value, lookup(object->isa, key, true), key);
}

void defaultTakeValueForKey(id object, id value, std::string_view key, KeyAccessMemo &memo) {
    if (object) takeValueWith(object, value, lookup(object->isa, key, true, memo), key);
}

// A dictionary is asked first, so its entries win over its methods: the key "count" fetches the
// entry of that name, not the number of entries. Next comes the class's own valueForKey:, and the
// default access is the last resort.
id valueForKeyStep(id object, id key) {
    if (!object) return nil;
    if (ns::isKindOf(object, NSDictionary_class())) return ort::send<id>(object, ORT_SEL("objectForKey:"), key);
    if (class_getInstanceMethod(object->isa, ORT_SEL("valueForKey:")))
        return ort::send<id>(object, ORT_SEL("valueForKey:"), key);
    return defaultValueForKey(object, ns::cstr(key));
}

void takeValueStep(id object, id value, id key) {
    if (!object) return;
    if (ns::isKindOf(object, NSMutableDictionary_class())) {
        // A dictionary cannot hold nil, so writing nil removes the entry.
        if (value)
            ort::send<void>(object, ORT_SEL("setObject:forKey:"), value, key);
        else
            ort::send<void>(object, ORT_SEL("removeObjectForKey:"), key);
        return;
    }
    if (class_getInstanceMethod(object->isa, ORT_SEL("takeValue:forKey:"))) {
        ort::send<void>(object, ORT_SEL("takeValue:forKey:"), value, key);
        return;
    }
    defaultTakeValueForKey(object, value, ns::cstr(key));
}

void appendValueText(std::string &out, id value) {
    if (!value) return;
    if (ns::isKindOf(value, NSNumber_class())) {
        // Whole numbers are written here; others (and BOOLs) as they describe themselves.
        const char *type = ort::send<const char *>(value, ORT_SEL("objCType"));
        // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion
        // cannot run out of room.
        char buf[24];
        std::to_chars_result r{};
        switch (type ? type[0] : 0) {
            case 's': case 'i': case 'l': case 'q':
                r = std::to_chars(buf, buf + sizeof buf, ort::send<long long>(value, ORT_SEL("longLongValue")));
                break;
            case 'S': case 'I': case 'L': case 'Q':
                r = std::to_chars(buf, buf + sizeof buf,
                                  ort::send<unsigned long long>(value, ORT_SEL("unsignedLongLongValue")));
                break;
            default: break;
        }
        // The pointer is still null when no case above wrote digits; the value then falls through
        // to its own text.
        if (r.ptr) {
            out.append(buf, std::size_t(r.ptr - buf));
            return;
        }
    }
    out += ns::view(value);
}

// An object that is not a number is true by being there, even an empty string. Numbers are
// compared as double, so 0.5 is true where an integer reading would give 0.
bool valueIsTrue(id value) {
    if (!value) return false;
    if (ns::isKindOf(value, NSNumber_class())) return ort::send<double>(value, ORT_SEL("doubleValue")) != 0;
    return true;
}

}  // namespace veltrane
