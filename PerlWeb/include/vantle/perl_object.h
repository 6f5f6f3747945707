// Perl values held by objects.
//
// QFPerlVar (NSObject) owns one reference count of a Perl value and answers questions about
// it. QFPerlObject (QFPerlVar) presents a reference to a blessed Perl hash as an object: the
// hash's keys are its instance variables, the package's variables its class variables and the
// package's subs its methods, called under eval with arguments and results converted by the
// bridge (whose hooks are the runtime's conversions). A QFPerlObject with magic keeps its hash
// tied to Vantle::Magic, so the objects stored in it stay retained; one without magic keeps
// them in its retained list. Two proxies of the same hash are equal and hash alike.
//
// Each value belongs to the interpreter that was current when the wrapper was made: every
// method (dealloc included) makes that interpreter current for its work and restores the
// previous one. Traces go to standard output.
//
// Methods (the C-string keys and names are NUL-terminated bytes):
//   QFPerlVar: init, _initWithSV:, +wrapSV:, sValue, setSValue:, refCount, refCountInc,
//     refCountDec, isMortal, isSV, isAV, isHV, isCV, isGV, true, type, description
//   QFPerlObject: +setTraceSet: +setTraceGet: +setTraceInvoke: +setTraceAll:,
//     initInInterp:stashName:magic:, initForRVHV:magic:, setTraceSet: setTraceGet:
//     setTraceInvoke: setRawGet: setRawSet: setTraceAll: setPropertiesFromDictionary:
//     _getBoolValueFor:, interp, stashName, description, allIVars, allIVarValues, isIVar:,
//     getIVarValue:raw: getIVarValue:, setIVar:toValue:raw:retain: setIVar:toValue:raw:
//     setIVar:toValue:, _makeIVar:readOnly:, retainSV: releaseSV:, _fullCVarName:type:,
//     isCVar:, getCVarValue:raw: getCVarValue:, setCVar:toValue:raw: setCVar:toValue:,
//     allCVars, isInstanceMethod:, isClassMethod:, invokeMethod:withArgs:classMethod:listContext:
//     (raises "Perl Error" with the reason on a Perl error or a missing method; the message
//     stays in $@), isEqual:, hash
#pragma once

#include "foundation/NSObject.h"
#include "quillet/perl.h"

struct QFPerlVar : NSObjectBase {
    void *sv;      // SV *: the value; one reference count is the object's
    void *perl;    // PerlInterpreter *: the interpreter the value belongs to
};

struct QFPerlObject : QFPerlVar {
    id interp;     // the interpreter object (not retained), nil until asked
    id rr;         // NSMutableArray of the objects held by an untied hash, one entry per store
    void *kept;    // what the object keeps between calls (owned; see perl_object_priv.h)
    char traceSet, traceGet, traceInvoke, rawGet, rawSet, magic, verbose;
};

extern "C" {
Class QFPerlVar_class(void);
Class QFPerlObject_class(void);
}
