// Tied object storage: the functions of the object side, and the storage's marker. The native
// methods of Vantle::Magic are magic_tie.cpp's.
//
// The storage is private: a tie object is a reference to a holder, an opaque scalar blessed
// into Vantle::Magic whose marker (extension magic with this file's vtable) owns the storage,
// so Perl code that reaches the tie object (`tied %h`) cannot write around the retain counts.
// Only tie objects whose holder has the marker are served, so a hand-blessed value or a
// number passed to the methods never reaches the retain counts. The marker's free callback
// also forgets the storage as the one being iterated when it goes.
//
// Everything that sends a message runs inside a noexcept function that catches what the object
// raises.
#include "vantle/magic.h"

#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "quillet/handles.h"
#include "runtime/send.h"
#include "magic_priv.h"
#include "web_priv.h"

namespace vantle::magic {

SV *iterating = nullptr;

namespace {

int forgetStorage(pTHX_ SV *, MAGIC *marker) {
    PERL_UNUSED_CONTEXT;
    if (iterating == marker->mg_obj) iterating = nullptr;
    return 0;
}

}  // namespace

MGVTBL storageMarker = {nullptr, nullptr, nullptr, nullptr, forgetStorage, nullptr, nullptr, nullptr};

SV *newTieObject(pTHX_ SV *storage) {
    SV *holder = newSV_type(SVt_PVMG);
    sv_magicext(holder, storage, PERL_MAGIC_ext, &storageMarker, nullptr, 0);  // counts storage
    SvREFCNT_dec(storage);
    SV *tie = newRV_noinc(holder);
    sv_bless(tie, gv_stashpvs("Vantle::Magic", GV_ADD));
    return tie;
}

}  // namespace vantle::magic

using namespace vantle::magic;

namespace {

void retainObject(id object) noexcept {
    if (!object) return;
    try {
        ns::retain(object);
    } catch (...) {
    }
}

void autoreleaseObject(id object) noexcept {
    if (!object) return;
    try {
        ns::autorelease(object);
    } catch (...) {
    }
}

I32 keyLength(const char *key, I32 length) { return vantle::hashKeyLength(key, length > 0 ? length : 0); }

bool isSelfObject(const char *key, STRLEN length) {
    return length == static_cast<STRLEN>(kSelfObjectLength) && std::memcmp(key, kSelfObject, length) == 0;
}

bool keyIsSelfObject(pTHX_ SV *key) {
    STRLEN length;
    const char *bytes = SvPV_const(key, length);
    return isSelfObject(bytes, length);
}

}  // namespace

extern "C" {

id Vantle_HandleObject(SV *sv) noexcept { return vantle::handleObject(sv); }

char Vantle_IsMagic(SV *sv, int kind) noexcept { return Vantle_GetMagic(sv, kind) ? 1 : 0; }

SV *Vantle_GetMagic(SV *sv, int kind) noexcept {
    if (!sv || SvTYPE(sv) < SVt_PVMG || !SvRMAGICAL(sv)) return nullptr;
    dTHX;
    MAGIC *mg = mg_find(sv, kind ? PERL_MAGIC_tied : PERL_MAGIC_tiedscalar);
    if (!mg || !mg->mg_obj) return nullptr;
    SV *storage = storageOf(aTHX_ mg->mg_obj);
    if (!storage) return nullptr;
    // A tie of the hash kind needs hash storage, of the array kind an array.
    if (kind && kindOf(storage) != (kind == VANTLE_MAGIC_ARRAY ? VANTLE_MAGIC_ARRAY : VANTLE_MAGIC_HASH))
        return nullptr;
    return mg->mg_obj;
}

SV *Vantle_MakeMagic(SV *container, int kind) noexcept {
    if (!container) return nullptr;
    if (Vantle_IsMagic(container, kind)) return container;
    dTHX;
    SV *tied = kind == VANTLE_MAGIC_HASH ? reinterpret_cast<SV *>(newHV())
               : kind == VANTLE_MAGIC_ARRAY ? reinterpret_cast<SV *>(newAV())
                                            : newSV(0);
    if (SvTYPE(container) >= SVt_PVMG && SvOBJECT(container)) {
        if (SvTYPE(tied) < SvTYPE(container)) sv_upgrade(tied, SvTYPE(container));
        SvSTASH_set(tied, SvSTASH(container));  // the package's count moves with it
        SvOBJECT_on(tied);
        SvOBJECT_off(container);
        SvSTASH_set(container, nullptr);
    }
    SV *tie = newTieObject(aTHX_ container);  // takes over the caller's count of container
    sv_magic(tied, tie, kind ? PERL_MAGIC_tied : PERL_MAGIC_tiedscalar, nullptr, 0);
    SvREFCNT_dec(tie);  // the magic holds it now
    return tied;
}

int Vantle_GetMagicType(SV *tie) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    return storage ? kindOf(storage) : VANTLE_MAGIC_SCALAR;
}

