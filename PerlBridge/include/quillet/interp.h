// The object side of embedded Perl: QFQuilletInterp drives one Perl interpreter (creates or
// adopts it, evaluates text and files, calls code values, reads and sets package variables,
// publishes objects under Perl names); the value wrappers QFQuilletVar, QFQuilletSV,
// QFQuilletAV and QFQuilletHV hold one counted reference to a Perl value each.
//
// Several interpreters may live in one process, one current at a time. Every operation of an
// interpreter object makes its interpreter current and restores the one it found, on every
// path. A wrapper records the interpreter that was current when it was made (its value's) and
// switches to it and back for each operation, free included. No operation lets a Perl die or a
// C++ exception escape: Perl code reached by an operation runs under a Perl eval.
#pragma once

#include "ostrel/QFInterp.h"
#include "quillet/perl.h"
#include "runtime/encoding.h"

// Encodings of Perl's structures in method signatures. The interpreter's matches the Perl C
// type table's row (by size, its members are never converted); values and hash entries are
// only passed by address.
namespace quillet::interp {
constexpr ort::Text<64> interpreterEncoding() {
    ort::Text<64> t;
    t.append("{interpreter=[");
    t.append((sizeof(PerlInterpreter) + 7) / 8);
    t.append("q]}");
    return t;
}
}  // namespace quillet::interp

template <>
struct ort::TypeEncoding<PerlInterpreter> {
    static constexpr ort::Text<64> text = quillet::interp::interpreterEncoding();
    static constexpr const char *value = text.c_str();
    static constexpr bool aggregate = true;
};
ORT_STRUCT_ENCODING(SV, "{sv=^vII^v}");

// A string argument that a do_ operation takes over: malloc'ed by the caller, released with
// free by the operation. It travels as a char * and is encoded as a bycopy C string ("O*"), so
// that a sender that holds the text elsewhere (Perl, through the bridge) hands over a malloc'ed
// copy of its own instead of lending its text.
struct QuilletTakenString;
template <>
struct ort::TypeEncoding<QuilletTakenString *> {
    static constexpr const char *value = "O*";
    static constexpr bool aggregate = false;
};
ORT_STRUCT_ENCODING(HE, "{he=^v^v^v}");

struct QFQuilletInterpObject : QFInterpObject {
    PerlInterpreter *_perlInterpreter;  // NULL before initialisation and after free
    id _interactor;                     // set during eval:errorCode:listContext:interactor:
    void *_reserved;
    char _ownership;                    // a QuilletInterpOwnership
};

enum QuilletInterpOwnership : char {
    QuilletInterpAdopted = 0,  // someone else's interpreter: free leaves it alone
    QuilletInterpCreated = 1,  // made by init: free destroys it
    QuilletInterpOfBoot = 2,   // adopted by the package boot: freed when its interpreter ends
};

struct QFQuilletVarObject : ort_object {
    SV *sv;                   // one counted reference (may be NULL)
    PerlInterpreter *_perl;   // the interpreter the value belongs to
};

struct QFQuilletHVObject : QFQuilletVarObject {
    HE *he;  // iteration cursor: NULL before the first iterNext and after the last entry
};

extern "C" {

Class QFQuilletInterp_class(void) noexcept;
Class QFQuilletVar_class(void) noexcept;
Class QFQuilletSV_class(void) noexcept;
Class QFQuilletAV_class(void) noexcept;
Class QFQuilletHV_class(void) noexcept;

// The extension initialiser of interpreters that QFQuilletInterp creates: DynaLoader's and the
// bridge's bootstraps, then _xsInit to the class.
void QuilletPriv_InterpXSInit(pTHX) noexcept;

// The one evaluation routine behind the eval and evalFile operations: calls the Perl function
// with the text as its only argument, in the interpreter (made current, the previous one
// restored). *errorCode (may be NULL) is 0, or 1 after a death. Answers a wrapper (see
// QFQuilletInterp's eval operations) or nil. "Unprotected" calls run under a Perl eval too: a
// death never unwinds through object code; $@ keeps the error for the caller to read.
id QuilletPriv_InterpEval(PerlInterpreter *perl, const char *function, const char *text, bool unprotected,
                          bool arrayResult, bool listContext, int *errorCode) noexcept;

}  // extern "C"
