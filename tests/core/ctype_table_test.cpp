// Filing C types and finding them by encoding and by name; the alias table; validity; the
// listing of a table.
#include <map>

#include "ctype_support.h"

using namespace coretest;
using namespace ctypetest;

namespace {

// Files pairs of encoding and name in small tables, then looks them up from both sides and
// compares entries, names and handler data. sampleTable() is built once and shared between tests,
// so a type added to it by one test would be seen by the others. The tests that file new types
// therefore make tables of their own. Aliases are filed without naming a table, so they reach each
// table that holds the canonical encoding, and the tests add them under names used nowhere else.
const char kPoint[] = "{?=\"x\"i\"y\"i}";

// The order of filing matters: "char" comes before "BOOL", so "c" answers "char". What is left out
// matters too, since tests rely on "s" and "@" having no entry here. The static local runs the
// lambda on the first call, and later calls get the same table back.
QFOstrelCTypeTable *sampleTable() {
    static QFOstrelCTypeTable *table = [] {
        QFOstrelCTypeTable *t = bareTable("CTypeLookupLanguage");
        QFOstrel_AddCType(t, "c", "char", intToC, nullptr, intFromC, nullptr);
        QFOstrel_AddCType(t, "c", "BOOL", nullptr, nullptr, nullptr, nullptr);
        // The 7 is a marker and is not dereferenced here; FindsByName reads it back from i2cData
        // to see that handler data is kept with its entry.
        QFOstrel_AddCType(t, "i", "int", intToC, reinterpret_cast<void *>(7), intFromC, nullptr);
        QFOstrel_AddCType(t, "I", "unsigned int", nullptr, nullptr, nullptr, nullptr);
        QFOstrel_AddCType(t, "#", "Class", nullptr, nullptr, nullptr, nullptr);
        QFOstrel_AddCType(t, "^v", "void *", nullptr, nullptr, nullptr, nullptr);
        QFOstrel_AddCType(t, "^{?}", "opaque", nullptr, nullptr, nullptr, nullptr);
        QFOstrel_AddCType(t, kPoint, "point", nullptr, nullptr, nullptr, nullptr);
        // An unclosed structure is filed on purpose: Validity uses it to tell an encoding accepted
        // because it is filed from one accepted for its structure.
        QFOstrel_AddCType(t, "{?=i", "broken", nullptr, nullptr, nullptr, nullptr);
        return t;
    }();
    return table;
}

struct TFindCase {
    const char *encoding;
    const char *name;  // expected entry's name, nullptr for none
};

TEST(CTypeTable, FindsByEncoding) {
    QFOstrelCTypeTable *table = sampleTable();
    const TFindCase cases[] = {
        {"c", "char"},  // first registration of the encoding wins over "BOOL"
        {"rc", "char"},
        {"#", "Class"},
        {"^{_objc_class}", "Class"},  // alias
        {"r#8", "Class"},             // qualifier and offset left out
        {"i16@0:8", "int"},           // only the first complete type
        {"^{objc_cache}", "void *"},
        {"^^{_objc_protocol}", "void *"},
        {"nO^v", "void *"},
        {"^{?=}", "opaque"},
        {kPoint, "point"},
        {"{?=ii}", "point"},  // the quoted encoding is filed a second time without its names
        {"{?=ii}4", "point"},
        {"{?=i", "broken"},
        {"s", nullptr},
        {"", nullptr},
        {"r", nullptr},
        {"^{_objc_object}", nullptr},  // "@" is not filed in this table
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding ? c.encoding : "(null)");
        QFOstrelCType *entry = QFOstrel__CTypeTFind(table, c.encoding);
        const char *name = QFOstrel__NameForCType(table, c.encoding);
        if (c.name) {
            // ASSERT rather than EXPECT, because the next lines read entry->name and a null entry
            // would crash the test instead of failing it.
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, c.name);
            // Compares addresses, not text: the name answered for an encoding must be the very
            // string held by the entry found for it.
            EXPECT_EQ(name, entry->name);
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(name, nullptr);
        }
    }
    EXPECT_EQ(QFOstrel__CTypeTFind(nullptr, "c"), nullptr);
}

