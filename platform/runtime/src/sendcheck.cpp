// Checking a typed send's C++ types against the method it reaches, and the record of
// C-variadic implementations.
#include "runtime/sendcheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "runtime/runtime.h"
#include "runtime/typewalk.h"

namespace {

// One lock guards both sets below. Like them it is allocated once and never freed, so a send made
// by a destructor during exit can still use it.
std::mutex &lock() {
    static auto *m = new std::mutex;
    return *m;
}
std::unordered_set<IMP> &variadics() {
    static auto *s = new std::unordered_set<IMP>;
    return *s;
}

// The standard library has no hash for pairs. The factor 31 makes the order count: without it (a,
// b) and (b, a) would collide, and a pair of equal pointers would always give 0.
struct PairHash {
    std::size_t operator()(const std::pair<IMP, const void *> &p) const {
        return std::hash<const void *>{}(reinterpret_cast<const void *>(p.first)) * 31 ^ std::hash<const void *>{}(p.second);
    }
};
// (implementation, caller's types) found to fit; an implementation's C type never changes.
std::unordered_set<std::pair<IMP, const void *>, PairHash> &fitting() {
    // The second half of the key is the address of the caller's type array, not its contents, so
    // an array at a given address must keep describing the same call.
    static auto *s = new std::unordered_set<std::pair<IMP, const void *>, PairHash>;
    return *s;
}

// How the method passes a value of this encoded type, in the caller's terms.
char kindOf(const ort::TypeInfo &t) {
    switch (*t.type) {
    case 'v': case 'V': return 'v';
    case 'f': return 'f';
    case 'd': return 'd';
    // Signed and unsigned integers of every width share one kind; fits compares the width
    // afterwards.
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q': case 'b':
        return 'i';
    // An array counts as a pointer, since C passes an array argument as the address of its first
    // element.
    case '@': case '#': case ':': case '*': case '%': case '^': case '?': case '[':
        return 'p';
    case '{': case '(': return 'a';
    default: return '?';
    }
}

// A caller that takes void may ignore a 16-byte struct, but not a 24-byte one: it would pass no
// address for the method to write the result to.
bool fits(const ort::CallType &caller, const ort::TypeInfo &method, bool isResult) {
    const char kind = kindOf(method);
    // A result may be ignored, unless the method writes it through a hidden address.
    if (isResult && caller.kind == 'v') return !(kind == 'a' && method.size > 16);
    // An unknown kind never fits, even when the caller's kind is '?' as well.
    if (caller.kind != kind || kind == '?') return false;
    // A 4-byte int does not fit a method's 8-byte 'q'. Pointers, floats and doubles need no such
    // test, as the kind settles their size.
    if (kind == 'i') return static_cast<long long>(caller.size) == method.size;
    if (kind == 'a') return static_cast<long long>(caller.size) == method.size && static_cast<long long>(caller.align) == method.align;
    return true;
}

std::string describe(const ort::CallType &t) {
    std::string kind;
    switch (t.kind) {
    case 'v': kind = "void"; break;
    case 'f': kind = "float"; break;
    case 'd': kind = "double"; break;
    case 'p': kind = "a pointer"; break;
    case 'i': kind = "a " + std::to_string(t.size) + "-byte integer"; break;
    case 'a': kind = "a " + std::to_string(t.size) + "-byte aggregate"; break;
    default: kind = "a type no method can take"; break;
    }
    // With an encoding the text reads like "i" (a 4-byte integer), otherwise just the words.
    return t.encoding ? std::string("\"") + t.encoding + "\" (" + kind + ")" : kind;
}

[[noreturn]] void fail(Class cls, SEL sel, const char *types, const std::string &what) {
    std::fprintf(stderr, "ort::send: %c[%s %s] (%s): %s\n", ORT_CLASS_IS_META(cls) ? '+' : '-', cls->name,
                 sel_getName(sel), types, what.c_str());
    // Flushed by hand because abort need not write out buffered output.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" void ort_register_variadic(IMP imp) noexcept {
    // An exception leaving a noexcept function would end the process without this message.
    try {
        std::lock_guard<std::mutex> hold(lock());
        variadics().insert(imp);
    } catch (...) {
        std::fputs("ort_register_variadic: out of memory\n", stderr);
        std::abort();
    }
}

extern "C" BOOL ort_imp_is_variadic(IMP imp) noexcept {
    std::lock_guard<std::mutex> hold(lock());
    return variadics().count(imp) ? YES : NO;
}

namespace ort {

void checkSend(Class cls, SEL sel, IMP imp, const CallType *callTypes, int count, bool variadicCall) noexcept {
    if (!cls || !imp) return;
    ort_method *m = class_getInstanceMethod(cls, sel);
    // The types describe the method found by lookup, so they say nothing about a different
    // implementation; such a send is left unchecked.
    if (!m || m->method_imp != imp || !m->method_types) return;
    {
        // The scope ends the hold before ort_imp_is_variadic takes the same lock, which is not
        // recursive and would deadlock.
        std::lock_guard<std::mutex> hold(lock());
        if (fitting().count({imp, callTypes})) return;
    }
    const char *types = m->method_types;
    const bool variadic = ort_imp_is_variadic(imp);
    if (variadic && !variadicCall) fail(cls, sel, types, "the method is C-variadic: send it with ort::sendVariadic");
    if (!variadic && variadicCall) fail(cls, sel, types, "the method is not variadic: send it with ort::send");

    const TypeInfo result = typeInfo(types);
    if (!fits(callTypes[0], result, true))
        fail(cls, sel, types, "the call takes its result as " + describe(callTypes[0]) + ", the method answers \"" +
                                  std::string(result.type, result.end) + "\"");
    const char *p = skipOffset(result.end);
    // Slot 0 of callTypes is the result, and count includes it. For "v@:i", '@' and ':' are
    // positions 0 and 1 and are skipped; 'i' becomes index 1 and is compared with callTypes[1], so
    // count must be 2.
    int index = 0;  // arguments after self and _cmd
    int position = 0;
    while (*p) {
        const TypeInfo arg = typeInfo(p);
        // The pair is not recorded on this path, so the next such send is examined again.
        if (!wellFormed(arg)) return;  // not a text this check can read
        p = skipOffset(arg.end);
        if (position++ < 2) continue;
        index++;
        // Has to come before callTypes[index] is read: with count 2, a second argument would read
        // past the array.
        if (index >= count)
            fail(cls, sel, types, "the method takes " + std::to_string(index) + " or more arguments, the call passes " +
                                      std::to_string(count - 1));
        if (!fits(callTypes[index], arg, false))
            fail(cls, sel, types, "argument " + std::to_string(index) + " is " + describe(callTypes[index]) +
                                      " in the call, \"" + std::string(arg.type, arg.end) + "\" in the method");
    }
    // Too few arguments were caught in the loop, so this finds a call that passes too many: index
    // 1 with count 3 reports 1 taken, 2 passed.
    if (index != count - 1)
        fail(cls, sel, types, "the method takes " + std::to_string(index) + " arguments, the call passes " +
                                  std::to_string(count - 1));
    // Reached once everything fits. Two threads may both get here with the same pair; the second
    // insert changes nothing.
    std::lock_guard<std::mutex> hold(lock());
    fitting().insert({imp, callTypes});
}

}  // namespace ort
