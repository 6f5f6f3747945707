// The Perl C type table's fallbacks: what no row covers. Typed ids, pointers (typed pointers
// in Perl), arrays (array references) and structures (hash references keyed by member name,
// or "_" and the member's index, with the member list under "__signature").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctype_priv.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/ptr.h"

using namespace quillet::ctype;

namespace {

constexpr int kQualifierBits = 0x1f;

// Appends one complete type of the encoding (the fallback may see text that goes on).
void appendType(Tcl_DString *error, const char *encoding) {
    if (error) Tcl_DStringAppend(error, encoding, static_cast<int>(QFTypeSpec_SkipTypeSpec(encoding) - encoding));
}

int cannotConvert(Tcl_DString *error, const char *direction, const char *encoding) {
    QFTcl_DStringApp(error, "cannot convert ", direction, " type ", nullptr);
    appendType(error, encoding);
    return 1;
}

// "[", an optional "+", an optional "-", decimal digits, the element type. A negative count
// has no elements.
const char *arrayCount(const char *encoding, long *count) {
    const char *p = encoding + 1;
    if (*p == '+') p++;
    const bool negative = *p == '-';
    if (negative) p++;
    long n = 0;
    while (*p >= '0' && *p <= '9') n = std::min(n * 10 + (*p++ - '0'), 0x7fffffffL);
    *count = negative ? 0 : n;
    return p;
}

// One member of a structure's member list: its quoted name (empty when it has none) and type.
struct Member {
    const char *name;
    int nameLength;
    const char *type;
    const char *next;
};

bool nextMember(const char *p, Member *m) {
    if (!*p || *p == '}') return false;
    m->name = p;
    m->type = QFTypeSpec_SkipStructElementName(p);
    m->nameLength = m->type > p ? static_cast<int>(m->type - p - 2) : 0;
    if (m->nameLength > 0) m->name = p + 1;
    if (m->nameLength < 0) m->nameLength = 0;
    m->next = QFTypeSpec_SkipTypeSpec(m->type);
    return m->next > m->type;
}

// The members' text: after "=" up to the closing brace; empty for a structure without "=".
const char *structMembers(const char *encoding, const char **end) {
    const char *close = QFTypeSpec_SkipTypeSpec(encoding);
    if (close > encoding && close[-1] == '}') close--;
    const char *p = encoding + 1;
    while (p < close && *p != '=') p++;
    *end = close;
    return p < close ? p + 1 : close;
}

int alignUp(int offset, const char *type) {
    const int align = std::max(1, QFTypeSpec_AlignOfType(type));
    return (offset + align - 1) / align * align;
}

// Keys: the member's name, else "_" and its index.
void memberKey(char *key, size_t size, const Member &m, int index) {
    if (m.nameLength > 0 && static_cast<size_t>(m.nameLength) < size)
        std::snprintf(key, size, "%.*s", m.nameLength, m.name);
    else
        std::snprintf(key, size, "_%d", index);
}

// ---- C to Perl

int arrayToPerl(pTHX_ void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, SV *sv, char *location,
                const char *encoding, int flags) {
    long count = 0;
    const char *element = arrayCount(encoding, &count);
    const int size = QFTypeSpec_AlignedSizeOfType(element);
    AV *av = newAV();
    for (long i = 0; i < count; i++) {
        SV *item = newSV(0);
        if (QFOstrel_C2I(interp, error, table, item, location + i * size, 0, element, flags)) {
            SvREFCNT_dec(item);
            SvREFCNT_dec(reinterpret_cast<SV *>(av));
            return 1;
        }
        av_push(av, item);
    }
    sv_setrv_noinc(sv, reinterpret_cast<SV *>(av));
    return 0;
}

int structToPerl(pTHX_ void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, SV *sv, char *location,
                 const char *encoding, int flags) {
    const char *end = nullptr;
    const char *members = structMembers(encoding, &end);
    HV *hv = newHV();
    (void)hv_stores(hv, "__signature", newSVpvn(members, end - members));
    int offset = 0, index = 0;
    Member m;
    for (const char *p = members; p < end && nextMember(p, &m); p = m.next, index++) {
        offset = alignUp(offset, m.type);
        char key[256];
        memberKey(key, sizeof key, m, index);
        SV *item = newSV(0);
        if (QFOstrel_C2I(interp, error, table, item, location + offset, 0, m.type, flags)) {
            QFTcl_DStringApp(error, " (while converting element \"", key, "\")", nullptr);
            SvREFCNT_dec(item);
            SvREFCNT_dec(reinterpret_cast<SV *>(hv));
            return 1;
        }
        (void)hv_store(hv, key, static_cast<I32>(std::strlen(key)), item, 0);
        offset += QFTypeSpec_SizeOfType(m.type);
    }
    sv_setrv_noinc(sv, reinterpret_cast<SV *>(hv));
    return 0;
}

// ---- Perl to C

struct ToC {
    void *interp;
    Tcl_DString *error;
    QFOstrelCTypeTable *table;
    SV *sv;
    char *location;
    const char *encoding;
    int flags;
};

int pointerToC(pTHX_ void *data) {
    auto *c = static_cast<ToC *>(data);
    SvGETMAGIC(c->sv);
    void *address = nullptr;
    if (SvROK(c->sv) || SvTRUE_nomg(c->sv)) {
        const char *type = nullptr;
        if (QuilletPriv_SVGetPointer(c->sv, &type, &address, c->error)) return 1;
        if (address && !QFTypeSpec_CompatiblePtrTypes(type, c->encoding)) {
            const int expected = static_cast<int>(QFTypeSpec_SkipTypeSpec(c->encoding) - c->encoding);
            SV *text = sv_2mortal(newSVpvf("assigning pointer type \"%s\" to \"%.*s\"", type, expected, c->encoding));
            if (warn(aTHX_ c->error, SvPVX(text))) return 1;
        }
    }
    std::memcpy(c->location, &address, sizeof address);
    return 0;
}

int arrayToC(pTHX_ void *data) {
    auto *c = static_cast<ToC *>(data);
    SvGETMAGIC(c->sv);
    if (!SvROK(c->sv) || SvTYPE(SvRV(c->sv)) != SVt_PVAV) {
        QFTcl_DStringApp(c->error, "perl type is not an array reference", nullptr);
        return 1;
    }
    AV *av = reinterpret_cast<AV *>(SvRV(c->sv));
    long count = 0;
    const char *element = arrayCount(c->encoding, &count);
    const long length = av_top_index(av) + 1;
    if (length != count) {
        char text[96];
        std::snprintf(text, sizeof text, "bad array size %ld (expected %d)", length, static_cast<int>(count));
        if (warn(aTHX_ c->error, text)) return 1;
    }
    const int size = QFTypeSpec_AlignedSizeOfType(element);
    for (long i = 0, n = std::min(length, count); i < n; i++) {
        SV **item = av_fetch(av, i, 0);
        if (QFOstrel_I2C(c->interp, c->error, c->table, item ? *item : &PL_sv_undef, c->location + i * size, 0,
                         element, c->flags))
            return 1;
    }
    return 0;
}

int structToC(pTHX_ void *data) {
    auto *c = static_cast<ToC *>(data);
    SvGETMAGIC(c->sv);
    if (!SvROK(c->sv) || SvTYPE(SvRV(c->sv)) != SVt_PVHV) {
        QFTcl_DStringApp(c->error, "perl type is not a hash reference", nullptr);
        return 1;
    }
    HV *hv = reinterpret_cast<HV *>(SvRV(c->sv));
    const char *signature = "";
    if (SV **given = hv_fetchs(hv, "__signature", 0)) signature = SvPV_nolen(*given);
    const char *end = nullptr;
    const char *members = structMembers(c->encoding, &end);
    int offset = 0, index = 0;
    Member m, named;
    const char *sig = signature;
    for (const char *p = members; p < end && nextMember(p, &m); p = m.next, index++) {
        // The signature's member at the same position names a member that the encoding does not.
        const bool haveSig = nextMember(sig, &named);
        if (haveSig) sig = named.next;
        if (!m.nameLength && haveSig) m.name = named.name, m.nameLength = named.nameLength;
        offset = alignUp(offset, m.type);
        char key[256];
        memberKey(key, sizeof key, m, index);
        SV **item = hv_fetch(hv, key, static_cast<I32>(std::strlen(key)), 0);
        char indexKey[32];
        std::snprintf(indexKey, sizeof indexKey, "_%d", index);
        if (!item) item = hv_fetch(hv, indexKey, static_cast<I32>(std::strlen(indexKey)), 0);
        if (!item) {
            char text[300];
            std::snprintf(text, sizeof text, "no element \"%s\" in hash", key);
            if (warn(aTHX_ c->error, text)) return 1;
        } else if (QFOstrel_I2C(c->interp, c->error, c->table, *item, c->location + offset, 0, m.type, c->flags)) {
            return 1;
        }
        offset += QFTypeSpec_SizeOfType(m.type);
    }
    return 0;
}

}  // namespace

