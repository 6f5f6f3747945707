// Objects to Perl data: strings, numbers, nil, and arrays and dictionaries into new Perl
// arrays and hashes; every other object becomes its handle.
#include <cmath>
#include <string_view>

#include "convert_priv.h"
#include "foundation/BridgeSupport.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "handles_priv.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"

using namespace quillet::convert;

namespace {

// Deeper nesting is refused (the conversion recurses once per level), with its own message:
// only a structure that contains itself is called recursive.
const int kDepthLimit = 512;
const char kTooDeep[] = "object structure nested deeper than 512 levels";

// Collections being converted, outermost first: its length is the depth.
id openCollections[kDepthLimit];
int depth = 0;

class Open {
public:
    explicit Open(id collection) { openCollections[depth++] = collection; }
    ~Open() { depth--; }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
};

bool refuseNesting(id collection, Tcl_DString *error) {
    if (depth >= kDepthLimit) {
        QFTcl_DStringApp(error, kTooDeep, nullptr);
        return true;
    }
    int i = 0;
    while (i < depth && openCollections[i] != collection) i++;
    if (i == depth) return false;
    QFTcl_DStringApp(error, "recursive object structure", nullptr);
    return true;
}

bool defaultFor(pTHX_ SV *sv, id object, Tcl_DString *error);

// Quillet_SVForObject for the elements of a collection, with the interpreter at hand.
bool elementFor(pTHX_ SV *sv, id object, Tcl_DString *error) noexcept {
    try {
        if (Quillet_SVForObjectFunction hook = Quillet_SVForObjectHook) return hook(sv, object, error) != 0;
        return defaultFor(aTHX_ sv, object, error);
    } catch (...) {
        appendCurrentException(error);
        return false;
    }
}

// The bytes of an NSString and their number.
void stringBytes(id string, const char **bytes, STRLEN *length) {
    *bytes = ort::send<const char *>(string, ORT_SEL("cString"));
    *length = static_cast<STRLEN>(ort::send<NSUInteger>(string, ORT_SEL("cStringLength")));
}

// A whole value is an integer (IV, or UV above IV_MAX), anything else a floating-point
// number only: never a dual value whose integer part disagrees with its number. -0.0 stays a
// floating-point number: an integer has no sign for zero.
void setNumber(pTHX_ SV *sv, id number) {
    const char *type = ort::send<const char *>(number, ORT_SEL("objCType"));
    switch (type ? type[0] : 'd') {
    case 'c':
    case 's':
    case 'i':
    case 'l':
    case 'q':
        sv_setiv(sv, static_cast<IV>(ort::send<long long>(number, ORT_SEL("longLongValue"))));
        return;
    case 'C':
    case 'S':
    case 'I':
    case 'L':
    case 'Q':
        sv_setuv(sv, static_cast<UV>(ort::send<unsigned long long>(number, ORT_SEL("unsignedLongLongValue"))));
        return;
    default:
        break;
    }
    const double d = ort::send<double>(number, ORT_SEL("doubleValue"));
    if (std::isfinite(d) && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            sv_setiv(sv, static_cast<IV>(d));
            return;
        }
        if (d >= 0 && d < 18446744073709551616.0) {
            sv_setuv(sv, static_cast<UV>(d));
            return;
        }
    }
    sv_setnv(sv, d);
}

// A new scalar holding the number (freed again if reading the number raises).
SV *newNumber(pTHX_ id number) {
    SV *sv = newSV(0);
    try {
        setNumber(aTHX_ sv, number);
    } catch (...) {
        SvREFCNT_dec(sv);
        throw;
    }
    return sv;
}

// A dictionary key as Perl sees it: a string's bytes, any other key's description.
void keyBytes(id key, const char **bytes, STRLEN *length) {
    if (!isKindOf(key, QuilletPriv_NSStringClass)) key = ort::send<id>(key, ORT_SEL("description"));
    if (!key) {
        *bytes = "";
        *length = 0;
        return;
    }
    stringBytes(key, bytes, length);
}

