// Message sending from Perl, and the package's small native functions for handles and
// classes (nil, object_is_bad, class, class_lookup, super, info).
//
// The sending path is written without C++ objects that need destruction: Perl warnings and
// dies may unwind through it (a warning handler can die, tied arguments run Perl code), and
// croak is a longjmp. Tcl strings are freed before every croak.
#include "quillet/send.h"

#include <strings.h>
#include <tcl.h>

#include <cstdint>
#include <cstring>

#include "ostrel/Fennic.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFOstrel.h"
#include "quillet/control.h"
#include "quillet/convert.h"
#include "quillet/ctype.h"
#include "quillet/handles.h"
#include "quillet/hooks.h"
#include "quillet/selmap.h"
#include "handles_priv.h"
#include "quillet/ownership.h"
#include "runtime/runtime.h"

namespace {

const char kSendName[] = "Quillet::msg_send";

// Sends in progress: object code that a send runs may call back into Perl and send again. The
// core's send returns normally whatever happens below it (callbacks into Perl run under an
// eval), so the count is kept exactly around it.
int sendsInProgress = 0;
const char kSuperName[] = "Quillet::msg_send_super";

// Frees a Tcl string that is no longer used: one whose text never outgrew the string's own
// space holds no memory (no call then).
inline void dropText(Tcl_DString *text) {
    if (Tcl_DStringValue(text) != text->staticSpace) Tcl_DStringFree(text);
}

// A mortal copy of a Tcl string's text; the Tcl string is freed.
SV *takeText(pTHX_ Tcl_DString *text) {
    SV *copy = newSVpvn_flags(Tcl_DStringValue(text), static_cast<STRLEN>(Tcl_DStringLength(text)), SVs_TEMP);
    Tcl_DStringFree(text);
    return copy;
}

// Reads an object from a Perl value as the send's receiver, class or arguments are read: with
// perl_auto_convert by the data conversion, else handles, false values and class names only.
// On failure dies with "<prefix>: <reason>".
id readObjectOrDie(pTHX_ SV *sv, const char *prefix) {
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    id object;
    quillet::handles::Context *ctx = nullptr;
    // A handle without get-magic reads the same through either road when no conversion hook is
    // installed: straight from the registry.
    if (SvROK(sv) && !SvGMAGICAL(sv) && !(QuilletPriv_PerlAutoConvert && Quillet_ObjectForSVHook) &&
        (ctx = quillet::handles::interpContext(aTHX)) && quillet::handles::handleReferent(ctx, sv))
        object = quillet::handles::readObjectNoMagic(aTHX_ ctx, sv, &error, &failed);
    else
        object = QuilletPriv_PerlAutoConvert ? Quillet_ObjectForSV(sv, &error, &failed)
                                             : Quillet_SVGetObject2(sv, &error, &failed);
    if (failed) {
        SV *reason = takeText(aTHX_ &error);
        croak("%s: %" SVf, prefix, SVfARG(reason));
    }
    dropText(&error);
    return object;
}

// The string value of an argument for the trace: "" for undef, without a warning.
const char *traceText(pTHX_ SV *sv) { return SvOK(sv) ? SvPV_nolen(sv) : ""; }

// The send proper, kept apart so that a C++ exception from anywhere below becomes an error.
// The interpreter goes down as the send's interp: the table's handlers convert for it without
// looking it up.
int sendGuarded(pTHX_ Tcl_DString *error, int kind, void *receiver, SEL sel, int argc, void **argv,
                SV *result) noexcept {
    try {
        return QFOstrel_MsgSend(aTHX, error, QuilletPriv_CTypeTable, kind, receiver, sel, nullptr, argc, argv,
                                result);
    } catch (...) {
        Tcl_DStringAppend(error, "C++ exception during a message send", -1);
        return 1;
    }
}

// Selectors of the method names seen before: a direct-mapped memo keyed by the name's address
// (a call's name is the op's constant) and checked against a copy of the text, so a reused
// address never answers another name's selector. Only names whose conversion is plain (no
// warning, no selector map) are kept.
struct SelectorMemo {
    const char *name;
    int argc;
    SEL sel;
    char text[56];
};
SelectorMemo selectorMemo[512];

SelectorMemo &memoSlot(const char *name, int argc) {
    auto key = reinterpret_cast<uintptr_t>(name);
    return selectorMemo[((key >> 3) ^ (key >> 12) ^ static_cast<uintptr_t>(argc) * 0x9e37u) & 511u];
}

// Before Perl code that a send runs ahead of its conversions (a warning handler, the trace's
// reading of the arguments): the run is counted and the receiver kept to the statement's end.
void keepAcrossPerl(pTHX_ id receiver) {
    quillet::own::enterPerl(aTHX);
    quillet::own::keepForStatement(aTHX_ receiver);
}

// A handle of object in a new mortal value.
SV *handleFor(pTHX_ id object) {
    SV *sv = sv_newmortal();
    Quillet_SVSetObject(sv, object, nullptr);
    return sv;
}

// Whether the receiver may answer a message no class has: its class (a class object's
// metaclass) answers the forwarding questions otherwise than its root class, or its root is
// not NSObject's (a proxy, whose answers come from elsewhere).
bool mayForward(id receiver) {
    Class cls = receiver->isa;
    if (!cls) return true;
    Class root = cls;
    while (root->super_class) root = root->super_class;
    static const Class rootObject = reinterpret_cast<Class>(objc_lookUpClass("NSObject"));
    if (root != rootObject) return true;
    static const SEL questions[] = {sel_registerName("methodSignatureForSelector:"),
                                    sel_registerName("forwardInvocation:"), sel_registerName("forward::"),
                                    sel_registerName("respondsTo:"), sel_registerName("isProxy")};
    for (SEL question : questions) {
        ort_method *own = class_getInstanceMethod(cls, question);
        ort_method *rooted = class_getInstanceMethod(root, question);
        if (own && (!rooted || own->method_imp != rooted->method_imp)) return true;
    }
    return false;
}

// The selector for a message name that is no selector yet (no class has a method of that
// name). It is registered (for good) only when the receiver may forward it; else the send fails
// as it would, with a selector of the call's own: a mortal copy of the name, which no method
// list, cache or memo keeps (*lasting, when given, tells which).
SEL newNameSelector(pTHX_ const char *name, id receiver, bool *lasting) {
    const bool registered = receiver && mayForward(receiver);
    if (lasting) *lasting = registered;
    if (registered) return sel_registerName(name);
    return reinterpret_cast<SEL>(SvPVX(newSVpvn_flags(name, std::strlen(name), SVs_TEMP)));
}

}  // namespace

