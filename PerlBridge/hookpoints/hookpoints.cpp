// The interpreter's hook points: the wrappers of the five method-call ops and the four hook
// pointers they (and the dereference overload) consult. This unit is part of the program, not
// of the bridge's library: the ops must be hooked before the first script is compiled, and a
// program that never loads the bridge pays only for the wrappers' pointer tests. It uses no C++
// library, so the program starts without loading one.
#include "quillet/hooks.h"

namespace {

QFCPerl_FetchmethodHook fetchmethodHook = nullptr;
QFCPerl_MethodHook methodHook = nullptr;
QFCPerl_RV2HVHook rv2hvHook = nullptr;
QFCPerl_RV2AVHook rv2avHook = nullptr;

// ---- op wrappers ----------------------------------------------------------------------------

enum MethodOp { kNamed, kDynamic, kSuper, kRedir, kRedirSuper, kOpCount };
constexpr int kOpTypes[kOpCount] = {OP_METHOD_NAMED, OP_METHOD, OP_METHOD_SUPER, OP_METHOD_REDIR,
                                    OP_METHOD_REDIR_SUPER};
Perl_ppaddr_t originalOp[kOpCount];

// The method name as the lookup sees it: qualified calls keep their qualifier in front
// ("SUPER::name", "Pkg::name", "Pkg::SUPER::name").
SV *qualifiedName(pTHX_ MethodOp kind, SV *meth) {
    if (kind == kNamed || kind == kDynamic) return meth;
    SV *name = sv_newmortal();
    sv_setpvs(name, "");
    if (kind == kRedir || kind == kRedirSuper) sv_catpvf(name, "%" SVf "::", SVfARG(cMETHOPx_rclass(PL_op)));
    if (kind == kSuper || kind == kRedirSuper) sv_catpvs(name, "SUPER::");
    sv_catsv(name, meth);
    return name;
}

// Asks the hooks about the call PL_op is about to look up; answers the code to call or NULL.
SV *askHooks(pTHX_ MethodOp kind) noexcept {
    SV **base = PL_stack_base + TOPMARK;
    SV **top = PL_stack_sp;
    if (kind == kDynamic) --top;  // the method name is on top of the arguments
    if (base + 1 > top) return nullptr;  // no invocant: Perl reports it
    SV *invocant = base[1];
    if (SvGMAGICAL(invocant)) {  // a tied invocant is fetched once, here
        invocant = sv_mortalcopy(invocant);
        base[1] = invocant;
    }
    SV *meth = kind == kDynamic ? *PL_stack_sp : cMETHOPx_meth(PL_op);
    if (SvROK(meth)) return nullptr;  // $obj->$coderef

    SV *answer;
    if (SvROK(invocant)) {
        SV *object = SvRV(invocant);
        if (!SvOBJECT(object) || !fetchmethodHook) return nullptr;
        const char *name = SvPV_nolen_const(qualifiedName(aTHX_ kind, meth));
        answer = reinterpret_cast<SV *>(fetchmethodHook(aTHX_ SvSTASH(object), name));
    } else {
        if (!methodHook) return nullptr;
        answer = methodHook(aTHX_ invocant, qualifiedName(aTHX_ kind, meth));
    }
    if (answer && isGV_with_GP(answer)) answer = reinterpret_cast<SV *>(GvCV(reinterpret_cast<GV *>(answer)));
    return answer;
}

template <MethodOp kind>
OP *hookedMethodOp(pTHX) noexcept {
    if (fetchmethodHook || methodHook) {
        if (SV *code = askHooks(aTHX_ kind)) {
            dSP;
            if (kind == kDynamic) {
                SETs(code);
            } else {
                XPUSHs(code);
            }
            PUTBACK;
            return PL_op->op_next;
        }
    }
    return originalOp[kind](aTHX);
}

constexpr Perl_ppaddr_t kWrappers[kOpCount] = {hookedMethodOp<kNamed>, hookedMethodOp<kDynamic>,
                                               hookedMethodOp<kSuper>, hookedMethodOp<kRedir>,
                                               hookedMethodOp<kRedirSuper>};

}  // namespace

extern "C" {

QFCPerl_FetchmethodHook _QFCPerl_setFetchmethodHook(QFCPerl_FetchmethodHook hook) noexcept {
    return fetchmethodHook = hook;
}
QFCPerl_MethodHook _QFCPerl_setMethodHook(QFCPerl_MethodHook hook) noexcept { return methodHook = hook; }
QFCPerl_RV2HVHook _QFCPerl_setRV2HVHook(QFCPerl_RV2HVHook hook) noexcept { return rv2hvHook = hook; }
QFCPerl_RV2AVHook _QFCPerl_setRV2AVHook(QFCPerl_RV2AVHook hook) noexcept { return rv2avHook = hook; }
QFCPerl_FetchmethodHook _QFCPerl_getFetchmethodHook(void) noexcept { return fetchmethodHook; }
QFCPerl_MethodHook _QFCPerl_getMethodHook(void) noexcept { return methodHook; }
QFCPerl_RV2HVHook _QFCPerl_getRV2HVHook(void) noexcept { return rv2hvHook; }
QFCPerl_RV2AVHook _QFCPerl_getRV2AVHook(void) noexcept { return rv2avHook; }

void QFCPerl_InstallOpHooks(void) noexcept {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int i = 0; i < kOpCount; ++i) {
        originalOp[i] = PL_ppaddr[kOpTypes[i]];
        PL_ppaddr[kOpTypes[i]] = kWrappers[i];
    }
}

}  // extern "C"
