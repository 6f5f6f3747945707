// QFPerlObject's Perl methods: whether the package has a method (answers kept per object while
// Perl's generations of the package say they hold), the call of a method under eval with its
// arguments and answers converted by the bridge, and key-value access (a key is a method of
// that name, else an instance variable). Calls into Perl nested one inside the other are
// counted and bounded.
//
// Perl is called only with G_EVAL, and only Perl API calls that cannot die run while this
// unit's C++ objects (the interpreter scope) are live; an error's text is made under eval (its
// "" overload may die). Perl's stack is read by offset after anything that may run Perl code
// (a conversion may grow it).
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFTcl.h"
#include "perl_object_priv.h"
#include "vantle/convert.h"

using vantle::InterpScope;

namespace vantle::perlobject {

thread_local constinit int gPerlNesting = 0;

namespace {

constexpr int kMaxPerlNesting = 100;

bool findsMethod(pTHX_ HV *stash, const char *name) {
    if (!stash || !name) return false;
    GV *gv = gv_fetchmethod_autoload(stash, name, TRUE);
    if (!gv) return false;
    if (SvTYPE(gv) == SVt_PVCV) return true;
    return isGV_with_GP(gv) && GvCV(gv);
}

HV *stashOf(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv))) return nullptr;
    return SvSTASH(SvRV(sv));
}

// Why a method cannot be called, or NULL when it can.
SV *missingMethod(pTHX_ id self, const char *name, char classMethod) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return newSVpvs("Bad perl object (not a hash ref)");
    if (!stashOf(self)) return newSVpvs("Perl object is not blessed");
    if (findsMethod(aTHX_ stashOf(self), name)) return nullptr;
    return newSVpvf("No %s method \"%s\" in package %s", classMethod ? "class" : "instance", name ? name : "",
                    packageName(self));
}

// The values a call answered, count of them in Perl's order (held where nothing else changes
// them while they are converted).
id convertResults(pTHX_ id self, const char *name, SV **first, int count, char listContext, SV **reason) {
    auto convertResult = [&](SV *value) { return convertValue(aTHX_ self, value, "the value of method", name, reason); };
    QFPerlObject *o = obj(self);
    if (count == 0) {
        if (o->traceInvoke) TRACE("returning nil\n");
        return nil;
    }
    if (count == 1) {
        id value = convertResult(first[0]);
        if (!listContext) {
            if (o->traceInvoke) TRACE("returning: %s\n", orNull(describe(value)));
            return value;
        }
        id result = ns::mutableArray(1);
        ort::send<void>(result, ORT_SEL("addObject:"), value ? value : nilElement());
        if (o->traceInvoke) TRACE("returning 1 value: %s\n", orNull(describe(value)));
        return result;
    }
    if (!listContext) {
        *reason = newSVpvf("perl method %s returned %d values in scalar context", orNull(name), count);
        if (o->traceInvoke) TRACE("ERROR\n");
        return nil;
    }
    id result = ns::mutableArray(static_cast<NSUInteger>(count));
    if (o->traceInvoke) TRACE("returning %d values:\n", count);
    // The last value first, each inserted at the front: the array keeps Perl's order.
    for (int k = 0; k < count; k++) {
        id value = convertResult(first[count - 1 - k]);
        if (o->traceInvoke) TRACE("\t%d: %s\n", k, orNull(describe(value)));
        ort::send<void>(result, ORT_SEL("insertObject:atIndex:"), value ? value : nilElement(), NSUInteger(0));
    }
    return result;
}


struct PerlNesting {
    PerlNesting() { ++gPerlNesting; }
    ~PerlNesting() { --gPerlNesting; }
};

}  // namespace

char isInstanceMethod(id self, SEL, const char *name) {
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    HV *stash = stashOf(self);
    if (!stash || !name) return 0;
    MethodAnswers &answers = kept(self).methods;
    const int kept = answers.find(aTHX_ stash, name);
    if (kept >= 0) return static_cast<char>(kept);
    const bool found = findsMethod(aTHX_ stash, name);
    answers.keep(aTHX_ stash, name, found);
    return found ? 1 : 0;
}

char isClassMethod(id self, SEL, const char *name) { return isInstanceMethod(self, nullptr, name); }

// A value converted for the object side. A value that cannot be (a stale object handle in
// its data) leaves the reason in *reason, prefixed with what the value is.
id convertValue(pTHX_ id self, SV *value, const char *what, const char *name, SV **reason) {
    if (obj(self)->rawGet) return Vantle_ObjectForSV_Raw(value, nullptr, nullptr);
    ostrel::DString error;
    char failed = 0;
    id object = Quillet_ObjectForSV(value, error, &failed);
    if (failed && !*reason)
        *reason = newSVpvf("%s %s of %s cannot be converted: %s", what, orNull(name), packageName(self),
                           error.text());
    return failed ? nil : object;
}

