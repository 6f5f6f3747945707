// The class side of QFQuilletInterp: the list of set-up objects (the only way from an
// interpreter back to its object), the default interpreter and the default interactor. An
// adopted interpreter that ends first takes its object out of the list (an exit handler), so
// a later interpreter at the same address never finds a stale object. The package boot gives
// each interpreter its object here.
#include <utility>

#include "interp_class_priv.h"
#include "ostrel/QFOstrel.h"
#include "quillet/boot.h"
#include "runtime/send.h"

namespace quillet::interp {

id interpList = nil;
id defaultInterp = nil;

id findObject(PerlInterpreter *perl) {
    if (!interpList || !perl) return nil;
    unsigned count = ort::send<unsigned>(interpList, ORT_SEL("count"));
    for (unsigned i = 0; i < count; i++) {
        id object = ort::send<id>(interpList, ORT_SEL("objectAt:"), i);
        if (asInterp(object)->_perlInterpreter == perl) return object;
    }
    return nil;
}

// Exit handler of an adopted interpreter (runs inside its perl_destruct): its object leaves
// the list and forgets the interpreter; an object that the package boot made is released.
void adoptedInterpreterEnds(pTHX_ void *) noexcept {
    id object = findObject(my_perl);
    if (!object || asInterp(object)->_ownership == QuilletInterpCreated) return;
    ort::send<id>(interpList, ORT_SEL("removeObject:"), object);
    if (defaultInterp == object) defaultInterp = nil;
    asInterp(object)->_perlInterpreter = nullptr;
    ort::send<id>(object, ORT_SEL("_setIsDead:"), static_cast<char>(1));
    if (asInterp(object)->_ownership == QuilletInterpOfBoot) ort::send<id>(object, ORT_SEL("free"));
}

}  // namespace quillet::interp

using namespace quillet::interp;

namespace {

id defaultInteractor = nil;

}  // namespace

namespace quillet::interp {

const char *languageNameCString(id, SEL) { return "Perl"; }
id getInterpList(id, SEL) { return interpList; }
id findObjectForPerlInterpreter(id, SEL, PerlInterpreter *perl) { return findObject(perl); }
id xsInit(id self, SEL) { return self; }

id getDefaultInterp(id self, SEL) {
    if (!defaultInterp) {
        id fresh = ort::send<id>(self, ORT_SEL("alloc"));
        defaultInterp = ort::send<id>(fresh, ORT_SEL("initForPerlInterpreter:"), currentPerl());
    }
    return defaultInterp;
}

id getDefault(id, SEL) { return defaultInterp; }

id setDefaultInterp(id, SEL, id object) {
    return std::exchange(defaultInterp, object);
}

id getDefaultInteractor(id, SEL) {
    if (!defaultInteractor) {
        if (id cls = objc_lookUpClass("QFPerlInteractor")) {
            id fresh = ort::send<id>(cls, ORT_SEL("allocFromZone:"), QFOstrel_GetTmpZone());
            defaultInteractor = ort::send<id>(fresh, ORT_SEL("init"));
        }
    }
    return defaultInteractor;
}

id getStoredInteractor(id, SEL) { return defaultInteractor; }

id setDefaultInteractor(id, SEL, id object) {
    return std::exchange(defaultInteractor, object);
}

}  // namespace quillet::interp


extern "C" {

// The package boot's step (declared in quillet/boot.h): gives the current interpreter its
// QFQuilletInterp (adopting it) when it has none, and makes that object the default when there
// is no default. The object lives as long as the interpreter.
void QuilletPriv_MakeInterpObject(pTHX) noexcept {
    id cls = objc_lookUpClass("QFQuilletInterp");
    if (ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), my_perl)) return;
    id object = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForPerlInterpreter:"), my_perl);
    if (!object) return;
    asInterp(object)->_ownership = QuilletInterpOfBoot;
    if (!ort::send<id>(cls, ORT_SEL("defaultInterp"))) ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), object);
}

}  // extern "C"
