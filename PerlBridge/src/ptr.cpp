// Typed pointers (Quillet::Ptr): the functions for native code and the package's Perl
// functions. Memory that Quillet::Ptr::malloc hands out is remembered, so that free of any
// other address, or a second free, dies with a message instead of corrupting the heap.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <unordered_set>

#include "ostrel/QFTcl.h"
#include "quillet/ownership.h"
#include "ostrel/QFTypeSpec.h"
#include "ctype_priv.h"
#include "quillet/ctype.h"
#include "quillet/ptr.h"
#include "quillet/typenames.h"
#include "runtime/zone.h"

namespace {

constexpr const char *kInvalid = "not a valid pointer";

// Guards the set below, which is shared by the whole process rather than kept per interpreter;
// remember and forget hold it around each access.
std::mutex allocationsLock;
// The set is created on first use and never deleted, so it stays usable while static destructors
// run at exit.
std::unordered_set<void *> &allocations() {
    static auto *set = new std::unordered_set<void *>;
    return *set;
}

// GV_ADD creates the package if it does not exist yet, so there is a stash to bless into.
HV *ptrStash(pTHX) { return gv_stashpvs("Quillet::Ptr", GV_ADD); }

// The array of a typed pointer, or nullptr. Its two elements are read straight from the
// array's storage: a tied array (whose elements live elsewhere) is none.
AV *pointerArray(pTHX_ SV *sv) {
    if (!sv || !SvROK(sv)) return nullptr;
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent) || SvTYPE(referent) != SVt_PVAV) return nullptr;
    if (SvRMAGICAL(referent) && mg_find(referent, PERL_MAGIC_tied)) return nullptr;
    // The name is NULL when the package's stash was emptied. The match is exact, so an object
    // blessed into a subclass is no typed pointer.
    const char *package = HvNAME(SvSTASH(referent));
    if (!package || std::strcmp(package, "Quillet::Ptr") != 0) return nullptr;
    AV *av = reinterpret_cast<AV *>(referent);
    // AvFILLp is the highest index, so 1 means exactly two elements: the encoding at 0 and the
    // address at 1.
    if (AvFILLp(av) != 1 || !AvARRAY(av)) return nullptr;
    return av;
}

// The pointed-to type of a pointer encoding, or nullptr for void, unknown and non-pointers.
const char *pointee(const char *encoding) {
    // The result points into the given encoding and lives only as long as it does. "^i" gives "i"
    // and "^^v" gives "^v", while "^v", "^?" and a bare "^" give nullptr.
    if (encoding[0] != '^') return nullptr;
    return (encoding[1] == 'v' || encoding[1] == '?' || !encoding[1]) ? nullptr : encoding + 1;
}

// Copies the message into a mortal and frees the Tcl string before the caller croaks, because
// croak jumps out of the frame and nothing after it would run.
SV *dieText(pTHX_ const char *prefix, Tcl_DString *message) {
    SV *text = newSVpvf("%s%s", prefix, Tcl_DStringValue(message));
    Tcl_DStringFree(message);
    return sv_2mortal(text);
}

}  // namespace

