// Value conversion through a language's C type table: I2C writes a language value into C
// memory, C2I reads C memory into a language value. Each goes to the entry's handler of its
// direction, else to the table's fallback, else fails.
#include "DirtyPriv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"

namespace {

struct Direction {
    QFOstrelConvHandler QFOstrelCType::*handler;
    QFOstrelConvFallback QFOstrelCTypeTable::*fallback;
    const char *messageStart;  // followed by the encoding and messageEnd
};

constexpr const char *kNoFunction = "\" (no conversion function)";
constexpr Direction kToC{&QFOstrelCType::i2c, &QFOstrelCTypeTable::i2cFallback, "cannot convert to type \""};
constexpr Direction kFromC{&QFOstrelCType::c2i, &QFOstrelCTypeTable::c2iFallback, "cannot convert from type \""};

// The conversion once the entry is known (nullptr: the table files no such type) and the
// qualifier flags are in flags.
int convertFound(const Direction &direction, void *interp, Tcl_DString *error, QFOstrelCTypeTable *table,
                 void *value, void *location, char byte, const char *encoding, QFOstrelCType *entry, int flags) {
    if (entry && entry->*direction.handler)
        return (entry->*direction.handler)(interp, error, value, location, byte, entry, flags);
    if (QFOstrelConvFallback fallback = table->*direction.fallback) {
        const char *type = entry ? entry->encoding : QFTypeSpec_SkipTypeQualifiers(encoding);
        return fallback(interp, error, table, value, location, byte, type, entry, flags);
    }
    QFTcl_DStringApp(error, direction.messageStart, encoding, kNoFunction, nullptr);
    return 1;
}

int convert(const Direction &direction, void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
            void *location, char byte, const char *encoding, int flags) {
    if (!table || !encoding) {
        QFTcl_DStringApp(error, direction.messageStart, encoding ? encoding : "", kNoFunction, nullptr);
        return 1;
    }
    flags |= QFTypeSpec_GetTypeQualifiers(encoding);
    return convertFound(direction, interp, error, table, value, location, byte, encoding,
                        QFOstrel__CTypeTFind(table, encoding), flags);
}

}  // namespace

namespace ostrel {

unsigned ctypeGeneration = 0;

int convertWithEntry(bool toC, void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                     void *location, char byte, const char *encoding, QFOstrelCType *entry, int flags) {
    return convertFound(toC ? kToC : kFromC, interp, error, table, value, location, byte, encoding, entry, flags);
}

}  // namespace ostrel

extern "C" {

int QFOstrel_I2C(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value, void *location,
                 char byte, const char *encoding, int flags) noexcept {
    try {
        return convert(kToC, interp, error, table, value, location, byte, encoding, flags);
    } catch (...) {
        return ostrel::failedWithException(error);  // a handler raised
    }
}

int QFOstrel_C2I(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value, void *location,
                 char byte, const char *encoding, int flags) noexcept {
    try {
        return convert(kFromC, interp, error, table, value, location, byte, encoding, flags);
    } catch (...) {
        return ostrel::failedWithException(error);  // a handler raised
    }
}

}  // extern "C"
