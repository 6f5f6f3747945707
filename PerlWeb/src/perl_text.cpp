// The text and the truth of Perl values read from C++: an overloaded or magical value runs
// Perl code when it is read, so such a value is read under an eval (see web_priv.h).
#include <cstdarg>
#include <cstdio>

#include "ostrel/QFTcl.h"
#include "web_priv.h"

namespace vantle {

SV *textOf(pTHX_ SV *value, Tcl_DString *death) noexcept {
    SV *text = newSVpvs_flags("", SVs_TEMP);
    if (!value) return text;
    if (!runsPerl(value)) {
        if (SvOK(value) || SvROK(value)) sv_copypv_nomg(text, value);
        return text;
    }
    return guarded(aTHX_ death, [value, text](pTHX) { sv_copypv(text, value); }) ? text : nullptr;
}

SV *messageOf(pTHX_ SV *value) noexcept {
    ostrel::DString death;
    SV *text = textOf(aTHX_ value, death);
    if (!text) {
        // The death's own text was made under the eval already (a reference's death is named).
        const char *package = SvROK(value) && SvOBJECT(SvRV(value)) ? HvNAME_get(SvSTASH(SvRV(value))) : nullptr;
        text = sv_2mortal(newSVpvf("a %s object whose text could not be made: %s", package ? package : "Perl",
                                   death.text()));
    }
    return text;
}

int truthOf(pTHX_ SV *value, Tcl_DString *error) noexcept {
    if (!value) return 0;
    const svtype type = SvTYPE(value);
    if (type == SVt_PVAV || type == SVt_PVHV) {
        if (!SvRMAGICAL(value))
            return type == SVt_PVAV ? AvFILLp(reinterpret_cast<AV *>(value)) >= 0
                                    : HvUSEDKEYS(reinterpret_cast<HV *>(value)) > 0;
        // A tied aggregate answers through its FETCHSIZE or SCALAR.
        int answer = 0;
        if (!guarded(aTHX_ error, [value, type, &answer](pTHX) {
                answer = type == SVt_PVAV ? av_top_index(reinterpret_cast<AV *>(value)) >= 0
                                          : SvTRUE(hv_scalar(reinterpret_cast<HV *>(value)));
            }))
            return -1;
        return answer;
    }
    if (type == SVt_PVCV || type == SVt_PVFM || type == SVt_PVIO) return 1;
    if (!runsPerl(value)) return SvTRUE_nomg(value) ? 1 : 0;
    int answer = 0;
    if (!guarded(aTHX_ error, [value, &answer](pTHX) { answer = SvTRUE(value) ? 1 : 0; })) return -1;
    return answer;
}

void trace(const char *format, ...) noexcept {
    if (PerlInterpreter *my_perl = quillet::interp::currentPerl()) PerlIO_flush(PerlIO_stdout());
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

}  // namespace vantle
