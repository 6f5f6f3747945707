// Perl data to objects: strings, numbers, undef, handles, and arrays and hashes by reference.
#include <climits>
#include <cstdio>
#include <string_view>

#include "convert_priv.h"
#include "foundation/BridgeSupport.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "handles_priv.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"

using namespace quillet::convert;
using quillet::handles::Context;

namespace {

// Deeper nesting is refused (the conversion recurses once per level), with its own message:
// only a structure that contains itself is called recursive.
const int kDepthLimit = 512;
const char kTooDeep[] = "perl data structure nested deeper than 512 levels";

// Perl aggregates being converted, outermost first: its length is the depth.
SV *openAggregates[kDepthLimit];
int depth = 0;

// Holds one aggregate open for the conversion of its elements; restores the depth on every
// way out (Perl deaths never pass here: they are caught by the guarded calls).
class Open {
public:
    explicit Open(SV *aggregate) { openAggregates[depth++] = aggregate; }
    ~Open() { depth--; }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
};

id failWith(Tcl_DString *error, char *failed, const char *text) {
    QFTcl_DStringApp(error, text, nullptr);
    if (failed) *failed = 1;
    return nil;
}

id failType(Tcl_DString *error, char *failed, const char *before, int type, const char *after) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", type);
    QFTcl_DStringApp(error, before, number, after, nullptr);
    if (failed) *failed = 1;
    return nil;
}

bool isOpen(SV *aggregate) {
    for (int i = 0; i < depth; i++)
        if (openAggregates[i] == aggregate) return true;
    return false;
}

id elementOrNil(id object) {
    if (object) return object;
    id shared = QuilletPriv_SharedNil();
    return shared;
}

id defaultFor(pTHX_ SV *sv, Tcl_DString *error, char *failed);

// An element that is a plain defined string or number (no magic, not a reference) as a new
// autoreleased object, its flags read once: the bulk of most collections, made without the
// general way's steps (elementFor). nil, without failure, for anything else.
id plainObject(pTHX_ SV *sv, Tcl_DString *error, char *failed) {
    const U32 flags = SvFLAGS(sv);
    const svtype type = static_cast<svtype>(flags & SVTYPEMASK);
    if (type < SVt_IV || type > SVt_PVMG || type == SVt_INVLIST || (flags & (SVf_ROK | SVs_GMG))) return nil;
    if (flags & SVp_POK) {
        STRLEN length = 0;
        const char *bytes = SvPV_nomg_const(sv, length);
        if (!stringFits(length, error)) return failWith(error, failed, "");
        return ort::send<id>(reinterpret_cast<id>(QuilletPriv_NSStringClass), ORT_SEL("stringWithCString:length:"),
                             bytes, static_cast<NSUInteger>(length));
    }
    const id numberClass = reinterpret_cast<id>(QuilletPriv_NSNumberClass);
    if (flags & SVp_NOK) return ort::send<id>(numberClass, ORT_SEL("numberWithDouble:"), static_cast<double>(SvNVX(sv)));
    if (!(flags & SVp_IOK)) return nil;
    if (flags & SVf_IVisUV)
        return ort::send<id>(numberClass, ORT_SEL("numberWithUnsignedLongLong:"),
                             static_cast<unsigned long long>(SvUVX(sv)));
    return ort::send<id>(numberClass, ORT_SEL("numberWithLongLong:"), static_cast<long long>(SvIVX(sv)));
}

// The bytes of an element that plainObject makes a string of, read as it reads them; false
// for any other element.
bool plainStringBytes(pTHX_ SV *sv, const char **bytes, STRLEN *length) {
    const U32 flags = SvFLAGS(sv);
    const svtype type = static_cast<svtype>(flags & SVTYPEMASK);
    if (type < SVt_IV || type > SVt_PVMG || type == SVt_INVLIST || (flags & (SVf_ROK | SVs_GMG)) || !(flags & SVp_POK))
        return false;
    *bytes = SvPV_nomg_const(sv, *length);
    return true;
}

// Plain strings met one after the other among an array's elements, made into objects and
// appended together. Their bytes stay where Perl keeps them until then: the run is appended
// before anything else is converted or added (which could run Perl code, or change the order).
class StringRun {
public:
    explicit StringRun(id array) : array_(array) {}
    StringRun(const StringRun &) = delete;
    StringRun &operator=(const StringRun &) = delete;
    void add(const char *bytes, STRLEN length) {
        texts_[count_++] = std::string_view(bytes, length);
        if (count_ == kLength) append();
    }
    void append() {
        if (!count_) return;
        ns::addNewStrings(array_, texts_, count_);
        count_ = 0;
    }

private:
    static constexpr size_t kLength = 256;
    id array_;
    std::string_view texts_[kLength];
    size_t count_ = 0;
};

