// Sending messages from Perl: the one routine behind Quillet::msg_send, msg_send_super,
// fast_msg_send, class_msg_send and the AUTOLOADs of Quillet::Object and Quillet::Super.
#pragma once

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

// Runs as the native function cv with its arguments on Perl's stack and returns one value,
// the send's result (dies with the send's error). method: the Perl method name (NULL: from the
// argument list, or from $AUTOLOAD when named); qualifier: a class name or SUPER written
// before the method name, or the class that receives a class call; named: the selector comes
// from a method name; super: a send to the superclass's method.
void QuilletPriv_msg_send(pTHX_ CV *cv, const char *method, const char *qualifier, char named,
                          char super) noexcept;

// The selector for a Perl method name sent with argc message arguments: underscores become
// colons (leading ones stay), missing final colons are added with a warning, and with the
// option perl_selector_map names without underscores go through the selector map. The warnings
// are Perl warnings: a handler that dies makes this die.
SEL QuilletPriv_SelectorForMethodName(pTHX_ const char *name, int argc, id receiver) noexcept;

// The current super record (receiver and the class whose method Perl code is running); this
// system never establishes one, so NULL.
struct ort_super *QuilletPriv_GetSuper(void) noexcept;

}  // extern "C"
