// Objects of the framework's own scripted classes, seen from Perl.
//
// Instances of exactly VLScriptedController or VLScriptedApplication (not of subclasses) answer
// many messages only through their script object. Vantle_KludgeHook, the core's message hook 2,
// takes over a message sent to such an instance when its class has no method for the selector
// and every argument after the receiver and selector is an object: it sends the message with
// exactly those arguments, under an exception handler, and converts the object result. A
// Foundation exception becomes an error with its reason as text; any other exception an error
// without text. It also takes over -pageWithName: sent from Perl to the application: a page
// whose controller has a Perl object (a Perl page) comes back to Perl as that object's hash,
// so that `$page->{key} = ...` sets the page's key; any other page as its handle. Everything
// else answers 0 and is left to the core.
//
// The category VantlePerlify adds -allHashKeys to VLScriptedController: the keys of its
// script variables, so the bridge's hash view shows such a controller as a hash of them.
#pragma once

#include <tcl.h>

#include "ostrel/QFCType.h"
#include "ostrel/QFMethod.h"

extern "C" {

// Installs the hook into the core and adds the category, once per process.
void Vantle_KludgeInit(void) noexcept;

// 0 not taken, 1 error (text appended to error), 2 handled (result set).
int Vantle_KludgeHook(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver,
                      QFMethodDesc *method, int argc, void **argv, QFMethodArgFrame *frame, int stackBytes,
                      void *result) noexcept;

}  // extern "C"
