// Walking the arguments of a method encoding inside the argument frame of a send.
#include <cassert>

#include "DirtyPriv.h"
#include "ostrel/QFMethod.h"
#include "ostrel/QFTypeSpec.h"

using namespace ostrel::typespec;

namespace {

// An optional "-" and decimal digits (none count as 0), held at kSizeLimit.
long long readSigned(const char *t) {
    const bool negative = *t == '-';
    if (negative) t++;
    long long value = 0;
    for (; *t >= '0' && *t <= '9'; t++) value = clampSize(value * 10 + (*t - '0'));
    return negative ? -value : value;
}

}  // namespace

extern "C" {

int QFMethod_GetNumberOfArguments(QFMethodDesc *method) noexcept {
    if (!method || !method->method_types) return -1;
    int steps = 0;
    for (const char *t = method->method_types; *t; steps++) t = QFTypeSpec_SkipArgument(t);
    return steps - 1;  // the return type
}

int QFMethod_GetSizeOfArguments(QFMethodDesc *method) noexcept {
    if (!method || !method->method_types) return 0;
    const char *t = QFTypeSpec_SkipTypeSpec(method->method_types);
    if (*t == '+') t++;
    return static_cast<int>(readSigned(t));
}

void *QFMethod_GetNextArgument(QFMethodArgFrame *frame, const char **cursor) noexcept {
    assert(frame && cursor && *cursor);
    const char *next = QFTypeSpec_SkipArgument(*cursor);
    if (!*next) return nullptr;
    *cursor = next;
    const char *offset = QFTypeSpec_SkipTypeSpec(next);
    // "+N" counts from the frame record itself, "N" from the argument block. Addresses are
    // computed as integers: an offset from a hostile text must not be pointer arithmetic.
    uintptr_t base;
    if (*offset == '+') {
        offset++;
        if (*offset == '+') offset++;
        base = reinterpret_cast<uintptr_t>(frame);
    } else {
        base = reinterpret_cast<uintptr_t>(frame->arg_block);
    }
    return reinterpret_cast<void *>(base + static_cast<uintptr_t>(readSigned(offset)));
}

void *QFMethod_GetFirstArgument(QFMethodDesc *method, QFMethodArgFrame *frame, const char **cursor) noexcept {
    assert(method && method->method_types);
    *cursor = method->method_types;
    return QFMethod_GetNextArgument(frame, cursor);
}

}  // extern "C"
