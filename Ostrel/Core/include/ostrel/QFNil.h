// QFNil: the shared object that stands for nil inside collections of arguments and results.
// alloc, allocWithZone:, new and sharedInstance all answer the one instance; retain, release,
// autorelease and copy do nothing; description is "<nil>"; it is equal to nil and to itself.
#pragma once

#include "runtime/types.h"

extern "C" Class QFNil_class(void);