id invokeMethod(id self, SEL, const char *name, id args, char classMethod, char listContext) {
    QFPerlObject *o = obj(self);
    if (gPerlNesting >= kMaxPerlNesting)
        ns::raise(ns::str("VLLimitException"), "method %s of %s called with %d calls into Perl open, one inside the other (the limit)",
                  name ? name : "", packageName(self), kMaxPerlNesting);
    PerlNesting nesting;
    id result = nil;
    id reasonText = nil;   // the error's text
    std::exception_ptr raised;
    {
        InterpScope scope(o->perl);
        PerlInterpreter *my_perl = scope.perl();
        const char *package = packageName(self);
        const char *sign = classMethod ? "+" : "-";
        ENTER;
        SAVETMPS;
        // The invocant and arguments wait on Perl's stack above its top as it was; offsets, not
        // pointers: the stack may be reallocated by a conversion. An exception raised by an
        // object (a description, the argument array) leaves the stack as it was and the scope
        // closed before it goes on.
        const SSize_t stackBase = PL_stack_sp - PL_stack_base;
        SV *reason = nullptr;  // the error, owned here until its text is made
        try {
            {
                dSP;
                XPUSHs(classMethod ? sv_2mortal(newSVpv(package, 0)) : valueOf(self) ? valueOf(self) : &PL_sv_undef);
                PUTBACK;
            }
            if (o->traceInvoke) TRACE("%s Entering %s%s\n", package, sign, orNull(name));
            const NSUInteger argc = args ? ns::count(args) : 0;
            for (NSUInteger i = 0; i < argc; i++) {
                id arg = ns::at(args, i);
                if (o->traceInvoke) TRACE("\targ %d: %s\n", static_cast<int>(i), orNull(describe(arg)));
                SV *argSV = sv_newmortal();
                if (o->rawSet)
                    Vantle_SVForObject_Raw(argSV, arg, nullptr);
                else
                    Quillet_SVForObject(argSV, arg, nullptr);
                dSP;
                XPUSHs(argSV);
                PUTBACK;
            }
            Results results;
            if (SV *missing = missingMethod(aTHX_ self, name, classMethod)) {
                sv_setsv(ERRSV, missing);
                SvREFCNT_dec(missing);
            } else {
                // Through the bridge's entry (a stack of its own, G_EVAL, an exit caught), bounded
                // by this runtime's own count (kMaxPerlNesting, checked above) instead of the entry's.
                SV **invocant = PL_stack_base + stackBase + 1;  // the arguments follow it
                QuilletPriv_CallMethod(aTHX_ name, listContext ? G_LIST : G_SCALAR, invocant, PL_stack_sp - invocant + 1,
                                       Results::collect, &results, 1);
            }
            PL_stack_sp = PL_stack_base + stackBase;
            if (o->traceInvoke) TRACE("%s %s%s ", package, sign, orNull(name));
            // $@ is tested without running its bool overload; its text is made under eval.
            SV *err = ERRSV;
            if (SvROK(err) || SvTRUE_nomg(err)) {
                reason = newSVsv_nomg(err);
                if (o->traceInvoke) TRACE("ERROR: %s\n", SvPV_nolen(vantle::messageOf(aTHX_ reason)));
            } else {
                if (!listContext && results.count == 1)
                    vantle::RowsCapture::offer(aTHX_ results.values()[0], gPerlNesting - 1);
                result = convertResults(aTHX_ self, name, results.values(), results.count, listContext, &reason);
            }
            if (reason) {
                STRLEN length;
                SV *text = vantle::messageOf(aTHX_ reason);
                const char *bytes = SvPV_nomg_const(text, length);
                // A death that is this same error passed up through Perl (a recursion through
                // the runtime) is raised as it is, not once more inside its own name.
                static constexpr std::string_view kOwnName = "[NSException Perl Error]: ";
                while (length > kOwnName.size() && std::string_view(bytes, kOwnName.size()) == kOwnName) {
                    bytes += kOwnName.size();
                    length -= kOwnName.size();
                }
                reasonText = vantle::stringFromPerl(bytes, length, SvUTF8(text));
                SvREFCNT_dec(reason);
                reason = nullptr;
            }
            PL_stack_sp = PL_stack_base + stackBase;
        } catch (...) {
            PL_stack_sp = PL_stack_base + stackBase;
            if (reason) SvREFCNT_dec(reason);
            raised = std::current_exception();
        }
        FREETMPS;
        LEAVE;
    }
    if (raised) std::rethrow_exception(raised);
    if (reasonText) ns::raise(ns::exception(ns::str("Perl Error"), reasonText));
    return result;
}

// Key-value access, as a key path reaches a Perl object: a key is the Perl method of that name
// (called with no arguments), else the hash's entry; it is set through the method set<Key>
// (called with the value), else into the hash. "selfObject" is not the page's to replace.
id valueForKey(id self, SEL, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return nil;
    if (isInstanceMethod(self, nullptr, k)) return invokeMethod(self, nullptr, k, nil, 0, 0);
    return getIVarValue(self, nullptr, k);
}

void takeValueForKey(id self, SEL sel, id value, id key) {
    const char *k = key ? ns::cstr(key) : nullptr;
    if (!k || !*k) return;
    if (!std::strcmp(k, "selfObject"))
        ns::raise(ns::str("Perl Error"), "%s: \"selfObject\" of %s is read-only", sel_getName(sel), packageName(self));
    std::string setter = std::string("set") + static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) + (k + 1);
    if (isInstanceMethod(self, nullptr, setter.c_str())) {
        id args = ns::mutableArray(1);
        if (value) ort::send<void>(args, ORT_SEL("addObject:"), value);
        invokeMethod(self, nullptr, setter.c_str(), args, 0, 0);
        return;
    }
    setIVar(self, nullptr, k, value);
}

}  // namespace vantle::perlobject
