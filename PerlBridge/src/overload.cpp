// The bodies of Quillet::Object's overloaded operators: a handle's string, number and truth
// values, identity (==, !=), equality (eq, ne), increment and decrement. Which Perl operator
// calls which body is the Perl library's overload table (Quillet/Overload.pm).
//
// Value forms of a live object (string, number, ++ and -- alike):
//   a class                               its name ("#" and the name for a metaclass)
//   an NSString (perlify_foundation)      its text
//   an NSNumber (perlify_foundation)      the number the conversion to Perl data gives
//   anything else                         "<Class:0xaddress>"
// Nil: "nil" as a string, undef as a number and a truth value, 0 for ++ and --. A stale handle
// (or a copy of a handle) reads "<BAD OBJECT: message>" and is false.
//
// Comparisons, first rule that fits:
//   a stale handle on either side        same only as a handle of its own referent
//   perlify_foundation, an NSString or NSNumber handle against a plain (non-reference) value:
//                                        the Perl values compared (== as numbers, eq as strings)
//   either side not an object            the same, a handle standing for its value form
//   ==  both objects                     numbers by value when both are NSNumber or NSString
//                                        (perlify_foundation), else the same object
//   eq  both objects                     the first answers YES to isEqual: (nil never does)
//
// Perl code that a comparison may reach (another package's overloads, warning handlers) runs
// in the native function's own frame after the C++ work has returned, so a death there skips
// no destructor.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "convert_priv.h"
#include "handles_priv.h"
#include "overload_priv.h"
#include "quillet/overload.h"
#include "quillet/xs_guard.h"
#include "runtime/send.h"
#include "sending_priv.h"

using namespace quillet::convert;
using quillet::xs::fail;

