// What the application and the component controller share: the Perl object behind each, the
// Perl file that names its package, and the request phases answered in Perl.
#pragma once

#include <string>

#include "foundation/Foundation.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFNil.h"
#include "quillet/interp.h"
#include "quillet/perl.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/application.h"
#include "vantle/perl_object.h"
#include "vantle/reload_check.h"
#include "web_priv.h"

namespace vantle {

inline id defaultInterp() {
    id cls = objc_lookUpClass("QFQuilletInterp");
    return cls ? ort::send<id>(cls, ORT_SEL("getDefaultInterp")) : nil;
}

// Keeps value retained in *slot; the previous value is autoreleased.
inline void keep(id *slot, id value) {
    id old = *slot;
    *slot = ns::retain(value);
    ns::autorelease(old);
}

inline const char *stashName(id perlObject) {
    const char *name = perlObject ? ort::send<const char *>(perlObject, ORT_SEL("stashName")) : nullptr;
    return name ? name : "Stash??";
}

inline const char *describe(id value) {
    return value ? ns::cstr(ort::send<id>(value, ORT_SEL("description"))) : "*NULL*";
}

inline bool listHas(id list, id key) { return list && ort::send<BOOL>(list, ORT_SEL("containsObject:"), key); }

inline id sharedNil() { return ort::send<id>(reinterpret_cast<id>(QFNil_class()), ORT_SEL("sharedInstance")); }

inline bool isPerlMethod(id perlObject, const char *name) {
    return perlObject && ort::send<char>(perlObject, ORT_SEL("isInstanceMethod:"), name);
}

inline id callPerl(id perlObject, const char *name, id args) {
    return ort::send<id>(perlObject, ORT_SEL("invokeMethod:withArgs:classMethod:listContext:"), name, args, char(0),
                         char(0));
}

inline void freeWrapper(id wrapper) {
    if (wrapper) ort::send<id>(wrapper, ORT_SEL("free"));
}

inline const char *wrapperText(id wrapper) {
    const char *text = wrapper ? ort::send<const char *>(wrapper, ORT_SEL("descr")) : nullptr;
    return text ? text : "";
}

// Runs a Perl file (Vantle_EvalScriptFile) and answers its value's wrapper (the caller's to
// free). A Perl error raises errorName "perl error while executing PATH: TEXT", after
// forgetting the file's time when forget is set (so that the next request tries again).
inline id evalScriptOrRaise(id interp, id path, id errorName, bool forget) {
    if (!interp) ns::raise(errorName, "perl error while executing %@: %s", path, "no Perl interpreter");
    int failed = 0;
    id value = Vantle_EvalScriptFile(interp, path, &failed);
    if (failed == 1) {
        std::string text = wrapperText(value);
        freeWrapper(value);
        if (forget) Vantle_ReloadCheckForget(path);
        ns::raise(errorName, "perl error while executing %@: %s", path, text.c_str());
    }
    return value;
}

// The file's last value names an existing package that holds symbols.
inline bool namesPackage(id interp, id wrapper) {
    if (!wrapper) return false;
    auto *perl = ort::send<PerlInterpreter *>(interp, ORT_SEL("perlInterpreter"));
    auto *sv = ort::send<SV *>(wrapper, ORT_SEL("sValue"));
    if (!perl || !sv) return false;
    dTHXa(perl);
    quillet::interp::Switch on(perl);
    if (!SvOK(sv) || SvROK(sv)) return false;
    HV *stash = gv_stashsv(sv, 0);
    return stash && SvTYPE(reinterpret_cast<SV *>(stash)) == SVt_PVHV && HvARRAY(stash);
}

// Lets the Perl object reach its owner as the read-only selfObject and takes the properties
// the package's %FLAGS sets.
inline void bindOwner(id perlObject, id owner, id flags) {
    ort::send<void>(perlObject, ORT_SEL("setIVar:toValue:raw:retain:"), "selfObject", owner, char(1), char(0));
    ort::send<void>(perlObject, ORT_SEL("_makeIVar:readOnly:"), "selfObject", char(1));
    ort::send<void>(perlObject, ORT_SEL("setPropertiesFromDictionary:"), flags);
}

// A request phase answered by the Perl method name: called with (first, context), nil as the
// shared QFNil; an answer other than nil or a VLElement raises invalidReturn.
inline id callPhase(id perlObject, const char *name, id first, id context, const char *invalidReturn) {
    id shared = sharedNil();
    id args = ns::mutableArray(2);
    ort::send<void>(args, ORT_SEL("addObject:"), first ? first : shared);
    ort::send<void>(args, ORT_SEL("addObject:"), context ? context : shared);
    id result = callPerl(perlObject, name, args);
    if (result && QFOstrel_CheckObjectType(result, "@\"VLElement\"", "", "", nullptr) == 1)
        ns::raise(ns::str(invalidReturn), "method -%s did not return a VLElement instance", name);
    return result;
}

// Perl's truth of a value that came from Perl, after its conversion: nil, QFNil, the strings
// "" and "0" and the number zero are false; a wrapped Perl value answers for itself (its
// overloaded bool runs under eval; a death raises "Perl Error"); any other object is true.
inline BOOL perlTruth(id value) {
    if (!value) return NO;
    if (ns::isString(value)) {
        const std::string_view text = ns::view(value);
        return text.empty() || text == "0" ? NO : YES;
    }
    if (ns::isKindOf(value, NSNumber_class())) return ort::send<double>(value, ORT_SEL("doubleValue")) != 0 ? YES : NO;
    if (ns::isKindOf(value, QFPerlVar_class())) return ort::send<char>(value, ORT_SEL("true")) ? YES : NO;
    return ns::isKindOf(value, QFNil_class()) ? NO : YES;
}

// The request phases' Perl methods.
constexpr char kWillPrepare[] = "willPrepareForRequestInContext";
constexpr char kDidPrepare[] = "didPrepareForRequestInContext";
constexpr char kWillGenerate[] = "willGenerateResponseInContext";
constexpr char kDidGenerate[] = "didGenerateResponseInContext";

}  // namespace vantle
