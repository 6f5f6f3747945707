// The overload bodies' registration, a step of Quillet_OverloadInit.
#pragma once

#include "quillet/perl.h"

extern "C" {

// Registers the nine native bodies of Quillet::Object's overloaded operators (Id_2_String,
// Id_2_Number, Id_2_Boolean, Id_Is_Same, Id_Is_Not_Same, Id_Is_Equal, Id_Is_Not_Equal, Id_Incr,
// Id_Decr) in the current interpreter, unless they are there already.
void QuilletPriv_OverloadFunctionsInit(pTHX) noexcept;

}  // extern "C"
