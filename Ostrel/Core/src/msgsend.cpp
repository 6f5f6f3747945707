// QFOstrel_MsgSend: the one road from a scripting language into the runtime. It finds the
// method and its encoding, lets the hooks take the send over, converts every argument into
// an argument frame through the language's C type table, calls under an exception handler,
// and converts the result back. Failures come back as text; nothing raised escapes.
//
// A send reads as its steps: entry checks, method lookup, language hooks, frame, arguments,
// message hook 2, call, result (msgsend_full_road). A message to an object whose own class
// has the method is remembered per (class, selector, table) with its plan and the proxy flag
// (msgsend_memo, the plan in msgsend_plan), so that the next such send goes from its entry
// checks straight to the frame; the memo is stale once method lists change. When such a
// message calls in registers (msgsend_call) and no hook or trace is on, QFOstrel_MsgSend takes
// it from its entry to the handlers and the call without a frame (msgsend_register_road).
// Failure texts: msgsend_text.
#include "msgsend_register_road.h"

using namespace ostrel::msgsend;

QFOstrelMessageHook2 ostrel::msgsend::messageHook2 = nullptr;

extern "C" {

QFOstrelMessageHook2 QFOstrel_SetMessageHook2(QFOstrelMessageHook2 hook) noexcept {
    messageHook2 = hook;
    return hook;
}

QFOstrelMessageHook2 QFOstrel_GetMessageHook2(void) noexcept { return messageHook2; }

int QFOstrel_MsgSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver, SEL sel,
                     QFMethodDesc *method, int argc, void **argv, void *result) noexcept {
    auto self = static_cast<id>(receiver);
    if (const Lookup *l = kind == QFOSTREL_SEND_MESSAGE ? fastRoad(table, self, sel, argc) : nullptr) {
        if (l->fast.mixed) return fastSendMixed(*l, interp, error, self, argv, result);
        switch (argc) {
        case 2: return fastSend<2>(*l, interp, error, self, argv, result);
        case 3: return fastSend<3>(*l, interp, error, self, argv, result);
        case 4: return fastSend<4>(*l, interp, error, self, argv, result);
        case 5: return fastSend<5>(*l, interp, error, self, argv, result);
        case 6: return fastSend<6>(*l, interp, error, self, argv, result);
        default: break;
        }
    }
    return fullSend(interp, error, table, kind, receiver, sel, method, argc, argv, result);
}

}  // extern "C"
