// What the conversions share about Perl code and C strings:
// - Perl code reached from inside a conversion (get-magic, overloads, warning handlers) runs
//   under the bridge's one guard (a Perl eval): a conversion is reached through C++ frames of
//   the core, which a Perl die (a longjmp) must never cross.
// - Texts lent to C for one call: a value's own buffer, or a copy when Perl code made the text,
//   kept past the guards; both live until the caller's statement ends, so after the call.
// - Strings that conversions with QFOSTREL_FLAG_OWNED_STRING own: only those are freed by a
//   later conversion.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ctype_priv.h"
#include "handles_priv.h"
#include "ostrel/QFTcl.h"

namespace {

int warnBody(pTHX_ void *message) {
    Perl_warn(aTHX_ "%s", static_cast<const char *>(message));
    return 0;
}

std::mutex ownedLock;
std::unordered_set<const void *> &owned() {
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

// A value whose text Perl code makes when it is read: get-magic (ties, $1, substr), and
// references (an overload's answer, or "HASH(0x...)" in a buffer freed with the current
// scope) and globs (a new mortal).
bool textMadeByPerl(SV *sv) { return SvGMAGICAL(sv) || SvROK(sv) || isGV_with_GP(sv); }

}  // namespace

namespace quillet::ctype {

int warnThroughPerl(pTHX_ Tcl_DString *error, const char *message) noexcept {
    return guarded(aTHX_ error, warnBody, const_cast<char *>(message));
}

int refuseReadOnly(pTHX_ SV *sv, Tcl_DString *error) noexcept {
    if (!SvREADONLY(sv)) return 0;
    QFTcl_DStringApp(error, PL_no_modify, nullptr);
    return 1;
}

const char *readText(pTHX_ SV *sv, STRLEN *length) {
    SvGETMAGIC(sv);
    *length = 0;
    if (!SvOK(sv)) return nullptr;
    return SvPV_nomg_const(sv, *length);
}

const char *lendText(pTHX_ SV *sv, STRLEN *length, bool copy, bool writable, bool *ownBuffer) {
    if (ownBuffer) *ownBuffer = false;
    const char *text = readText(aTHX_ sv, length);
    // a text too long to become a C string is refused by the caller: never copied first
    if (!text || *length > static_cast<STRLEN>(INT_MAX)) return text;
    if (writable && !copy && !textMadeByPerl(sv)) {
        // C may write into it: a read-only value (a constant) lends a copy, a variable its own
        // buffer, unshared first (a shared one is also a constant's, or another variable's)
        if (SvREADONLY(sv)) {
            copy = true;
        } else if (SvIsCOW(sv)) {
            sv_force_normal_flags(sv, 0);
            text = SvPVX_const(sv);
        }
    }
    if (!(copy || textMadeByPerl(sv))) {
        if (ownBuffer) *ownBuffer = true;
        return text;
    }
    return SvPVX_const(quillet::handles::keepPastGuards(aTHX_ newSVpvn(text, *length)));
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

bool isOwnedString(const char *text) noexcept {
    if (!text) return false;
    std::lock_guard<std::mutex> hold(ownedLock);
    return owned().count(const_cast<char *>(text)) != 0;
}

void freeOwnedString(char *text) noexcept {
    if (!text) return;
    {
        std::lock_guard<std::mutex> hold(ownedLock);
        if (!owned().erase(text)) return;
    }
    std::free(text);
}

}  // namespace quillet::ctype
