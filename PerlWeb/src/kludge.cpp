// Message hook 2 for the framework's scripted classes and for pages asked for from Perl, and
// -allHashKeys on the scripted controller (see vantle/kludge.h).
#include "vantle/kludge.h"

#include <ffi.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/Foundation.h"
#include "quillet/ctype.h"
#include "vantle/convert.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/runtime.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"

namespace {

// Sends with more words than this (receiver and selector included) are left to the core.
constexpr int kMaxWords = 64;

// Call interfaces for "answer an object; take n object-sized words", built on first use.
class Interfaces {
public:
    const ffi_cif *forCount(int n) {
        std::call_once(once_, [this] {
            types_.fill(&ffi_type_pointer);
            for (int i = 0; i < kMaxWords; ++i) {
                ok_[i] = ffi_prep_cif(&cifs_[i], FFI_DEFAULT_ABI, static_cast<unsigned>(i + 1), &ffi_type_pointer,
                                      types_.data()) == FFI_OK;
            }
        });
        return n >= 1 && n <= kMaxWords && ok_[n - 1] ? &cifs_[n - 1] : nullptr;
    }

private:
    std::once_flag once_;
    std::array<ffi_type *, kMaxWords> types_{};
    std::array<ffi_cif, kMaxWords> cifs_{};
    std::array<bool, kMaxWords> ok_{};
};

Interfaces gInterfaces;
Class gScriptedController = nullptr;
Class gScriptedApplication = nullptr;
SEL gPageWithName = nullptr;
bool gClassesLooked = false;

bool isFoundationCode(int code) { return code >= 100000 && code <= 100999; }

// The send itself; answers 1 with the error text when something was raised.
int sendGuarded(Tcl_DString *error, const ffi_cif *cif, IMP function, void **values, id *answer) {
    try {
        ffi_arg word = 0;
        ffi_call(const_cast<ffi_cif *>(cif), reinterpret_cast<void (*)()>(function), &word, values);
        *answer = reinterpret_cast<id>(static_cast<uintptr_t>(word));
        return 0;
    } catch (const ort::Raised &raised) {
        if (isFoundationCode(raised.frame.code) && raised.frame.data1) {
            try {
                id exception = static_cast<id>(const_cast<void *>(raised.frame.data1));
                id reason = ort::send<id>(exception, ORT_SEL("exceptionReason"));
                if (reason) Tcl_DStringAppend(error, ns::cstr(reason), -1);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return 1;
}

// The answer of -pageWithName: for Perl: a page whose controller has a Perl object (a Perl
// page) is that object's hash, so that Perl code sets its keys as a hash's; any other page is
// its handle. Answers the hook's answer.
int answerPage(Tcl_DString *error, QFOstrelCTypeTable *table, void *result, id page) {
    id controller = ort::isKindOf(page, VLComponent_class()) ? reinterpret_cast<VLComponent *>(page)->controller : nil;
    try {
        if (controller && class_respondsToSelector(controller->isa, ORT_SEL("perlObject")))
            return Vantle_SVForObject(static_cast<SV *>(result), controller, error) ? 2 : 1;
        return QFOstrel_C2I(nullptr, error, table, result, &page, 0, "@", QFOSTREL_FLAG_WHOLE_WORD) == 1 ? 1 : 2;
    } catch (...) {
        return 1;
    }
}

// The error for a page name that names no page: 1, with "pageWithName: there is no page "NAME"".
int unknownPage(Tcl_DString *error, id name) noexcept {
    try {
        std::string text = "pageWithName: there is no page \"";
        text += name && ns::isString(name) ? ns::validUTF8(ns::view(name)) : name ? ns::string(ort::send<id>(name, ORT_SEL("description"))) : "";
        text += '"';
        Tcl_DStringAppend(error, text.c_str(), static_cast<int>(text.size()));
    } catch (...) {
        Tcl_DStringAppend(error, "pageWithName: there is no such page", -1);
    }
    return 1;
}

id allHashKeys(id self, SEL) {
    id variables = reinterpret_cast<VLScriptedController *>(self)->scriptVariables;
    return variables ? ort::send<id>(variables, ORT_SEL("allKeys")) : nil;
}

}  // namespace

extern "C" {

int Vantle_KludgeHook(void *, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver,
                      QFMethodDesc *method, int argc, void **, QFMethodArgFrame *frame, int, void *result) noexcept {
    if (!gClassesLooked) {
        gClassesLooked = true;
        gScriptedController = reinterpret_cast<Class>(objc_lookUpClass("VLScriptedController"));
        gScriptedApplication = reinterpret_cast<Class>(objc_lookUpClass("VLScriptedApplication"));
        gPageWithName = sel_registerName("pageWithName:");
    }
    if (kind != QFOSTREL_SEND_MESSAGE || !method || !receiver || !frame) return 0;
    id self = static_cast<id>(receiver);
    Class cls = self->isa;
    SEL sel = method->method_name;
    const bool pageForPerl =
        sel == gPageWithName && table && table == QuilletPriv_CTypeTable && ort::inheritsFrom(cls, VLApplication_class());
    if (!pageForPerl) {
        if (!cls || (cls != gScriptedController && cls != gScriptedApplication)) return 0;
        if (class_getInstanceMethod(cls, sel)) return 0;
    }
    if (argc < 2 || argc > kMaxWords) return 0;
    // The answer is read as an object: a method answering anything else is the core's.
    const char *returnType = method->method_types ? method->method_types : "";
    while (*returnType && std::strchr("rnNoORV", *returnType)) ++returnType;
    bool answersVoid = *returnType == 'v';
    if (*returnType != '@' && !answersVoid) return 0;

    // Position 0 is the receiver, 1 the selector; every later one must be an object.
    std::array<id, kMaxWords> objects{};
    std::array<void *, kMaxWords> values{};
    const char *cursor = nullptr;
    void *address = QFMethod_GetFirstArgument(method, frame, &cursor);
    for (int i = 0; i < argc; ++i) {
        if (i > 0) address = QFMethod_GetNextArgument(frame, &cursor);
        if (!address || !cursor) return 0;
        if (i >= 2) {
            if (*cursor != '@') return 0;
            objects[i] = *static_cast<id *>(address);
        }
    }
    objects[0] = self;
    SEL selector = sel;
    values[0] = &objects[0];
    values[1] = &selector;
    for (int i = 2; i < argc; ++i) values[i] = &objects[i];

    const ffi_cif *cif = gInterfaces.forCount(argc);
    if (!cif) return 0;
    IMP function = nullptr;
    try {
        function = ort_msg_lookup(self, sel);
    } catch (...) {
        return 1;
    }
    if (!function) return 0;
    id answer = nil;
    if (sendGuarded(error, cif, function, values.data(), &answer) != 0) return 1;
    if (answersVoid) answer = nil;
    if (pageForPerl) {
        // Asked from Perl, a page that does not exist is a mistake in the code, never "stay".
        if (!answer) return unknownPage(error, argc > 2 ? objects[2] : nil);
        return answerPage(error, table, result, answer);
    }
    try {
        return QFOstrel_C2I(nullptr, error, table, result, &answer, 0, "@", QFOSTREL_FLAG_WHOLE_WORD) == 1 ? 1 : 2;
    } catch (...) {
        return 1;
    }
}

void Vantle_KludgeInit(void) noexcept {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QFOstrel_SetMessageHook2(Vantle_KludgeHook);
    try {
        ort::CategoryBuilder("VantlePerlify", VLScriptedController_class()).method("allHashKeys", allHashKeys).build();
    } catch (...) {
    }
}

}  // extern "C"
