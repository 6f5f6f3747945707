// The bodies of Quillet::Object's overloaded conversions, for native code.
#pragma once

#include "quillet/perl.h"

extern "C" {

// The body of the five conversions of a handle (kind 0 string, 1 number, 2 truth, 3 increment,
// 4 decrement) for the native function named name: reads the arguments its caller was given
// from Perl's stack and leaves one answer there; dies "name: no object" without an argument.
void QuilletPriv_OverloadValue(pTHX_ int kind, const char *name) noexcept;

}  // extern "C"
