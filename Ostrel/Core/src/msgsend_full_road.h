// The full road of a send: every step in turn (entry checks, method lookup, language hooks,
// frame, arguments, message hook 2, call, result), for every send the register road does not
// take. Also the record of one send, which the register road builds too when it hands a send
// over half-way.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "msgsend_memo.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFMethod.h"
#include "runtime/addresses.h"

#pragma GCC visibility push(hidden)  // shared by the send's units alone
namespace ostrel::msgsend {

// The process-wide message hook 2 (NULL until set).
extern QFOstrelMessageHook2 messageHook2;

// One send: the caller's arguments and what the steps find on the way.
struct Send {
    Send(void *interp_, Tcl_DString *error_, QFOstrelCTypeTable *table_, int kind_, void *receiver_, SEL sel_,
         QFMethodDesc *method_, int argc_, void **argv_, void *result_)
        : interp(interp_), error(error_), table(table_), kind(kind_), receiver(receiver_), sel(sel_), method(method_),
          argc(argc_), argv(argv_), result(result_) {}

    void *interp;
    Tcl_DString *error;
    QFOstrelCTypeTable *table;
    int kind;
    void *receiver;
    SEL sel;
    QFMethodDesc *method;
    int argc;
    void **argv;
    void *result;

    id self = nil;
    Class superClass = Nil;
    ort_super *sup = nullptr;
    bool proxy = false;
    const Plan *plan = nullptr;
    Lookup *remembered = nullptr;  // the lookup this send used or made, when it is remembered
    QFMethodDesc local = {nullptr, nullptr, nullptr};
};

// The common answer of QFOstrel_IsIdInvalid, from one state query: a live object or a class
// (found inline in its home slot of the runtime's table, else asked). Anything else goes to
// QFOstrel_IsIdInvalid for its text.
inline bool plainlyValid(id object) {
    if (reinterpret_cast<uintptr_t>(object) % 4 != 0) return false;
    if (ort::AddressKind kind = ort::homeSlotKind(object))
        return kind == ort::kAddressLive || kind == ort::kAddressClass;
    enum ort_object_state state = ort_object_state(object);
    return state == ORT_INSTANCE || state == ORT_CLASS || state == ORT_METACLASS;
}

// Every send that the register road does not take, under one catch-all.
[[gnu::noinline]] int fullSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver,
                               SEL sel, QFMethodDesc *method, int argc, void **argv, void *result) noexcept;

// Message hook 2, the call and the result of a send in registers whose arguments are
// converted into block.
int callInRegisters(Send &s, const Plan &plan, uint64_t *block);

// Appends while_ and the call description to the error; answers 1.
[[gnu::cold]] int conversionFailed(Send &s, const char *while_);

}  // namespace ostrel::msgsend
#pragma GCC visibility pop
