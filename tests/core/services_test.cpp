// Core services: option bytes, version, the default error log, class renaming and
// instance-variable lookup.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_support.h"
#include "ostrel/QFLifetime.h"

using namespace coretest;

namespace {

TEST(ControlBytes, DefaultsAfterInit) {
    // Stops the test on a null base, since the loop below indexes through it.
    ASSERT_NE(QFOstrel_GetControlBase(), nullptr);
    EXPECT_EQ(QFOstrel_GetControlBase(), QFOstrel_ControlBase);
    const char expected[QFOstrel_Ctl_count] = {0, 1, 1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < QFOstrel_Ctl_count; i++) EXPECT_EQ(QFOstrel_ControlBase[i], expected[i]) << "byte " << i;
    // Already initialised: a second call neither moves nor resets the bytes.
    OptionSetting trace(QFOstrel_Ctl_message_trace, 1);
    QFOstrel_ControlInit();
    EXPECT_EQ(QFOstrel_GetControlBase(), QFOstrel_ControlBase);
    EXPECT_EQ(QFOstrel_ControlBase[QFOstrel_Ctl_message_trace], 1);
}

TEST(CoreServices, ZonesVersionAndQueries) {
    ASSERT_NE(QFOstrel_GetRuntimeZone(), nullptr);
    ASSERT_NE(QFOstrel_GetTmpZone(), nullptr);
    EXPECT_STREQ(QFOstrel_GetRuntimeZone()->name, "QFOstrel-Runtime");
    EXPECT_STREQ(QFOstrel_GetTmpZone()->name, "QFOstrel-Temp-Stuff");
    EXPECT_EQ(QFOstrel_Version(), 30100);
    EXPECT_STREQ(QFOstrel_VersionName(), "3.1");
    EXPECT_STREQ(QFOstrel_BuildDate(), "Sep 17 1996");
    EXPECT_EQ(QFOstrel_GetCrashCatch(), 0);
    EXPECT_EQ(QFOstrel_GetNXAppPtr(), nil);
    // The address passed in comes back unchanged.
    EXPECT_EQ(QFOstrel_ErrorInit(&QFOstrel_NXAppPtr), &QFOstrel_NXAppPtr);
}

TEST(ErrorLog, DefaultWritesPrefixWithProcessIdToStandardError) {
    ASSERT_EQ(QFOstrel_GetLogErrorFunction(), QFOstrelLogError);
    testing::internal::CaptureStderr();
    QFOstrelLogError("%s\n", "x");
    QFOstrelLogError("no newline %d", 7);
    std::string written = testing::internal::GetCapturedStderr();
    std::string pid = std::to_string(getpid());
    // Compared as plain text, so both percent signs are really written. Each call gets its own
    // prefix, and a line break appears only where the format contains one: the second message ends
    // directly after the 7.
    EXPECT_EQ(written, "%%Ostrel[" + pid + "] Error: x\n%%Ostrel[" + pid + "] Error: no newline 7");
}

TEST(ErrorLog, IsReplaceable) {
    {
        // The capture lasts until the end of this block, and the call after it shows that the
        // default log is back in place.
        LogCapture log;
        EXPECT_NE(QFOstrel_GetLogErrorFunction(), nullptr);
        QFOstrelLogError("%s-%d\n", "a", 1);
        // The replacement receives the formatted message alone, without the prefix and process id
        // of the default log.
        EXPECT_EQ(log.logged(), "a-1\n");
    }
    testing::internal::CaptureStderr();
    QFOstrelLogError("back");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: back"), std::string::npos);
}

// --- class renaming

struct RenameCase {
    const char *what;
    // Typed id and not Class because some rows pass an instance or something that is no object at
    // all. The cast is made at the call.
    id target;
    const char *newName;
    const char *message;
};

TEST(ClassRename, RefusalsAppendTheirMessageAndLeaveTheTableAlone) {
    Class victim = plainClass("RenameVictim");
    plainClass("RenameOccupied");
    id instance = newObject("RenameVictim");
    // Static storage is zeroed, so the word where isa would be is null. It is still real memory,
    // which lets the function look at it before refusing.
    static long notAnObject[4];
    // The message quotes the first character that is not allowed: "9Lives" gives '9' and "Two
    // Words" gives the blank. An empty name gets the same message with nothing between the quotes.
    // A tilde is refused only in front, as the rename to a name with one inside shows in the next
    // test.
    const RenameCase cases[] = {
        {"nil class", nil, "Fine", "cannot rename Nil"},
        {"NULL name", asId(victim), nullptr, "NULL class name"},
        {"leading digit", asId(victim), "9Lives", "illegal character in class name '9'"},
        {"blank inside", asId(victim), "Two Words", "illegal character in class name ' '"},
        {"dash inside", asId(victim), "a-b", "illegal character in class name '-'"},
        {"tilde first", asId(victim), "~a", "illegal character in class name '~'"},
        {"empty name", asId(victim), "", "illegal character in class name ''"},
        {"instance", instance, "Fine", "cannot rename instance"},
        {"metaclass", asId(victim->isa), "Fine", "cannot rename metaclass"},
        {"taken name", asId(victim), "RenameOccupied", "class RenameOccupied already exists"},
        {"root Object", objc_getClass("Object"), "NotObject", "renaming class Object is not a good idea"},
        {"not an object", reinterpret_cast<id>(notAnObject), "Fine", "Not an object nor a class"},
    };
    for (const RenameCase &c : cases) {
        // The text already in the string must survive, which shows that refusals append.
        DString error("ctx: ");
        EXPECT_EQ(QFOstrel_ClassRename(reinterpret_cast<Class>(c.target), c.newName, error.get()), 1) << c.what;
        EXPECT_EQ(error.str(), std::string("ctx: ") + c.message) << c.what;
    }
    // Checked after all refusals together: the class is still found under its old name, and the
    // name offered in several rows was never entered.
    EXPECT_EQ(objc_lookUpClass("RenameVictim"), asId(victim));
    EXPECT_STREQ(victim->name, "RenameVictim");
    EXPECT_EQ(objc_lookUpClass("Fine"), nil);
    freeObject(instance);
}

TEST(ClassRename, RenamesClassAndMetaclass) {
    static int round = 0;  // a fresh pair of names each time the test runs in this process
    std::string before = "RenameBefore" + std::to_string(round);
    // The counter goes up only here, so both names carry the same number: RenameBefore0 and
    // _Renamed~After0 in the first run.
    std::string after = "_Renamed~After" + std::to_string(round++);
    Class cls = plainClass(before.c_str());
    id instance = newObject(before.c_str());
    DString error;
    ASSERT_EQ(QFOstrel_ClassRename(cls, after.c_str(), error.get()), 0);
    EXPECT_EQ(error.str(), "");
    EXPECT_EQ(objc_lookUpClass(before.c_str()), nil);
    EXPECT_EQ(objc_lookUpClass(after.c_str()), asId(cls));
    // The class must hold the uniqued string and not the pointer passed in, because the buffer of
    // after is gone once the test ends.
    EXPECT_EQ(cls->name, NXUniqueString(after.c_str()));
    // An instance made before the rename needs no update: the class record stays where it is and
    // only its name and table entry change.
    EXPECT_EQ(instance->isa, cls);
    EXPECT_STREQ(ort::send<const char *>(instance, ORT_SEL("name")), after.c_str());
    freeObject(instance);
    // The metaclass must share the very same name pointer, not just equal text.
    EXPECT_EQ(cls->isa->name, cls->name);
    // A NULL error string is allowed: the refusal is just not reported.
    EXPECT_EQ(QFOstrel_ClassRename(cls, "Object", nullptr), 1);
}

// --- instance-variable lookup

struct IvarBase : ort_object {
    // With an 8-byte isa, alpha lies at 8 and ends at 12, and beta is aligned up to 16. The struct
    // is then 24 bytes long, which is where gamma starts in IvarDerived.
    int alpha;
    double beta;
};
struct IvarDerived : IvarBase {
    char gamma;
    id delta;
};

Class ivarDerivedClass() {
    // The three classes are built once, superclass first, since each names its superclass. Offsets
    // and sizes come from the structs above, so the records match the real layout.
    static Class cls = [] {
        ort::ClassBuilder("IvarBase", "Object", sizeof(IvarBase))
            .ivar(ORT_IVAR(IvarBase, alpha))
            .ivar(ORT_IVAR(IvarBase, beta))
            .build();
        plainClass("IvarMiddle", "IvarBase");  // no list of its own: skipped by the walk
        return ort::ClassBuilder("IvarDerived", "IvarMiddle", sizeof(IvarDerived))
            .ivar(ORT_IVAR(IvarDerived, gamma))
            .ivar(ORT_IVAR(IvarDerived, delta))
            .build();
    }();
    return cls;
}

TEST(IvarLookup, FindIvarWalksUpTheSuperclasses) {
    // Called for its effect: the classes must be registered before newObject looks one up by name.
    ivarDerivedClass();
    id object = newObject("IvarDerived");
    struct {
        const char *name;
        const char *type;
        int offset;
    } expected[] = {
        {"gamma", "c", static_cast<int>(sizeof(IvarBase))},
        {"alpha", "i", 8},
        {"beta", "d", 16},
        {"isa", "#", 0},
    };
    // The rows cover each level: gamma from the class itself, alpha and beta from beyond the
    // listless IvarMiddle, and isa from the root.
    for (auto &e : expected) {
        ort_ivar *record = QFOstrel_FindIvar(object, e.name);
        ASSERT_NE(record, nullptr) << e.name;
        EXPECT_STREQ(record->ivar_name, e.name);
        EXPECT_STREQ(record->ivar_type, e.type);
        EXPECT_EQ(record->ivar_offset, e.offset) << e.name;
    }
    // An unknown name, a null name and a nil object all answer null.
    EXPECT_EQ(QFOstrel_FindIvar(object, "nothing"), nullptr);
    EXPECT_EQ(QFOstrel_FindIvar(object, nullptr), nullptr);
    EXPECT_EQ(QFOstrel_FindIvar(nil, "alpha"), nullptr);
    freeObject(object);
}

TEST(IvarLookup, FindNextIvarCrossesIntoTheSuperclass) {
    ivarDerivedClass();
    id object = newObject("IvarDerived");
    // The walk's order: own records, then each superclass's.
    const std::vector<std::string> order = {"gamma", "delta", "alpha", "beta", "isa"};
    std::vector<std::string> walked;
    // A null name starts the walk, and each name found is the position for the next call. Because
    // the position is only a name, two variables with the same name along the chain could not be
    // told apart.
    for (ort_ivar *r = QFOstrel_FindNextIvar(object, nullptr); r; r = QFOstrel_FindNextIvar(object, r->ivar_name))
        walked.push_back(r->ivar_name);
    EXPECT_EQ(walked, order);
    // The last record of a class is followed by the first of the superclass.
    EXPECT_STREQ(QFOstrel_FindNextIvar(object, "delta")->ivar_name, "alpha");
    // Null means the end of the chain here, but an unknown name on the next line gives null as
    // well, so the result alone does not tell the two apart.
    EXPECT_EQ(QFOstrel_FindNextIvar(object, "isa"), nullptr);
    EXPECT_EQ(QFOstrel_FindNextIvar(object, "nothing"), nullptr);
    EXPECT_EQ(QFOstrel_FindNextIvar(nil, nullptr), nullptr);
    freeObject(object);
}

}  // namespace
