// The interpreter's hook points (op wrappers and hook pointers) and the bridge's callbacks.
#include "quillet/hooks.h"

#include <cstring>
#include <string>

#include "runtime/runtime.h"

// The handle and view functions of the registry; weak until their unit is linked in.
extern "C" HV *QuilletPriv_GetMagicHV(pTHX_ SV *operand) noexcept __attribute__((weak));
extern "C" AV *QuilletPriv_GetMagicAV(pTHX_ SV *operand) noexcept __attribute__((weak));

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
std::string qualifiedScratch;

const char *qualifiedName(pTHX_ MethodOp kind, SV *meth, STRLEN *length) {
    STRLEN mlen;
    const char *m = SvPV_const(meth, mlen);
    if (kind == kNamed || kind == kDynamic) {
        *length = mlen;
        return m;
    }
    qualifiedScratch.clear();
    if (kind == kRedir || kind == kRedirSuper) {
        STRLEN clen;
        const char *c = SvPV_const(cMETHOPx_rclass(PL_op), clen);
        qualifiedScratch.append(c, clen).append("::");
    }
    if (kind == kSuper || kind == kRedirSuper) qualifiedScratch.append("SUPER::");
    qualifiedScratch.append(m, mlen);
    *length = qualifiedScratch.size();
    return qualifiedScratch.c_str();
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

    SV *answer = nullptr;
    try {
        if (SvROK(invocant)) {
            SV *object = SvRV(invocant);
            if (!SvOBJECT(object) || !fetchmethodHook) return nullptr;
            STRLEN length;
            const char *name = qualifiedName(aTHX_ kind, meth, &length);
            answer = reinterpret_cast<SV *>(fetchmethodHook(aTHX_ SvSTASH(object), name));
        } else {
            if (!methodHook) return nullptr;
            SV *name = meth;
            if (kind != kNamed && kind != kDynamic) {
                STRLEN length;
                const char *text = qualifiedName(aTHX_ kind, meth, &length);
                name = newSVpvn_flags(text, length, SVs_TEMP);
            }
            answer = methodHook(aTHX_ invocant, name);
        }
    } catch (...) {
        return nullptr;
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

// ---- the bridge's callbacks -------------------------------------------------------------------

// Pending call record (process-wide: a callback and the function it selects run back to back).
std::string pendingMethod, pendingQualifier;
bool hasPendingMethod = false, hasPendingQualifier = false;

void clearPending() noexcept {
    hasPendingMethod = false;
    hasPendingQualifier = false;
}

// What the callbacks look up in the current interpreter, kept for the interpreter that was
// current when it was filled. An interpreter's exit handler empties it, so an interpreter
// later allocated at the same address never sees another's globs.
struct Lookups {
    PerlInterpreter *owner = nullptr;
    HV *objectStash = nullptr;
    GV *fastSend = nullptr;
    GV *classSend = nullptr;
};
Lookups lookups;

void forgetLookups(pTHX_ void *) noexcept {
    if (lookups.owner == aTHX) lookups = Lookups{};
}

const Lookups &currentLookups(pTHX) noexcept {
    static Lookups during;  // answers while an interpreter is being destroyed; never kept
    if (lookups.owner == aTHX && lookups.objectStash) return lookups;
    Lookups fresh;
    fresh.owner = aTHX;
    fresh.objectStash = gv_stashpvs("Quillet::Object", 0);
    fresh.fastSend = gv_fetchpvs("Quillet::fast_msg_send", 0, SVt_PVCV);
    fresh.classSend = gv_fetchpvs("Quillet::class_msg_send", 0, SVt_PVCV);
    if (PL_phase == PERL_PHASE_DESTRUCT) {
        during = fresh;
        return during;
    }
    SV **registered = hv_fetchs(PL_modglobal, "Quillet::hooks::exit", TRUE);
    if (registered && !SvTRUE(*registered)) {
        sv_setiv(*registered, 1);
        call_atexit(forgetLookups, nullptr);
    }
    lookups = fresh;
    return lookups;
}

bool holdsCode(GV *gv) { return gv && isGV_with_GP(gv) && GvCV(gv); }

GV *fetchmethodCallback(pTHX_ HV *stash, const char *name) noexcept {
    const Lookups &l = currentLookups(aTHX);
    if (!stash || stash != l.objectStash) {
        clearPending();
        return nullptr;
    }
    hasPendingQualifier = false;
    const char *separator = nullptr;
    for (const char *p = name; *p; ++p)
        if (*p == ':' || *p == '\'') separator = p;
    const char *method = separator ? separator + 1 : name;
    bool lower = (*method >= 'a' && *method <= 'z') || *method == '_';
    if (!lower || !holdsCode(l.fastSend)) {
        clearPending();
        return nullptr;
    }
    try {
        if (separator) {
            const char *end = separator;
            if (*separator == ':' && end > name && end[-1] == ':') --end;
            pendingQualifier.assign(name, static_cast<size_t>(end - name));
            hasPendingQualifier = true;
        }
        pendingMethod.assign(method);
        hasPendingMethod = true;
    } catch (...) {
        clearPending();
        return nullptr;
    }
    return l.fastSend;
}

SV *methodCallback(pTHX_ SV *invocant, SV *name) noexcept {
    if (SvROK(invocant) || !SvOK(invocant) || !SvOK(name)) return nullptr;
    const Lookups &l = currentLookups(aTHX);
    if (!holdsCode(l.classSend)) return nullptr;
    const char *className = SvPV_nolen(invocant);
    if (!objc_lookUpClass(className)) return nullptr;
    try {
        pendingQualifier.assign(className);
        pendingMethod.assign(SvPV_nolen(name));
        hasPendingQualifier = hasPendingMethod = true;
    } catch (...) {
        clearPending();
        return nullptr;
    }
    return reinterpret_cast<SV *>(l.classSend);
}

HV *rv2hvCallback(pTHX_ SV *operand) noexcept {
    return QuilletPriv_GetMagicHV ? QuilletPriv_GetMagicHV(aTHX_ operand) : nullptr;
}

AV *rv2avCallback(pTHX_ SV *operand) noexcept {
    return QuilletPriv_GetMagicAV ? QuilletPriv_GetMagicAV(aTHX_ operand) : nullptr;
}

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

void QuilletPriv_InstallHookCallbacks(void) noexcept {
    static bool installed = false;
    if (installed) return;
    installed = true;
    _QFCPerl_setMethodHook(methodCallback);
    _QFCPerl_setFetchmethodHook(fetchmethodCallback);
    _QFCPerl_setRV2HVHook(rv2hvCallback);
    _QFCPerl_setRV2AVHook(rv2avCallback);
}

const char *QuilletPriv_PendingMethod(void) noexcept {
    return hasPendingMethod ? pendingMethod.c_str() : nullptr;
}
const char *QuilletPriv_PendingQualifier(void) noexcept {
    return hasPendingQualifier ? pendingQualifier.c_str() : nullptr;
}
void QuilletPriv_ClearPending(void) noexcept { clearPending(); }

}  // extern "C"
