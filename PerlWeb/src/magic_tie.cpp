// The native methods of Vantle::Magic: the tie interface (scalar, array and hash) of the
// runtime's tied object storage. A value stored into array storage is a copy holding a retain
// of its object; an element leaving it has its object autoreleased. The hash storage's key
// iteration follows Perl's FIRSTKEY/NEXTKEY, finding its place again when another iteration
// moved the iterator.
//
// The native methods create no C++ objects: they may die directly.
#include "foundation/NSObject.h"
#include "quillet/splice.h"
#include "magic_priv.h"
#include "web_priv.h"

using namespace vantle::magic;

namespace {

// A value as array storage keeps it: a copy, holding a retain of its object.
SV *keptCopy(pTHX_ SV *value) {
    SV *copy = newSVsv(value);
    Vantle_RetainSVObject(copy);
    return copy;
}

// An element leaving array storage (owned by the caller, or NULL for a hole): its object is
// autoreleased, and the element is answered as a mortal (undef for a hole).
SV *leaving(pTHX_ SV *element) {
    if (!element || element == &PL_sv_undef) return &PL_sv_undef;
    Vantle_AutoreleaseSVObject(element);
    return sv_2mortal(element);
}

// Autoreleases the objects of the array elements from index `from` on.
void autoreleaseElements(pTHX_ AV *av, SSize_t from) {
    const SSize_t last = av_top_index(av);
    for (SSize_t i = from < 0 ? 0 : from; i <= last; i++)
        if (SV **slot = av_fetch(av, i, 0)) Vantle_AutoreleaseSVObject(*slot);
}

// Native methods of Vantle::Magic. Each checks its arguments (count, and a tie object of this
// runtime) and dies with its usage text otherwise.

#define VANTLE_TIE_STORAGE(index, form)                        \
    SV *storage = items > (index) ? storageOf(aTHX_ ST(index)) : nullptr; \
    if (!storage) croak("%s", form)

XS_INTERNAL(magicTieHash) {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Vantle::Magic::TIEHASH(x)");
    ST(0) = sv_2mortal(newTieObject(aTHX_ reinterpret_cast<SV *>(newHV())));
    XSRETURN(1);
}

XS_INTERNAL(magicTieArray) {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Vantle::Magic::TIEARRAY(x)");
    ST(0) = sv_2mortal(newTieObject(aTHX_ reinterpret_cast<SV *>(newAV())));
    XSRETURN(1);
}

XS_INTERNAL(magicTieScalar) {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Vantle::Magic::TIESCALAR(x)");
    ST(0) = sv_2mortal(newTieObject(aTHX_ newSV(0)));
    XSRETURN(1);
}

XS_INTERNAL(magicFetch) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::FETCH(x[,elem])";
    if (items < 1 || items > 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    SV *found;
    if (items == 1) {
        if (kindOf(storage) != VANTLE_MAGIC_SCALAR) croak("%s", form);
        found = storage;
    } else {
        found = Vantle_MagicFetchElem(ST(0), ST(1), 0);
    }
    ST(0) = found ? sv_mortalcopy_flags(found, SV_NOSTEAL) : &PL_sv_undef;
    XSRETURN(1);
}

XS_INTERNAL(magicStore) {
    dXSARGS;
    const char *form = "Usege: Vantle::Magic::STORE(x[,elem],value)";
    if (items < 2 || items > 3) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (items == 2) {
        if (kindOf(storage) != VANTLE_MAGIC_SCALAR) croak("%s", form);
        SV *old = sv_2mortal(newSVsv_nomg(storage));
        sv_setsv_nomg(storage, ST(1));
        Vantle_RetainSVObject(storage);
        Vantle_AutoreleaseSVObject(old);
    } else if (!Vantle_MagicStoreElem(ST(0), ST(1), newSVsv(ST(2)), 1)) {
        croak("%s", PL_no_modify);
    }
    XSRETURN_EMPTY;
}

XS_INTERNAL(magicExists) {
    dXSARGS;
    const char *form = "Usege: Vantle::Magic::EXISTS(x,elem)";
    if (items != 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    ST(0) = boolSV(Vantle_MagicExistsElem(ST(0), ST(1)));
    XSRETURN(1);
}

XS_INTERNAL(magicDelete) {
    dXSARGS;
    const char *form = "Usege: Vantle::Magic::DELETE(x,elem)";
    if (items != 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    // An array's delete answers the element, as Perl's does.
    SV *gone = &PL_sv_undef;
    if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
        const IV index = SvIV(ST(1));
        SV **slot = index >= 0 ? av_fetch(reinterpret_cast<AV *>(storage), index, 0) : nullptr;
        if (slot) gone = sv_mortalcopy(*slot);
    }
    if (!Vantle_MagicDeleteElem(ST(0), ST(1))) croak("%s", PL_no_modify);
    ST(0) = gone;
    XSRETURN(1);
}

XS_INTERNAL(magicClear) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::CLEAR(x)";
    if (items != 1) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
        autoreleaseElements(aTHX_ reinterpret_cast<AV *>(storage), 0);
        av_clear(reinterpret_cast<AV *>(storage));
    } else if (kindOf(storage) == VANTLE_MAGIC_HASH) {
        HV *hv = reinterpret_cast<HV *>(storage);
        SV *owner = hv_delete(hv, kSelfObject, kSelfObjectLength, 0);  // mortal, kept as it is
        if (owner) SvREFCNT_inc_simple_void_NN(owner);
        vantle::eachEntry(hv, [&](HE *entry) { Vantle_AutoreleaseSVObject(HeVAL(entry)); });
        hv_clear(hv);
        if (owner && !hv_store(hv, kSelfObject, kSelfObjectLength, owner, 0)) SvREFCNT_dec(owner);
    }
    XSRETURN_EMPTY;
}

