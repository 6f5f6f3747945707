// Building a method encoding (frame size and argument offsets) from per-argument encodings.
#include <cstdio>

#include "DirtyPriv.h"
#include "ostrel/QFMethod.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"

using namespace ostrel::typespec;

// The C type table's own tests, when the table unit is linked in; without it only the
// structure of a type decides (as for a NULL table).
extern "C" char QFOstrel_IsValidArgType(QFOstrelCTypeTable *table, const char *type) noexcept __attribute__((weak));
extern "C" char QFOstrel_IsValidReturnType(QFOstrelCTypeTable *table, const char *type) noexcept __attribute__((weak));

namespace {

// An unlinked weak function has a null address, so its name is tested before it is called.
bool validArg(QFOstrelCTypeTable *table, const char *type) {
    if (table && QFOstrel_IsValidArgType) return QFOstrel_IsValidArgType(table, type);
    return QFTypeSpec_IsValidCType(type);
}

bool validReturn(QFOstrelCTypeTable *table, const char *type) {
    if (table && QFOstrel_IsValidReturnType) return QFOstrel_IsValidReturnType(table, type);
    return QFTypeSpec_IsValidCType(type);
}

// Drops whatever the string holds so that the message stands alone. A null detail ends the
// argument list early, and a null string is accepted.
void replace(Tcl_DString *string, const char *message, const char *detail) {
    if (!string) return;
    Tcl_DStringSetLength(string, 0);
    QFTcl_DStringApp(string, message, detail, nullptr);
}

}  // namespace

// encodings[0] is the return type and the arguments start at 1. Answers 0 with the encoding
// appended to string, or 1 on failure. With 8-byte slots, "i", "@", ":", "i" become "i24@0:8i16":
// the offsets 0, 8 and 16 are each the total before that argument's slot is added, and 24 is the
// frame size.
extern "C" int QFOstrel_GetMethodDescription(QFOstrelCTypeTable *table, int count, const char **encodings,
                                             Tcl_DString *string) noexcept {
    ostrel::DString arguments;
    char number[24];
    long long total = 0;
    for (int i = 1; i < count; i++) {
        const char *type = encodings[i];
        const char *t = type ? QFTypeSpec_SkipTypeQualifiers(type) : nullptr;
        // Tested behind the qualifiers, so that a qualified void is refused too.
        if (t && (*t == 'v' || *t == 'V')) {
            QFTcl_DStringApp(string, "arg type cannot be ", *t == 'v' ? "void" : "oneway", nullptr);
            return 1;
        }
        if (!type || !validArg(table, type)) {
            std::snprintf(number, sizeof number, "%d", i);
            replace(string, "illegal type for arg ", number);
            return 1;
        }
        std::snprintf(number, sizeof number, "%lld", total);
        QFTcl_DStringApp(arguments, type, number, nullptr);
        total = clampSize(total + argumentSlot(type));
    }
    // The count is tested first because an empty list has no encodings[0] to read. A bad argument
    // is reported before a bad return type.
    if (count < 1 || !encodings[0] || !validReturn(table, encodings[0])) {
        replace(string, "illegal return type", nullptr);
        return 1;
    }
    // The frame size is known only after the last argument but is written ahead of them, which is
    // why the arguments were gathered in a string of their own.
    std::snprintf(number, sizeof number, "%lld", total);
    QFTcl_DStringApp(string, encodings[0], number, arguments.text(), nullptr);
    return 0;
}
