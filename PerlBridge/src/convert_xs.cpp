// The Perl functions Quillet::obj (Perl data to object handles) and Quillet::pl (objects to
// Perl data).
#include "convert_priv.h"
#include "quillet/handles.h"
#include "quillet/xs_guard.h"
#include "runtime/send.h"

using namespace quillet::convert;
using quillet::xs::fail;

namespace {

// A new mortal handle of the object that value converts to; dies with the message.
SV *handleFor(pTHX_ SV *value) {
    DString error;
    char failed = 0;
    id object = Quillet_ObjectForSV(value, error, &failed);
    if (failed) fail("Quillet::obj: %s", error.text());
    SV *handle = sv_newmortal();
    Quillet_SVSetObject(handle, object, nullptr);
    return handle;
}

// The object a value names (a handle, a false value, a class name), or false.
bool objectOf(SV *value, id *object) {
    char failed = 0;
    *object = Quillet_SVGetObject2(value, nullptr, &failed);
    return !failed;
}

SV *dataFor(pTHX_ id object, bool mortal) {
    DString error;
    SV *value = newSV(0);
    if (!Quillet_SVForObject(value, object, error)) {
        SvREFCNT_dec(value);
        fail("Quillet::pl: %s", error.text());
    }
    return mortal ? sv_2mortal(value) : value;
}

}  // namespace

extern "C" {

void XS_Quillet_obj(pTHX_ CV *) noexcept {
    dXSARGS;
    SV *error = nullptr;
    const U8 context = GIMME_V;
    int count = quillet::xs::run(aTHX_ &error, [&]() -> int {
        if (context == G_LIST) {
            for (I32 i = 0; i < items; i++) ST(i) = handleFor(aTHX_ ST(i));
            return items;
        }
        if (items == 1) {
            ST(0) = handleFor(aTHX_ ST(0));
            return 1;
        }
        // None or several in scalar context: one handle, of nil or of an array of them all.
        AV *all = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
        for (I32 i = 0; i < items; i++) av_push(all, SvREFCNT_inc_simple_NN(ST(i)));
        SV *handle = items == 0 ? nullptr : handleFor(aTHX_ reinterpret_cast<SV *>(all));
        if (!handle) {
            handle = sv_newmortal();
            Quillet_SVSetObject(handle, nil, nullptr);
            EXTEND(SP, 1);
        }
        ST(0) = handle;
        return 1;
    });
    if (error) croak_sv(error);
    XSRETURN(count);
}

void XS_Quillet_pl(pTHX_ CV *) noexcept {
    dXSARGS;
    SV *error = nullptr;
    const U8 context = GIMME_V;
    int count = quillet::xs::run(aTHX_ &error, [&]() -> int {
        id object = nil;
        // One array in list context: its elements.
        if (items == 1 && context == G_LIST && QuilletPriv_NSArrayClass) {
            if (!objectOf(ST(0), &object)) return 1;
            if (!isKindOf(object, QuilletPriv_NSArrayClass)) {
                ST(0) = dataFor(aTHX_ object, true);
                return 1;
            }
            const NSUInteger n = ort::send<NSUInteger>(object, ORT_SEL("count"));
            // (a guarded call may have moved the stack since SP was read)
            SV **top = PL_stack_base + ax;
            EXTEND(top, static_cast<SSize_t>(n));
            for (NSUInteger i = 0; i < n; i++)
                ST(static_cast<I32>(i)) = dataFor(aTHX_ ort::send<id>(object, ORT_SEL("objectAtIndex:"), i), true);
            return static_cast<int>(n);
        }
        if (context == G_LIST || items == 1) {
            for (I32 i = 0; i < items; i++)
                if (objectOf(ST(i), &object)) ST(i) = dataFor(aTHX_ object, true);
            return items;
        }
        // None or several in scalar context: a reference to an array of them all.
        AV *all = newAV();
        SV *reference = sv_2mortal(newRV_noinc(reinterpret_cast<SV *>(all)));
        for (I32 i = 0; i < items; i++)
            av_push(all, objectOf(ST(i), &object) ? dataFor(aTHX_ object, false) : SvREFCNT_inc_simple_NN(ST(i)));
        if (items == 0) EXTEND(SP, 1);
        ST(0) = reference;
        return 1;
    });
    if (error) croak_sv(error);
    XSRETURN(count);
}

}  // extern "C"
