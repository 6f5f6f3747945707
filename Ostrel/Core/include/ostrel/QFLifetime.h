// Object validity and lifetime observers. Observers are wrapped around the runtime's
// allocation and deallocation hooks, so they see every object born and freed.
#pragma once

#include "runtime/runtime.h"

extern "C" {

// Runs just before the object is freed (it may still read the object's class).
typedef void (*QFOstrelUnregisterFunction)(id object);
// Runs just after the object is allocated.
typedef void (*QFOstrelRegisterFunction)(id object);

// Adding keeps one node per observer; removing an observer that is not there does nothing.
// An observer may remove itself or another observer while the chain is being walked.
QFOstrelUnregisterFunction QFOstrel_RegisterUnregister(QFOstrelUnregisterFunction observer) noexcept;
QFOstrelUnregisterFunction QFOstrel_RegisterUnregisterRemove(QFOstrelUnregisterFunction observer) noexcept;
QFOstrelRegisterFunction QFOstrel_RegisterRegister(QFOstrelRegisterFunction observer) noexcept;
QFOstrelRegisterFunction QFOstrel_RegisterRegisterRemove(QFOstrelRegisterFunction observer) noexcept;

// NULL for a valid id (nil included), else a constant text saying why it is not. Answers from
// the runtime's knowledge of live, class and freed objects; never reads memory at the id.
const char *QFOstrel_IsIdInvalid(id object) noexcept;

}  // extern "C"
