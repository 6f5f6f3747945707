// The package boot: one table of the package's native functions, registered in each
// interpreter that boots the bridge.
//
// Every native function is defined in the unit that owns it, under the name xsubpp would give
// it (Perl name with "::" -> "__", prefixed "XS_"). They are declared weak here, so a function
// whose unit is not built yet is simply skipped.
#include "quillet/boot.h"

#include "ostrel/QFOstrel.h"
#include "quillet/control.h"
#include "quillet/hooks.h"

// Boots the bridge in a Perl interpreter: prepares the core and the bridge's subsystems, then
// gives Perl its native functions and the interpreter its object or tied control hash. One X-macro
// list feeds both the weak declarations and the registration table, so a function added here gets
// both. Control runs from boot_Quillet, Perl's entry, into _QF_P8, which needs no Perl arguments.
// Subsystem setup runs on each call, while registration and what follows it run behind a mark kept
// in the interpreter itself.
#define QUILLET_NATIVES(X)                                                        \
    X("Quillet::Object::AUTOLOAD", XS_Quillet__Object_AUTOLOAD)                   \
    X("Quillet::Object::DESTROY", XS_Quillet__Object_DESTROY)                     \
    X("Quillet::Object::STORABLE_freeze", XS_Quillet__Object_STORABLE_freeze)     \
    X("Quillet::Object::STORABLE_attach", XS_Quillet__Object_STORABLE_attach)     \
    X("Quillet::Super::AUTOLOAD", XS_Quillet__Super_AUTOLOAD)                     \
    X("Quillet::nil", XS_Quillet_nil)                                             \
    X("Quillet::object_is_bad", XS_Quillet_object_is_bad)                         \
    X("Quillet::msg_send", XS_Quillet_msg_send)                                   \
    X("Quillet::fast_msg_send", XS_Quillet_fast_msg_send)                         \
    X("Quillet::msg_send_super", XS_Quillet_msg_send_super)                       \
    X("Quillet::class_msg_send", XS_Quillet_class_msg_send)                       \
    X("Quillet::super", XS_Quillet_super)                                         \
    X("Quillet::ivar_get", XS_Quillet_ivar_get)                                   \
    X("Quillet::ivar_set", XS_Quillet_ivar_set)                                   \
    X("Quillet::ivar", XS_Quillet_ivar)                                           \
    X("Quillet::LinkVar::FETCH", XS_Quillet__LinkVar_FETCH)                       \
    X("Quillet::LinkVar::STORE", XS_Quillet__LinkVar_STORE)                       \
    X("Quillet::IVar::FETCH", XS_Quillet__IVar_FETCH)                             \
    X("Quillet::IVar::STORE", XS_Quillet__IVar_STORE)                             \
    X("Quillet::class", XS_Quillet_class)                                         \
    X("Quillet::class_lookup", XS_Quillet_class_lookup)                           \
    X("Quillet::Ptr::new", XS_Quillet__Ptr_new)                                   \
    X("Quillet::Ptr::type", XS_Quillet__Ptr_type)                                 \
    X("Quillet::Ptr::value", XS_Quillet__Ptr_value)                               \
    X("Quillet::Ptr::malloc", XS_Quillet__Ptr_malloc)                             \
    X("Quillet::Ptr::free", XS_Quillet__Ptr_free)                                 \
    X("Quillet::Ptr::FETCH", XS_Quillet__Ptr_FETCH)                               \
    X("Quillet::Ptr::STORE", XS_Quillet__Ptr_STORE)                               \
    X("Quillet::Object::FETCH", XS_Quillet__Object_FETCH)                         \
    X("Quillet::Object::STORE", XS_Quillet__Object_STORE)                         \
    X("Quillet::Object::DELETE", XS_Quillet__Object_DELETE)                       \
    X("Quillet::Object::EXISTS", XS_Quillet__Object_EXISTS)                       \
    X("Quillet::Object::FIRSTKEY", XS_Quillet__Object_FIRSTKEY)                   \
    X("Quillet::Object::NEXTKEY", XS_Quillet__Object_NEXTKEY)                     \
    X("Quillet::Object::TIEHASH", XS_Quillet__Object_TIEHASH)                     \
    X("Quillet::Object::TIEARRAY", XS_Quillet__Object_TIEARRAY)                   \
    X("Quillet::Object::FETCHSIZE", XS_Quillet__Object_FETCHSIZE)                 \
    X("Quillet::Object::SCALAR", XS_Quillet__Object_SCALAR)                       \
    X("Quillet::Object::CLEAR", XS_Quillet__Object_CLEAR)                         \
    X("Quillet::Object::PUSH", XS_Quillet__Object_PUSH)                           \
    X("Quillet::Object::POP", XS_Quillet__Object_POP)                             \
    X("Quillet::Object::SHIFT", XS_Quillet__Object_SHIFT)                         \
    X("Quillet::Object::UNSHIFT", XS_Quillet__Object_UNSHIFT)                     \
    X("Quillet::Object::SPLICE", XS_Quillet__Object_SPLICE)                       \
    X("Quillet::Object::STORESIZE", XS_Quillet__Object_STORESIZE)                 \
    X("Quillet::Object::EXTEND", XS_Quillet__Object_EXTEND)                       \
    X("Quillet::Control::FETCH", XS_Quillet__Control_FETCH)                       \
    X("Quillet::Control::STORE", XS_Quillet__Control_STORE)                       \
    X("Quillet::Control::DELETE", XS_Quillet__Control_DELETE)                     \
    X("Quillet::Control::EXISTS", XS_Quillet__Control_EXISTS)                     \
    X("Quillet::Control::FIRSTKEY", XS_Quillet__Control_FIRSTKEY)                 \
    X("Quillet::Control::NEXTKEY", XS_Quillet__Control_NEXTKEY)                   \
    X("Quillet::Control::TIEHASH", XS_Quillet__Control_TIEHASH)                   \
    X("Quillet::obj", XS_Quillet_obj)                                             \
    X("Quillet::pl", XS_Quillet_pl)                                               \
    X("Quillet::info", XS_Quillet_info)