SV *Vantle_MagicStorage(SV *tie) noexcept {
    dTHX;
    return storageOf(aTHX_ tie);
}

void Vantle_RetainSVObject(SV *sv) noexcept {
    dTHX;
    retainObject(vantle::handleObject(sv));
}

void Vantle_AutoreleaseSVObject(SV *sv) noexcept {
    dTHX;
    autoreleaseObject(vantle::handleObject(sv));
}

SV *Vantle_Magic_store(SV *tie, const char *key, I32 length, SV *value, char retain) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || kindOf(storage) != VANTLE_MAGIC_HASH || !key) {
        SvREFCNT_dec(value);
        return nullptr;
    }
    HV *hv = reinterpret_cast<HV *>(storage);
    const I32 klen = keyLength(key, length);
    if (retain && isSelfObject(key, length)) {
        SvREFCNT_dec(value);
        return nullptr;
    }
    // The entry's slot, made (holding a new undefined value) when the key is new: the key is
    // hashed once for the read of the old value and the store.
    SV **slot = hv_fetch(hv, key, klen, 1);
    if (!slot) {
        SvREFCNT_dec(value);
        return nullptr;
    }
    if (retain) {
        retainObject(vantle::handleObject(value));  // the new one first: it may be the old one
        Vantle_AutoreleaseSVObject(*slot);
    }
    SV *old = *slot;
    *slot = value;
    SvREFCNT_dec(old);
    return tie;
}

SV *Vantle_Magic_fetch(SV *tie, const char *key, I32 length, I32 lvalue) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || kindOf(storage) != VANTLE_MAGIC_HASH || !key) return nullptr;
    SV **entry = hv_fetch(reinterpret_cast<HV *>(storage), key, keyLength(key, length), lvalue);
    return entry ? *entry : nullptr;
}

char Vantle_Magic_exists(SV *tie, const char *key, I32 length) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || kindOf(storage) != VANTLE_MAGIC_HASH || !key) return 0;
    return hv_exists(reinterpret_cast<HV *>(storage), key, keyLength(key, length)) ? 1 : 0;
}

id Vantle_Magic_keys(SV *tie) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage) return nil;
    try {
        id keys = ns::mutableArray();
        const SEL add = ORT_SEL("addObject:");
        if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
            const SSize_t last = av_top_index(reinterpret_cast<AV *>(storage));
            for (SSize_t i = 0; i <= last; i++) ort::send<void>(keys, add, ns::num(static_cast<int>(i)));
        } else if (kindOf(storage) == VANTLE_MAGIC_HASH) {
            vantle::eachEntry(reinterpret_cast<HV *>(storage), [&](HE *entry) {
                STRLEN length;
                const char *bytes = HePV(entry, length);
                if (isSelfObject(bytes, length) && !HeKUTF8(entry)) return;
                ort::send<void>(keys, add, vantle::stringFromPerl(bytes, length, HeKUTF8(entry)));
            });
        }
        return keys;
    } catch (...) {
        return nil;
    }
}

