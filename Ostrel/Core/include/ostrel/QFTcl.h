// Text helpers on Tcl dynamic strings and white-space lists.
#pragma once

#include <tcl.h>

extern "C" {

// Appends each text in order up to the terminating NULL; nothing for a NULL string.
// Answers the string. This is how every fallible routine reports its message.
Tcl_DString *QFTcl_DStringApp(Tcl_DString *string, ...) noexcept __attribute__((sentinel));

// Splits a list at white space (no quoting of any kind). Answers 0 with *count and *vector
// set (the vector ends with NULL; one free() releases it all), 1 on failure.
int QFTcl_SplitList(const char *list, int *count, char ***vector) noexcept;

}  // extern "C"
