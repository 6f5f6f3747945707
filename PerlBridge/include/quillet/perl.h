// The one way to include Perl's headers from C++ in this project.
//
// PERL_NO_GET_CONTEXT makes every API macro use the interpreter passed in (aTHX) instead of
// looking it up in thread-local storage on each call. After Perl's headers, the macros whose
// names collide with the C++ standard library (std::messages::do_open/do_close) are removed;
// include this header before or after standard headers, in any order.
#pragma once

#ifndef PERL_NO_GET_CONTEXT
#define PERL_NO_GET_CONTEXT
#endif

#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#undef do_open
#undef do_close
