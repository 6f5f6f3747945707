// The runtime's conversion hooks and their raw forms.
#include "vantle/convert.h"

#include <cstring>
#include <string>

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "ostrel/QFTcl.h"
#include "quillet/convert.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "vantle/magic.h"
#include "vantle/perl_object.h"
#include "web_priv.h"

namespace {

// Whether instances of a class answer perlObject, remembered per class together with the
// method lists along its chain, so that methods added later (a category) are seen.
struct PerlObjectMemo {
    Class cls;
    uintptr_t lists;
    bool answers;
};
PerlObjectMemo perlObjectMemo[64];

bool answersPerlObject(Class cls) {
    uintptr_t lists = 0;
    for (Class c = cls; c; c = c->super_class) lists = lists * 31 + reinterpret_cast<uintptr_t>(c->methodLists);
    PerlObjectMemo &memo = perlObjectMemo[(reinterpret_cast<uintptr_t>(cls) >> 4) & 63];
    if (memo.cls != cls || memo.lists != lists)
        memo = PerlObjectMemo{cls, lists, class_respondsToSelector(cls, ORT_SEL("perlObject")) != 0};
    return memo.answers;
}

char fail(Tcl_DString *error, const char *text) {
    QFTcl_DStringApp(error, text, nullptr);
    return 0;
}

// Copies a wrapper's value into sv: a scalar as a value copy (no magic runs), an aggregate or
// code as a new reference to it.
char copyWrapped(pTHX_ SV *sv, QFPerlVar *var, Tcl_DString *error) {
    if (var->perl && var->perl != static_cast<void *>(my_perl)) return fail(error, "Perl value of another interpreter");
    if (SvREADONLY(sv)) return fail(error, PL_no_modify);
    SV *value = static_cast<SV *>(var->sv);
    if (!value) {
        sv_setsv_nomg(sv, &PL_sv_undef);
        return 1;
    }
    switch (SvTYPE(value)) {
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO:
        sv_setsv_nomg(sv, sv_2mortal(newRV_inc(value)));
        break;
    default:
        sv_setsv_nomg(sv, value);
    }
    return 1;
}

// A wrapper of a copy of the value: a later assignment to the caller's variable (a loop's
// `my`) must not reach the object side.
id wrapCopy(pTHX_ SV *sv) {
    SV *copy = newSVsv_flags(sv, SV_NOSTEAL);
    id wrapper = ort::send<id>(reinterpret_cast<id>(QFPerlVar_class()), ORT_SEL("wrapSV:"), static_cast<void *>(copy));
    SvREFCNT_dec(copy);
    return wrapper;
}

id numberFor(SV *sv) {
    if (SvNOKp(sv)) return ns::num(static_cast<double>(SvNVX(sv)));
    if (SvIsUV(sv)) return ns::num(static_cast<unsigned long long>(SvUVX(sv)));
    return ns::num(static_cast<long long>(SvIVX(sv)));
}

// The "selfObject" entry of a blessed hash: from the tie storage of the runtime's tie, from
// the hash itself when it has no tie; a hash tied by anyone else has none (its FETCH is not
// run from here).
SV *selfObjectEntry(pTHX_ HV *hv) {
    if (SV *tie = Vantle_GetMagic(reinterpret_cast<SV *>(hv), VANTLE_MAGIC_HASH))
        return Vantle_Magic_fetch(tie, "selfObject", 10, 0);
    if (SvRMAGICAL(hv) && mg_find(reinterpret_cast<SV *>(hv), PERL_MAGIC_tied)) return nullptr;
    SV **entry = hv_fetchs(hv, "selfObject", 0);
    return entry ? *entry : nullptr;
}

// Containers the runtime's hook is converting at the moment (the bridge's default calls the
// hook again for their elements): a failure is described once, by the outermost.
int nesting = 0;

class Nested {
public:
    Nested() { ++nesting; }
    ~Nested() { --nesting; }
    Nested(const Nested &) = delete;
    Nested &operator=(const Nested &) = delete;
};

// Whether a handle cannot be read (stale: its object is gone; or not a handle of this
// interpreter), with the bridge's reason in why.
bool unreadableHandle(SV *sv, Tcl_DString *why) {
    if (!vantle::isHandle(sv)) return false;
    char failed = 0;
    Quillet_SVGetObject2NM(sv, why, &failed);
    return failed != 0;
}

// Finds the first handle that cannot be read in plain Perl data (arrays and hashes, by
// reference or given directly; tied containers and blessed hashes, which convert without
// their elements, are not entered, but a blessed hash's owner is read) and appends its place
// to path: "[3]{by}". The reason is left in why.
bool findUnreadableHandle(pTHX_ SV *sv, std::string &path, Tcl_DString *why, int depth) {
    if (!sv || depth > 100 || SvGMAGICAL(sv)) return false;
    if (unreadableHandle(sv, why)) return true;
    SV *container = SvROK(sv) ? SvRV(sv) : sv;
    if (SvTYPE(container) == SVt_PVHV && SvROK(sv) && SvOBJECT(container)) {
        // A Perl object stands for its owner, whose handle may be stale.
        SV *owner = selfObjectEntry(aTHX_ reinterpret_cast<HV *>(container));
        if (!owner || !unreadableHandle(owner, why)) return false;
        path += "{selfObject}";
        return true;
    }
    if (SvRMAGICAL(container)) return false;
    const size_t mark = path.size();
    if (SvTYPE(container) == SVt_PVAV) {
        AV *av = reinterpret_cast<AV *>(container);
        for (SSize_t i = 0; i <= AvFILLp(av); i++) {
            path += "[" + std::to_string(i) + "]";
            if (findUnreadableHandle(aTHX_ AvARRAY(av)[i], path, why, depth + 1)) return true;
            path.resize(mark);
        }
    } else if (SvTYPE(container) == SVt_PVHV) {
        bool found = false;
        vantle::eachEntry(reinterpret_cast<HV *>(container), [&](HE *entry) {
            if (found) return;
            STRLEN length;
            const char *key = HePV(entry, length);
            path += "{" + std::string(key, length) + "}";
            found = findUnreadableHandle(aTHX_ HeVAL(entry), path, why, depth + 1);
            if (!found) path.resize(mark);
        });
        return found;
    }
    return false;
}

// Reports a handle in sv that cannot be read, with its place, to the caller: "stale object
// handle at [0]{by} (Dealloc'ed object)". False when sv holds none.
bool reportUnreadableHandle(pTHX_ SV *sv, Tcl_DString *error, char *failed) {
    std::string path;
    ostrel::DString why;
    const bool found = findUnreadableHandle(aTHX_ sv, path, why, 0);
    if (found) {
        std::string text = std::strcmp(why.text(), "Dealloc'ed object") == 0 ? "stale object handle" : "bad object handle";
        if (!path.empty()) text += " at " + path;
        QFTcl_DStringApp(error, text.c_str(), " (", why.text(), ")", nullptr);
        if (failed) *failed = 1;
    }
    return found;
}

id objectFor(pTHX_ SV *sv, Tcl_DString *error, char *failed) {
    if (failed) *failed = 0;
    if (!sv) return nil;
    if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVHV && SvOBJECT(SvRV(sv))) {
        HV *hv = reinterpret_cast<HV *>(SvRV(sv));
        if (SV *owner = selfObjectEntry(aTHX_ hv)) return Quillet_SVGetObject2(owner, error, failed);
        SV *reference = newRV_inc(reinterpret_cast<SV *>(hv));
        id proxy = ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc"));
        proxy = ort::send<id>(proxy, ORT_SEL("initForRVHV:magic:"), static_cast<void *>(reference), static_cast<char>(0));
        SvREFCNT_dec(reference);
        return ns::autorelease(proxy);
    }
    if (SvPOKp(sv)) {
        STRLEN length;
        const char *bytes = SvPV_nomg_const(sv, length);
        return vantle::stringFromPerl(bytes, length, SvUTF8(sv));
    }
    if (SvNOKp(sv) || SvIOKp(sv)) return numberFor(sv);
    if (vantle::isHandle(sv)) {
        if (nesting > 0) return Quillet_SVGetObject2NM(sv, error, failed);
        char bad = 0;
        id object = Quillet_SVGetObject2NM(sv, nullptr, &bad);
        if (bad) reportUnreadableHandle(aTHX_ sv, error, failed);
        return object;
    }
    // What the default cannot convert is wrapped; an array or hash whose conversion failed on a
    // handle that cannot be read fails instead, naming its place (the outermost does).
    char defaultFailed = 0;
    id object;
    {
        Nested nested;
        object = Quillet_ObjectForSV_Default(sv, nullptr, &defaultFailed);
    }
    if (failed) *failed = 0;
    if (!defaultFailed) return object;
    if (nesting > 0) {
        std::string path;
        ostrel::DString why;
        const bool found = findUnreadableHandle(aTHX_ sv, path, why, 0);
        if (found) {
            QFTcl_DStringApp(error, why.text(), nullptr);
            if (failed) *failed = 1;
        }
        if (found) return nil;
    } else if (reportUnreadableHandle(aTHX_ sv, error, failed)) {
        return nil;
    }
    return wrapCopy(aTHX_ sv);
}

}  // namespace

