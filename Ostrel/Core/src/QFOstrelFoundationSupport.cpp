// The category QFOstrelSupport on NSObject: unrecognised selectors end in the core's routine,
// and the method-description queries the message send asks for. Also raises the core's
// unrecognised-selector error as a Foundation exception when use_ns_exceptions is on.
#include "DirtyPriv.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "ostrel/QFOstrelSupport.h"
#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

ort_method_description *descriptionForMethod(id self, SEL, SEL selector) {
    return ort::send<ort_method_description *>(self, ORT_SEL("methodDescriptionForSelector:"), selector);
}

ort_method_description *descriptionForInstanceMethod(id self, SEL, SEL selector) {
    return ort::send<ort_method_description *>(self, ORT_SEL("instanceMethodDescriptionForSelector:"), selector);
}

void doesNotRecognizeSelector(id self, SEL, SEL selector) { QFOstrel_DoesNotRecognizeSelector(self, selector); }

[[noreturn]] void raiseAsException(const char *text) {
    // The raise keeps its own reference to the exception; this pool takes back the
    // autoreleased ones as the raise unwinds, so that no pool needs to be in place.
    ns::Pool pool;
    id exception = ort::send<id>(reinterpret_cast<id>(NSException_class()), ORT_SEL("exceptionWithName:reason:userInfo:"),
                                 ns::str("OSTREL_DOESNOTRECOGNIZE_EXCEPTION"), ns::str(text), nil);
    NSRaiseException(exception, QFOstrel_DoesNotRecognizeExceptionCode);
}

__attribute__((constructor)) void installFoundationSupport() {
    ort::CategoryBuilder("QFOstrelSupport", NSObject_class())
        .method("descriptionForMethod:", descriptionForMethod)
        .method("descriptionForInstanceMethod:", descriptionForInstanceMethod)
        .method("doesNotRecognizeSelector:", doesNotRecognizeSelector)
        .classMethod("doesNotRecognizeSelector:", doesNotRecognizeSelector)
        .build();
    ostrel::raiseDoesNotRecognizeException = raiseAsException;
}

}  // namespace

extern "C" void *QFOstrel_InitFoundation(void *any) noexcept { return any; }
