// A small test language for the C type table tests: its values are std::string, and every
// handler, fallback and callback records how it was reached before doing its work.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core_support.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFTcl.h"

namespace ctypetest {

struct Call {
    std::string route;     // "i2c", "c2i", "i2c-fallback", "t2n-fallback", ...
    std::string encoding;  // the encoding (or name) the routine was given
    QFOstrelCType *entry;
    int flags;
    char byte;
};

inline std::vector<Call> &calls() {
    static std::vector<Call> c;
    return c;
}
inline Call lastCall() { return calls().empty() ? Call{"none", "", nullptr, 0, 0} : calls().back(); }

inline std::string &text(void *value) { return *static_cast<std::string *>(value); }

// int: decimal text <-> C int. With the whole-word flag the location is a full result word.
inline int intToC(void *, Tcl_DString *error, void *value, void *location, char byte, QFOstrelCType *entry,
                  int flags) {
    calls().push_back({"i2c", entry->encoding, entry, flags, byte});
    char *end = nullptr;
    const long parsed = std::strtol(text(value).c_str(), &end, 10);
    if (text(value).empty() || *end) {
        QFTcl_DStringApp(error, "not an integer: ", text(value).c_str(), nullptr);
        return 1;
    }
    *static_cast<int *>(location) = static_cast<int>(parsed);
    return 0;
}
inline int intFromC(void *, Tcl_DString *, void *value, void *location, char byte, QFOstrelCType *entry,
                    int flags) {
    calls().push_back({"c2i", entry->encoding, entry, flags, byte});
    const int n = (flags & QFOSTREL_FLAG_WHOLE_WORD) ? static_cast<int>(*static_cast<int64_t *>(location))
                                                      : *static_cast<int *>(location);
    text(value) = std::to_string(n);
    return 0;
}

inline int convFallback(const char *route, Tcl_DString *error, const char *encoding, QFOstrelCType *entry,
                        int flags, char byte) {
    calls().push_back({route, encoding ? encoding : "(null)", entry, flags, byte});
    QFTcl_DStringApp(error, route, " ", encoding, nullptr);
    return 1;
}
inline int i2cFallback(void *, Tcl_DString *error, QFOstrelCTypeTable *, void *, void *, char byte,
                       const char *encoding, QFOstrelCType *entry, int flags) {
    return convFallback("i2c-fallback", error, encoding, entry, flags, byte);
}
inline int c2iFallback(void *, Tcl_DString *error, QFOstrelCTypeTable *, void *, void *, char byte,
                       const char *encoding, QFOstrelCType *entry, int flags) {
    return convFallback("c2i-fallback", error, encoding, entry, flags, byte);
}

inline int t2nFallback(QFOstrelCTypeTable *, const char *encoding, int flags, Tcl_DString *out) {
    calls().push_back({"t2n-fallback", encoding, nullptr, flags, 0});
    QFTcl_DStringApp(out, "fallback-name", nullptr);
    return 0;
}
inline int n2tFallback(QFOstrelCTypeTable *, const char *name, int flags, Tcl_DString *out) {
    calls().push_back({"n2t-fallback", name, nullptr, flags, 0});
    QFTcl_DStringApp(out, "?", nullptr);
    return 0;
}
// Names a qualified type as "const int" for the const flag and "q<flags> int" otherwise.
inline int t2nQualifier(QFOstrelCType *entry, int flags, Tcl_DString *out) {
    calls().push_back({"t2n-qualifier", entry->encoding, entry, flags, 0});
    const std::string words = flags == 1 ? "const " : "q" + std::to_string(flags) + " ";
    QFTcl_DStringApp(out, words.c_str(), entry->name, nullptr);
    return 0;
}
// Strips leading "const " and "inout " words; the word "broken" fails.
inline int n2tQualifierParser(const char *text, int *flags, Tcl_DString *out) {
    calls().push_back({"n2t-parser", text, nullptr, 0, 0});
    for (bool again = true; again;) {
        again = false;
        if (!std::strncmp(text, "const ", 6)) text += 6, *flags |= 0x01, again = true;
        if (!std::strncmp(text, "inout ", 6)) text += 6, *flags |= 0x06, again = true;
    }
    if (!std::strncmp(text, "broken", 6)) {
        QFTcl_DStringApp(out, "cannot parse qualifiers", nullptr);
        return 1;
    }
    QFTcl_DStringApp(out, text, nullptr);
    return 0;
}

// A table of the test language with every callback, or with none.
inline QFOstrelCTypeTable *fullTable(const char *language) {
    return QFOstrel_NewCTypeTable(language, 0, t2nFallback, n2tFallback, t2nQualifier, n2tQualifierParser,
                                  i2cFallback, c2iFallback, 1);
}
inline QFOstrelCTypeTable *bareTable(const char *language) {
    return QFOstrel_NewCTypeTable(language, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

}  // namespace ctypetest
