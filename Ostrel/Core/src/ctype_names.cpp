// Type names through a language's C type table: encoding to name (T2N) and name to encoding
// (N2T). Types without an entry go to the table's fallbacks; qualifiers to its callbacks.
#include <cctype>
#include <string>

#include "ostrel/QFCType.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"

extern "C" {

int QFOstrel_T2N(QFOstrelCTypeTable *table, const char *encoding, Tcl_DString *out) noexcept {
    if (!table || !encoding) {
        QFTcl_DStringApp(out, "cannot convert ctype name", nullptr);
        return 1;
    }
    const int flags = QFTypeSpec_GetTypeQualifiers(encoding);
    QFOstrelCType *entry = QFOstrel__CTypeTFind(table, encoding);
    if (entry && !flags) {
        QFTcl_DStringApp(out, entry->name, nullptr);
        return 0;
    }
    try {
        if (entry && table->t2nQualifier) return table->t2nQualifier(entry, flags, out);
        // The fallback sees the encoding as given, qualifiers included.
        if (table->t2nFallback) return table->t2nFallback(table, encoding, flags, out);
    } catch (...) {
        return 1;  // a callback raised: the failure answer
    }
    QFTcl_DStringApp(out, "cannot convert ctype name", nullptr);
    return 1;
}

int QFOstrel_N2T(QFOstrelCTypeTable *table, const char *name, Tcl_DString *out) noexcept {
    try {
        if (!table) {
            QFTcl_DStringApp(out, "cannot convert itype name", nullptr);
            return 1;
        }
        if (!name) name = "";
        while (std::isspace(static_cast<unsigned char>(*name))) name++;
        std::string trimmed(name);
        size_t keep = trimmed.size();
        while (keep > 1 && std::isspace(static_cast<unsigned char>(trimmed[keep - 1]))) keep--;
        trimmed.resize(keep);

        int flags = 0;
        std::string bare;
        if (table->n2tQualifierParser) {
            ostrel::DString scratch;
            const int failed = table->n2tQualifierParser(trimmed.c_str(), &flags, scratch);
            bare.assign(scratch.view());
            if (failed) {
                QFTcl_DStringApp(out, bare.c_str(), nullptr);
                return 1;
            }
        } else {
            bare = std::move(trimmed);
        }

        if (QFOstrelCType *entry = QFOstrel__CTypeNFind(table, bare.c_str())) {
            QFTypeSpec_Qualifiers(out, flags);
            QFTcl_DStringApp(out, entry->encoding, nullptr);
            return 0;
        }
        if (table->n2tFallback) return table->n2tFallback(table, bare.c_str(), flags, out);
        QFTcl_DStringApp(out, "cannot convert itype name", nullptr);
        return 1;
    } catch (...) {
        return 1;  // anything thrown: the failure answer
    }
}

}  // extern "C"