// A weak function that nothing defines links with a null address instead of failing the link,
// which is what registerNatives tests for. The Perl name is unused in this expansion, and the
// semicolon is part of the macro, so the list is expanded below without one.
#define QUILLET_DECLARE_NATIVE(perlName, function) \
    extern "C" void function(pTHX_ CV *) noexcept __attribute__((weak));
QUILLET_NATIVES(QUILLET_DECLARE_NATIVE)

#pragma weak QuilletPriv_ConvertInit
#pragma weak QuilletPriv_SymtabInit
#pragma weak QuilletPriv_CTypeInit
#pragma weak Quillet_SelectorMapInit
#pragma weak Quillet_OverloadInit
#pragma weak QuilletPriv_MakeInterpObject

namespace {

// One row of the registration table. A null function means that no linked unit defines it.
struct Native {
    const char *name;
    XSUBADDR_t function;
};

// The trailing comma separates the rows, since the list itself has no separators: the entry for
// Quillet::nil becomes {"Quillet::nil", XS_Quillet_nil}, with its comma.
#define QUILLET_NATIVE_ROW(perlName, function) {perlName, function},
const Native kNatives[] = {QUILLET_NATIVES(QUILLET_NATIVE_ROW)};

// The file name Perl records for the package's native functions.
const char kFile[] = "Quillet";

void registerNatives(pTHX) {
    // Testing the address keeps Perl from getting a sub that would jump to null when called. The
    // null prototype leaves calls unconstrained by Perl's parser. With flags 0 Perl keeps the
    // pointer to the file name rather than a copy, so kFile has to have static lifetime.
    for (const Native &native : kNatives)
        if (native.function) newXS_flags(native.name, native.function, kFile, nullptr, 0);
}

// Marks the current interpreter as booted; answers whether it already was.
bool alreadyBooted(pTHX) {
    // PL_modglobal belongs to one interpreter, so a second interpreter in the process finds no
    // mark and gets its own registration. TRUE creates a missing entry, whose undefined value
    // reads as false below; the hash owns the entry, so there is no reference to release.
    SV **mark = hv_fetchs(PL_modglobal, "Quillet::booted", TRUE);
    // Without an entry the answer is "not booted": registration goes ahead, but nothing is
    // remembered.
    if (!mark) return false;
    if (SvTRUE(*mark)) return true;
    // Set before any registration happens, so a nested boot of the same interpreter stops at the
    // mark instead of registering again.
    sv_setiv(*mark, 1);
    return false;
}

}  // namespace

extern "C" {

// Can be called more than once, for the same or for another interpreter. Everything above the
// alreadyBooted check is repeated each time, so an initialiser added there must tolerate repeated
// calls.
void _QF_P8(pTHX) noexcept {
    // The core comes first, ahead of the bridge initialisers and the hook callbacks.
    QFOstrel_Init(nullptr);
    // Like the four tests after it, this checks a weak symbol's address, not a result: an
    // initialiser that is not linked in is null and gets skipped.
    if (QuilletPriv_ConvertInit) QuilletPriv_ConvertInit(aTHX);
    if (QuilletPriv_SymtabInit) QuilletPriv_SymtabInit(aTHX);
    if (QuilletPriv_CTypeInit) QuilletPriv_CTypeInit(aTHX);
    if (Quillet_SelectorMapInit) Quillet_SelectorMapInit(aTHX);
    if (Quillet_OverloadInit) Quillet_OverloadInit(aTHX);
    // Called without a test because it is not among the weak symbols above: the link has to supply
    // it.
    QuilletPriv_InstallHookCallbacks();
    // On a second boot of the same interpreter the mark holds 1, so the function returns here: the
    // subs are not redefined and the interpreter object or control hash is not set up twice.
    if (alreadyBooted(aTHX)) return;
    registerNatives(aTHX);
    // The interpreter's object ties %Quillet::CONTROL itself; without its unit, tie it here.
    if (QuilletPriv_MakeInterpObject)
        QuilletPriv_MakeInterpObject(aTHX);
    else
        QuilletPriv_ControlInterpInit(aTHX);
}

// The boot function that Perl's loader looks up by the package name. It answers true on a repeated
// boot as well.
void boot_Quillet(pTHX_ CV *cv) noexcept {
    // Needed although the arguments go unused: it pops the argument mark from Perl's stack and
    // sets the base index through which XSRETURN_YES places its answer.
    dXSARGS;
    PERL_UNUSED_ARG(cv);
    PERL_UNUSED_VAR(items);
    _QF_P8(aTHX);
    XSRETURN_YES;
}

}  // extern "C"