TEST(CTypeTable, FindsByName) {
    QFOstrelCTypeTable *table = sampleTable();
    const struct {
        const char *name;
        const char *encoding;
    } cases[] = {
        {"char", "c"},       {"BOOL", "c"},  // a second name of a filed encoding still files the name
        {"point", kPoint},   {"unsigned int", "I"},
        {" char", nullptr},  {"Char", nullptr},  // exact names only
        {"", nullptr},       {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // EXPECT_STREQ takes two null pointers as equal and null as different from any text, so
        // hits and misses need no separate branches. For "point" the answer must be the quoted
        // kPoint, not the form "{?=ii}" without member names.
        EXPECT_STREQ(QFOstrel__CTypeForName(table, c.name), c.encoding);
    }
    // Entry texts are the tables' stored keys: both names of "c" share the one stored encoding.
    QFOstrelCType *charEntry = QFOstrel__CTypeNFind(table, "char");
    QFOstrelCType *boolEntry = QFOstrel__CTypeNFind(table, "BOOL");
    ASSERT_NE(boolEntry, charEntry);
    EXPECT_EQ(boolEntry->encoding, charEntry->encoding);
    EXPECT_EQ(QFOstrel__CTypeTFind(table, "c"), charEntry);
    EXPECT_EQ(boolEntry->i2c, nullptr);  // the BOOL entry has its own (absent) handlers
    EXPECT_EQ(QFOstrel__CTypeNFind(table, "int")->i2cData, reinterpret_cast<void *>(7));
}

// Files known pairs again, then pairs with an empty or null part, and expects the entry counts and
// the entry for "i" to stay as they were. The table is still the answer in these cases; null comes
// back when the table itself is null.
TEST(CTypeTable, RefilingChangesNothing) {
    QFOstrelCTypeTable *table = sampleTable();
    const int tCount = table->tTable.numEntries, nCount = table->nTable.numEntries;
    QFOstrelCType *before = QFOstrel__CTypeTFind(table, "i");
    // Passes null where the first filing passed 7. The pair is known already, so the existing
    // entry must stay in place, which the pointer comparison at the end checks.
    EXPECT_EQ(QFOstrel_AddCType(table, "i", "int", intToC, nullptr, intFromC, nullptr), table);
    // The quoted structure has two keys, its own text and the text without member names, so this
    // would raise tTable's count if either were filed again.
    EXPECT_EQ(QFOstrel_AddCType(table, kPoint, "point", nullptr, nullptr, nullptr, nullptr), table);
    EXPECT_EQ(QFOstrel_AddCType(table, "", "empty", nullptr, nullptr, nullptr, nullptr), table);
    EXPECT_EQ(QFOstrel_AddCType(table, "s", "", nullptr, nullptr, nullptr, nullptr), table);
    EXPECT_EQ(QFOstrel_AddCType(table, nullptr, "short", nullptr, nullptr, nullptr, nullptr), table);
    EXPECT_EQ(QFOstrel_AddCType(table, "s", nullptr, nullptr, nullptr, nullptr, nullptr), table);
    EXPECT_EQ(QFOstrel_AddCType(nullptr, "s", "short", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(table->tTable.numEntries, tCount);
    EXPECT_EQ(table->nTable.numEntries, nCount);
    EXPECT_EQ(QFOstrel__CTypeTFind(table, "i"), before);
}

TEST(CTypeTable, AliasesAreFiledOnce) {
    QFOstrelCTypeTable *table = sampleTable();
    // The built-in rows are there after initialisation.
    ASSERT_NE(QFOstrelPriv_CTypeAliases, nullptr);
    Tcl_HashEntry *row = Tcl_FindHashEntry(QFOstrelPriv_CTypeAliases, "^{_objc_selector}");
    ASSERT_NE(row, nullptr);
    // NXUniqueString gives one address for equal texts, so pointer equality shows that the row
    // holds the unique string for ":" and not some other copy.
    EXPECT_EQ(static_cast<const char *>(Tcl_GetHashValue(row)), NXUniqueString(":"));

    // A registered alias is not re-registered.
    EXPECT_STREQ(QFOstrel_AddCTypeFix("i", "^{_objc_class}"), "i");
    // The call above answered "i", its own first argument, yet the built-in row still leads to "#"
    // and so to "Class". The return value does not tell whether an alias was added.
    EXPECT_STREQ(QFOstrel__NameForCType(table, "^{_objc_class}"), "Class");

    char canonical[] = "i";  // stored as a unique string, not as this buffer
    EXPECT_EQ(QFOstrel_AddCTypeFix(canonical, "^{CTypeTestAlias}"), canonical);
    // Overwrites the caller's buffer after filing. Had the row kept the pointer, the alias would
    // now read "c" and the lookups below would answer "char" instead of "int".
    canonical[0] = 'c';
    EXPECT_STREQ(QFOstrel__NameForCType(table, "^{CTypeTestAlias}"), "int");
    EXPECT_STREQ(QFOstrel__NameForCType(table, "r^{CTypeTestAlias}"), "int");

    // Counted after the alias above was added, so the two calls with a null argument are measured
    // alone. Each still answers its first argument: null for the first, "i" for the second.
    const int count = QFOstrelPriv_CTypeAliases->numEntries;
    EXPECT_EQ(QFOstrel_AddCTypeFix(nullptr, "^{CTypeOther}"), nullptr);
    EXPECT_STREQ(QFOstrel_AddCTypeFix("i", nullptr), "i");
    EXPECT_EQ(QFOstrelPriv_CTypeAliases->numEntries, count);
}

// A lookup answers what the tables hold now, however often the same text was looked up before:
// a type filed, an alias added or another table asked in between; an encoding with an illegal
// character is reported at every lookup.
TEST(CTypeTable, RepeatedLookupsFollowTheTables) {
    // Needs a table of its own, because "@" and the pair must be missing at first and filed later,
    // while sampleTable() has to stay without "@".
    QFOstrelCTypeTable *table = bareTable("CTypeRepeatLanguage");
    QFOstrelCTypeTable *other = sampleTable();
    auto nameIn = [](QFOstrelCTypeTable *t, const char *encoding) -> std::string {
        QFOstrelCType *entry = QFOstrel__CTypeTFind(t, encoding);
        return entry ? entry->name : "none";
    };
    const char kPair[] = "{CTypeRepeatPair=id}";
    const char kObject[] = "@";
    const char kTyped[] = "@\"NSString\"";
    // Misses come first, several times over: if a miss were remembered past the filing below, the
    // second loop would still get "none".
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nameIn(table, kPair), "none");
        EXPECT_EQ(nameIn(table, kObject), "none");
        EXPECT_EQ(nameIn(table, "^{CTypeRepeatAlias}"), "none");
    }
    QFOstrel_AddCType(table, kPair, "pair", nullptr, nullptr, nullptr, nullptr);
    QFOstrel_AddCType(table, kObject, "id", nullptr, nullptr, nullptr, nullptr);
    QFOstrel_AddCType(table, "^v", "pointer", nullptr, nullptr, nullptr, nullptr);
    // The alias leads to "^v", which this table files as "pointer" just above; without that entry
    // the alias would have nothing to find here.
    QFOstrel_AddCTypeFix("^v", "^{CTypeRepeatAlias}");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nameIn(table, kPair), "pair");
        EXPECT_EQ(nameIn(table, "{CTypeRepeatPair=id}16@0:8"), "pair");
        EXPECT_EQ(nameIn(table, kObject), "id");
        EXPECT_EQ(nameIn(table, "@16"), "id");
        EXPECT_EQ(nameIn(table, kTyped), "none");  // a typed id is filed apart
        EXPECT_EQ(nameIn(table, "^{CTypeRepeatAlias}"), "pointer");
        EXPECT_EQ(nameIn(other, kPair), "none");  // another table, the same texts
        EXPECT_EQ(nameIn(other, kObject), "none");
        EXPECT_EQ(nameIn(other, "i"), "int");
        EXPECT_EQ(nameIn(table, "i"), "none");
    }
    LogCapture log;
    // Z is no type character, so each lookup fails and logs one line. Two lookups must give
    // exactly two lines; a remembered failure that skipped the walk would give one.
    for (int i = 0; i < 2; i++) EXPECT_EQ(nameIn(table, "{CTypeRepeatBad=iZ}"), "none");
    EXPECT_EQ(log.logged(), "Ostrel: (skip) illegal type: Z\nOstrel: (skip) illegal type: Z\n");
}

