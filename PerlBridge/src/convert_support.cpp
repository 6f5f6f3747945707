// Helpers of the conversions: exception texts, strings, options, and the class lookups that
// every boot repeats.
#include <climits>
#include <cstdio>
#include <string>

#include "convert_priv.h"
#include "ostrel/QFTcl.h"
#include "quillet/boot.h"
#include "runtime/send.h"

extern "C" {
// Weak references: when nothing defines one of these, its address is null, so the option readers
// below test the address before they load the byte.
extern char QuilletPriv_PerlAutoConvert __attribute__((weak));
extern char QuilletPriv_PerlifyFoundation __attribute__((weak));
extern char QuilletPriv_HashPerlify __attribute__((weak));
extern char QuilletPriv_IVarSetReleaseRetain __attribute__((weak));

Quillet_ObjectForSVFunction Quillet_ObjectForSVHook = nullptr;
Quillet_SVForObjectFunction Quillet_SVForObjectHook = nullptr;

// Nil until QuilletPriv_ConvertInit looks the classes up by name; kindOf compares objects against
// four of them.
Class QuilletPriv_NSStringClass = Nil;
Class QuilletPriv_NSMutableStringClass = Nil;
Class QuilletPriv_NSArrayClass = Nil;
Class QuilletPriv_NSMutableArrayClass = Nil;
Class QuilletPriv_NSDictionaryClass = Nil;
Class QuilletPriv_NSMutableDictionaryClass = Nil;
Class QuilletPriv_NSNumberClass = Nil;
}

namespace {

id sharedNil = nil;

Class classNamed(const char *name) { return reinterpret_cast<Class>(objc_lookUpClass(name)); }

// A nil string gives a null pointer, which appendRaised must replace before passing it on.
const char *cStringOf(id string) {
    return string ? ort::send<const char *>(string, ORT_SEL("cString")) : nullptr;
}

}  // namespace