// Quillet_ObjectForSV for the elements of a collection, with the interpreter at hand.
id elementFor(pTHX_ SV *sv, Tcl_DString *error, char *failed) noexcept {
    if (SvGMAGICAL(sv) && !quillet::handles::getMagic(aTHX_ sv, error)) {
        *failed = 1;
        return nil;
    }
    try {
        if (Quillet_ObjectForSVFunction hook = Quillet_ObjectForSVHook) return hook(sv, error, failed);
        return defaultFor(aTHX_ sv, error, failed);
    } catch (...) {
        appendCurrentException(error);
        *failed = 1;
        return nil;
    }
}

// Steps on tied (or otherwise magical) aggregates run Perl code: each under an eval.
struct Top {
    AV *av;
    SSize_t top;
};
void topOf(pTHX_ void *data) {
    auto *t = static_cast<Top *>(data);
    t->top = av_top_index(t->av);
}

struct Iteration {
    HV *hv;
    HE *entry;
    bool start;
};
void nextEntry(pTHX_ void *data) {
    auto *it = static_cast<Iteration *>(data);
    if (it->start) hv_iterinit(it->hv);
    it->entry = hv_iternext(it->hv);
}

// Whether the elements of an aggregate being converted may be made by plainObject: the
// conditions of defaultFor that do not change from one element to the next.
bool plainElements(pTHX) {
    return depth < kDepthLimit && QuilletPriv_NSStringClass && QuilletPriv_NSNumberClass &&
           quillet::handles::interpContext(aTHX);
}

id arrayFor(pTHX_ AV *av, Tcl_DString *error, char *failed) {
    if (failed) *failed = 0;
    if (!av) return nil;
    if (depth >= kDepthLimit) return failWith(error, failed, kTooDeep);
    if (isOpen(reinterpret_cast<SV *>(av))) return failWith(error, failed, "recursive perl data structure");
    Open open(reinterpret_cast<SV *>(av));
    const bool magical = SvRMAGICAL(av);
    Top top{av, -1};
    if (!magical)
        top.top = AvFILLp(av);
    else if (!quillet::handles::guarded(aTHX_ error, topOf, &top))
        return failWith(error, failed, "");
    const SSize_t count = top.top + 1;
    id result = ort::send<id>(reinterpret_cast<id>(QuilletPriv_NSMutableArrayClass), ORT_SEL("arrayWithCapacity:"),
                              static_cast<NSUInteger>(count));
    const SEL addObject = ORT_SEL("addObject:");
    const bool plain = plainElements(aTHX);
    // The elements of an array without magic are read straight from it; plain strings among
    // them are made together, with the next elements fetched into the cache meanwhile.
    const bool runs = plain && !magical && QuilletPriv_NSStringClass == NSString_class();
    StringRun run(result);
    constexpr SSize_t kAhead = 16;
    for (SSize_t i = 0; i < count; i++) {
        SV *element = nullptr;
        if (magical) {
            SV **slot = av_fetch(av, i, 0);
            element = slot ? *slot : nullptr;
        } else if (i <= AvFILLp(av)) {
            element = AvARRAY(av)[i];
        }
        if (runs && element && !Quillet_ObjectForSVHook) {
            if (i + 2 * kAhead <= AvFILLp(av)) __builtin_prefetch(AvARRAY(av)[i + 2 * kAhead]);
            if (i + kAhead <= AvFILLp(av)) {
                const SV *ahead = AvARRAY(av)[i + kAhead];
                if (ahead) {
                    __builtin_prefetch(SvANY(ahead));
                    if (SvPOKp(ahead)) __builtin_prefetch(SvPVX_const(ahead));
                }
            }
            const char *bytes = nullptr;
            STRLEN length = 0;
            if (plainStringBytes(aTHX_ element, &bytes, &length)) {
                if (length > static_cast<STRLEN>(INT_MAX) && !stringFits(length, error))
                    return failWith(error, failed, "");
                run.add(bytes, length);
                continue;
            }
        }
        run.append();
        id object = nil;
        if (element) {
            char elementFailed = 0;
            if (plain && !Quillet_ObjectForSVHook) object = plainObject(aTHX_ element, error, &elementFailed);
            if (!object && !elementFailed) {
                // Held while it converts: its get-magic may empty the array.
                SvREFCNT_inc_simple_void_NN(element);
                object = elementFor(aTHX_ element, error, &elementFailed);
                SvREFCNT_dec_NN(element);
            }
            if (elementFailed) return failWith(error, failed, "");
        }
        // A hole (never assigned) is nil like undef, so no element changes its index.
        ort::send<void>(result, addObject, elementOrNil(object));
    }
    run.append();
    return result;
}

