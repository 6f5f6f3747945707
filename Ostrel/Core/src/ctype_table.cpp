// Filing C types in a language's table and finding them again: by encoding (the T table, via
// the alias table) and by type name (the N table). Entries live as long as the process.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DirtyPriv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFTypeSpec.h"

namespace {

// Files one (encoding, name) pair. A key that is already filed keeps its first entry; a new
// entry is made only when at least one of the two keys is new, and its texts are the tables'
// stored keys so that they live as long as the tables.
void filePair(QFOstrelCTypeTable *table, const char *encoding, const char *name, QFOstrelConvHandler i2c,
              void *i2cData, QFOstrelConvHandler c2i, void *c2iData) {
    int newName = 0, newEncoding = 0;
    Tcl_HashEntry *nSlot = Tcl_CreateHashEntry(&table->nTable, name, &newName);
    Tcl_HashEntry *tSlot = Tcl_CreateHashEntry(&table->tTable, encoding, &newEncoding);
    if (!newName && !newEncoding) return;
    ++ostrel::ctypeGeneration;
    auto *entry = static_cast<QFOstrelCType *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(QFOstrelCType)));
    entry->reserved = nullptr;
    entry->encoding = static_cast<const char *>(Tcl_GetHashKey(&table->tTable, tSlot));
    entry->name = static_cast<const char *>(Tcl_GetHashKey(&table->nTable, nSlot));
    entry->i2c = i2c;
    entry->i2cData = i2cData;
    entry->c2i = c2i;
    entry->c2iData = c2iData;
    if (newName) Tcl_SetHashValue(nSlot, entry);
    if (newEncoding) Tcl_SetHashValue(tSlot, entry);
}

QFOstrelCType *findExact(Tcl_HashTable *hash, const char *key) {
    Tcl_HashEntry *slot = Tcl_FindHashEntry(hash, key);
    return slot ? static_cast<QFOstrelCType *>(Tcl_GetHashValue(slot)) : nullptr;
}

// What a lookup of a walked type found: the type's length, and its entry in a table as of a
// generation of the tables (the entry is looked up again after any filing).
struct Found {
    size_t length;
    QFOstrelCTypeTable *table;
    QFOstrelCType *entry;
    unsigned generation;
};

// The entry of the one complete type at the start of type (past its qualifiers): copied out of
// the text (which may go on after it), replaced by its canonical form, looked up.
QFOstrelCType *lookUp(QFOstrelCTypeTable *table, const char *type, size_t length) {
    // Most lookups are of short types: keep the copy on the stack.
    char small[64];
    std::vector<char> large;
    char *key = small;
    if (length >= sizeof small) {
        large.resize(length + 1);
        key = large.data();
    }
    std::memcpy(key, type, length);
    key[length] = 0;
    return findExact(&table->tTable, ostrel::canonicalEncoding(key));
}

// Whether the type is its one character: a number, a C string, a selector, a class, void or an
// object without a class name.
bool oneCharacter(const char *type) {
    switch (*type) {
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q':
    case 'f': case 'd': case 'v': case '*': case ':': case '#': case '%':
        return true;
    case '@':
        return type[1] != '"';
    default:
        return false;
    }
}

// The entry of a one-character type is remembered by that character. A longer type is walked
// once per text and thread, and what it finds is remembered by the whole text (walking a
// structure costs more than the rest of a conversion). Only texts without an illegal character
// are remembered: the walk of one reports it each time.
QFOstrelCType *findType(QFOstrelCTypeTable *table, const char *type) {
    if (oneCharacter(type)) {
        thread_local Found single[128];  // by the type's character
        Found &f = single[static_cast<unsigned char>(*type)];
        if (f.table != table || f.generation != ostrel::ctypeGeneration)
            f = {1, table, lookUp(table, type, 1), ostrel::ctypeGeneration};
        return f.entry;
    }
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    constexpr size_t kRemembered = 4096;  // texts; all forgotten when more come
    thread_local std::unordered_map<std::string, Found, TextHash, std::equal_to<>> walked;
    thread_local std::pair<const std::string, Found> *last = nullptr;  // the text found last
    const std::string_view text(type);
    if (!last || text != last->first) {
        auto found = walked.find(text);
        if (found == walked.end()) {
            const ort::TypeInfo info = ostrel::typespec::walkType(type, ostrel::typespec::kReportSkip);
            const size_t length = static_cast<size_t>(info.end - type);
            if (!info.legal) return lookUp(table, type, length);
            if (walked.size() >= kRemembered) walked.clear();
            found = walked.emplace(text, Found{length, nullptr, nullptr, 0}).first;
        }
        last = &*found;
    }
    Found &f = last->second;
    if (f.table != table || f.generation != ostrel::ctypeGeneration) {
        f.entry = lookUp(table, type, f.length);
        f.table = table;
        f.generation = ostrel::ctypeGeneration;
    }
    return f.entry;
}

}  // namespace