namespace {

enum Kind { ToString = 0, ToNumber = 1, ToBoolean = 2, Increment = 3, Decrement = 4 };

bool isClassObject(id object) { return ORT_CLASS_IS_META(object->isa); }

bool isString(id object) { return perlifyFoundation() && isKindOf(object, QuilletPriv_NSStringClass); }
bool isNumber(id object) { return perlifyFoundation() && isKindOf(object, QuilletPriv_NSNumberClass); }

// The value form of a live object, as a new mortal scalar.
SV *valueForm(pTHX_ id object, const char *name) {
    SV *sv = sv_newmortal();
    if (isClassObject(object)) {
        Class cls = reinterpret_cast<Class>(object);
        sv_setpv(sv, ORT_CLASS_IS_META(cls) ? "#" : "");
        sv_catpv(sv, cls->name);
    } else if (isString(object)) {
        sending(name, [&] {
            setString(aTHX_ sv, ort::send<const char *>(object, ORT_SEL("cString")),
                      ort::send<NSUInteger>(object, ORT_SEL("cStringLength")));
        });
    } else if (isNumber(object)) {
        DString error;
        if (!Quillet_SVForObject_Default(sv, object, error)) fail("%s: %s", name, error.text());
    } else {
        sv_setpvf(sv, "<%s:0x%lx>", object->isa->name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
    }
    return sv;
}

// The truth of a live object.
bool truthOf(id object, const char *name) {
    if (!perlifyFoundation() || isClassObject(object)) return true;
    if (isString(object))
        return sending(name, [&] {
            if (ort::send<NSUInteger>(object, ORT_SEL("length")) == 0) return false;
            const char *text = ort::send<const char *>(object, ORT_SEL("cString"));
            return !(text && (!strcasecmp(text, "no") || !strcasecmp(text, "false") || !strcasecmp(text, "0")));
        });
    if (isNumber(object)) return sending(name, [&] { return ort::send<BOOL>(object, ORT_SEL("boolValue")) != NO; });
    return true;
}

// One conversion of a handle (the first argument, get-magic done): the answer.
SV *convert(pTHX_ SV *operand, int kind, const char *name) {
    DString error;
    char failed = 0;
    id object = Quillet_SVGetObject2NM(operand, error, &failed);
    if (failed) {
        if (kind == ToBoolean) return &PL_sv_no;
        return sv_2mortal(newSVpvf("<BAD OBJECT: %s>", error.text()));
    }
    if (!object) {
        if (kind == ToString) return sv_2mortal(newSVpvs("nil"));
        if (kind == ToNumber || kind == ToBoolean) return &PL_sv_undef;
        return sv_2mortal(newSViv(0));
    }
    if (kind == ToBoolean) return truthOf(object, name) ? &PL_sv_yes : &PL_sv_no;
    return valueForm(aTHX_ object, name);
}

// What a comparison found: an answer, or two Perl values to compare in the caller's frame.
struct Comparison {
    bool decided;
    bool same;
    SV *left;
    SV *right;
};

struct Side {
    SV *sv;
    SV *referent;  // the handle's referent (live, nil, stale or a copy), else NULL
    bool object;   // reads as an object (a live handle, nil, a false value, a class name)
    bool stale;    // a handle that reads as no object
    id value;
};

Side sideOf(quillet::handles::Context *ctx, SV *sv) {
    Side side{sv, quillet::handles::handleReferent(ctx, sv), false, false, nil};
    char failed = 0;
    side.value = Quillet_SVGetObject2NM(sv, nullptr, &failed);
    side.object = !failed;
    side.stale = failed && side.referent;
    return side;
}

// The Perl value a side stands for in a comparison of values: a handle's number or string
// form, anything else itself.
SV *perlValue(pTHX_ const Side &side, bool numbers, const char *name) {
    if (!side.referent) return side.sv;
    if (!side.value) return numbers ? &PL_sv_undef : sv_2mortal(newSVpvs("nil"));
    return valueForm(aTHX_ side.value, name);
}

bool perlified(const Side &side) { return side.referent && side.value && (isString(side.value) || isNumber(side.value)); }

// Identity (numbers) or equality (!numbers) of the first two arguments, get-magic done.
Comparison compare(pTHX_ SV *a, SV *b, bool numbers, const char *name) {
    quillet::handles::Context *ctx = quillet::handles::interpContext(aTHX);
    if (!ctx) fail("%s: %s", name, quillet::handles::noContextText(aTHX));
    Side left = sideOf(ctx, a), right = sideOf(ctx, b);
    if (left.stale || right.stale) return {true, left.referent == right.referent, nullptr, nullptr};
    bool values = !left.object || !right.object;
    if (perlifyFoundation()) {
        if ((perlified(left) && !SvROK(b)) || (perlified(right) && !SvROK(a))) values = true;
        if (numbers && !values && left.value && right.value && (isString(left.value) || isNumber(left.value)) &&
            (isString(right.value) || isNumber(right.value)))
            values = true;
    }
    if (values) return {false, false, perlValue(aTHX_ left, numbers, name), perlValue(aTHX_ right, numbers, name)};
    if (numbers || !left.value) return {true, numbers && left.value == right.value, nullptr, nullptr};
    if (!respondsTo(left.value, ORT_SEL("isEqual:"))) return {true, left.value == right.value, nullptr, nullptr};
    bool equal = sending(name, [&] { return ort::send<BOOL>(left.value, ORT_SEL("isEqual:"), right.value) != NO; });
    return {true, equal, nullptr, nullptr};
}

// Perl's == of two values (either may run overloads or warn: the caller's frame runs this).
bool numbersEqual(pTHX_ SV *a, SV *b) {
    if (SvAMAGIC(a) || SvAMAGIC(b)) {
        SV *answer = amagic_call(a, b, eq_amg, 0);
        if (answer) return SvTRUE(answer);
    }
    SvIV_please_nomg(a);
    SvIV_please_nomg(b);
    if (SvIOK(a) && SvIOK(b)) {
        if (SvIsUV(a) == SvIsUV(b)) return SvIVX(a) == SvIVX(b);
        // One unsigned above IV_MAX never equals a signed value.
        SV *u = SvIsUV(a) ? a : b, *s = SvIsUV(a) ? b : a;
        return SvIVX(s) >= 0 && SvUVX(u) == static_cast<UV>(SvIVX(s));
    }
    return SvNV_nomg(a) == SvNV_nomg(b);
}

// Registers name -> body unless it is already there.
void define(pTHX_ const char *name, XSUBADDR_t body) {
    CV *existing = get_cv(name, 0);
    if (existing && CvISXSUB(existing) && CvXSUB(existing) == body) return;
    newXS(name, body, "PerlOverload");
}

}  // namespace

extern "C" {

void QuilletPriv_OverloadValue(pTHX_ int kind, const char *name) noexcept {
    dXSARGS;
    if (items < 1) croak("%s: no object", name);
    SV *operand = ST(0);
    SvGETMAGIC(operand);
    // A package whose stash was emptied (undef %{"P::"}) has no name.
    const char *package = SvROK(operand) && SvOBJECT(SvRV(operand)) ? HvNAME_get(SvSTASH(SvRV(operand))) : nullptr;
    if (!package || strcmp(package, "Quillet::Object") != 0) {
        if (PL_dowarn & G_WARN_ON) warn("%s: not an object", name);
        XSRETURN(1);
    }
    SV *error = nullptr;
    SV *answer = nullptr;
    quillet::xs::run(aTHX_ &error, [&]() -> int {
        answer = convert(aTHX_ operand, kind, name);
        return 1;
    });
    if (error) croak_sv(error);
    ST(0) = answer;
    XSRETURN(1);
}

}  // extern "C"

namespace {

// Identity (numbers) or equality, answered as is or negated.
void comparison(pTHX_ CV *cv, bool numbers, bool negate, const char *name) noexcept {
    dXSARGS;
    PERL_UNUSED_ARG(cv);
    if (items < 2) croak("%s: needs two args", name);
    SV *a = ST(0), *b = ST(1);
    SvGETMAGIC(a);
    if (b != a) SvGETMAGIC(b);
    SV *error = nullptr;
    Comparison c{true, false, nullptr, nullptr};
    quillet::xs::run(aTHX_ &error, [&]() -> int {
        c = compare(aTHX_ a, b, numbers, name);
        return 1;
    });
    if (error) croak_sv(error);
    bool same = c.decided ? c.same : numbers ? numbersEqual(aTHX_ c.left, c.right) : sv_eq_flags(c.left, c.right, 0);
    ST(0) = same != negate ? &PL_sv_yes : &PL_sv_no;
    XSRETURN(1);
}

}  // namespace

extern "C" {

#define QUILLET_CONVERSION(function, kind, perlName) \
    void function(pTHX_ CV *) noexcept { QuilletPriv_OverloadValue(aTHX_ kind, perlName); }
QUILLET_CONVERSION(XS_Quillet__Object_Id_2_String, ToString, "Quillet::Object::Id_2_String")
QUILLET_CONVERSION(XS_Quillet__Object_Id_2_Number, ToNumber, "Quillet::Object::Id_2_Number")
QUILLET_CONVERSION(XS_Quillet__Object_Id_2_Boolean, ToBoolean, "Quillet::Object::Id_2_Boolean")
QUILLET_CONVERSION(XS_Quillet__Object_Id_Incr, Increment, "Quillet::Object::Id_Incr")
QUILLET_CONVERSION(XS_Quillet__Object_Id_Decr, Decrement, "Quillet::Object::Id_Decr")
#undef QUILLET_CONVERSION

#define QUILLET_COMPARISON(function, numbers, negate, perlName) \
    void function(pTHX_ CV *cv) noexcept { comparison(aTHX_ cv, numbers, negate, perlName); }
QUILLET_COMPARISON(XS_Quillet__Object_Id_Is_Same, true, false, "Quillet::Object::Id_Is_Same")
QUILLET_COMPARISON(XS_Quillet__Object_Id_Is_Not_Same, true, true, "Quillet::Object::Id_Is_Not_Same")
QUILLET_COMPARISON(XS_Quillet__Object_Id_Is_Equal, false, false, "Quillet::Object::Id_Is_Equal")
QUILLET_COMPARISON(XS_Quillet__Object_Id_Is_Not_Equal, false, true, "Quillet::Object::Id_Is_Not_Equal")
#undef QUILLET_COMPARISON

void QuilletPriv_OverloadFunctionsInit(pTHX) noexcept {
    define(aTHX_ "Quillet::Object::Id_2_String", XS_Quillet__Object_Id_2_String);
    define(aTHX_ "Quillet::Object::Id_2_Number", XS_Quillet__Object_Id_2_Number);
    define(aTHX_ "Quillet::Object::Id_2_Boolean", XS_Quillet__Object_Id_2_Boolean);
    define(aTHX_ "Quillet::Object::Id_Is_Same", XS_Quillet__Object_Id_Is_Same);
    define(aTHX_ "Quillet::Object::Id_Is_Not_Same", XS_Quillet__Object_Id_Is_Not_Same);
    define(aTHX_ "Quillet::Object::Id_Is_Equal", XS_Quillet__Object_Id_Is_Equal);
    define(aTHX_ "Quillet::Object::Id_Is_Not_Equal", XS_Quillet__Object_Id_Is_Not_Equal);
    define(aTHX_ "Quillet::Object::Id_Incr", XS_Quillet__Object_Id_Incr);
    define(aTHX_ "Quillet::Object::Id_Decr", XS_Quillet__Object_Id_Decr);
}

}  // extern "C"
