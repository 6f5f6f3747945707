// Running Perl code from inside a conversion: a conversion is reached through C++ frames of
// the core, which a Perl die (a longjmp) must never cross. Code that can die runs inside an
// anonymous native sub called with G_EVAL; its death comes back as an error message.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ctype_priv.h"
#include "ostrel/QFTcl.h"

namespace {

struct GuardedCall {
    int (*fn)(pTHX_ void *);
    void *data;
    int answer;
};

XS(guardTrampoline) {
    dXSARGS;
    if (items != 1) XSRETURN_EMPTY;
    auto *call = INT2PTR(GuardedCall *, SvIVX(ST(0)));
    call->answer = call->fn(aTHX_ call->data);
    XSRETURN_EMPTY;
}

// One anonymous native sub per interpreter, owned by PL_modglobal.
CV *trampoline(pTHX) {
    SV **slot = hv_fetchs(PL_modglobal, "Quillet::CType::guard", 0);
    if (slot && SvROK(*slot)) return reinterpret_cast<CV *>(SvRV(*slot));
    CV *cv = newXS(nullptr, guardTrampoline, __FILE__);
    (void)hv_stores(PL_modglobal, "Quillet::CType::guard", newRV_noinc(reinterpret_cast<SV *>(cv)));
    return cv;
}

void appendDeath(pTHX_ Tcl_DString *error, SV *err) {
    if (SvROK(err)) {
        QFTcl_DStringApp(error, "died with a ", sv_reftype(SvRV(err), 1), " reference", nullptr);
        return;
    }
    STRLEN length = 0;
    const char *text = SvPV_nomg_const(err, length);
    while (length && text[length - 1] == '\n') length--;
    if (error) Tcl_DStringAppend(error, text, static_cast<int>(length));
}

int warnBody(pTHX_ void *message) {
    Perl_warn(aTHX_ "%s", static_cast<const char *>(message));
    return 0;
}

std::mutex ownedLock;
std::unordered_set<const void *> &owned() {
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

}  // namespace

namespace quillet::ctype {

int guarded(pTHX_ Tcl_DString *error, int (*fn)(pTHX_ void *), void *data) noexcept {
    GuardedCall call{fn, data, 1};
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    mXPUSHs(newSViv(PTR2IV(&call)));
    PUTBACK;
    call_sv(reinterpret_cast<SV *>(trampoline(aTHX)), G_EVAL | G_DISCARD | G_VOID);
    SV *err = ERRSV;
    int answer = call.answer;
    if (SvROK(err) || (SvOK(err) && SvCUR(err))) {
        appendDeath(aTHX_ error, err);
        answer = 1;
    }
    FREETMPS;
    LEAVE;
    return answer;
}

int warnThroughPerl(pTHX_ Tcl_DString *error, const char *message) noexcept {
    return guarded(aTHX_ error, warnBody, const_cast<char *>(message));
}

int refuseReadOnly(pTHX_ SV *sv, Tcl_DString *error) noexcept {
    if (!SvREADONLY(sv)) return 0;
    QFTcl_DStringApp(error, PL_no_modify, nullptr);
    return 1;
}

char *copyOwnedString(const char *text, size_t length) noexcept {
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    try {
        std::lock_guard<std::mutex> hold(ownedLock);
        owned().insert(copy);
    } catch (...) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

void freeOwnedString(char *text) noexcept {
    if (!text) return;
    {
        std::lock_guard<std::mutex> hold(ownedLock);
        if (!owned().erase(text)) return;
    }
    std::free(text);
}

bool isOwnedString(const char *text) noexcept {
    std::lock_guard<std::mutex> hold(ownedLock);
    return text && owned().count(text);
}

}  // namespace quillet::ctype