extern "C" {

struct ort_super *QuilletPriv_GetSuper(void) noexcept { return nullptr; }

SEL QuilletPriv_SelectorForMethodName(pTHX_ const char *name, int argc, id receiver) noexcept {
    SelectorMemo &memo = memoSlot(name, argc);
    if (memo.name == name && memo.argc == argc && std::strcmp(memo.text, name) == 0) return memo.sel;

    size_t length = std::strlen(name);
    size_t room = length + static_cast<size_t>(argc > 0 ? argc : 0) + 2;
    char small[256];
    char *start = room <= sizeof small ? small : SvPVX(sv_2mortal(newSV(room)));
    char *out = start;
    const char *p = name;
    while (*p == '_') *out++ = *p++;
    int colons = 0;
    for (; *p; ++p) {
        if (*p == '_') {
            *out++ = ':';
            ++colons;
        } else {
            *out++ = *p;
        }
    }
    bool underscore = std::strchr(name, '_') != nullptr;
    bool plain = true;
    if (length > 0 && (colons < argc || (colons > 0 && out[-1] != ':'))) {
        plain = false;
        if (underscore || !QuilletPriv_PerlSelectorMap) {
            // a warning handler is Perl code
            keepAcrossPerl(aTHX_ receiver);
            Perl_warn(aTHX_ "%s", "missing colon (i.e., '_') at the end of selector name");
        }
        do {
            *out++ = ':';
        } while (++colons < argc);
    }
    *out = '\0';
    const char *padded = start;
    if (QuilletPriv_PerlSelectorMap && !underscore) {
        if (SEL mapped = QuilletPriv_FindSelector(receiver, Nil, padded, name, argc)) return mapped;
        plain = false;
    }
    bool lasting = true;
    SEL sel = sel_getUid(padded);
    if (!sel) sel = newNameSelector(aTHX_ padded, receiver, &lasting);
    if (plain && lasting && length < sizeof memo.text) {
        std::memcpy(memo.text, name, length + 1);
        memo.name = name;
        memo.argc = argc;
        memo.sel = sel;
    }
    return sel;
}

void QuilletPriv_msg_send(pTHX_ CV *, const char *method, const char *qualifier, char named, char super) noexcept {
    dXSARGS;
    const char *name = super ? kSuperName : kSendName;
    bool explicitSuper = super && !named;

    // 1. argument count
    int needed = named ? 1 : super ? 3 : 2;
    if (items < needed) croak("Usage: %s(receiver, %smsg, ...)", name, explicitSuper ? "class, " : "");

    // 2. receiver, and for super sends the class where the lookup starts
    id receiver = nil;
    Class lookup = Nil;
    if (!super) {
        if (qualifier) {
            receiver = objc_lookUpClass(qualifier);
            if (!receiver) croak("%s: no class %s", name, qualifier);
        } else {
            receiver = readObjectOrDie(aTHX_ ST(0), name);
        }
    } else if (qualifier) {
        SV *prefix = sv_2mortal(newSVpvf("%s: receiver arg", name));
        receiver = readObjectOrDie(aTHX_ ST(0), SvPVX(prefix));
        // SUPER needs the current super record, which nothing establishes (QuilletPriv_GetSuper)
        if (std::strcmp(qualifier, "SUPER") == 0) croak("%s: invoked outside method", name);
        lookup = reinterpret_cast<Class>(objc_lookUpClass(qualifier));
        if (!lookup) croak("%s: no class %s", name, qualifier);
    } else if (named) {
        // the receiver of the super object is the current super record's: there never is one
        croak("%s: invoked outside method", name);
    } else {
        SV *prefix = sv_2mortal(newSVpvf("%s: receiver arg", name));
        receiver = readObjectOrDie(aTHX_ ST(0), SvPVX(prefix));
        Tcl_DString error;
        Tcl_DStringInit(&error);
        char failed = 0;
        lookup = Quillet_SVGetClass2(ST(1), &error, &failed, 1);
        if (failed) {
            SV *reason = takeText(aTHX_ &error);
            croak("%s: class arg: %" SVf, name, SVfARG(reason));
        }
        Tcl_DStringFree(&error);
        // a nil class means the current super record's, which there never is
        if (!lookup) croak("%s: Nil class", name);
    }
    if (super && lookup && !ort::isKindOf(receiver, lookup))
        croak("%s: receiver is not a kind of %sclass %s", name, ORT_CLASS_IS_META(lookup) ? "meta" : "",
              lookup->name ? lookup->name : "Nil");

    // 3. selector; the message arguments follow the receiver (and the explicit forms' class
    // and selector arguments)
    int first = named ? 1 : super ? 3 : 2;
    int argc = items - first;
    SEL sel;
    if (named) {
        if (!method) {
            SV *autoload = get_sv(super ? "Quillet::Super::AUTOLOAD" : "Quillet::Object::AUTOLOAD", GV_ADD | GV_ADDMULTI);
            const char *full = SvOK(autoload) ? SvPV_nolen(autoload) : "";
            const char *last = std::strrchr(full, ':');
            method = last ? last + 1 : full;
        }
        sel = QuilletPriv_SelectorForMethodName(aTHX_ method, argc, receiver);
    } else {
        STRLEN length;
        const char *text = SvPV(ST(super ? 2 : 1), length);
        if (std::memchr(text, '\0', length)) croak("%s: selector name contains a NUL byte", name);
        sel = sel_getUid(text);
        if (!sel) sel = super ? sel_registerName(text) : newNameSelector(aTHX_ text, receiver, nullptr);
    }

    // 4. argument vector: the receiver's and the selector's slots, then the Perl values
    void *small[18];
    void **argv = argc + 2 <= 18 ? small
                                 : reinterpret_cast<void **>(
                                       SvPVX(sv_2mortal(newSV(sizeof(void *) * static_cast<size_t>(argc + 2)))));
    argv[0] = argv[1] = nullptr;
    for (int i = 0; i < argc; ++i) argv[i + 2] = ST(first + i);
    SV *result = sv_newmortal();
    ort_super record = {receiver, lookup};

    // 5. trace, first part
    bool trace = QFOstrel_ControlBase && QFOstrel_ControlBase[QFOstrel_Ctl_message_trace];
    PerlIO *out = PerlIO_stdout();
    if (trace) {
        // reading the arguments for the trace may run Perl code
        keepAcrossPerl(aTHX_ receiver);
        // One star per run of Perl code: the script's own, and one per send it is nested in.
        for (int level = 0; level <= sendsInProgress; ++level) PerlIO_putc(out, '*');
        PerlIO_printf(out, " [%s", Fennic_RegisterObject(receiver));
        if (super) PerlIO_printf(out, "(%s:%s)", Fennic_RegisterObject(receiver), Fennic_RegisterObject(reinterpret_cast<id>(lookup)));
        PerlIO_printf(out, " %s", sel_getName(sel));
        for (int i = 0; i < argc; ++i) PerlIO_printf(out, " %s", traceText(aTHX_ ST(first + i)));
        PerlIO_puts(out, "]  ");
        PerlIO_flush(out);
    }

    // 6. the send (nothing is sent to nil). The scope pins what the conversions lent once Perl
    // code runs among them; the core's send never dies, so the scope is closed on every way out.
    Tcl_DString error;
    Tcl_DStringInit(&error);
    int status = 0;
    if (receiver) {
        quillet::own::SendScope scope;
        quillet::handles::Context *ctx = quillet::handles::interpContext(aTHX);
        scope.open(aTHX_ ctx ? &ctx->sends : nullptr, &error, receiver, argv + 2, argc);
        void *target = super ? static_cast<void *>(&record) : static_cast<void *>(scope.target());
        ++sendsInProgress;
        status = sendGuarded(aTHX_ &error, super ? QFOSTREL_SEND_SUPER : QFOSTREL_SEND_MESSAGE, target, sel, argc + 2, argv,
                             result);
        --sendsInProgress;
        scope.close(aTHX);
    }

    // 7. trace, result line
    if (trace) {
        PerlIO_printf(out, "--> %s(%d) %s\n", status == 1 ? "[ERROR] " : "", status, traceText(aTHX_ result));
        PerlIO_flush(out);
    }

    // 8. failure
    if (status == 1) {
        SV *message = takeText(aTHX_ &error);
        sv_setpvs(ERRSV, "");
        croak_sv(message);
    }
    dropText(&error);

    // 9. one value
    ST(0) = result;
    XSRETURN(1);
}

void XS_Quillet_msg_send(pTHX_ CV *cv) noexcept { QuilletPriv_msg_send(aTHX_ cv, nullptr, nullptr, 0, 0); }

void XS_Quillet_msg_send_super(pTHX_ CV *cv) noexcept { QuilletPriv_msg_send(aTHX_ cv, nullptr, nullptr, 0, 1); }

// The pending record is read and cleared first: the send may run Perl code that makes other
// calls. Its texts stay valid through this call; a qualifier is copied, as a later qualified
// call would overwrite it.
void XS_Quillet_fast_msg_send(pTHX_ CV *cv) noexcept {
    const char *qualifier;
    const char *method = QuilletPriv_TakePending(aTHX_ &qualifier);
    QuilletPriv_ClearPending();
    // without arguments the send's own usage message says what is missing
    if (!method && PL_stack_sp > PL_stack_base + TOPMARK)
        croak("%s", "Quillet::fast_msg_send: no method call under way (call the method on the object)");
    if (qualifier) qualifier = SvPVX(newSVpvn_flags(qualifier, std::strlen(qualifier), SVs_TEMP));
    QuilletPriv_msg_send(aTHX_ cv, method, qualifier, 1, qualifier ? 1 : 0);
}

void XS_Quillet_class_msg_send(pTHX_ CV *cv) noexcept {
    const char *className;
    const char *method = QuilletPriv_TakePending(aTHX_ &className);
    QuilletPriv_ClearPending();
    if ((!method || !className) && PL_stack_sp > PL_stack_base + TOPMARK)
        croak("%s", "Quillet::class_msg_send: no method call under way (call the method on the class name)");
    QuilletPriv_msg_send(aTHX_ cv, method, className, 1, 0);
}

void XS_Quillet__Object_AUTOLOAD(pTHX_ CV *cv) noexcept {
    QuilletPriv_ClearPending();
    QuilletPriv_msg_send(aTHX_ cv, nullptr, nullptr, 1, 0);
}

void XS_Quillet__Super_AUTOLOAD(pTHX_ CV *cv) noexcept {
    // The super object itself is freed like any value: that DESTROY is no message.
    SV *autoload = get_sv("Quillet::Super::AUTOLOAD", GV_ADD | GV_ADDMULTI);
    const char *full = SvOK(autoload) ? SvPV_nolen(autoload) : "";
    size_t length = std::strlen(full);
    if (length >= 9 && std::strcmp(full + length - 9, "::DESTROY") == 0) {
        dXSARGS;
        PERL_UNUSED_VAR(items);
        XSRETURN_EMPTY;
    }
    QuilletPriv_msg_send(aTHX_ cv, nullptr, nullptr, 1, 1);
}

void XS_Quillet_nil(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items > 1) croak("%s", "Usage: Quillet::nil() or Quillet::nil(obj)");
    if (items == 0) {
        ST(0) = handleFor(aTHX_ nil);
    } else if (Quillet_SVIsNil(ST(0))) {
        ST(0) = sv_2mortal(newSViv(1));
    } else if (Quillet_SVIsObject(ST(0))) {
        ST(0) = sv_2mortal(newSViv(0));
    } else {
        croak("%s", "Quillet::nil(obj): not an object");
    }
    XSRETURN(1);
}