extern "C" {

int QuilletPriv_CompoundC2I(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                            void *location, char, const char *encoding, QFOstrelCType *, int flags) noexcept {
    dTHX;
    auto *sv = static_cast<SV *>(value);
    const int elementFlags =
        (flags & ~(kQualifierBits | QFOSTREL_FLAG_WHOLE_WORD | QFOSTREL_FLAG_OWNED_STRING)) | QUILLET_CTYPE_ELEMENT;
    auto *at = static_cast<char *>(location);
    switch (*encoding) {
    case '@': return idC2I(aTHX_ error, sv, location, encoding, flags);
    case '^': {
        if (refuseReadOnly(aTHX_ sv, error)) return 1;
        void *address;
        std::memcpy(&address, location, sizeof address);
        QuilletPriv_SVNewPointer(sv, encoding, address);
        return 0;
    }
    case '[':
        if (refuseReadOnly(aTHX_ sv, error)) return 1;
        return arrayToPerl(aTHX_ interp, error, table, sv, at, encoding, elementFlags);
    case '{':
        if (refuseReadOnly(aTHX_ sv, error)) return 1;
        return structToPerl(aTHX_ interp, error, table, sv, at, encoding, elementFlags);
    default: return cannotConvert(error, "from", encoding);
    }
}

int QuilletPriv_CompoundI2C(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                            void *location, char, const char *encoding, QFOstrelCType *, int flags) noexcept {
    dTHX;
    auto *sv = static_cast<SV *>(value);
    const int elementFlags = (flags & ~(kQualifierBits | QFOSTREL_FLAG_WHOLE_WORD)) | QFOSTREL_FLAG_OWNED_STRING;
    ToC c{interp, error, table, sv, static_cast<char *>(location), encoding, elementFlags};
    int (*body)(pTHX_ void *);
    switch (*encoding) {
    case '@': return idI2C(aTHX_ error, sv, location, encoding, flags);
    case '^': body = pointerToC; break;
    case '[': body = arrayToC; break;
    case '{': body = structToC; break;
    default: return cannotConvert(error, "to", encoding);
    }
    // Tied values and aggregates run Perl code when read: then the whole walk runs under an eval.
    const bool magic = runsPerl(sv) || (SvROK(sv) && SvRMAGICAL(SvRV(sv)));
    return magic ? guarded(aTHX_ error, body, &c) : body(aTHX_ & c);
}

}  // extern "C"