struct Store {
    SV *target;
    SSize_t index;
    SV *value;
    const char *key;
    I32 keyLength;
};
void clearAggregate(pTHX_ void *data) {
    SV *target = static_cast<Store *>(data)->target;
    if (SvTYPE(target) == SVt_PVAV)
        av_clear(reinterpret_cast<AV *>(target));
    else
        hv_clear(reinterpret_cast<HV *>(target));
}
void storeElement(pTHX_ void *data) {
    auto *s = static_cast<Store *>(data);
    SV *stored = s->value;
    bool kept = SvTYPE(s->target) == SVt_PVAV
                    ? av_store(reinterpret_cast<AV *>(s->target), s->index, stored) != nullptr
                    : hv_store(reinterpret_cast<HV *>(s->target), s->key, s->keyLength, stored, 0) != nullptr;
    s->value = nullptr;
    // A tied aggregate keeps nothing: the value, given the element's magic by the store, calls
    // the tie's STORE when it is set, and lives to the end of the statement.
    if (!kept) sv_2mortal(stored);
    SvSETMAGIC(stored);
}

bool prepare(pTHX_ SV *target, Tcl_DString *error) {
    Store s{target, 0, nullptr, nullptr, 0};
    if (!SvRMAGICAL(target)) {
        clearAggregate(aTHX_ & s);
        return true;
    }
    return quillet::handles::guarded(aTHX_ error, clearAggregate, &s);
}

bool store(pTHX_ Store &s, Tcl_DString *error) {
    if (!SvRMAGICAL(s.target)) {
        storeElement(aTHX_ & s);
        return true;
    }
    if (quillet::handles::guarded(aTHX_ error, storeElement, &s)) return true;
    if (s.value) SvREFCNT_dec(s.value);
    return false;
}

// Whether bytes are UTF-8 text beyond ASCII: such keys and strings become UTF-8 in Perl.
bool utf8Text(std::string_view bytes) {
    const U8 *p = reinterpret_cast<const U8 *>(bytes.data());
    return !is_utf8_invariant_string(p, bytes.size()) && is_utf8_string(p, bytes.size());
}

// A new scalar holding the conversion of a collection's element, or NULL with the message.
// Strings and numbers, the bulk of most collections, are made directly.
SV *newElement(pTHX_ id object, Tcl_DString *error) noexcept {
    try {
        if (object && !Quillet_SVForObjectHook && depth < kDepthLimit) {
            const ClassFacts facts = factsOf(object);
            if (facts.kind == Kind::String && !facts.perlObject) {
                const char *bytes = nullptr;
                STRLEN length = 0;
                stringBytes(object, &bytes, &length);
                bytes = bytes ? bytes : "";
                return newSVpvn_flags(bytes, length, utf8Text({bytes, length}) ? SVf_UTF8 : 0);
            }
            if (facts.kind == Kind::Number && !facts.perlObject) return newNumber(aTHX_ object);
        }
    } catch (...) {
        appendCurrentException(error);
        return nullptr;
    }
    SV *value = newSV(0);
    if (elementFor(aTHX_ value, object, error)) return value;
    SvREFCNT_dec(value);
    return nullptr;
}

bool fillArray(pTHX_ AV *av, id array, Tcl_DString *error) {
    if (!av) {
        QFTcl_DStringApp(error, "NULL array", nullptr);
        return false;
    }
    if (!array) return prepare(aTHX_ reinterpret_cast<SV *>(av), error);
    if (!isKindOf(array, QuilletPriv_NSArrayClass)) {
        QFTcl_DStringApp(error, "not an NSArray instance", nullptr);
        return false;
    }
    if (!prepare(aTHX_ reinterpret_cast<SV *>(av), error)) return false;
    const NSUInteger count = ort::send<NSUInteger>(array, ORT_SEL("count"));
    if (count == 0) return true;
    if (!SvRMAGICAL(av)) av_extend(av, static_cast<SSize_t>(count) - 1);
    const SEL objectAtIndex = ORT_SEL("objectAtIndex:");
    for (NSUInteger i = 0; i < count; i++) {
        SV *value = newElement(aTHX_ ort::send<id>(array, objectAtIndex, i), error);
        if (!value) return false;
        if (!SvRMAGICAL(av)) {
            // extended above: the slot is there
            AvARRAY(av)[i] = value;
            AvFILLp(av) = static_cast<SSize_t>(i);
            continue;
        }
        Store s{reinterpret_cast<SV *>(av), static_cast<SSize_t>(i), value, nullptr, 0};
        if (!store(aTHX_ s, error)) return false;
    }
    return true;
}