TEST(CTypeTable, Validity) {
    QFOstrelCTypeTable *table = sampleTable();
    const struct {
        const char *encoding;
        // An encoding passes with the table if it is filed or structurally complete, and without
        // one by structure alone. "^?" is not filed but passes both ways, "{?=i" passes only
        // through its entry, and "[3" fails both ways.
        char withTable, withoutTable;
    } cases[] = {
        {"i", 1, 1},       {"ri", 1, 1},   {"{?=ii}", 1, 1}, {"^?", 1, 1},
        {"{?=i", 1, 0},  // filed, although not structurally complete
        {"?", 0, 0},       {"r?", 0, 0},   {"", 0, 0},       {"r", 0, 0},
        {"[3", 0, 0},      {nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding ? c.encoding : "(null)");
        EXPECT_EQ(QFOstrel_IsValidCType(table, c.encoding), c.withTable);
        EXPECT_EQ(QFOstrel_IsValidCType(nullptr, c.encoding), c.withoutTable);
        EXPECT_EQ(QFOstrel_IsValidIVarType(table, c.encoding), c.withTable);
        EXPECT_EQ(QFOstrel_IsValidReturnType(table, c.encoding), c.withTable);
        EXPECT_EQ(QFOstrel_IsValidArgType(table, c.encoding), c.withTable);
    }
}

