// Appending texts to a caller's Tcl dynamic string: the error-text convention.
#include <cstdarg>

#include "ostrel/QFTcl.h"

extern "C" Tcl_DString *QFTcl_DStringApp(Tcl_DString *string, ...) noexcept {
    if (!string) return string;
    va_list args;
    va_start(args, string);
    while (const char *text = va_arg(args, const char *)) Tcl_DStringAppend(string, text, -1);
    va_end(args);
    return string;
}
