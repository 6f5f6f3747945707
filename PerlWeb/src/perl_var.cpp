// QFPerlVar: an object that owns one reference count of a Perl value.
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/NSException.h"
#include "ostrel/QFTcl.h"

#include "foundation/NSString.h"
#include "runtime/send.h"
#include "vantle/perl_object.h"
#include "web_priv.h"

using vantle::InterpScope;
using vantle::raiseDeath;

namespace {

// Wraps one Perl value in a runtime object and registers the class that does so. Each instance
// stores the value together with the interpreter that was current when it was initialised, and
// makes that interpreter current again before a step that may free the value, copy into it or run
// Perl code. The initialisers take one count and dealloc gives it back. The sv field may be NULL,
// so the methods test it before they look at the value. Perl failures are carried out of the
// interpreter scope as text and raised only afterwards.
Class perlVarClass = Nil;

// NULL after _initWithSV: was given NULL, or once refCountDec or dealloc has let the value go.
SV *valueOf(id self) { return static_cast<SV *>(reinterpret_cast<QFPerlVar *>(self)->sv); }
QFPerlVar *var(id self) { return reinterpret_cast<QFPerlVar *>(self); }

id initEmpty(id self, SEL) {
    // The super call starts from perlVarClass, not from the class of self. For an instance of a
    // subclass such as QFPerlRows, the latter would lead back to this same function.
    self = ort::sendSuper<id>(ort_super{self, perlVarClass->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    InterpScope scope(nullptr);
    PerlInterpreter *my_perl = scope.perl();
    var(self)->perl = my_perl;
    // newSV starts with a count of 1, which becomes the object's own, so no increment is needed
    // here.
    var(self)->sv = newSV(0);
    return self;
}

// Adds a count of its own and leaves the caller's alone. A caller that made the value must still
// drop its count, as keptRowsOf does: 1 when made, 2 once wrapped, 1 after its release.
id initWithSV(id self, SEL, void *value) {
    self = ort::sendSuper<id>(ort_super{self, perlVarClass->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    InterpScope scope(nullptr);
    PerlInterpreter *my_perl = scope.perl();
    var(self)->perl = my_perl;
    var(self)->sv = value;
    if (value) SvREFCNT_inc_simple_void_NN(static_cast<SV *>(value));
    return self;
}

// Allocates from the receiving class, so a subclass gets instances of itself. The result is
// autoreleased, and a NULL value gives nil instead of an empty wrapper.
id wrapSV(id cls, SEL, void *value) {
    if (!value) return nil;
    id object = ort::send<id>(cls, ORT_SEL("alloc"));
    object = ort::send<id>(object, ORT_SEL("_initWithSV:"), value);
    return ns::autorelease(object);
}

void dealloc(id self, SEL) {
    if (SV *value = valueOf(self)) {
        InterpScope scope(var(self)->perl);
        PerlInterpreter *my_perl = scope.perl();
        // Cleared before the count is dropped: freeing the value may run a Perl DESTROY, and code
        // that reaches this object then finds NULL instead of a value being freed.
        var(self)->sv = nullptr;
        SvREFCNT_dec(value);
    }
    ns::superDealloc(self, perlVarClass);
}

void *sValue(id self, SEL) { return valueOf(self); }

// Copies into the SV already held instead of switching to the other one, so whoever shares that SV
// sees the new contents. A NULL on either side, a read-only target or an aggregate leaves
// everything unchanged, silently. The source's get magic is not run.
void setSValue(id self, SEL, void *value) {
    SV *mine = valueOf(self);
    if (!value || !mine) return;
    InterpScope scope(var(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    if (SvREADONLY(mine) || SvTYPE(mine) >= SVt_PVAV) return;  // a copy would die
    sv_setsv_nomg(mine, static_cast<SV *>(value));
}

int refCount(id self, SEL) { return valueOf(self) ? static_cast<int>(SvREFCNT(valueOf(self))) : 0; }

// Needs no interpreter scope, since it only raises a counter in the value itself.
void refCountInc(id self, SEL) {
    if (SV *value = valueOf(self)) SvREFCNT_inc_simple_void_NN(value);
}

void refCountDec(id self, SEL) {
    SV *value = valueOf(self);
    if (!value) return;
    InterpScope scope(var(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    // With a count of 1 the value is freed below, so the pointer is forgotten first and dealloc
    // will not release it again. With a count of 2 the pointer stays, and dealloc still drops the
    // one left.
    if (SvREFCNT(value) == 1) var(self)->sv = nullptr;  // the last count: the value goes
    SvREFCNT_dec(value);
}

char isMortal(id self, SEL) { return valueOf(self) && SvTEMP(valueOf(self)) ? 1 : 0; }

char isSV(id self, SEL) {
    SV *value = valueOf(self);
    if (!value) return 0;
    const svtype type = SvTYPE(value);
    // The range begins above SVt_NULL, so a fresh undef, as init makes, answers 0. Globs lie
    // outside the range and are added by name.
    return (type >= SVt_IV && type <= SVt_PVMG) || type == SVt_PVGV ? 1 : 0;
}

char isType(id self, svtype type) { return valueOf(self) && SvTYPE(valueOf(self)) == type ? 1 : 0; }
char isAVOf(id self, SEL) { return isType(self, SVt_PVAV); }
char isHVOf(id self, SEL) { return isType(self, SVt_PVHV); }
char isCVOf(id self, SEL) { return isType(self, SVt_PVCV); }
char isGVOf(id self, SEL) { return isType(self, SVt_PVGV); }

// Perl's truth: an array or hash is true when it has elements; an overloaded bool runs under
// an eval, and its death raises "Perl Error".
char isTrue(id self, SEL) {
    SV *value = valueOf(self);
    if (!value) return 0;
    int answer;
    ostrel::DString death;
    {
        InterpScope scope(var(self)->perl);
        PerlInterpreter *my_perl = scope.perl();
        answer = vantle::truthOf(aTHX_ value, death);
    }
    // truthOf gives -1 when Perl died. Raising waits until the inner block has closed, so the
    // scope has ended by then.
    if (answer < 0) raiseDeath(death);
    return answer ? 1 : 0;
}

// A missing value gives 0, the same number as SVt_NULL, so the two cannot be told apart here.
int type(id self, SEL) { return valueOf(self) ? static_cast<int>(SvTYPE(valueOf(self))) : 0; }

// An overloaded "" runs under an eval; one that dies raises "Perl Error".
id description(id self, SEL) {
    SV *value = valueOf(self);
    const char *name = object_getClassName(self);
    if (!value) return ns::format("<%s: %s>", name, "");
    id text = nil;
    ostrel::DString death;
    bool died = false;
    std::exception_ptr raised;
    {
        InterpScope scope(var(self)->perl);
        PerlInterpreter *my_perl = scope.perl();
        const svtype t = SvTYPE(value);
        // Aggregates, code, formats and file handles have no string form to copy, so their type
        // word stands in: an array gives "<QFPerlVar: ARRAY>", a scalar holding 42 "<QFPerlVar:
        // 42>".
        if (t == SVt_PVAV || t == SVt_PVHV || t == SVt_PVCV || t == SVt_PVFM || t == SVt_PVIO)
            return ns::format("<%s: %s>", name, sv_reftype(value, 0));
        // textOf returns a mortal SV. This pair bounds its life, so its bytes must be copied into
        // the NSString before FREETMPS.
        ENTER;
        SAVETMPS;
        if (SV *form = vantle::textOf(aTHX_ value, death)) {
            STRLEN length;
            const char *bytes = SvPV_nomg_const(form, length);
            try {
                text = ns::format("<%s: %.*s>", name, static_cast<int>(length), bytes);
            } catch (...) {
                // Held back so that FREETMPS and LEAVE still run; leaving at once would unbalance
                // Perl's scope and temporaries stacks.
                raised = std::current_exception();
            }
        } else {
            died = true;
        }
        FREETMPS;
        LEAVE;
    }
    if (raised) std::rethrow_exception(raised);
    if (died) raiseDeath(death);
    return text;
}

// What the value is, in Perl's words, when it has no text of its own that a page may show
// (Perl's text of a reference or glob carries an address): "a code reference", "a glob", "a
// Shop::Item object". Nil for a plain scalar, whose text is its value.
id kindWithoutText(id self, SEL) {
    SV *value = valueOf(self);
    if (!value) return nil;
    const char *kind = nullptr;
    std::string object;
    {  // (macros only: no interpreter is needed)
        if (SvROK(value)) {
            SV *target = SvRV(value);
            // Blessing is tested before the referent's type, so a blessed hash is named by its
            // package and not called "a hash reference".
            if (SvOBJECT(target)) {
                // An object with overloaded operators may make its own text ("").
                if (HvAMAGIC(SvSTASH(target))) return nil;
                const char *package = HvNAME(SvSTASH(target));
                object = std::string("a ") + (package ? package : "blessed") + " object";
            } else {
                switch (SvTYPE(target)) {
                    case SVt_PVCV: kind = "a code reference"; break;
                    case SVt_PVAV: kind = "an array reference"; break;
                    case SVt_PVHV: kind = "a hash reference"; break;
                    case SVt_PVGV: kind = "a glob reference"; break;
                    case SVt_PVIO: kind = "a file handle"; break;
                    case SVt_PVFM: kind = "a format reference"; break;
                    default: kind = SvROK(target) ? "a reference to a reference" : "a scalar reference"; break;
                }
            }
        } else if (isGV_with_GP(value)) {
            kind = "a glob";
        } else {
            switch (SvTYPE(value)) {
                case SVt_PVAV: kind = "an array"; break;
                case SVt_PVHV: kind = "a hash"; break;
                case SVt_PVCV: kind = "a code value"; break;
                case SVt_PVIO: kind = "a file handle"; break;
                case SVt_PVFM: kind = "a format"; break;
                default: break;
            }
        }
    }
    if (!object.empty()) return ns::str(object);
    return kind ? ns::str(kind) : nil;
}

// Priority 201 runs before the 202 of defineRows, which names QFPerlVar as its superclass and so
// needs it registered first.
__attribute__((constructor(201))) void definePerlVar() {
    perlVarClass = ort::ClassBuilder("QFPerlVar", "NSObject", sizeof(QFPerlVar))
                       .ivar(ORT_IVAR(QFPerlVar, sv))
                       .ivar(ORT_IVAR(QFPerlVar, perl))
                       .method("init", initEmpty)
                       .method("_initWithSV:", initWithSV)
                       .classMethod("wrapSV:", wrapSV)
                       .method("dealloc", dealloc)
                       .method("sValue", sValue)
                       .method("setSValue:", setSValue)
                       .method("refCount", refCount)
                       .method("refCountInc", refCountInc)
                       .method("refCountDec", refCountDec)
                       .method("isMortal", isMortal)
                       .method("isSV", isSV)
                       .method("isAV", isAVOf)
                       .method("isHV", isHVOf)
                       .method("isCV", isCVOf)
                       .method("isGV", isGVOf)
                       .method("true", isTrue)
                       .method("type", type)
                       .method("description", description)
                       .method("kindWithoutText", kindWithoutText)
                       .build();
}

}  // namespace

extern "C" Class QFPerlVar_class(void) { return perlVarClass; }