namespace quillet::convert {

void appendRaised(const NXHandler &raised, Tcl_DString *error) noexcept {
    try {
        if (raised.code >= 100000 && raised.code <= 100999 && raised.data1) {
            id exception = static_cast<id>(const_cast<void *>(raised.data1));
            const char *name = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionName")));
            const char *reason = cStringOf(ort::send<id>(exception, ORT_SEL("exceptionReason")));
            // The argument list ends at the first null pointer, so a missing name passed as null
            // would cut off the separator and the reason too.
            QFTcl_DStringApp(error, name ? name : "", ": ", reason ? reason : "", nullptr);
            return;
        }
        std::string text = "exception " + std::to_string(raised.code);
        // data1 is read as C text only when the runtime does not know it as an object; otherwise
        // the code stands alone, as in "exception 5".
        if (raised.data1 && ort_object_state(raised.data1) == ORT_UNKNOWN)
            text += std::string(": ") + static_cast<const char *>(raised.data1);
        QFTcl_DStringApp(error, text.c_str(), nullptr);
    } catch (...) {
        // The sends above can raise in their turn, and an exception leaving this noexcept function
        // would end the process.
        QFTcl_DStringApp(error, "exception while describing an exception", nullptr);
    }
}

void appendCurrentException(Tcl_DString *error) noexcept {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type; with
        // none in flight, this terminates the process.
        throw;
    } catch (const ort::Raised &raised) {
        appendRaised(raised.frame, error);
    } catch (const std::exception &e) {
        QFTcl_DStringApp(error, "C++ exception: ", e.what(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(error, "unknown C++ exception", nullptr);
    }
}

bool stringFits(STRLEN length, Tcl_DString *error) noexcept {
    // The limit itself passes: 2147483647 bytes fit, 2147483648 are refused.
    if (length <= static_cast<STRLEN>(INT_MAX)) return true;
    char text[96];
    std::snprintf(text, sizeof text, "string of %zu bytes is too long (at most %d)", static_cast<size_t>(length),
                  INT_MAX);
    QFTcl_DStringApp(error, text, nullptr);
    return false;
}

void setString(pTHX_ SV *sv, const char *bytes, STRLEN length) {
    // A null bytes stands for the empty string and must come with length 0, since length bytes are
    // copied either way.
    sv_setpvn(sv, bytes ? bytes : "", length);
    const U8 *p = reinterpret_cast<const U8 *>(SvPVX(sv));
    // The bytes C3 A9 are flagged and read as one character; a lone E9 is not valid UTF-8 and
    // stays a byte. The flag is cleared explicitly because sv_setpvn leaves the one from the
    // previous value.
    if (!is_utf8_invariant_string(p, length) && is_utf8_string(p, length))
        SvUTF8_on(sv);
    else
        SvUTF8_off(sv);
}

bool autoConvert() { return &QuilletPriv_PerlAutoConvert ? QuilletPriv_PerlAutoConvert != 0 : true; }
bool perlifyFoundation() { return &QuilletPriv_PerlifyFoundation ? QuilletPriv_PerlifyFoundation != 0 : true; }
bool hashPerlify() { return &QuilletPriv_HashPerlify ? QuilletPriv_HashPerlify != 0 : false; }
bool ivarSetReleaseRetain() {
    return &QuilletPriv_IVarSetReleaseRetain ? QuilletPriv_IVarSetReleaseRetain != 0 : false;
}

namespace {

struct FactsMemo {
    Class cls;
    uintptr_t lists;  // the method lists along the class chain, combined
    ClassFacts facts;
};
// One entry per slot, chosen by class address: 0x1000 and 0x1800 both fall in slot 0. A collision
// overwrites the entry and costs only a recomputation.
FactsMemo factsMemo[128];

uintptr_t methodListsOf(Class cls) {
    uintptr_t combined = 0;
    // Multiplying by 31 makes the position in the chain count, and a changed list in a superclass
    // also changes the result for its subclasses.
    for (Class c = cls; c; c = c->super_class) combined = combined * 31 + reinterpret_cast<uintptr_t>(c->methodLists);
    return combined;
}

Kind kindOf(id object) {
    if (isKindOf(object, QuilletPriv_NSStringClass)) return Kind::String;
    if (isKindOf(object, QuilletPriv_NSArrayClass)) return Kind::Array;
    if (isKindOf(object, QuilletPriv_NSDictionaryClass)) return Kind::Dictionary;
    if (isKindOf(object, QuilletPriv_NSNumberClass)) return Kind::Number;
    return Kind::Other;
}

}  // namespace

ClassFacts factsOf(id object) noexcept {
    Class cls = object->isa;
    FactsMemo &memo = factsMemo[(reinterpret_cast<uintptr_t>(cls) >> 4) & 127];
    const uintptr_t lists = methodListsOf(cls);
    // An emptied entry holds Nil as its class, so it matches no object's class and is filled on
    // first use.
    if (memo.cls != cls || memo.lists != lists)
        memo = FactsMemo{cls, lists, {kindOf(object), class_respondsToSelector(cls, ORT_SEL("perlObject")) != 0}};
    return memo.facts;
}

void forgetClassFacts() noexcept {
    for (FactsMemo &memo : factsMemo) memo = FactsMemo{};
}

}  // namespace quillet::convert

extern "C" {

void QuilletPriv_ConvertInit(pTHX) noexcept {
    PERL_UNUSED_CONTEXT;
    QuilletPriv_NSStringClass = classNamed("NSString");
    QuilletPriv_NSMutableStringClass = classNamed("NSMutableString");
    QuilletPriv_NSArrayClass = classNamed("NSArray");
    QuilletPriv_NSMutableArrayClass = classNamed("NSMutableArray");
    QuilletPriv_NSDictionaryClass = classNamed("NSDictionary");
    QuilletPriv_NSMutableDictionaryClass = classNamed("NSMutableDictionary");
    QuilletPriv_NSNumberClass = classNamed("NSNumber");
    // Must follow the lookups: kinds remembered against the earlier class pointers would still
    // match on class and method lists, and so would never be worked out again.
    quillet::convert::forgetClassFacts();
    try {
        if (id nilClass = objc_getClass("QFNil")) sharedNil = ort::send<id>(nilClass, ORT_SEL("sharedInstance"));
    } catch (...) {
        sharedNil = nil;
    }
}

id QuilletPriv_SharedNil(void) noexcept { return sharedNil; }

}  // extern "C"
