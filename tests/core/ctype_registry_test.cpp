// The registry of language tables and the hook slots it hands out by language name.
#include "ctype_support.h"

using namespace coretest;
using namespace ctypetest;

namespace {

// The hooks and define functions are compared by address and not called here. Each pair has
// differing bodies, so the addresses stay distinct even under a linker that folds identical
// functions.
int hookA(Tcl_DString *, int, void *, QFMethodDesc *, int, void **, void *, QFOstrelCTypeTable *) { return 0; }
int hookB(Tcl_DString *, int, void *, QFMethodDesc *, int, void **, void *, QFOstrelCTypeTable *) { return 2; }
void *defineA(void *any) { return any; }
void *defineB(void *) { return nullptr; }

// The constructor takes many arguments in a row, so each is checked against its own field; 42 and
// 3 differ so that swapped options would show.
TEST(CTypeRegistry, NewTableStoresWhatItIsGiven) {
    // A local array, so its address can be told from that of the table's copy, which has to
    // outlive it.
    char language[] = "RegistryFieldsLanguage";
    QFOstrelCTypeTable *table = QFOstrel_NewCTypeTable(language, 42, t2nFallback, n2tFallback, t2nQualifier,
                                                       n2tQualifierParser, i2cFallback, c2iFallback, 3);
    EXPECT_EQ(table->reserved, nullptr);
    EXPECT_NE(table->language, language);  // its own copy
    EXPECT_STREQ(table->language, language);
    EXPECT_EQ(table->option, 42);
    EXPECT_EQ(table->byteOption, 3);
    EXPECT_EQ(table->t2nFallback, t2nFallback);
    EXPECT_EQ(table->n2tFallback, n2tFallback);
    EXPECT_EQ(table->t2nQualifier, t2nQualifier);
    EXPECT_EQ(table->n2tQualifierParser, n2tQualifierParser);
    EXPECT_EQ(table->i2cFallback, i2cFallback);
    EXPECT_EQ(table->c2iFallback, c2iFallback);
    // The constructor has no parameters for hooks: they start null and are filled by the setters.
    const QFOstrelDefineHook defineSlots[] = {table->classDefineHook,    table->classDefinedCallback,
                                              table->categoryDefineHook, table->categoryDefinedCallback,
                                              table->protocolDefineHook, table->protocolDefinedCallback};
    for (QFOstrelDefineHook slot : defineSlots) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(table->msgSendHook, nullptr);
    EXPECT_EQ(table->msgSendHook2, nullptr);
    EXPECT_EQ(table->tTable.numEntries, 0);
    EXPECT_EQ(table->nTable.numEntries, 0);
}

// Tables form a list with the newest first, and a lookup returns the first match, so a later table
// hides an older one of the same name without removing it.
TEST(CTypeRegistry, FindsTheNewestTableByName) {
    // This needs the name to be unused so far in the process, so no other test may register it.
    EXPECT_EQ(QFOstrel_GetLanguageTable("RegistryLanguage"), nullptr);
    QFOstrelCTypeTable *older = bareTable("RegistryLanguage");
    QFOstrelCTypeTable *elsewhere = bareTable("RegistryOtherLanguage");
    // An array with its own address: a match proves that the text is compared, not the pointer.
    char sameText[] = "RegistryLanguage";
    EXPECT_EQ(QFOstrel_GetLanguageTable(sameText), older);
    EXPECT_EQ(QFOstrel_GetLanguageTable(older->language), older);
    QFOstrelCTypeTable *newer = bareTable("RegistryLanguage");
    EXPECT_EQ(QFOstrel_GetLanguageTable(sameText), newer);
    // After the three registrations the list runs newer, elsewhere, older; another table
    // registered in between would break these two checks.
    EXPECT_EQ(newer->next, elsewhere);
    EXPECT_EQ(elsewhere->next, older);
    // Names are case-sensitive, and a null name finds nothing.
    EXPECT_EQ(QFOstrel_GetLanguageTable("registrylanguage"), nullptr);
    EXPECT_EQ(QFOstrel_GetLanguageTable(nullptr), nullptr);
}

// Each setter returns the hook it replaces, null the first time, and writes one slot of the table
// found by name.
TEST(CTypeRegistry, HooksBySlot) {
    QFOstrelCTypeTable *table = bareTable("RegistryHookLanguage");
    const char *language = "RegistryHookLanguage";

    EXPECT_EQ(QFOstrel_GetMsgSendHook(language), nullptr);
    EXPECT_EQ(QFOstrel_SetMsgSendHook(language, hookA), nullptr);
    EXPECT_EQ(QFOstrel_SetMsgSendHook(language, hookB), hookA);
    EXPECT_EQ(QFOstrel_GetMsgSendHook(language), hookB);
    EXPECT_EQ(table->msgSendHook, hookB);
    // Setting the send hook leaves the second send slot alone.
    EXPECT_EQ(table->msgSendHook2, nullptr);

    using Setter = QFOstrelDefineHook (*)(const char *, QFOstrelDefineHook);
    using Getter = QFOstrelDefineHook (*)(const char *);
    const struct {
        const char *what;
        Setter set;
        Getter get;
        // Pointer to the member that the setter should write, so the loop can read the slot
        // directly and not rely on the getter alone.
        QFOstrelDefineHook QFOstrelCTypeTable::*slot;
    } defineHooks[] = {
        {"class", QFOstrel_SetClassDefineHook, QFOstrel_GetClassDefineHook, &QFOstrelCTypeTable::classDefineHook},
        {"category", QFOstrel_SetCategoryDefineHook, QFOstrel_GetCategoryDefineHook,
         &QFOstrelCTypeTable::categoryDefineHook},
        {"protocol", QFOstrel_SetProtocolDefineHook, QFOstrel_GetProtocolDefineHook,
         &QFOstrelCTypeTable::protocolDefineHook},
    };
    for (const auto &h : defineHooks) {
        SCOPED_TRACE(h.what);
        EXPECT_EQ(h.get(language), nullptr);
        EXPECT_EQ(h.set(language, defineA), nullptr);
        EXPECT_EQ(h.set(language, defineB), defineA);
        EXPECT_EQ(h.get(language), defineB);
        EXPECT_EQ(table->*h.slot, defineB);
        // No table of the name: nothing is set anywhere.
        EXPECT_EQ(h.set("RegistryNoSuchLanguage", defineA), nullptr);
        EXPECT_EQ(h.get("RegistryNoSuchLanguage"), nullptr);
        // Still defineB: the failed call with defineA did not spill into a table that does exist.
        EXPECT_EQ(table->*h.slot, defineB);
    }
    // Each setter wrote its own slot only.
    EXPECT_EQ(table->classDefinedCallback, nullptr);
    EXPECT_EQ(table->categoryDefinedCallback, nullptr);
    EXPECT_EQ(table->protocolDefinedCallback, nullptr);
    // An unknown language gives null from both calls, just as a table without a hook would, so the
    // result alone can't tell the two apart.
    EXPECT_EQ(QFOstrel_SetMsgSendHook("RegistryNoSuchLanguage", hookA), nullptr);
    EXPECT_EQ(QFOstrel_GetMsgSendHook("RegistryNoSuchLanguage"), nullptr);
    EXPECT_EQ(table->msgSendHook, hookB);
}

}  // namespace