// Whether an element of a dictionary converts without running anyone's code: a string or
// number of Foundation's own classes (the classes themselves, not a subclass that may answer
// differently) that does not stand for a Perl object, or QFNil. *known is a class found so
// before, asked again only of another class.
bool plainEntryValue(id object, Class *known) {
    const Class cls = object->isa;
    if (cls == *known) return true;
    if (object != QuilletPriv_SharedNil() && cls != QuilletPriv_NSStringClass &&
        cls != QuilletPriv_NSMutableStringClass && cls != QuilletPriv_NSNumberClass)
        return false;
    if (factsOf(object).perlObject) return false;
    if (object != QuilletPriv_SharedNil()) *known = cls;
    return true;
}

// A new scalar for an element that plainEntryValue accepted.
SV *newPlainValue(pTHX_ id object) {
    if (object->isa == QuilletPriv_NSNumberClass) return newNumber(aTHX_ object);
    if (object == QuilletPriv_SharedNil()) return newSV(0);
    const std::string_view bytes = ns::view(object);
    return newSVpvn_flags(bytes.data() ? bytes.data() : "", bytes.size(), utf8Text(bytes) ? SVf_UTF8 : 0);
}

// Stores the entries of one of Foundation's own dictionaries into a hash that is not magical,
// reading them where they lie: no enumerator copies or retains them. That holds only while no
// code runs that could change or free the dictionary, so the walk stops before the first entry
// whose key is not a string of Foundation's own classes or whose value is not plain
// (plainEntryValue). Answers whether it stored every entry; *stored tells how many it did, in
// the order of enumeration.
bool storeEntriesInPlace(pTHX_ HV *hv, id dictionary, NSUInteger *stored) {
    *stored = 0;
    hv_ksplit(hv, static_cast<IV>(ort::send<NSUInteger>(dictionary, ORT_SEL("count"))));
    NSUInteger position = 0;
    id key = nil;
    id element = nil;
    Class plainClass = Nil;
    while (NSDictionary_nextEntry(dictionary, &position, &key, &element)) {
        if ((key->isa != QuilletPriv_NSStringClass && key->isa != QuilletPriv_NSMutableStringClass) ||
            !plainEntryValue(element, &plainClass))
            return false;
        SV *value = newPlainValue(aTHX_ element);
        const std::string_view bytes = ns::view(key);
        hv_common(hv, nullptr, bytes.data() ? bytes.data() : "", bytes.size(), utf8Text(bytes) ? HVhek_UTF8 : 0,
                  HV_FETCH_ISSTORE, value, 0);
        ++*stored;
    }
    return true;
}

bool fillHash(pTHX_ HV *hv, id dictionary, Tcl_DString *error) {
    if (!hv) {
        QFTcl_DStringApp(error, "NULL hash", nullptr);
        return false;
    }
    if (!dictionary) return prepare(aTHX_ reinterpret_cast<SV *>(hv), error);
    if (!isKindOf(dictionary, QuilletPriv_NSDictionaryClass)) {
        QFTcl_DStringApp(error, "not an NSDictionary instance", nullptr);
        return false;
    }
    if (!prepare(aTHX_ reinterpret_cast<SV *>(hv), error)) return false;
    // Foundation's own dictionaries enumerate keys and values in one order: walked side by
    // side, no key is looked up again. Any other class answers objectForKey:.
    const bool ownClass = dictionary->isa == QuilletPriv_NSMutableDictionaryClass ||
                          dictionary->isa == QuilletPriv_NSDictionaryClass;
    // Strings and numbers, the bulk of most dictionaries, are stored where they lie; from the
    // first entry that could run code on, the entries are held by the enumerators.
    NSUInteger stored = 0;
    if (ownClass && !SvRMAGICAL(hv) && !Quillet_SVForObjectHook && depth < kDepthLimit &&
        storeEntriesInPlace(aTHX_ hv, dictionary, &stored))
        return true;
    id keys = ort::send<id>(dictionary, ORT_SEL("keyEnumerator"));
    id values = ownClass ? ort::send<id>(dictionary, ORT_SEL("objectEnumerator")) : nil;
    const SEL nextObject = ORT_SEL("nextObject");
    const SEL objectForKey = ORT_SEL("objectForKey:");
    for (NSUInteger i = 0; i < stored; i++) {
        ort::send<id>(keys, nextObject);
        ort::send<id>(values, nextObject);
    }
    while (id key = ort::send<id>(keys, nextObject)) {
        id element = values ? ort::send<id>(values, nextObject) : ort::send<id>(dictionary, objectForKey, key);
        SV *value = newElement(aTHX_ element, error);
        if (!value) return false;
        const char *bytes = nullptr;
        STRLEN length = 0;
        keyBytes(key, &bytes, &length);
        const U8 *p = reinterpret_cast<const U8 *>(bytes);
        const bool utf8 = !is_utf8_invariant_string(p, length) && is_utf8_string(p, length);
        const I32 keyLength = utf8 ? -static_cast<I32>(length) : static_cast<I32>(length);
        Store s{reinterpret_cast<SV *>(hv), 0, value, bytes, keyLength};
        if (!store(aTHX_ s, error)) return false;
    }
    return true;
}

