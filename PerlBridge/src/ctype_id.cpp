// Objects and classes ("@", "#" and typed ids such as @"NSString"): a C id becomes the
// object's handle in Perl; a Perl value becomes an object by the bridge's reading rules.
#include <cstring>

#include "ctype_priv.h"
#include "quillet/ownership.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"

using namespace quillet::ctype;

namespace {

bool typeChecked(id object, const char *encoding) {
    return object && QFOstrel_ControlBase && QFOstrel_ControlBase[QFOstrel_Ctl_runtime_type_check] &&
           (encoding[0] == '#' || encoding[1] == '"');
}

int checkType(id object, const char *encoding, const char *prefix, Tcl_DString *error) noexcept {
    try {
        return QFOstrel_CheckObjectType(object, encoding, prefix, Fennic_RegisterObject(object), error);
    } catch (...) {
        QFTcl_DStringApp(error, prefix, "cannot check the object's type", nullptr);
        return 1;
    }
}

struct IdConversion {
    Tcl_DString *error;
    SV *sv;
    void *location;
    const char *encoding;
    int flags;
};

int idToC(pTHX_ void *data) {
    auto *c = static_cast<IdConversion *>(data);
    char failed = 0;
    // A class is never made from Perl data: for "#" a class name names the class whatever
    // perl_auto_convert says (Perl data would convert to an instance, which is no class).
    const id object = c->encoding[0] == '#' ? Quillet_SVGetObject2(c->sv, c->error, &failed)
                                            : readObjectAsOption(c->sv, c->error, &failed);
    if (failed) {
        QFTcl_DStringApp(c->error, " (while converting to id)", nullptr);
        return 1;
    }
    if (typeChecked(object, c->encoding) && checkType(object, c->encoding, "itypecheck: ", c->error)) return 1;
    // Lasting memory must not hold an object that the current autorelease pool frees.
    if ((c->flags & QFOSTREL_FLAG_OWNED_STRING) && !(c->flags & QUILLET_CTYPE_CALLER_RETAINS) &&
        !retainIfMade(aTHX_ c->sv, object)) {
        QFTcl_DStringApp(c->error, "cannot retain the converted object", nullptr);
        return 1;
    }
    std::memcpy(c->location, &object, sizeof object);
    // kept by the send if Perl code runs before its call (a class needs no keeping)
    if (c->encoding[0] != '#') quillet::own::noteObject(aTHX_ c->error, object);
    return 0;
}

}  // namespace

namespace quillet::ctype {

bool madeByConversion(pTHX_ SV *sv, id object) noexcept {
    if (SvROK(sv) && sv_isa(sv, "Quillet::Object")) return false;
    return !(object->isa && ORT_CLASS_IS_META(object->isa));
}

id readObjectAsOption(SV *sv, Tcl_DString *error, char *failed) noexcept {
    return autoConvert() ? Quillet_ObjectForSV(sv, error, failed) : Quillet_SVGetObject2(sv, error, failed);
}

bool retainIfMade(pTHX_ SV *sv, id object) noexcept {
    if (!object || !madeByConversion(aTHX_ sv, object)) return true;
    try {
        ort::send<id>(object, ORT_SEL("retain"));
        return true;
    } catch (...) {
        return false;
    }
}

int idI2C(pTHX_ Tcl_DString *error, SV *sv, void *location, const char *encoding, int flags) noexcept {
    IdConversion c{error, sv, location, encoding, flags};
    // Reading an object may run Perl code (get-magic, conversion hooks): under an eval unless
    // the value is a plain one.
    if (!runsPerl(sv) && !(SvROK(sv) && !sv_isobject(sv))) return idToC(aTHX_ & c);
    return guarded(aTHX_ error, idToC, &c);
}

int idC2I(pTHX_ Tcl_DString *error, SV *sv, void *location, const char *encoding, int) noexcept {
    if (refuseReadOnly(aTHX_ sv, error)) return 1;
    id object;
    std::memcpy(&object, location, sizeof object);
    if (typeChecked(object, encoding) && checkType(object, encoding, "ctypecheck: ", error)) return 1;
    return Quillet_SVSetObject(sv, object, error) ? 0 : 1;
}

}  // namespace quillet::ctype

extern "C" {

int QuilletPriv_IdI2C(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                      int flags) noexcept {
    dHANDLER_THX(interp);
    return idI2C(aTHX_ error, static_cast<SV *>(value), location, entry->encoding, flags);
}

int QuilletPriv_IdC2I(void *interp, Tcl_DString *error, void *value, void *location, char, QFOstrelCType *entry,
                      int flags) noexcept {
    dHANDLER_THX(interp);
    return idC2I(aTHX_ error, static_cast<SV *>(value), location, entry->encoding, flags);
}

}  // extern "C"
