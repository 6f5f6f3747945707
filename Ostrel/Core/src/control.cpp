// The ten option bytes behind QFOstrel_ControlBase.
#include "DirtyPriv.h"

namespace {

// message_trace, protocol_check_conformance, class_redefine_ok, protocol_redefine_ok,
// method_description_super_check, method_description_check, show_loading, use_ns_exceptions,
// runtime_type_check, bad_object_check.
constexpr char kDefaults[QFOstrel_Ctl_count] = {0, 1, 1, 0, 1, 0, 0, 0, 0, 1};

char controlBytes[QFOstrel_Ctl_count];
char controlDone = 0;

}  // namespace

extern "C" {

char *QFOstrel_ControlBase = nullptr;

void QFOstrel_ControlInit(void) noexcept {
    if (controlDone) return;
    controlDone = 1;
    QFOstrel_ControlBase = controlBytes;
    for (int i = 0; i < QFOstrel_Ctl_count; i++) controlBytes[i] = kDefaults[i];
}

char *QFOstrel_GetControlBase(void) noexcept { return QFOstrel_ControlBase; }

}  // extern "C"

namespace ostrel {

bool option(int index) {
    const char *bytes = QFOstrel_ControlBase ? QFOstrel_ControlBase : kDefaults;
    return bytes[index] != 0;
}

}  // namespace ostrel