id dictionaryFor(pTHX_ HV *hv, Tcl_DString *error, char *failed) {
    if (failed) *failed = 0;
    if (!hv) return nil;
    if (depth >= kDepthLimit) return failWith(error, failed, kTooDeep);
    if (isOpen(reinterpret_cast<SV *>(hv))) return failWith(error, failed, "recursive perl data structure");
    Open open(reinterpret_cast<SV *>(hv));
    const bool magical = SvRMAGICAL(hv);
    const id dictionaryClass = reinterpret_cast<id>(QuilletPriv_NSMutableDictionaryClass);
    id result = magical ? ort::send<id>(dictionaryClass, ORT_SEL("dictionary"))
                        : ort::send<id>(dictionaryClass, ORT_SEL("dictionaryWithCapacity:"),
                                        static_cast<NSUInteger>(HvUSEDKEYS(hv)));
    const SEL setObjectForKey = ORT_SEL("setObject:forKey:");
    const id stringClass = reinterpret_cast<id>(QuilletPriv_NSStringClass);
    const SEL stringWithBytes = ORT_SEL("stringWithCString:length:");
    const bool plain = plainElements(aTHX);
    Iteration it{hv, nullptr, true};
    if (!magical) hv_iterinit(hv);
    for (;;) {
        if (!magical)
            it.entry = hv_iternext(hv);
        else if (!quillet::handles::guarded(aTHX_ error, nextEntry, &it))
            return failWith(error, failed, "");
        it.start = false;
        if (!it.entry) break;
        STRLEN keyLength = 0;
        const char *key = nullptr;
        if (HeKLEN(it.entry) != HEf_SVKEY && HeKWASUTF8(it.entry)) {
            // a UTF-8 key that Perl keeps downgraded: its text as UTF-8, like any string
            key = SvPVutf8(hv_iterkeysv(it.entry), keyLength);
        } else {
            key = HePV(it.entry, keyLength);
        }
        id object = nil;
        char valueFailed = 0;
        const bool tryPlain = plain && !Quillet_ObjectForSVHook;
        if (!magical && tryPlain) {
            // A plain value converts without running code: the key's bytes are still there
            // after it, and the dictionary makes its key string from them when the key is new.
            // A string value the dictionary makes too, held by nothing else.
            SV *value = HeVAL(it.entry);
            const char *bytes = nullptr;
            STRLEN length = 0;
            if (plainStringBytes(aTHX_ value, &bytes, &length)) {
                if (!stringFits(length, error)) return failWith(error, failed, "");
                if (NSMutableDictionary_setStringForBytes(result, bytes, static_cast<NSUInteger>(length), key,
                                                          static_cast<NSUInteger>(keyLength)))
                    continue;
            }
            object = plainObject(aTHX_ value, error, &valueFailed);
            if (valueFailed) return failWith(error, failed, "");
            if (object) {
                if (!NSMutableDictionary_setObjectForBytes(result, object, key, static_cast<NSUInteger>(keyLength)))
                    ort::send<void>(result, setObjectForKey, object,
                                    ort::send<id>(stringClass, stringWithBytes, key, static_cast<NSUInteger>(keyLength)));
                continue;
            }
        }
        // The key is copied and the value held before the value converts: its get-magic may
        // empty the hash.
        id keyString = ort::send<id>(stringClass, stringWithBytes, key, static_cast<NSUInteger>(keyLength));
        SV *value = magical ? hv_iterval(hv, it.entry) : HeVAL(it.entry);
        if (magical && tryPlain) object = plainObject(aTHX_ value, error, &valueFailed);
        if (!object && !valueFailed) {
            SvREFCNT_inc_simple_void_NN(value);
            object = elementFor(aTHX_ value, error, &valueFailed);
            SvREFCNT_dec_NN(value);
        }
        if (valueFailed) return failWith(error, failed, "");
        ort::send<void>(result, setObjectForKey, elementOrNil(object), keyString);
    }
    return result;
}

id stringFor(pTHX_ SV *sv, Tcl_DString *error, char *failed) {
    STRLEN length = 0;
    const char *bytes = SvPV_nomg_const(sv, length);
    if (!stringFits(length, error)) return failWith(error, failed, "");
    return ort::send<id>(reinterpret_cast<id>(QuilletPriv_NSStringClass), ORT_SEL("stringWithCString:length:"),
                         bytes, static_cast<NSUInteger>(length));
}

