// The categories QFOstrelSupport on the root classes: unrecognised selectors become a logged
// and raised error (a Foundation exception under use_ns_exceptions); NSObjects answer the
// method-description queries descriptionForMethod: and descriptionForInstanceMethod:.
#pragma once

#include "runtime/types.h"

// Raise code of the core's own errors (data1: the message text).
enum { QFOstrel_ErrorCode = 136661300 };
// Raise code of the unrecognised-selector Foundation exception (data1: the exception).
enum { QFOstrel_DoesNotRecognizeExceptionCode = 100600 };

extern "C" {

// Logs "instance|class <name> does not respond to <selector>" and raises; never returns.
[[noreturn]] void QFOstrel_DoesNotRecognizeSelector(id object, SEL selector);  // raises: never noexcept

// Answers its argument; linking it pulls in the NSObject category.
void *QFOstrel_InitFoundation(void *any) noexcept;

}  // extern "C"