bool defaultFor(pTHX_ SV *sv, id object, Tcl_DString *error) {
    if (!sv) {
        QFTcl_DStringApp(error, "NULL scalar", nullptr);
        return false;
    }
    if (depth >= kDepthLimit) {
        QFTcl_DStringApp(error, kTooDeep, nullptr);
        return false;
    }
    if (SvREADONLY(sv)) {
        QFTcl_DStringApp(error, PL_no_modify, nullptr);
        return false;
    }
    if (!object) {
        sv_set_undef(sv);
        return true;
    }
    ClassFacts facts = factsOf(object);
    // An object that knows its Perl object stands for it.
    if (facts.perlObject) {
        object = ort::send<id>(object, ORT_SEL("perlObject"));
        if (object) facts = factsOf(object);
    }
    if (!object || object == QuilletPriv_SharedNil()) {
        sv_set_undef(sv);
        return true;
    }
    switch (facts.kind) {
    case Kind::String: {
        const char *bytes = nullptr;
        STRLEN length = 0;
        stringBytes(object, &bytes, &length);
        setString(aTHX_ sv, bytes, length);
        return true;
    }
    case Kind::Array: {
        if (refuseNesting(object, error)) return false;
        AV *av = newAV();
        bool ok;
        {
            Open open(object);
            ok = fillArray(aTHX_ av, object, error);
        }
        if (!ok) {
            SvREFCNT_dec(av);
            return false;
        }
        sv_setrv_noinc(sv, reinterpret_cast<SV *>(av));
        return true;
    }
    case Kind::Dictionary: {
        if (refuseNesting(object, error)) return false;
        HV *hv = newHV();
        bool ok;
        {
            Open open(object);
            ok = fillHash(aTHX_ hv, object, error);
        }
        if (!ok) {
            SvREFCNT_dec(hv);
            return false;
        }
        sv_setrv_noinc(sv, reinterpret_cast<SV *>(hv));
        return true;
    }
    case Kind::Number:
        setNumber(aTHX_ sv, object);
        return true;
    case Kind::Other:
        break;
    }
    return Quillet_SVSetObject(sv, object, error) != 0;
}

template <class F>
char caught(Tcl_DString *error, F &&f) noexcept {
    try {
        return f() ? 1 : 0;
    } catch (...) {
        appendCurrentException(error);
        return 0;
    }
}

}  // namespace

extern "C" {

char Quillet_SVForObject(SV *sv, id object, Tcl_DString *error) noexcept {
    if (Quillet_SVForObjectFunction hook = Quillet_SVForObjectHook)
        return caught(error, [&] { return hook(sv, object, error) != 0; });
    dTHX;
    return caught(error, [&] { return defaultFor(aTHX_ sv, object, error); });
}

char Quillet_SVForObject_Default(SV *sv, id object, Tcl_DString *error) noexcept {
    dTHX;
    return caught(error, [&] { return defaultFor(aTHX_ sv, object, error); });
}

char Quillet_AVForArray(AV *av, id array, Tcl_DString *error) noexcept {
    dTHX;
    return caught(error, [&] { return fillArray(aTHX_ av, array, error); });
}

char Quillet_HVForDictionary(HV *hv, id dictionary, Tcl_DString *error) noexcept {
    dTHX;
    return caught(error, [&] { return fillHash(aTHX_ hv, dictionary, error); });
}

}  // extern "C"