extern "C" {

void QuilletPriv_SVNewPointer(SV *sv, const char *encoding, void *address) noexcept {
    dTHX;
    if (!encoding || !*encoding) encoding = "^v";
    AV *av = newAV();
    // Only the part up to where QFTypeSpec_SkipTypeSpec stops is stored; text after it does not
    // reach the pointer.
    av_push(av, newSVpvn(encoding, QFTypeSpec_SkipTypeSpec(encoding) - encoding));
    av_push(av, newSViv(PTR2IV(address)));
    // The reference takes over the array's only count, so the array is not released here.
    sv_setrv_noinc(sv, reinterpret_cast<SV *>(av));
    sv_bless(sv, ptrStash(aTHX));
    // The read-only flags come last: av_push and sv_bless both die on a read-only array.
    SvREADONLY_on(AvARRAY(av)[0]);
    SvREADONLY_on(AvARRAY(av)[1]);
    SvREADONLY_on(reinterpret_cast<SV *>(av));
}

// Changes the address in place, so every reference to the same array sees the new one. Returns 1
// and changes nothing when sv is no typed pointer.
int QuilletPriv_SVSetPointerValue(SV *sv, void *address) noexcept {
    dTHX;
    AV *av = pointerArray(aTHX_ sv);
    if (!av || !AvARRAY(av)[1]) return 1;
    SV *slot = AvARRAY(av)[1];
    // sv_setiv dies on a read-only scalar, so the flag is lifted just for this write.
    SvREADONLY_off(slot);
    sv_setiv(slot, PTR2IV(address));
    SvREADONLY_on(slot);
    return 0;
}

// Returns 0 on success and 1 with a message on failure. The encoding handed back is the array
// element's own buffer, valid only while that element lives unchanged. Get-magic is the caller's
// business.
int QuilletPriv_SVGetPointer(SV *sv, const char **encoding, void **address, Tcl_DString *error) noexcept {
    dTHX;
    // Undef, "", 0 and "0" all read as a null pointer of type "^v".
    if (!sv || (!SvROK(sv) && !SvTRUE_nomg(sv))) {
        *encoding = "^v";
        *address = nullptr;
        return 0;
    }
    AV *av = pointerArray(aTHX_ sv);
    // plain elements only: a reference or a magical value would run Perl code when read
    if (!av || !AvARRAY(av)[0] || !AvARRAY(av)[1] || SvGMAGICAL(AvARRAY(av)[0]) || SvGMAGICAL(AvARRAY(av)[1]) ||
        SvROK(AvARRAY(av)[0]) || SvROK(AvARRAY(av)[1])) {
        QFTcl_DStringApp(error, kInvalid, nullptr);
        return 1;
    }
    *encoding = SvPV_nolen(AvARRAY(av)[0]);
    *address = INT2PTR(void *, SvIV(AvARRAY(av)[1]));
    return 0;
}

int QuilletPriv_SVPointerStoreSV(SV *pointer, SV *value, Tcl_DString *error) noexcept {
    const char *encoding = nullptr;
    void *address = nullptr;
    if (QuilletPriv_SVGetPointer(pointer, &encoding, &address, error)) return 1;
    // Tested before the type, so a null "^v" reports the NULL pointer and not the void type.
    if (!address) {
        QFTcl_DStringApp(error, "cannot store value at NULL pointer", nullptr);
        return 1;
    }
    const char *type = pointee(encoding);
    if (!type) {
        QFTcl_DStringApp(error, "cannot store void/unknown value", nullptr);
        return 1;
    }
    // The flag makes a stored string a copy that belongs to the memory; XS_Quillet__Ptr_free
    // releases it along with the block.
    return QFOstrel_I2C(nullptr, error, QuilletPriv_CTypeTable, value, address, 0, type, QFOSTREL_FLAG_OWNED_STRING);
}

int QuilletPriv_SVPointerGetSV(SV *pointer, SV *value, Tcl_DString *error) noexcept {
    dTHX;
    const char *encoding = nullptr;
    void *address = nullptr;
    if (QuilletPriv_SVGetPointer(pointer, &encoding, &address, error)) return 1;
    // Reading through a null pointer succeeds with undef, even for "^v", whereas storing through
    // one fails.
    if (!address) {
        sv_set_undef(value);
        return 0;
    }
    const char *type = pointee(encoding);
    if (!type) {
        QFTcl_DStringApp(error, "cannot get void/unknown value", nullptr);
        return 1;
    }
    return QFOstrel_C2I(nullptr, error, QuilletPriv_CTypeTable, value, address, 0, type, 0);
}

// ---- Perl functions. They keep no C++ object in their frames (every helper they call is
// noexcept), so they may die directly. Arguments run their get-magic first.

void XS_Quillet__Ptr_new(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items > 2) croak("Usage: Quillet::Ptr::new[(ptrtype[,ptrval])]");
    // Get-magic runs once per argument here; the reads below use the _nomg forms so that it does
    // not run again.
    for (I32 i = 0; i < items; i++) SvGETMAGIC(ST(i));
    const char *given = items >= 1 ? SvPV_nomg_nolen(ST(0)) : nullptr;
    Tcl_DString encoding;
    Tcl_DStringInit(&encoding);
    // On failure the same Tcl string holds the error message, which dieText consumes.
    if (given && QuilletPriv_EncodeType(given, &encoding)) croak_sv(dieText(aTHX_ "", &encoding));
    if (given && Tcl_DStringValue(&encoding)[0] != '^') {
        // Freed before croak, which does not return. The message can still use given, as that is
        // the argument's own text.
        Tcl_DStringFree(&encoding);
        croak("Quillet::Ptr::new: \"%s\" is not a pointer type", given);
    }
    void *address = items == 2 ? INT2PTR(void *, SvIV_nomg(ST(1))) : nullptr;
    SV *result = sv_newmortal();
    QuilletPriv_SVNewPointer(result, given ? Tcl_DStringValue(&encoding) : nullptr, address);
    Tcl_DStringFree(&encoding);
    ST(0) = result;
    XSRETURN(1);
}

}  // extern "C"

namespace {

// Reads the one pointer argument or dies with "<function>: illegal pointer".
void readArgument(pTHX_ SV *sv, const char *function, const char **encoding, void **address) {
    SvGETMAGIC(sv);
    // The detailed message is dropped for one naming the function. A false argument is accepted as
    // a null "^v", so type(undef) answers "^v" and value(undef) answers 0.
    if (QuilletPriv_SVGetPointer(sv, encoding, address, nullptr)) croak("%s: illegal pointer", function);
}

// Inserting may throw when memory runs out; the exception becomes false here so that it does not
// leave a noexcept function.
bool remember(void *block) noexcept {
    try {
        std::lock_guard<std::mutex> hold(allocationsLock);
        allocations().insert(block);
        return true;
    } catch (...) {
        return false;
    }
}

// Lookup and removal happen under one lock, so of two threads freeing the same address only one
// gets true.
bool forget(void *block) noexcept {
    std::lock_guard<std::mutex> hold(allocationsLock);
    return allocations().erase(block) != 0;
}

}  // namespace