XS_INTERNAL(magicFetchSize) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::FETCHSIZE(x)";
    if (items != 1) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (kindOf(storage) != VANTLE_MAGIC_ARRAY) croak("%s", form);
    ST(0) = sv_2mortal(newSViv(av_top_index(reinterpret_cast<AV *>(storage)) + 1));
    XSRETURN(1);
}

XS_INTERNAL(magicStoreSize) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::STORESIZE(x,count)";
    if (items != 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (kindOf(storage) != VANTLE_MAGIC_ARRAY) croak("%s", form);
    AV *av = reinterpret_cast<AV *>(storage);
    IV count = SvIV(ST(1));
    if (count < 0) count = 0;
    autoreleaseElements(aTHX_ av, count);
    av_fill(av, count - 1);
    XSRETURN_EMPTY;
}

// Perl announces the size of a list assignment; the storage grows as elements are stored.
XS_INTERNAL(magicExtend) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::EXTEND(x,count)";
    if (items != 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (kindOf(storage) != VANTLE_MAGIC_ARRAY) croak("%s", form);
    XSRETURN_EMPTY;
}

// The array storage of a tie object given to an array method, or a die with its usage text.
#define VANTLE_ARRAY_STORAGE(form)                                                        \
    VANTLE_TIE_STORAGE(0, form);                                                          \
    if (kindOf(storage) != VANTLE_MAGIC_ARRAY) croak("%s", form);                         \
    AV *av = reinterpret_cast<AV *>(storage)

// Copies of the arguments from `from` on, made (and their objects retained) before the storage
// changes; a mortal array.
AV *keptCopies(pTHX_ I32 ax, I32 from, I32 items) {
    AV *copies = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
    for (I32 i = from; i < items; i++) av_push(copies, keptCopy(aTHX_ ST(i)));
    return copies;
}

// Moves the copies into the storage from index `at` on.
void storeCopies(pTHX_ AV *av, SSize_t at, AV *copies) {
    for (SSize_t i = 0; i <= av_top_index(copies); i++)
        av_store(av, at + i, SvREFCNT_inc_simple_NN(AvARRAY(copies)[i]));
}

// PUSH (at the end) and UNSHIFT (at the start).
void addElements(pTHX_ I32 ax, I32 items, bool atStart) {
    const char *form = atStart ? "Usage: Vantle::Magic::UNSHIFT(x,...)" : "Usage: Vantle::Magic::PUSH(x,...)";
    if (items < 1) croak("%s", form);
    VANTLE_ARRAY_STORAGE(form);
    AV *copies = keptCopies(aTHX_ ax, 1, items);
    if (atStart) av_unshift(av, av_top_index(copies) + 1);
    storeCopies(aTHX_ av, atStart ? 0 : av_top_index(av) + 1, copies);
}

// POP (the last element) and SHIFT (the first): the element leaving, or undef.
SV *takeElement(pTHX_ I32 ax, I32 items, bool last) {
    const char *form = last ? "Usage: Vantle::Magic::POP(x)" : "Usage: Vantle::Magic::SHIFT(x)";
    if (items != 1) croak("%s", form);
    VANTLE_ARRAY_STORAGE(form);
    return leaving(aTHX_ last ? av_pop(av) : av_shift(av));
}