void XS_Quillet_object_is_bad(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Quillet::object_is_bad(obj)");
    Tcl_DString error;
    Tcl_DStringInit(&error);
    char failed = 0;
    id object = Quillet_SVGetObject2(ST(0), &error, &failed);
    SV *answer;
    if (failed) {
        answer = takeText(aTHX_ &error);
    } else {
        Tcl_DStringFree(&error);
        const char *why = object ? QFOstrel_IsIdInvalid(object) : nullptr;
        answer = why ? newSVpvn_flags(why, std::strlen(why), SVs_TEMP) : nullptr;
    }
    if (answer) {  // a dual value: 1 as a number, the reason as a string
        SvUPGRADE(answer, SVt_PVNV);
        SvIV_set(answer, 1);
        SvIOK_on(answer);
    } else {
        answer = sv_2mortal(newSViv(0));
    }
    ST(0) = answer;
    XSRETURN(1);
}

void XS_Quillet_class(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Quillet::class(classname)");
    const char *className = SvPV_nolen(ST(0));
    if (strcasecmp(className, "nil") == 0) {
        ST(0) = handleFor(aTHX_ nil);
    } else if (id cls = objc_lookUpClass(className)) {
        ST(0) = handleFor(aTHX_ cls);
    } else {
        croak("Quillet::class: no class %s", className);
    }
    XSRETURN(1);
}