char Vantle_MagicStoreElem(SV *tie, SV *key, SV *value, char retain) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || !key) {
        SvREFCNT_dec(value);
        return 1;
    }
    switch (kindOf(storage)) {
    case VANTLE_MAGIC_ARRAY: {
        AV *av = reinterpret_cast<AV *>(storage);
        const IV index = SvIV_nomg(key);
        if (index < 0) break;
        if (retain) {
            SV **old = av_fetch(av, index, 0);
            retainObject(vantle::handleObject(value));
            if (old) Vantle_AutoreleaseSVObject(*old);
        }
        if (!av_store(av, index, value)) SvREFCNT_dec(value);
        return 1;
    }
    case VANTLE_MAGIC_HASH: {
        STRLEN length;
        const char *bytes = SvPV_nomg_const(key, length);
        if (retain && isSelfObject(bytes, length)) break;
        HV *hv = reinterpret_cast<HV *>(storage);
        if (retain) {
            HE *old = hv_fetch_ent(hv, key, 0, 0);
            retainObject(vantle::handleObject(value));
            if (old) Vantle_AutoreleaseSVObject(HeVAL(old));
        }
        if (!hv_store_ent(hv, key, value, 0)) SvREFCNT_dec(value);
        return 1;
    }
    default:
        SvREFCNT_dec(value);
        return 1;
    }
    SvREFCNT_dec(value);
    return 0;
}

SV *Vantle_MagicFetchElem(SV *tie, SV *key, I32 lvalue) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || !key) return nullptr;
    switch (kindOf(storage)) {
    case VANTLE_MAGIC_ARRAY: {
        SV **slot = av_fetch(reinterpret_cast<AV *>(storage), SvIV_nomg(key), lvalue);
        return slot ? *slot : nullptr;
    }
    case VANTLE_MAGIC_HASH: {
        HE *entry = hv_fetch_ent(reinterpret_cast<HV *>(storage), key, lvalue, 0);
        return entry ? HeVAL(entry) : nullptr;
    }
    default:
        return nullptr;
    }
}

char Vantle_MagicExistsElem(SV *tie, SV *key) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || !key) return 0;
    switch (kindOf(storage)) {
    case VANTLE_MAGIC_ARRAY: {
        const IV index = SvIV_nomg(key);
        AV *av = reinterpret_cast<AV *>(storage);
        return index >= 0 && index <= av_top_index(av) && av_exists(av, index) ? 1 : 0;
    }
    case VANTLE_MAGIC_HASH:
        if (keyIsSelfObject(aTHX_ key)) return 0;
        return hv_exists_ent(reinterpret_cast<HV *>(storage), key, 0) ? 1 : 0;
    default:
        return 0;
    }
}

char Vantle_MagicDeleteElem(SV *tie, SV *key) noexcept {
    dTHX;
    SV *storage = storageOf(aTHX_ tie);
    if (!storage || !key || kindOf(storage) == VANTLE_MAGIC_SCALAR) return 1;
    if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
        // As Perl's delete: the element no longer exists; the array shrinks when it was the last.
        AV *av = reinterpret_cast<AV *>(storage);
        const IV index = SvIV_nomg(key);
        if (index < 0 || index > av_top_index(av)) return 1;
        if (SV **slot = av_fetch(av, index, 0)) Vantle_AutoreleaseSVObject(*slot);
        (void)av_delete(av, index, G_DISCARD);
        return 1;
    }
    if (keyIsSelfObject(aTHX_ key)) return 0;
    HV *hv = reinterpret_cast<HV *>(storage);
    if (HE *entry = hv_fetch_ent(hv, key, 0, 0)) Vantle_AutoreleaseSVObject(HeVAL(entry));
    (void)hv_delete_ent(hv, key, G_DISCARD, 0);
    return 1;
}

}  // extern "C"
