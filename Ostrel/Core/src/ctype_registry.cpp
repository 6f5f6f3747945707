// The registry of language C type tables, newest first, and the hook slots of each table.
#include <cstring>

#include "DirtyPriv.h"
#include "ostrel/QFCType.h"

namespace {

// Head of a list threaded through each table's next field. Tables are pushed at the front and none
// is unlinked, so a table pointer obtained from a lookup stays valid while later tables are added.
QFOstrelCTypeTable *tables = nullptr;

// The member pointer picks the slot, so one body serves all four hook kinds. A nullptr result
// means either that the slot was empty or that no table has this language; in the second case the
// hook is not stored anywhere.
template <class Hook>
Hook setSlot(const char *language, Hook QFOstrelCTypeTable::*slot, Hook hook) {
    QFOstrelCTypeTable *table = QFOstrel_GetLanguageTable(language);
    if (!table) return nullptr;
    Hook previous = table->*slot;
    table->*slot = hook;
    return previous;
}

template <class Hook>
Hook getSlot(const char *language, Hook QFOstrelCTypeTable::*slot) {
    QFOstrelCTypeTable *table = QFOstrel_GetLanguageTable(language);
    return table ? table->*slot : nullptr;
}

}  // namespace

extern "C" {

// The table, its copy of the language name and its entries come from the runtime zone and
// are never freed.
QFOstrelCTypeTable *QFOstrel_NewCTypeTable(const char *language, int option, QFOstrelT2NFallback t2n,
                                           QFOstrelN2TFallback n2t, QFOstrelT2NQualifierCallback t2nQualifier,
                                           QFOstrelN2TQualifierParser n2tQualifierParser,
                                           QFOstrelConvFallback i2cFallback, QFOstrelConvFallback c2iFallback,
                                           char byteOption) noexcept {
    try {
        auto *table =
            static_cast<QFOstrelCTypeTable *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(QFOstrelCTypeTable)));
        // Clears the four hook slots, which have no parameter here, so they read as unset until a
        // setter fills them. It has to come before the hash tables are initialised, since it would
        // wipe their state.
        std::memset(table, 0, sizeof *table);
        Tcl_InitHashTable(&table->tTable, TCL_STRING_KEYS);
        Tcl_InitHashTable(&table->nTable, TCL_STRING_KEYS);
        // The caller may release its text after this call. A null language stays null and is found
        // again only by a null lookup.
        table->language = language ? NXCopyStringBufferFromZone(language, QFOstrel_RuntimeZone) : nullptr;
        table->option = option;
        table->t2nFallback = t2n;
        table->n2tFallback = n2t;
        table->t2nQualifier = t2nQualifier;
        table->n2tQualifierParser = n2tQualifierParser;
        table->i2cFallback = i2cFallback;
        table->c2iFallback = c2iFallback;
        table->byteOption = byteOption;
        // Linked in last, so a throw further up leaves the list as it was. A second table for one
        // language hides the first: after A and then B are made for "x", a lookup of "x" gives B,
        // whose hooks start empty even if A's were set.
        table->next = tables;
        tables = table;
        return table;
    } catch (...) {
        return nullptr;  // anything thrown: the failure answer
    }
}

// The newest table whose language is the same pointer or, both being texts, the same text.
QFOstrelCTypeTable *QFOstrel_GetLanguageTable(const char *language) noexcept {
    // The pointer test comes first so that null matches null, and strcmp runs only on two real
    // texts.
    for (QFOstrelCTypeTable *table = tables; table; table = table->next)
        if (table->language == language || (table->language && language && !std::strcmp(table->language, language)))
            return table;
    return nullptr;
}

// Passing a null hook empties the slot; keeping the returned hook lets a caller put it back or
// chain to it.
QFOstrelMsgSendHook QFOstrel_SetMsgSendHook(const char *language, QFOstrelMsgSendHook hook) noexcept {
    return setSlot(language, &QFOstrelCTypeTable::msgSendHook, hook);
}
QFOstrelMsgSendHook QFOstrel_GetMsgSendHook(const char *language) noexcept {
    return getSlot(language, &QFOstrelCTypeTable::msgSendHook);
}
QFOstrelDefineHook QFOstrel_SetClassDefineHook(const char *language, QFOstrelDefineHook hook) noexcept {
    return setSlot(language, &QFOstrelCTypeTable::classDefineHook, hook);
}
QFOstrelDefineHook QFOstrel_SetCategoryDefineHook(const char *language, QFOstrelDefineHook hook) noexcept {
    return setSlot(language, &QFOstrelCTypeTable::categoryDefineHook, hook);
}
QFOstrelDefineHook QFOstrel_SetProtocolDefineHook(const char *language, QFOstrelDefineHook hook) noexcept {
    return setSlot(language, &QFOstrelCTypeTable::protocolDefineHook, hook);
}
// A nullptr answer does not tell an unset hook from an unknown language; QFOstrel_GetLanguageTable
// does.
QFOstrelDefineHook QFOstrel_GetClassDefineHook(const char *language) noexcept {
    return getSlot(language, &QFOstrelCTypeTable::classDefineHook);
}
QFOstrelDefineHook QFOstrel_GetCategoryDefineHook(const char *language) noexcept {
    return getSlot(language, &QFOstrelCTypeTable::categoryDefineHook);
}
QFOstrelDefineHook QFOstrel_GetProtocolDefineHook(const char *language) noexcept {
    return getSlot(language, &QFOstrelCTypeTable::protocolDefineHook);
}

}  // extern "C"