void XS_Quillet_class_lookup(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 1) croak("%s", "Usage: Quillet::class_lookup(classname)");
    id cls = objc_lookUpClass(SvPV_nolen(ST(0)));
    ST(0) = cls ? handleFor(aTHX_ cls) : sv_2mortal(newSViv(0));
    XSRETURN(1);
}

void XS_Quillet_super(pTHX_ CV *) noexcept {
    dXSARGS;
    if (items != 0) croak("%s", "Usage: Quillet::super");
    // One per interpreter: a reference blessed into Quillet::Super to the read-only "super".
    SV **slot = hv_fetchs(PL_modglobal, "Quillet::super", TRUE);
    if (!slot) croak("%s", "Quillet::super: out of memory");
    if (!SvROK(*slot)) {
        SV *text = newSVpvs("super");
        SV *object = newRV_noinc(text);
        sv_bless(object, gv_stashpvs("Quillet::Super", GV_ADD));
        SvREADONLY_on(text);
        sv_setsv(*slot, object);
        SvREFCNT_dec(object);
        SvREADONLY_on(*slot);
    }
    EXTEND(SP, 1);
    ST(0) = sv_mortalcopy(*slot);  // callers may modify what they are handed
    XSRETURN(1);
}

void XS_Quillet_info(pTHX_ CV *) noexcept {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    EXTEND(SP, 1);
    ST(0) = sv_2mortal(newSVpvs("Vantle/Quillet v3.1.b6 (Sep 17 1996): the Perl object bridge of the Ostrel "
                                "object system"));
    XSRETURN(1);
}

}  // extern "C"
