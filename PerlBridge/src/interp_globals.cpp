// QFQuilletInterp's package variables by name and object handles: scalars set from wrappers
// or texts (through their set-magic, under the bridge's guard), variables of any kind read as
// wrappers, an object registered under a variable name or linked to one, and the class-side
// handle operations of the current interpreter. Each works in the object's interpreter, made
// current for the call.
#include "interp_class_priv.h"
#include "ostrel/QFTcl.h"
#include "quillet/handles.h"
#include "quillet/linkvar.h"
#include "runtime/send.h"

using quillet::handles::guarded;
using namespace quillet::interp;

namespace {

// Package variables that object code names are meant, never typos: -w does not report them
// as used only once.
constexpr I32 kCreate = GV_ADD | GV_ADDMULTI;

// The named variable: "$x" or "x" a scalar, "@x" an array, "%x" a hash; created when missing.
SV *variable(pTHX_ const char *name) {
    switch (name[0]) {
        case '$': return get_sv(name + 1, kCreate);
        case '@': return reinterpret_cast<SV *>(get_av(name + 1, kCreate));
        case '%': return reinterpret_cast<SV *>(get_hv(name + 1, kCreate));
        default: return get_sv(name, kCreate);
    }
}

// A wrapper of a new scalar that holds the object's handle (the wrapper holds the scalar's
// only reference), or nil. Works in the current interpreter.
id handleWrapper(id object, bool lookupOnly) {
    PerlInterpreter *my_perl = currentPerl();
    if (!my_perl) return nil;
    SV *sv = newSV(0);
    ostrel::DString error;
    if (!(lookupOnly ? Quillet_SVLookupObject(sv, object) : Quillet_SVSetObject(sv, object, error))) {
        SvREFCNT_dec_NN(sv);
        return nil;
    }
    return quillet::interp::wrapNoInc(aTHX_ sv);
}

}  // namespace

namespace quillet::interp {

id classRegisterObject(id, SEL, id object) { return handleWrapper(object, false); }
id classLookupObject(id, SEL, id object) { return handleWrapper(object, true); }

id classUnregisterObject(id self, SEL, id object) {
    Quillet_UnregisterObject(object);
    return self;
}

id setVar(Interp *self, SEL, const char *name, id wrapper) {
    SV *value = valueOf(wrapper);
    PerlInterpreter *my_perl = self->_perlInterpreter;
    // Whole arrays and hashes are not assigned: only scalars take a value here.
    if (!name || !value || !my_perl || name[0] == '@' || name[0] == '%') return asId(self);
    Switch on(my_perl);
    SV *target = variable(aTHX_ name);
    guarded(aTHX_ nullptr, [target, value](pTHX) { sv_setsv_mg(target, value); });
    return asId(self);
}

id setSVar(Interp *self, SEL, const char *name, const char *text) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return asId(self);
    Switch on(my_perl);
    SV *target = get_sv(name[0] == '$' ? name + 1 : name, kCreate);
    quillet::interp::setText(aTHX_ target, text);
    return asId(self);
}

id getVar(Interp *self, SEL, const char *name) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return nil;
    Switch on(my_perl);
    return quillet::interp::wrap(variable(aTHX_ name));
}

id registerObjectAs(Interp *self, SEL, id object, const char *name) {
    PerlInterpreter *my_perl = self->_perlInterpreter;
    if (!name || !my_perl) return nil;
    Switch on(my_perl);
    SV *target = get_sv(name, kCreate);
    // The new handle is made (and counted) before the scalar drops what it held, so
    // registering the object that the scalar already holds never frees it in between.
    SV *handle = newSV(0);
    bool stored = false;
    if (ostrel::DString error; Quillet_SVSetObject(handle, object, error))
        stored = guarded(aTHX_ nullptr, [target, handle](pTHX) { sv_setsv_mg(target, handle); });
    SvREFCNT_dec_NN(handle);
    return stored ? quillet::interp::wrap(target) : nil;
}

BOOL linkObjectAt(Interp *self, SEL, id *address, const char *name, BOOL readOnly) {
    if (!name || !self->_perlInterpreter) return NO;
    Switch on(self->_perlInterpreter);
    return Quillet_LinkVar(name, address, readOnly ? 1 : 0) ? YES : NO;
}

}  // namespace quillet::interp