id defaultFor(pTHX_ SV *sv, Tcl_DString *error, char *failed) {
    if (depth >= kDepthLimit) return failWith(error, failed, kTooDeep);
    if (failed) *failed = 0;
    if (!sv) return nil;
    Context *ctx = quillet::handles::interpContext(aTHX);
    if (!ctx) return failWith(error, failed, quillet::handles::noContextText(aTHX));
    // Without Foundation only what names an object converts.
    if (!QuilletPriv_NSStringClass) return quillet::handles::readObjectNoMagic(aTHX_ ctx, sv, error, failed);
    if (SvROK(sv)) {
        SV *referent = SvRV(sv);
        if (quillet::handles::handleReferent(ctx, sv)) return quillet::handles::readObjectNoMagic(aTHX_ ctx, sv, error, failed);
        switch (SvTYPE(referent)) {
        case SVt_PVAV:
            return arrayFor(aTHX_ reinterpret_cast<AV *>(referent), error, failed);
        case SVt_PVHV:
            return dictionaryFor(aTHX_ reinterpret_cast<HV *>(referent), error, failed);
        default:
            return failType(error, failed, "don't know how to convert perl reference type ",
                            static_cast<int>(SvTYPE(referent)), " to object");
        }
    }
    const svtype type = SvTYPE(sv);
    switch (type) {
    case SVt_PVAV:
        return arrayFor(aTHX_ reinterpret_cast<AV *>(sv), error, failed);
    case SVt_PVHV:
        return dictionaryFor(aTHX_ reinterpret_cast<HV *>(sv), error, failed);
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
        break;
    case SVt_PVLV:  // a tied element, substr() and the like: by value, unless it holds a glob
        if (!isGV_with_GP(sv)) break;
        [[fallthrough]];
    default:
        return failType(error, failed, "don't know how to convert perl SV type ", static_cast<int>(type),
                        " to an object");
    }
    // Undefined, whatever its type: a reused `my` variable keeps its type without a value.
    if (!SvOK(sv)) return nil;
    // A string, or a number that has been printed (which sets only the private string flag).
    if (SvPOKp(sv)) return stringFor(aTHX_ sv, error, failed);
    const id numberClass = reinterpret_cast<id>(QuilletPriv_NSNumberClass);
    if (SvNOKp(sv)) return ort::send<id>(numberClass, ORT_SEL("numberWithDouble:"), static_cast<double>(SvNVX(sv)));
    if (SvIOKp(sv)) {
        if (SvIsUV(sv))
            return ort::send<id>(numberClass, ORT_SEL("numberWithUnsignedLongLong:"),
                                 static_cast<unsigned long long>(SvUVX(sv)));
        return ort::send<id>(numberClass, ORT_SEL("numberWithLongLong:"), static_cast<long long>(SvIVX(sv)));
    }
    return failType(error, failed, "don't know how to convert perl SV type ", static_cast<int>(type),
                    " to an object");
}

// Runs a conversion; an exception raised by an object becomes the message.
template <class F>
id caught(Tcl_DString *error, char *failed, F &&f) noexcept {
    try {
        return f();
    } catch (...) {
        appendCurrentException(error);
        if (failed) *failed = 1;
        return nil;
    }
}

}  // namespace

extern "C" {

id Quillet_ObjectForSV(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    if (sv && SvGMAGICAL(sv) && !quillet::handles::getMagic(aTHX_ sv, error)) {
        if (failed) *failed = 1;
        return nil;
    }
    if (Quillet_ObjectForSVFunction hook = Quillet_ObjectForSVHook)
        return caught(error, failed, [&] { return hook(sv, error, failed); });
    return caught(error, failed, [&] { return defaultFor(aTHX_ sv, error, failed); });
}

id Quillet_ObjectForSV_Default(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    return caught(error, failed, [&] { return defaultFor(aTHX_ sv, error, failed); });
}

id Quillet_ArrayForAV(AV *av, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    if (!QuilletPriv_NSMutableArrayClass) return failWith(error, failed, "no NSMutableArray class");
    return caught(error, failed, [&] { return arrayFor(aTHX_ av, error, failed); });
}

id Quillet_DictionaryForHV(HV *hv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    if (!QuilletPriv_NSMutableDictionaryClass) return failWith(error, failed, "no NSMutableDictionary class");
    return caught(error, failed, [&] { return dictionaryFor(aTHX_ hv, error, failed); });
}

}  // extern "C"