extern "C" {

void XS_Quillet__Ptr_type(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::Ptr::type(ptr)");
    const char *encoding;
    void *address;
    readArgument(aTHX_ ST(0), "Quillet::Ptr::type", &encoding, &address);
    // The text is copied, so the answer does not depend on the pointer's own buffer.
    ST(0) = sv_2mortal(newSVpv(encoding, 0));
    XSRETURN(1);
}

void XS_Quillet__Ptr_value(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::Ptr::value(ptr)");
    const char *encoding;
    void *address;
    readArgument(aTHX_ ST(0), "Quillet::Ptr::value", &encoding, &address);
    ST(0) = sv_2mortal(newSViv(PTR2IV(address)));
    XSRETURN(1);
}

void XS_Quillet__Ptr_malloc(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::Ptr::malloc(ptr)");
    const char *encoding;
    void *address;
    readArgument(aTHX_ ST(0), "Quillet::Ptr::malloc", &encoding, &address);
    if (encoding[0] != '^') croak("Quillet::Ptr::malloc: not a pointer");
    const char *type = encoding + 1;
    // pointee rejects void, unknown and empty types first, so the size below is asked only for a
    // type that passed both tests.
    if (!pointee(encoding) || !QFTypeSpec_IsValidCType(type))
        croak("Quillet::Ptr::malloc: cannot malloc: unknown type size \"%s\"", type);
    // A reported size of 0 or less still allocates one byte.
    const size_t size = static_cast<size_t>(std::max(1, QFTypeSpec_SizeOfType(type)));
    // The block is zero-filled, so a "*" slot holds a null string pointer until the first STORE,
    // and not garbage that free would take for a string.
    void *block = NXZoneCalloc(NXDefaultMallocZone(), 1, size);
    if (!block || !remember(block)) {
        std::free(block);
        croak("Quillet::Ptr::malloc: out of memory");
    }
    if (QuilletPriv_SVSetPointerValue(ST(0), block)) {
        // The record goes before the block, so the set never lists an address the allocator may
        // already have handed out again.
        forget(block);
        std::free(block);
        croak("Quillet::Ptr::malloc: illegal pointer");
    }
    XSRETURN(1);
}

void XS_Quillet__Ptr_free(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::Ptr::free(ptr)");
    const char *encoding;
    void *address;
    readArgument(aTHX_ ST(0), "Quillet::Ptr::free", &encoding, &address);
    if (address) {
        // Checked before forget, so a refused free leaves the record in place and the memory can
        // be freed once the send is over.
        if (quillet::own::isLentPointer(aTHX_ address))
            croak("Quillet::Ptr::free: memory at 0x%" UVxf " is lent to a message send under way", PTR2UV(address));
        // Must precede the read of the string slot below: only an address still on record is known
        // to be readable memory.
        if (!forget(address))
            croak("Quillet::Ptr::free: memory at 0x%" UVxf " was not allocated by Quillet::Ptr::malloc",
                  PTR2UV(address));
        // a string a STORE copied into the memory goes with it (STORE frees the one it replaces)
        if (encoding[0] == '^' && *QFTypeSpec_SkipTypeQualifiers(encoding + 1) == '*')
            quillet::ctype::freeOwnedString(*static_cast<char **>(address));
        std::free(address);
        // Clears this pointer, so freeing it again does nothing. A separate pointer object made
        // with the same address keeps that address.
        QuilletPriv_SVSetPointerValue(ST(0), nullptr);
    }
    XSRETURN(1);
}

void XS_Quillet__Ptr_FETCH(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("Usage: Quillet::Ptr::FETCH(ptr)");
    SvGETMAGIC(ST(0));
    // Mortal from the start, so Perl reclaims it if the fetch dies.
    SV *result = sv_newmortal();
    Tcl_DString error;
    Tcl_DStringInit(&error);
    if (QuilletPriv_SVPointerGetSV(ST(0), result, &error)) croak_sv(dieText(aTHX_ "Quillet::Ptr:FETCH: ", &error));
    Tcl_DStringFree(&error);
    ST(0) = result;
    XSRETURN(1);
}

void XS_Quillet__Ptr_STORE(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 2) croak("Usage: Quillet::Ptr::STORE(ptr,val)");
    SvGETMAGIC(ST(0));
    Tcl_DString error;
    Tcl_DStringInit(&error);
    if (QuilletPriv_SVPointerStoreSV(ST(0), ST(1), &error))
        croak_sv(dieText(aTHX_ "Quillet::Ptr::STORE: ", &error));
    Tcl_DStringFree(&error);
    // The stack still holds the pointer in its first slot, so STORE returns the pointer and not
    // the value.
    XSRETURN(1);
}

}  // extern "C"
