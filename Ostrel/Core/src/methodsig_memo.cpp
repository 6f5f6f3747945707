// The process-wide memo of full method encodings built from encoding texts.
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/QFMethod.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"

namespace {

// Text given -> full method encoding, a copy in the runtime zone. Never emptied.
Tcl_HashTable *memo;

}  // namespace

extern "C" {

const char *QFMethod_SignatureForString(const char *types) noexcept {
    try {
        if (!types) return nullptr;
        if (!memo) {
            memo = new Tcl_HashTable;
            Tcl_InitHashTable(memo, TCL_STRING_KEYS);
        }
        if (Tcl_HashEntry *entry = Tcl_FindHashEntry(memo, types))
            return static_cast<const char *>(Tcl_GetHashValue(entry));

        // One piece per type, the return type first; offsets written after a type are dropped.
        std::vector<std::string> pieces;
        for (const char *p = types; *p;) {
            const char *end = QFTypeSpec_SkipTypeSpec(p);
            pieces.emplace_back(p, end);
            p = end;
            if (*p >= '0' && *p <= '9') p = QFTypeSpec_SkipOffset(p);
        }
        std::vector<const char *> encodings;
        encodings.reserve(pieces.size());
        for (const std::string &piece : pieces) encodings.push_back(piece.c_str());

        ostrel::DString built;
        if (QFOstrel_GetMethodDescription(nullptr, static_cast<int>(encodings.size()), encodings.data(), built)) {
            std::fprintf(stderr, "cannot get signature for \"%s\": %s\n", types, built.text());
            return nullptr;
        }
        char *copy = NXCopyStringBufferFromZone(built.text(), QFOstrel_RuntimeZone);
        int isNew;
        Tcl_SetHashValue(Tcl_CreateHashEntry(memo, types, &isNew), copy);
        return copy;
    } catch (...) {
        return nullptr;  // anything thrown: the failure answer
    }
}

int QFMethod_SignatureForSignature(QFMethodDesc *method, Tcl_DString *string) noexcept {
    const char *full = method ? QFMethod_SignatureForString(method->method_types) : nullptr;
    if (!full) return 1;
    QFTcl_DStringApp(string, full, nullptr);
    return 0;
}

}  // extern "C"
