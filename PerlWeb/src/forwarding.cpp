// The forwarding functions of an owner of a Perl object (a page's controller, the scripted
// application): which selectors the Perl object answers (a method under either Perl name of the
// selector, or a declared key read or set through an implicit accessor), the signature of such a
// selector (every argument and the result an object), and the forwarded call itself.
//
// Errors raise the caller's error name; Perl is reached only through the owner's calls
// (isPerlMethod, callPerl), which run it under eval.
#include <cstring>
#include <string>

#include "foundation/Foundation.h"
#include "ostrel/QFNil.h"
#include "quillet/selmap.h"
#include "runtime/send.h"
#include "vantle/controller.h"
#include "owner_priv.h"

namespace {

using namespace vantle;

int colons(const char *name) {
    int n = 0;
    for (const char *p = name; *p; ++p) n += *p == ':';
    return n;
}

}  // namespace

extern "C" {

BOOL Vantle_RespondsToSelector(id object, id perlObject, SEL sel) {
    const char *name = sel_getName(sel);
    if (!perlObject || !name) return NO;
    if (isPerlMethod(perlObject, vantle::PerlName::underscored(name).c_str())) return YES;
    vantle::PerlName capitalized = vantle::PerlName::capitalized(name);
    if (isPerlMethod(perlObject, capitalized.c_str())) return YES;
    vantle::PerlName setterKey = vantle::PerlName::setterKey(capitalized);
    bool setter = setterKey.size() > 0;
    const vantle::PerlName &key = setter ? setterKey : capitalized;
    if (colons(name) != (setter ? 1 : 0) || !key.size()) return NO;
    return ort::send<BOOL>(object, ORT_SEL("_isVar:"), ns::str(key.c_str()));
}

id Vantle_MethodSignatureForSelector(id object, id perlObject, SEL sel, id errorName) {
    const char *name = sel_getName(sel);
    if (!ort::send<BOOL>(object, ORT_SEL("respondsToSelector:"), sel))
        ns::raise(errorName, "%@ (%s) instances do not respond to %s", ort::send<id>(object, ORT_SEL("class")),
                  stashName(perlObject), name ? name : "");
    // "@@:" and one "@" per colon: every argument and the result are objects.
    std::string types = "@@:";
    types.append(static_cast<size_t>(colons(name ? name : "")), '@');
    return ns::signature(types.c_str());
}

void Vantle_ForwardInvocation(id, id perlObject, id invocation, id errorName) {
    SEL sel = ort::send<SEL>(invocation, ORT_SEL("selector"));
    id signature = ort::send<id>(invocation, ORT_SEL("methodSignature"));
    if (!signature) ns::raise(errorName, "no method signature in forward");
    const char *returnType = ort::send<const char *>(signature, ORT_SEL("methodReturnType"));
    if (!returnType || (*returnType != '@' && *returnType != 'v')) ns::raise(errorName, "non-id return in forward");
    auto n = static_cast<NSInteger>(ort::send<NSUInteger>(signature, ORT_SEL("numberOfArguments")));
    id args = ns::mutableArray(n > 2 ? static_cast<NSUInteger>(n - 2) : 0);
    for (NSInteger i = 2; i < n; ++i) {
        const char *type = ort::send<const char *>(signature, ORT_SEL("getArgumentTypeAtIndex:"), NSUInteger(i));
        if (!type || *type != '@') ns::raise(errorName, "non-id argument in forward");
        id value = ns::argument<id>(invocation, i);
        ort::send<void>(args, ORT_SEL("addObject:"), value ? value : sharedNil());
    }
    const char *name = sel_getName(sel);
    vantle::PerlName underscored = vantle::PerlName::underscored(name);
    vantle::PerlName capitalized = vantle::PerlName::capitalized(name);
    id result = nil;
    if (isPerlMethod(perlObject, underscored.c_str())) {
        result = callPerl(perlObject, underscored.c_str(), args);
    } else if (isPerlMethod(perlObject, capitalized.c_str())) {
        result = callPerl(perlObject, capitalized.c_str(), args);
    } else if (vantle::PerlName key = vantle::PerlName::setterKey(capitalized); key.size()) {
        if (n != 3) ns::raise(errorName, "set method \"%s\" called with %d arguments", capitalized.c_str(), int(n - 2));
        // The owner's back reference is not the page's to replace.
        if (!std::strcmp(key.c_str(), "selfObject"))
            ns::raise(errorName, "set method \"%s\" refused: \"selfObject\" is read-only", capitalized.c_str());
        id value = ns::at(args, 0);
        if (ns::isKindOf(value, QFNil_class())) value = nil;
        ort::send<void>(perlObject, ORT_SEL("setIVar:toValue:"), key.c_str(), value);
    } else {
        if (n != 2) ns::raise(errorName, "get method \"%s\" called with %d arguments", capitalized.c_str(), int(n - 2));
        result = ort::send<id>(perlObject, ORT_SEL("getIVarValue:"), capitalized.c_str());
    }
    QuilletPriv_AddSelector(sel);
    // A void method's invocation has no return value to set.
    if (*returnType == '@') ns::setReturnValue<id>(invocation, result);
}

}  // extern "C"
