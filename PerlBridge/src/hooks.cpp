// The bridge's hook callbacks (method calls on handles and on runtime class names, dereference
// of handles) and the pending call record they leave for the send functions.
#include "quillet/hooks.h"

#include <string>

#include "quillet/handles.h"
#include "runtime/runtime.h"

namespace {

// Pending call record (process-wide: a callback and the function it selects run back to back).
// The method name is not copied: it points into the calling op's constant name, or into the
// mortal qualified name of the call, or into the invocant, all alive until the call returns.
// A qualifier is a prefix of the qualified name and is copied to be terminated.
// The record belongs to the method op that filled it (and its interpreter): only the call that
// op starts (the op that runs next) reads it, so a record left by a call that never reached its
// function is never read by a later direct call.
const char *pendingMethod = nullptr;
const char *pendingQualifier = nullptr;
const OP *pendingCall = nullptr;  // the op after the method op: the call it starts
const void *pendingPerl = nullptr;
std::string qualifierCopy;

void clearPending() noexcept {
    pendingMethod = nullptr;
    pendingQualifier = nullptr;
    pendingCall = nullptr;
    pendingPerl = nullptr;
}

void notePendingCall(pTHX) noexcept {
    pendingCall = PL_op->op_next;
    pendingPerl = aTHX;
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
    // Kept only once the bridge has booted here: a method call made while its package is being
    // compiled (an import) must not keep the lookups of a package without its functions.
    if (lookups.owner == aTHX && lookups.objectStash && lookups.fastSend && lookups.classSend) return lookups;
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
    pendingQualifier = nullptr;
    const char *separator = nullptr;
    for (const char *p = name; *p; ++p)
        if (*p == ':' || *p == '\'') separator = p;
    const char *method = separator ? separator + 1 : name;
    bool lower = (*method >= 'a' && *method <= 'z') || *method == '_';
    if (!lower || !holdsCode(l.fastSend)) {
        clearPending();
        return nullptr;
    }
    if (separator) {
        const char *end = separator;
        if (*separator == ':' && end > name && end[-1] == ':') --end;
        try {
            qualifierCopy.assign(name, static_cast<size_t>(end - name));
        } catch (...) {
            clearPending();
            return nullptr;
        }
        pendingQualifier = qualifierCopy.c_str();
    }
    pendingMethod = method;
    notePendingCall(aTHX);
    return l.fastSend;
}

SV *methodCallback(pTHX_ SV *invocant, SV *name) noexcept {
    if (SvROK(invocant) || !SvOK(invocant) || !SvOK(name)) return nullptr;
    const Lookups &l = currentLookups(aTHX);
    if (!holdsCode(l.classSend)) return nullptr;
    const char *className = SvPV_nolen(invocant);
    if (!objc_lookUpClass(className)) return nullptr;
    pendingQualifier = className;
    pendingMethod = SvPV_nolen(name);
    notePendingCall(aTHX);
    return reinterpret_cast<SV *>(l.classSend);
}

HV *rv2hvCallback(pTHX_ SV *operand) noexcept { return QuilletPriv_GetMagicHV(aTHX_ operand); }

AV *rv2avCallback(pTHX_ SV *operand) noexcept { return QuilletPriv_GetMagicAV(aTHX_ operand); }

}  // namespace

extern "C" {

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
    return pendingMethod;
}
const char *QuilletPriv_PendingQualifier(void) noexcept {
    return pendingQualifier;
}
void QuilletPriv_ClearPending(void) noexcept { clearPending(); }

const char *QuilletPriv_TakePending(pTHX_ const char **qualifier) noexcept {
    const bool current = pendingCall && pendingPerl == aTHX && pendingCall == PL_op;
    const char *method = current ? pendingMethod : nullptr;
    *qualifier = current ? pendingQualifier : nullptr;
    return method;
}

}  // extern "C"