XS_INTERNAL(magicPush) {
    dXSARGS;
    addElements(aTHX_ ax, items, false);
    XSRETURN_EMPTY;
}

XS_INTERNAL(magicUnshift) {
    dXSARGS;
    addElements(aTHX_ ax, items, true);
    XSRETURN_EMPTY;
}

XS_INTERNAL(magicPop) {
    dXSARGS;
    ST(0) = takeElement(aTHX_ ax, items, true);
    XSRETURN(1);
}

XS_INTERNAL(magicShift) {
    dXSARGS;
    ST(0) = takeElement(aTHX_ ax, items, false);
    XSRETURN(1);
}

// Perl's splice (quillet/splice.h has its rules for the offset and the length): answers the
// removed elements, or in scalar context the last of them.
XS_INTERNAL(magicSplice) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::SPLICE(x[,offset[,length[,list]]])";
    if (items < 1) croak("%s", form);
    VANTLE_ARRAY_STORAGE(form);
    const IV count = av_top_index(av) + 1;
    const IV asked = items > 1 ? SvIV(ST(1)) : 0;
    quillet::SpliceRange range{};
    if (!quillet::spliceRange(count, asked, items > 2, items > 2 ? SvIV(ST(2)) : 0, &range))
        croak("Modification of non-creatable array value attempted, subscript %d", static_cast<int>(asked));
    if (range.pastEnd && items > 2) Perl_ck_warner(aTHX_ packWARN(WARN_MISC), "splice() offset past end of array");
    const IV offset = range.start;
    const IV length = range.length;
    AV *copies = keptCopies(aTHX_ ax, 3, items);
    // What leaves, and what follows it, taken out with their counts; the storage is cut back
    // to the offset and refilled (a hole stays a hole).
    AV *removed = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
    AV *after = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
    for (IV i = offset; i < count; i++) {
        SV **slot = av_fetch(av, i, 0);
        SV *element = slot ? SvREFCNT_inc_simple_NN(*slot) : nullptr;
        if (i < offset + length)
            av_push(removed, element ? element : newSV(0));
        else if (element)
            av_store(after, i - offset - length, element);
    }
    av_fill(av, offset - 1);
    storeCopies(aTHX_ av, offset, copies);
    const SSize_t resumed = offset + av_top_index(copies) + 1;
    const SSize_t following = count - offset - length;
    for (SSize_t i = 0; i <= av_top_index(after); i++)
        if (SV **slot = av_fetch(after, i, 0)) av_store(av, resumed + i, SvREFCNT_inc_simple_NN(*slot));
    if (following) av_fill(av, resumed + following - 1);
    const SSize_t gone = av_top_index(removed) + 1;
    for (SSize_t i = 0; i < gone; i++) Vantle_AutoreleaseSVObject(AvARRAY(removed)[i]);
    const U8 context = GIMME_V;
    if (context == G_VOID) XSRETURN_EMPTY;
    if (context == G_SCALAR) {
        ST(0) = gone ? sv_mortalcopy(AvARRAY(removed)[gone - 1]) : &PL_sv_undef;
        XSRETURN(1);
    }
    SP = PL_stack_base + ax - 1;
    EXTEND(SP, gone);
    for (SSize_t i = 0; i < gone; i++) ST(i) = sv_mortalcopy(AvARRAY(removed)[i]);
    XSRETURN(gone);
}

XS_INTERNAL(magicScalar) {
    dXSARGS;
    const char *form = "Usage: Vantle::Magic::SCALAR(x)";
    if (items != 1) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    if (kindOf(storage) != VANTLE_MAGIC_HASH) croak("%s", form);
    ST(0) = sv_2mortal(newSVuv(HvUSEDKEYS(reinterpret_cast<HV *>(storage))));
    XSRETURN(1);
}

XS_INTERNAL(magicFirstKey) {
    dXSARGS;
    const char *form = "Usege: Vantle::Magic::FIRSTKEY(x)";
    if (items != 1) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    ST(0) = &PL_sv_undef;
    if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
        if (av_top_index(reinterpret_cast<AV *>(storage)) >= 0) ST(0) = sv_2mortal(newSViv(0));
    } else if (kindOf(storage) == VANTLE_MAGIC_HASH) {
        HV *hv = reinterpret_cast<HV *>(storage);
        hv_iterinit(hv);
        iterating = storage;
        if (HE *entry = hv_iternext(hv)) ST(0) = sv_mortalcopy(hv_iterkeysv(entry));
    }
    XSRETURN(1);
}

