// Helpers shared by the runtime's units.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFTcl.h"
#include "quillet/current_perl.h"
#include "quillet/guarded.h"
#include "quillet/handles.h"
#include "quillet/perl.h"

namespace vantle {

// Raises "Perl Error" with the text of a death of Perl code reached from the web runtime.
[[noreturn]] inline void raiseDeath(const ostrel::DString &death) {
    ns::raise(ns::exception(ns::str("Perl Error"), ns::str(death.view())));
}

// Runs body(aTHX) under a Perl eval (the bridge's one trampoline): overloads, magic and tie
// methods that it reaches may die. True when it did not; else false with the death's text
// appended to error.
using quillet::handles::guarded;

// Whether reading a value can run Perl code: get-magic, or an overloaded object.
inline bool runsPerl(SV *sv) { return SvGMAGICAL(sv) || (SvROK(sv) && SvAMAGIC(sv)); }

// A new mortal holding a value's string form, made under an eval when that runs Perl code;
// NULL when that died, with the death's text appended to death.
SV *textOf(pTHX_ SV *value, Tcl_DString *death) noexcept;

// The same for the text of a message (an error value): a stringification that dies gives "a
// <Package> object whose text could not be made: <death>".
SV *messageOf(pTHX_ SV *value) noexcept;

// A trace line on standard output (printf), after what Perl has written to its STDOUT so far:
// Perl's STDOUT is flushed first, and the line is flushed after.
__attribute__((format(printf, 1, 2))) void trace(const char *format, ...) noexcept;

// Perl's truth of a value (an array or hash: whether it has elements), under an eval when that
// runs Perl code: 1 true, 0 false, -1 with the death's text appended to error.
int truthOf(pTHX_ SV *value, Tcl_DString *error) noexcept;


// Calls into Perl that the runtime has open now, one inside the other (perl_object.cpp).
int perlCallsOpen() noexcept;

// The rows of a plain Perl array kept as the page showed them (perl_rows.cpp): an object
// answering count and objectAtIndex: (autoreleased), or nil for any other value.
id keptRowsOf(pTHX_ SV *value);

// While one lives, the value read next at its level (a Perl method's answer, an instance
// variable; not a read nested inside that one) is kept as keptRowsOf keeps it.
class RowsCapture {
public:
    RowsCapture();
    ~RowsCapture();
    RowsCapture(const RowsCapture &) = delete;
    RowsCapture &operator=(const RowsCapture &) = delete;
    // A value read at that level of calls open.
    static void offer(pTHX_ SV *value, int level);
    id rows() const;  // nil when none was kept

private:
    int level_;
    RowsCapture *previous_;
    bool taken_ = false;
    id rows_ = nil;
};

inline bool packageIs(HV *stash, const char *name, STRLEN length) {
    if (!stash) return false;
    const char *have = HvNAME_get(stash);
    return have && static_cast<STRLEN>(HvNAMELEN_get(stash)) == length && std::memcmp(have, name, length) == 0;
}

// Whether sv is a reference to a value blessed into Quillet::Object (an object handle).
inline bool isHandle(SV *sv) {
    return sv && SvROK(sv) && SvOBJECT(SvRV(sv)) && packageIs(SvSTASH(SvRV(sv)), STR_WITH_LEN("Quillet::Object"));
}

// The object an object handle designates; nil for every other value (a class name included).
inline id handleObject(SV *sv) {
    if (!isHandle(sv)) return nil;
    char failed = 0;
    id object = Quillet_SVGetObject2NM(sv, nullptr, &failed);
    return failed ? nil : object;
}

// A key given as bytes, as Perl's hash calls take it: a negative length for UTF-8 beyond ASCII.
inline I32 hashKeyLength(const char *key, STRLEN length) {
    const U8 *bytes = reinterpret_cast<const U8 *>(key);
    const I32 n = static_cast<I32>(length);
    if (n > 0 && !is_utf8_invariant_string(bytes, length) && is_utf8_string(bytes, length)) return -n;
    return n;
}

// NSString of Perl text: UTF-8 text as it is (characters UTF-8 cannot carry as U+FFFD), other
// text with bytes beyond ASCII as its UTF-8 form unless the bytes already are valid UTF-8 (text
// read from a file without decoding).
inline id stringFromPerl(const char *bytes, STRLEN length, bool utf8) {
    dTHX;
    const U8 *p = reinterpret_cast<const U8 *>(bytes);
    if (is_utf8_invariant_string(p, length) || is_c9strict_utf8_string(p, length))
        return ns::str(std::string_view(bytes, length));
    if (utf8) {
        // Perl's characters may be surrogates or beyond U+10FFFF, which UTF-8 cannot carry:
        // each such character (or malformed sequence) becomes U+FFFD.
        std::string text;
        text.reserve(length);
        for (const U8 *s = p, *e = p + length; s < e;) {
            if (STRLEN n = isC9_STRICT_UTF8_CHAR(s, e)) {
                text.append(reinterpret_cast<const char *>(s), n);
                s += n;
            } else {
                text += "\xEF\xBF\xBD";
                s += std::min<STRLEN>(std::max<STRLEN>(UTF8SKIP(s), 1), STRLEN(e - s));
            }
        }
        return ns::str(text);
    }
    STRLEN upLength = length;
    U8 *up = bytes_to_utf8(p, &upLength);
    id text = nil;
    try {
        text = ns::str(std::string_view(reinterpret_cast<char *>(up), upLength));
    } catch (...) {
        Safefree(up);
        throw;
    }
    Safefree(up);
    return text;
}

// Calls f(entry) for every entry of a hash without moving its iterator.
template <class F>
void eachEntry(HV *hv, F &&f) {
    HE **buckets = HvARRAY(hv);
    if (!buckets) return;
    for (STRLEN i = 0; i <= HvMAX(hv); i++)
        for (HE *entry = buckets[i]; entry; entry = HeNEXT(entry))
            if (HeVAL(entry) && HeVAL(entry) != &PL_sv_placeholder) f(entry);
}

// Makes an interpreter current for a scope (none: the current one stays) and restores the
// previous one; perl() is the interpreter the scope runs in.
class InterpScope : public quillet::interp::Switch {
public:
    explicit InterpScope(void *perl)
        : Switch(static_cast<PerlInterpreter *>(perl)),
          perl_(perl ? static_cast<PerlInterpreter *>(perl) : previous()) {}
    PerlInterpreter *perl() const { return perl_; }

private:
    PerlInterpreter *perl_;
};

}  // namespace vantle