extern "C" {

char Vantle_SVForObject(SV *sv, id object, Tcl_DString *error) noexcept {
    if (!sv) return fail(error, "no scalar to set");
    dTHX;
    try {
        if (object && answersPerlObject(object->isa))
            object = ort::send<id>(object, ORT_SEL("perlObject"));
        if (ort::isKindOf(object, QFPerlVar_class())) return copyWrapped(aTHX_ sv, reinterpret_cast<QFPerlVar *>(object), error);
    } catch (...) {
        return fail(error, "perlObject raised an exception");
    }
    return Quillet_SVForObject_Default(sv, object, error);
}

char Vantle_SVForObject_Raw(SV *sv, id object, Tcl_DString *error) noexcept {
    if (!sv) return fail(error, "no scalar to set");
    dTHX;
    if (ort::isKindOf(object, QFPerlVar_class())) return copyWrapped(aTHX_ sv, reinterpret_cast<QFPerlVar *>(object), error);
    return Quillet_SVSetObject(sv, object, error);
}

id Vantle_ObjectForSV(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    try {
        return objectFor(aTHX_ sv, error, failed);
    } catch (...) {
        QFTcl_DStringApp(error, "object conversion raised an exception", nullptr);
        if (failed) *failed = 1;
        return nil;
    }
}

id Vantle_ObjectForSV_Raw(SV *sv, Tcl_DString *error, char *failed) noexcept {
    if (!sv) {
        if (failed) *failed = 0;
        return nil;
    }
    dTHX;
    try {
        if (Quillet_SVIsObject(sv)) return Quillet_SVGetObject2NM(sv, error, failed);
        return wrapCopy(aTHX_ sv);
    } catch (...) {
        QFTcl_DStringApp(error, "object conversion raised an exception", nullptr);
        if (failed) *failed = 1;
        return nil;
    }
}

void Vantle_ConvertInit(void) noexcept {
    static bool done = false;
    if (done) return;
    done = true;
    Quillet_ObjectForSVHook = Vantle_ObjectForSV;
    Quillet_SVForObjectHook = Vantle_SVForObject;
}

}  // extern "C"