extern "C" {

QFOstrelCTypeTable *QFOstrel_AddCType(QFOstrelCTypeTable *table, const char *encoding, const char *name,
                                      QFOstrelConvHandler i2c, void *i2cData, QFOstrelConvHandler c2i,
                                      void *c2iData) noexcept {
    try {
        if (!table || !encoding || !*encoding || !name || !*name) return table;
        filePair(table, encoding, name, i2c, i2cData, c2i, c2iData);
        if (std::strchr(encoding, '"')) {
            // Also under the encoding without its quoted member and class names.
            std::vector<char> stripped(std::strlen(encoding) + 1);
            QFTypeSpec_StripCTypeQuote(encoding, stripped.data());
            if (stripped[0]) filePair(table, stripped.data(), name, i2c, i2cData, c2i, c2iData);
        }
        return table;
    } catch (...) {
        return nullptr;  // anything thrown: the failure answer
    }
}

// Looks up exactly one complete type: the qualifier run and whatever follows the type (an
// offset, further arguments) are left out, and an alias is replaced by its canonical form.
QFOstrelCType *QFOstrel__CTypeTFind(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    try {
        if (!table || !encoding) return nullptr;
        return findType(table, QFTypeSpec_SkipTypeQualifiers(encoding));
    } catch (...) {
        return nullptr;  // anything thrown: the failure answer
    }
}

const char *QFOstrel__NameForCType(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    QFOstrelCType *entry = QFOstrel__CTypeTFind(table, encoding);
    return entry ? entry->name : nullptr;
}

QFOstrelCType *QFOstrel__CTypeNFind(QFOstrelCTypeTable *table, const char *name) noexcept {
    if (!table || !name) return nullptr;
    return findExact(&table->nTable, name);
}

const char *QFOstrel__CTypeForName(QFOstrelCTypeTable *table, const char *name) noexcept {
    QFOstrelCType *entry = QFOstrel__CTypeNFind(table, name);
    return entry ? entry->encoding : nullptr;
}

// A type the table files is valid even when the structural test would refuse it.
char QFOstrel_IsValidCType(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    if (!encoding) return 0;
    const char *type = QFTypeSpec_SkipTypeQualifiers(encoding);
    if (!*type || *type == '?') return 0;
    if (table && QFOstrel__CTypeTFind(table, encoding)) return 1;
    return QFTypeSpec_IsValidCType(type);
}

char QFOstrel_IsValidIVarType(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    return QFOstrel_IsValidCType(table, encoding);
}
char QFOstrel_IsValidReturnType(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    return QFOstrel_IsValidCType(table, encoding);
}
char QFOstrel_IsValidArgType(QFOstrelCTypeTable *table, const char *encoding) noexcept {
    return QFOstrel_IsValidCType(table, encoding);
}

// Appends the table's {name encoding} pairs as a Tcl list, each element quoted as a list
// element so that names with blanks and encodings with braces stay one element.
void QFOstrel_GetCTypes(QFOstrelCTypeTable *table, Tcl_DString *out) noexcept {
    if (!table || !out) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *slot = Tcl_FirstHashEntry(&table->nTable, &search); slot;
         slot = Tcl_NextHashEntry(&search)) {
        auto *entry = static_cast<QFOstrelCType *>(Tcl_GetHashValue(slot));
        Tcl_DStringStartSublist(out);
        Tcl_DStringAppendElement(out, static_cast<const char *>(Tcl_GetHashKey(&table->nTable, slot)));
        Tcl_DStringAppendElement(out, entry->encoding);
        Tcl_DStringEndSublist(out);
    }
}

}  // extern "C"
