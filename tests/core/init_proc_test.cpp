// The core's first initialisation, in a process of its own: a custom initialiser class sees
// preInit before anything exists and postInit after everything does; a second call changes
// nothing.
#include <gtest/gtest.h>

#include "DirtyPriv.h"
#include "ostrel/QFOstrel.h"
#include "runtime/builder.h"

namespace {

// One reading of the core's globals, taken inside a callback. A null pointer means nothing had
// been created yet; calls counts the runs of the callback, so a repeat shows even if it reads the
// same pointers.
struct Snapshot {
    int calls = 0;
    NXZone *runtimeZone = nullptr;
    NXZone *tmpZone = nullptr;
    char *controlBase = nullptr;
    Tcl_HashTable *aliases = nullptr;
    Tcl_HashTable *protocols = nullptr;
    id (*deallocHook)(id) = nullptr;
};

// Both start zeroed. A hook that never ran would leave null pointers that look like a correct
// preInit reading, which is why the test also checks that calls is 1.
Snapshot atPreInit, atPostInit;

// The pointers are overwritten with the latest reading while calls adds up, so a second run would
// leave calls at 2.
void take(Snapshot &s) {
    s.calls++;
    s.runtimeZone = QFOstrel_GetRuntimeZone();
    s.tmpZone = QFOstrel_GetTmpZone();
    s.controlBase = QFOstrel_GetControlBase();
    s.aliases = QFOstrelPriv_CTypeAliases;
    s.protocols = QFOstrelPriv_ProtocolTable;
    s.deallocHook = _dealloc;
}

id preInit(id self, SEL) {
    take(atPreInit);
    return self;
}
id postInit(id self, SEL) {
    take(atPostInit);
    return self;
}

TEST(CoreInit, OnceAroundTheCustomInitializer) {
    // The test needs a process in which nothing has initialised the core. These are assertions
    // because the later comparisons would mean nothing if a zone already existed.
    ASSERT_EQ(QFOstrel_GetRuntimeZone(), nullptr);
    ASSERT_EQ(QFOstrel_GetTmpZone(), nullptr);
    ASSERT_EQ(QFOstrel_GetControlBase(), nullptr);
    // Read before QFOstrel_Init, which is expected to replace the hook; the "naming observer" row
    // compares both snapshots with this value.
    id (*runtimeDealloc)(id) = _dealloc;
    // QFOstrel_Init is not handed this class, so the class must be registered with the runtime
    // before the call.
    ort::ClassBuilder("QFOstrelCustomInitialize", "Object", sizeof(ort_object))
        .classMethod("preInit", preInit)
        .classMethod("postInit", postInit)
        .build();

    int word = 0;
    EXPECT_EQ(QFOstrel_Init(&word), &word);
    NXZone *runtimeZone = QFOstrel_GetRuntimeZone();
    NXZone *tmpZone = QFOstrel_GetTmpZone();

    // atPre says that a thing already existed, atPost that it is there; for the zones and the
    // option bytes atPost also demands the pointer that is in use after the call.
    struct {
        const char *what;
        bool atPre, atPost;
    } seen[] = {
        {"runtime zone", atPreInit.runtimeZone != nullptr, atPostInit.runtimeZone == runtimeZone},
        {"temporary zone", atPreInit.tmpZone != nullptr, atPostInit.tmpZone == tmpZone},
        {"option bytes", atPreInit.controlBase != nullptr, atPostInit.controlBase == QFOstrel_ControlBase},
        {"alias table", atPreInit.aliases != nullptr, atPostInit.aliases != nullptr},
        {"naming observer", atPreInit.deallocHook != runtimeDealloc, atPostInit.deallocHook != runtimeDealloc},
        {"protocol table", atPreInit.protocols != nullptr, atPostInit.protocols != nullptr},
    };
    for (auto &s : seen) {
        EXPECT_FALSE(s.atPre) << s.what << " existed at preInit";
        EXPECT_TRUE(s.atPost) << s.what << " missing at postInit";
    }
    EXPECT_EQ(atPreInit.calls, 1);
    EXPECT_EQ(atPostInit.calls, 1);
    EXPECT_STREQ(runtimeZone->name, "QFOstrel-Runtime");
    EXPECT_STREQ(tmpZone->name, "QFOstrel-Temp-Stuff");

    // The argument comes back on a repeated call too, here null, while the zones and both counters
    // stay as the first call left them.
    EXPECT_EQ(QFOstrel_Init(nullptr), nullptr);
    EXPECT_EQ(QFOstrel_GetRuntimeZone(), runtimeZone);
    EXPECT_EQ(QFOstrel_GetTmpZone(), tmpZone);
    EXPECT_EQ(atPreInit.calls, 1);
    EXPECT_EQ(atPostInit.calls, 1);
}

}  // namespace