XS_INTERNAL(magicNextKey) {
    dXSARGS;
    const char *form = "Usege: Vantle::Magic::NEXTKEY(x,elem)";
    if (items != 2) croak("%s", form);
    VANTLE_TIE_STORAGE(0, form);
    SV *previous = ST(1);
    ST(0) = &PL_sv_undef;
    if (kindOf(storage) == VANTLE_MAGIC_ARRAY) {
        const IV next = SvIV(previous) + 1;
        if (next >= 1 && next <= av_top_index(reinterpret_cast<AV *>(storage))) ST(0) = sv_2mortal(newSViv(next));
    } else if (kindOf(storage) == VANTLE_MAGIC_HASH) {
        HV *hv = reinterpret_cast<HV *>(storage);
        HE *entry = nullptr;
        if (iterating == storage) {
            entry = hv_iternext(hv);
        } else {
            // Another iteration moved the iterator: find the previous key again.
            hv_iterinit(hv);
            iterating = storage;
            while (HE *candidate = hv_iternext(hv))
                if (sv_eq_flags(hv_iterkeysv(candidate), previous, 0)) {
                    entry = hv_iternext(hv);
                    break;
                }
        }
        if (entry) ST(0) = sv_mortalcopy(hv_iterkeysv(entry));
    }
    XSRETURN(1);
}

// Autoreleases what the storage holds and empties it: an explicit DESTROY of a tie that lives
// on (or a second one) finds nothing left to release.
XS_INTERNAL(magicDestroy) {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Vantle::Magic::DESTROY(x)");
    SV *storage = storageOf(aTHX_ ST(0));
    if (!storage) XSRETURN_EMPTY;
    switch (kindOf(storage)) {
    case VANTLE_MAGIC_SCALAR:
        Vantle_AutoreleaseSVObject(storage);
        sv_set_undef(storage);
        break;
    case VANTLE_MAGIC_ARRAY:
        autoreleaseElements(aTHX_ reinterpret_cast<AV *>(storage), 0);
        av_clear(reinterpret_cast<AV *>(storage));
        break;
    case VANTLE_MAGIC_HASH: {
        HV *hv = reinterpret_cast<HV *>(storage);
        (void)hv_delete(hv, kSelfObject, kSelfObjectLength, G_DISCARD);
        vantle::eachEntry(hv, [&](HE *entry) { Vantle_AutoreleaseSVObject(HeVAL(entry)); });
        hv_clear(hv);
        break;
    }
    }
    if (iterating == storage) iterating = nullptr;
    XSRETURN_EMPTY;
}

struct NativeMethod {
    const char *name;
    XSUBADDR_t function;
};

const NativeMethod kMethods[] = {
    {"Vantle::Magic::TIEHASH", magicTieHash},     {"Vantle::Magic::TIEARRAY", magicTieArray},
    {"Vantle::Magic::TIESCALAR", magicTieScalar}, {"Vantle::Magic::FETCH", magicFetch},
    {"Vantle::Magic::STORE", magicStore},         {"Vantle::Magic::EXISTS", magicExists},
    {"Vantle::Magic::DELETE", magicDelete},       {"Vantle::Magic::CLEAR", magicClear},
    {"Vantle::Magic::FETCHSIZE", magicFetchSize}, {"Vantle::Magic::STORESIZE", magicStoreSize},
    {"Vantle::Magic::EXTEND", magicExtend},       {"Vantle::Magic::PUSH", magicPush},
    {"Vantle::Magic::POP", magicPop},             {"Vantle::Magic::SHIFT", magicShift},
    {"Vantle::Magic::UNSHIFT", magicUnshift},     {"Vantle::Magic::SPLICE", magicSplice},
    {"Vantle::Magic::SCALAR", magicScalar},
    {"Vantle::Magic::FIRSTKEY", magicFirstKey},   {"Vantle::Magic::NEXTKEY", magicNextKey},
    {"Vantle::Magic::DESTROY", magicDestroy},
};

}  // namespace

extern "C" void Vantle_MagicInit(pTHX) noexcept {
    for (const NativeMethod &method : kMethods)
        if (!get_cv(method.name, 0)) newXS(method.name, method.function, __FILE__);
}
