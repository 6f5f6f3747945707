// The Perl C type table's fallbacks: what no row covers. Typed ids, pointers (typed pointers
// in Perl), arrays (array references) and structures (hash references keyed by member name,
// or "_" and the member's index, with the member list under "__signature").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ctype_number.h"
#include "ctype_priv.h"
#include "quillet/ownership.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/ptr.h"
#include "runtime/typewalk.h"

using namespace quillet::ctype;

namespace {

constexpr int kQualifierBits = 0x1f;
constexpr char kSignatureKey[] = "__signature";

// Appends one complete type of the encoding (the fallback may see text that goes on).
void appendType(Tcl_DString *error, const char *encoding) {
    if (error) Tcl_DStringAppend(error, encoding, static_cast<int>(QFTypeSpec_SkipTypeSpec(encoding) - encoding));
}

int cannotConvert(Tcl_DString *error, const char *direction, const char *encoding) {
    QFTcl_DStringApp(error, "cannot convert ", direction, " type ", nullptr);
    appendType(error, encoding);
    return 1;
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

int alignUp(int offset, const char *type) {
    const int align = std::max(1, QFTypeSpec_AlignOfType(type));
    return (offset + align - 1) / align * align;
}

// The layout of a structure or array encoding, worked out once per text and thread: walking
// an encoding costs far more than converting the members.
struct MemberLayout {
    std::string name;   // from the encoding; empty for an unnamed member
    std::string index;  // "_" and the member's index
    U32 nameHash;       // Perl's hash of each (Perl's hash seed is the process's)
    U32 indexHash;
    const char *type;   // into Layout::text
    int offset;
    QFOstrelCType *row;  // the table's row of the type, or nullptr
    int qualifiers;
};
struct Layout {
    std::string text;       // the encoding as given (it may go on after the type)
    std::string signature;  // a structure's member list: after "=", up to the closing brace
    U32 signatureKeyHash = 0;  // Perl's hash of the key "__signature"
    std::vector<MemberLayout> members;
    bool allNamed = true;
    bool sized = true;  // the type's size fits: otherwise nothing is laid out
    long count = 0;  // an array's element count, element type and aligned element size
    const char *element = nullptr;
    int elementSize = 0;
    QFOstrelCType *elementRow = nullptr;
    int elementQualifiers = 0;
};

// Converts one member or element: a number of a plain row's type at once (what its handler
// would do), else straight to its row's handler when the row has one (what the core's dispatch
// would do, without finding the row again), else through the dispatch. Inlined in the loops
// over members: most members are numbers, converted in a few instructions.
[[gnu::always_inline]] inline int memberToC(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, SV *sv,
                                            char *location, const char *type, QFOstrelCType *row, int qualifiers,
                                            int flags) {
    if (row && (row->i2c == QuilletPriv_IntI2C || row->i2c == QuilletPriv_FloatI2C) &&
        number::storePlainNumber(sv, row->encoding[0], location))
        return 0;
    if (row && row->i2c) return row->i2c(interp, error, sv, location, 0, row, flags | qualifiers);
    return QFOstrel_I2C(interp, error, table, sv, location, 0, type, flags);
}
// The new Perl value of one member or element, the same way; nullptr when it fails.
[[gnu::always_inline]] inline SV *newMember(pTHX_ void *interp, Tcl_DString *error, QFOstrelCTypeTable *table,
                                            char *location, const char *type, QFOstrelCType *row, int qualifiers,
                                            int flags) {
    if (row && (row->c2i == QuilletPriv_IntC2I || row->c2i == QuilletPriv_FloatC2I))
        if (SV *number = number::newNumber(aTHX_ row->encoding[0], location)) return number;
    SV *item = newSV(0);
    const int failed = row && row->c2i ? row->c2i(interp, error, item, location, 0, row, flags | qualifiers)
                                       : QFOstrel_C2I(interp, error, table, item, location, 0, type, flags);
    if (!failed) return item;
    SvREFCNT_dec(item);
    return nullptr;
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
thread_local std::unordered_map<std::string, std::unique_ptr<Layout>, TextHash, std::equal_to<>> layouts;

// The layouts and signature names of the last texts met are remembered, up to a bound past which
// all are forgotten, so that a program making endless distinct types does not grow. They are
// forgotten only when a conversion starts with no other in progress on the thread (Perl code
// that one runs may start another): nothing holds a layout or a name list then.
constexpr size_t kRememberedTexts = 1024;
thread_local int conversionsInProgress = 0;
struct ConversionInProgress {
    ConversionInProgress() { ++conversionsInProgress; }
    ~ConversionInProgress() { --conversionsInProgress; }
    ConversionInProgress(const ConversionInProgress &) = delete;
    ConversionInProgress &operator=(const ConversionInProgress &) = delete;
};
template <class Map>
void forgetWhenFull(Map &map) {
    if (map.size() >= kRememberedTexts && conversionsInProgress <= 1) map.clear();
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

void layOutStruct(Layout &layout, QFOstrelCTypeTable *table) {
    const char *type = layout.text.c_str();
    const char *end = QFTypeSpec_SkipTypeSpec(type);
    if (end > type && end[-1] == '}') end--;
    const char *p = type + 1;
    while (p < end && *p != '=') p++;
    const char *members = p < end ? p + 1 : end;
    layout.signature.assign(members, end);
    PERL_HASH(layout.signatureKeyHash, kSignatureKey, sizeof kSignatureKey - 1);
    int offset = 0;
    Member m;
    for (const char *q = members; q < end && nextMember(q, &m); q = m.next) {
        offset = alignUp(offset, m.type);
        MemberLayout member{std::string(m.name, m.nameLength), "_" + std::to_string(layout.members.size()), 0, 0,
                            m.type, offset, QFOstrel__CTypeTFind(table, m.type), QFTypeSpec_GetTypeQualifiers(m.type)};
        PERL_HASH(member.nameHash, member.name.data(), member.name.size());
        PERL_HASH(member.indexHash, member.index.data(), member.index.size());
        if (member.name.empty()) layout.allNamed = false;
        layout.members.push_back(std::move(member));
        offset += QFTypeSpec_SizeOfType(m.type);
    }
}

// The layout of the encoding; nullptr when memory runs out.
const Layout *layoutOf(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    thread_local const Layout *last = nullptr;  // the layout found last (a loop converts one type)
    try {
        const std::string_view text(encoding);
        if (last && text == last->text) return last;
        auto found = layouts.find(text);
        if (found != layouts.end()) return last = found->second.get();
        auto layout = std::make_unique<Layout>();
        layout->text.assign(text);
        layout->sized = ort::typeInfo(encoding).sized;
        if (!layout->sized) {
            // no member or element is reached
        } else if (*encoding == '[') {
            layout->element = arrayCount(layout->text.c_str(), &layout->count);
            layout->elementSize = QFTypeSpec_AlignedSizeOfType(layout->element);
            layout->elementRow = QFOstrel__CTypeTFind(table, layout->element);
            layout->elementQualifiers = QFTypeSpec_GetTypeQualifiers(layout->element);
        } else {
            layOutStruct(*layout, table);
        }
        forgetWhenFull(layouts);
        return last = layouts.emplace(std::string(text), std::move(layout)).first->second.get();
    } catch (...) {
        return nullptr;
    }
}

int outOfMemory(Tcl_DString *error) {
    QFTcl_DStringApp(error, "out of memory", nullptr);
    return 1;
}

// The layout of the encoding when values of it can be converted; nullptr with the reason in
// error otherwise (memory ran out, or the type is larger than any buffer may be).
const Layout *usableLayout(QFOstrelCTypeTable *table, const char *encoding, Tcl_DString *error) {
    const Layout *layout = layoutOf(table, encoding);
    if (!layout) {
        outOfMemory(error);
        return nullptr;
    }
    if (!layout->sized) {
        QFTcl_DStringApp(error, "type \"", nullptr);
        appendType(error, encoding);
        QFTcl_DStringApp(error, "\" is too large", nullptr);
        return nullptr;
    }
    return layout;
}

// The names that a hash's "__signature" gives its members, by position (empty: unnamed).
const std::vector<std::string> *signatureNames(const char *signature) noexcept {
    thread_local std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> names;
    try {
        const std::string_view text(signature);
        auto found = names.find(text);
        if (found != names.end()) return &found->second;
        std::vector<std::string> list;
        Member m;
        for (const char *q = signature; nextMember(q, &m); q = m.next) list.emplace_back(m.name, m.nameLength);
        forgetWhenFull(names);
        return &names.emplace(std::string(text), std::move(list)).first->second;
    } catch (...) {
        return nullptr;
    }
}

// A hash's value under a key of bytes whose Perl hash is known, or nullptr; and the store of one
// (hv_common at once: the key's length needs no check for a UTF-8 flag).
SV **fetchKey(pTHX_ HV *hv, const char *key, size_t length, U32 hash) {
    return static_cast<SV **>(hv_common(hv, nullptr, key, length, 0, HV_FETCH_JUST_SV, nullptr, hash));
}
void storeKey(pTHX_ HV *hv, const char *key, size_t length, SV *value, U32 hash) {
    (void)hv_common(hv, nullptr, key, length, 0, HV_FETCH_ISSTORE | HV_FETCH_JUST_SV, value, hash);
}

// ---- C to Perl

int arrayToPerl(pTHX_ void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, SV *sv, char *location,
                const char *encoding, int flags) {
    const Layout *layout = usableLayout(table, encoding, error);
    if (!layout) return 1;
    AV *av = newAV();
    if (layout->count > 0) av_extend(av, layout->count - 1);
    for (long i = 0; i < layout->count; i++) {
        SV *item = newMember(aTHX_ interp, error, table, location + i * layout->elementSize, layout->element,
                             layout->elementRow, layout->elementQualifiers, flags);
        if (!item) {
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
    const Layout *layout = usableLayout(table, encoding, error);
    if (!layout) return 1;
    HV *hv = newHV();
    // Buckets for every key at once, made before the first store, when a new hash's 8 are too
    // few: hv_ksplit wants room for the keys and half as many again.
    const size_t keys = layout->members.size() + 1;
    if (keys + keys / 2 > PERL_HASH_DEFAULT_HvMAX + 1) hv_ksplit(hv, static_cast<IV>(keys));
    SV *signature = newSVpvn(layout->signature.data(), layout->signature.size());
    storeKey(aTHX_ hv, kSignatureKey, sizeof kSignatureKey - 1, signature, layout->signatureKeyHash);
    for (const MemberLayout &m : layout->members) {
        const bool named = !m.name.empty();
        const std::string &key = named ? m.name : m.index;
        SV *item = newMember(aTHX_ interp, error, table, location + m.offset, m.type, m.row, m.qualifiers, flags);
        if (!item) {
            QFTcl_DStringApp(error, " (while converting element \"", key.c_str(), "\")", nullptr);
            SvREFCNT_dec(reinterpret_cast<SV *>(hv));
            return 1;
        }
        storeKey(aTHX_ hv, key.data(), key.size(), item, named ? m.nameHash : m.indexHash);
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
            if (warnThroughPerl(aTHX_ c->error, SvPVX(text))) return 1;
        }
    }
    std::memcpy(c->location, &address, sizeof address);
    // freeing it is refused while the send is under way
    quillet::own::notePointer(aTHX_ c->error, address);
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
    const Layout *layout = usableLayout(c->table, c->encoding, c->error);
    if (!layout) return 1;
    const long length = av_top_index(av) + 1;
    if (length != layout->count) {
        char text[96];
        std::snprintf(text, sizeof text, "bad array size %ld (expected %d)", length, static_cast<int>(layout->count));
        if (warnThroughPerl(aTHX_ c->error, text)) return 1;
    }
    for (long i = 0, n = std::min(length, layout->count); i < n; i++) {
        SV **item = av_fetch(av, i, 0);
        if (memberToC(c->interp, c->error, c->table, item ? *item : &PL_sv_undef,
                      c->location + i * layout->elementSize, layout->element, layout->elementRow,
                      layout->elementQualifiers, c->flags))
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
    const Layout *layout = usableLayout(c->table, c->encoding, c->error);
    if (!layout) return 1;
    // Members that the encoding leaves unnamed take the names of the hash's own signature (a
    // signature that is the encoding's own names none that the encoding does not).
    const std::vector<std::string> *names = nullptr;
    if (!layout->allNamed) {
        if (SV **given = fetchKey(aTHX_ hv, kSignatureKey, sizeof kSignatureKey - 1, layout->signatureKeyHash)) {
            STRLEN length = 0;
            const char *signature = SvPV(*given, length);
            if (length != layout->signature.size() || std::memcmp(signature, layout->signature.data(), length) != 0) {
                names = signatureNames(signature);
                if (!names) return outOfMemory(c->error);
            }
        }
    }
    for (size_t i = 0; i < layout->members.size(); i++) {
        const MemberLayout &m = layout->members[i];
        const std::string *name = &m.name;
        if (name->empty() && names && i < names->size()) name = &(*names)[i];
        SV **item = nullptr;
        if (!name->empty())
            item = fetchKey(aTHX_ hv, name->data(), name->size(), name == &m.name ? m.nameHash : 0);
        if (!item)
            item = fetchKey(aTHX_ hv, m.index.data(), m.index.size(), m.indexHash);
        if (!item) {
            const std::string &key = name->empty() ? m.index : *name;
            SV *text = sv_2mortal(newSVpvf("no element \"%s\" in hash", key.c_str()));
            if (warnThroughPerl(aTHX_ c->error, SvPVX(text))) return 1;
        } else if (memberToC(c->interp, c->error, c->table, *item, c->location + m.offset, m.type, m.row,
                             m.qualifiers, c->flags)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int QuilletPriv_CompoundC2I(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                            void *location, char, const char *encoding, QFOstrelCType *, int flags) noexcept {
    dTHX;
    const ConversionInProgress inProgress;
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
    const ConversionInProgress inProgress;
    auto *sv = static_cast<SV *>(value);
    // Elements go into memory the caller does not retain for: QUILLET_CTYPE_CALLER_RETAINS stops
    // here. Their strings are copies: owned ones (QFOSTREL_FLAG_OWNED_STRING) in memory that
    // outlives the call, else copies that the call owns and that go when it is over.
    const int elementFlags = (flags & ~(kQualifierBits | QFOSTREL_FLAG_WHOLE_WORD | QUILLET_CTYPE_CALLER_RETAINS)) |
                             QUILLET_CTYPE_ELEMENT;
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