TEST(CTypeTable, ListsNamesWithEncodings) {
    QFOstrelCTypeTable *table = bareTable("CTypeListingLanguage");
    QFOstrel_AddCType(table, "I", "unsigned int", nullptr, nullptr, nullptr, nullptr);
    QFOstrel_AddCType(table, kPoint, "point", nullptr, nullptr, nullptr, nullptr);
    // Braces and brackets here, and the space in "unsigned int", make the listing depend on proper
    // Tcl list quoting; joining the texts plainly would not split back into the same pairs.
    QFOstrel_AddCType(table, "[3{?=i}]", "three", nullptr, nullptr, nullptr, nullptr);
    QFOstrel_AddCType(table, "c", "char", nullptr, nullptr, nullptr, nullptr);
    QFOstrel_AddCType(table, "c", "BOOL", nullptr, nullptr, nullptr, nullptr);

    DString out("start");
    QFOstrel_GetCTypes(table, out.get());
    // Skips the 5 characters of "start", which must still be at the front because the listing is
    // appended to what the string held.
    const std::string listing = out.str().substr(5);
    ASSERT_EQ(listing[0], ' ');  // a list element after what the string held

    int count = 0;
    const char **pairs = nullptr;
    ASSERT_EQ(Tcl_SplitList(nullptr, listing.c_str(), &count, &pairs), TCL_OK) << listing;
    // A map keyed by name makes the comparison independent of the order in which the table is
    // listed, and keeps "char" and "BOOL" apart although both have the encoding "c".
    std::map<std::string, std::string> parsed;
    for (int i = 0; i < count; i++) {
        int n = 0;
        const char **pair = nullptr;
        ASSERT_EQ(Tcl_SplitList(nullptr, pairs[i], &n, &pair), TCL_OK) << pairs[i];
        EXPECT_EQ(n, 2) << pairs[i];
        if (n == 2) parsed[pair[0]] = pair[1];
        // Tcl_SplitList puts the pointer array and its strings in one block, so a single Tcl_Free
        // releases both. The map has copied the texts by then.
        Tcl_Free(reinterpret_cast<char *>(pair));
    }
    Tcl_Free(reinterpret_cast<char *>(pairs));
    const std::map<std::string, std::string> expected = {
        {"unsigned int", "I"}, {"point", kPoint}, {"three", "[3{?=i}]"}, {"char", "c"}, {"BOOL", "c"},
    };
    EXPECT_EQ(parsed, expected) << listing;
}

}  // namespace
