// QFInterp: base class of language interpreters, with a class-level registry of language
// classes (each answers languageNameCString).
#pragma once

#include "runtime/types.h"

struct QFInterpObject : ort_object {
    char _keepAround;
    char _isDead;
};

extern "C" Class QFInterp_class(void);
