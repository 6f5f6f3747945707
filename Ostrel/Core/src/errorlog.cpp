// The replaceable error log and the error-related process state.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "DirtyPriv.h"

namespace {

// "%%Ostrel[pid] Error: " then the caller's text, on standard error; no newline added.
void defaultLogError(const char *format, ...) {
    std::fprintf(stderr, "%%%%Ostrel[%d] Error: ", static_cast<int>(getpid()));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

char errorInitDone = 0;
char crashCatch = 0;

}  // namespace

extern "C" {

QFOstrelLogErrorFunction QFOstrelLogError = defaultLogError;
id QFOstrel_NXAppPtr = nil;

void *QFOstrel_ErrorInit(void *any) noexcept {
    if (!errorInitDone) errorInitDone = 1;
    return any;
}

QFOstrelLogErrorFunction QFOstrel_GetLogErrorFunction(void) noexcept { return QFOstrelLogError; }
char QFOstrel_GetCrashCatch(void) noexcept { return crashCatch; }
id QFOstrel_GetNXAppPtr(void) noexcept { return QFOstrel_NXAppPtr; }

}  // extern "C"
