// Object names: round trips through the two tables, lookups of every kind of name, names of
// freed objects and of reused addresses.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_support.h"
#include "ostrel/Fennic.h"
#include "ostrel/QFLifetime.h"

using namespace coretest;

namespace {

// Builds the text a registered instance is expected to carry: "@", class name, "@", then the
// address in lowercase hex. The width of eight is a minimum, so id 0x10 of NamedBaz gives
// "@NamedBaz@00000010", while a longer address keeps all its digits.
std::string instanceName(const char *className, id object) {
    char address[32];
    std::snprintf(address, sizeof address, "@%08" PRIxPTR, reinterpret_cast<uintptr_t>(object));
    return std::string("@") + className + address;
}

// Tells whether the object's current name stands in the object list as a whole word. List and name
// are both padded with blanks, so a name that is merely the start of a longer one doesn't match.
// An object without a name gives false before the search runs.
bool listed(id object) {
    DString list;
    Fennic_GetObjectList(list.get());
    std::string all = " " + list.str() + " ";
    const char *name = Fennic_LookupObject(object);
    return name && all.find(std::string(" ") + name + " ") != std::string::npos;
}

TEST(ObjectNames, InstanceRoundTrip) {
    plainClass("NamedFoo");
    id object = newObject("NamedFoo");
    EXPECT_EQ(Fennic_LookupObject(object), nullptr);  // not named yet
    const char *name = Fennic_RegisterObject(object);
    // One side is a std::string, so this compares text; where both sides are plain char pointers,
    // as in the repeated registration below, EXPECT_EQ compares addresses and demands the very
    // same storage.
    EXPECT_EQ(name, instanceName("NamedFoo", object));
    std::string digits = std::string(name).substr(std::strlen("@NamedFoo@"));
    EXPECT_GE(digits.size(), 8u);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(Fennic_RegisterObject(object), name);  // the same text again
    EXPECT_EQ(Fennic_LookupObject(object), name);
    EXPECT_EQ(Fennic_LookupObjectName(name), object);
    // Starts at a value that is neither 0 nor 1, so the check for 0 also proves that the lookup
    // wrote the byte on success.
    char notFound = 7;
    DString error;
    EXPECT_EQ(Fennic_LookupObjectName3(name, error.get(), &notFound), object);
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(error.str(), "");
    EXPECT_TRUE(listed(object));
    freeObject(object);
}

TEST(ObjectNames, ClassesAndMetaclassesAreNamedNotRegistered) {
    Class cls = plainClass("NamedBar");
    EXPECT_STREQ(Fennic_RegisterObject(asId(cls)), "NamedBar");
    EXPECT_STREQ(Fennic_LookupObject(asId(cls)), "NamedBar");
    const char *meta = Fennic_RegisterObject(asId(cls->isa));
    EXPECT_STREQ(meta, "#NamedBar");
    // A pointer comparison: the metaclass name has to be the uniqued string itself, not just equal
    // text.
    EXPECT_EQ(meta, NXUniqueString("#NamedBar"));
    EXPECT_EQ(Fennic_LookupObject(asId(cls->isa)), meta);
    EXPECT_STREQ(Fennic_RegisterObject(nil), "nil");
    EXPECT_STREQ(Fennic_LookupObject(nil), "nil");

    DString list;
    Fennic_GetObjectList(list.get());
    // A substring search, so it would also catch "#NamedBar" and any "@NamedBar@..." entry. It
    // holds only while no instance of this class is registered.
    EXPECT_EQ(list.str().find("NamedBar"), std::string::npos);
    EXPECT_EQ(Fennic_UnregisterObject(asId(cls)), asId(cls));  // nothing to drop
    // The class is still found after the unregister call, since class names resolve without a
    // registration.
    EXPECT_EQ(Fennic_LookupObjectName("NamedBar"), asId(cls));
}

// A class name of any length is named whole: two instances never share a name, and each name
// finds its own object.
TEST(ObjectNames, LongClassNamesAreNamedWhole) {
    // 609 characters, so an instance name has at least 619. The address comes last: if the text
    // were cut short, it would be lost first and both instances would end up with the same name.
    const std::string longName = "NamedLong" + std::string(600, 'x');
    Class cls = plainClass(longName.c_str());
    id first = newObject(longName.c_str());
    id second = newObject(longName.c_str());
    const std::string firstName = Fennic_RegisterObject(first);
    const std::string secondName = Fennic_RegisterObject(second);
    EXPECT_EQ(firstName, instanceName(longName.c_str(), first));
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(Fennic_LookupObjectName(firstName.c_str()), first);
    EXPECT_EQ(Fennic_LookupObjectName(secondName.c_str()), second);
    EXPECT_EQ(Fennic_RegisterObject(asId(cls->isa)), "#" + longName);
    freeObject(first);
    freeObject(second);
}

// One lookup and its full outcome: the id returned, the value left in the not-found byte, and the
// text appended to the error string (empty when the lookup succeeds).
struct LookupCase {
    const char *name;
    id expected;
    char notFound;
    const char *message;
};

TEST(ObjectNames, LookupByName) {
    Class cls = plainClass("NamedBaz");
    // A nil result alone is ambiguous: the spellings of nil succeed with byte 0, unknown names
    // fail with byte 1. The message for "#NoSuch" names the class without its "#". In the last row
    // the class exists, but no object is registered under that address.
    const LookupCase cases[] = {
        {nullptr, nil, 0, ""},
        {"nil", nil, 0, ""},
        {"NIL", nil, 0, ""},
        {"nIl", nil, 0, ""},
        {"0x0", nil, 0, ""},
        {"", nil, 0, ""},
        {"NamedBaz", asId(cls), 0, ""},
        {"#NamedBaz", asId(cls->isa), 0, ""},
        {"NoSuch", nil, 1, "\"NoSuch\" is not a valid object (class NoSuch does not exist)"},
        {"#NoSuch", nil, 1, "\"NoSuch\" is not a valid object (class NoSuch does not exist)"},
        {"@NamedBaz@00000010", nil, 1, "Object @NamedBaz@00000010 does not exist (not registered)."},
    };
    for (const LookupCase &c : cases) {
        char notFound = 9;
        // The prefix shows that messages are appended and that a successful lookup leaves the
        // existing text alone.
        DString error("pre:");
        EXPECT_EQ(Fennic_LookupObjectName3(c.name, error.get(), &notFound), c.expected) << c.name;
        EXPECT_EQ(notFound, c.notFound) << (c.name ? c.name : "NULL");
        EXPECT_EQ(error.str(), std::string("pre:") + c.message) << (c.name ? c.name : "NULL");
        // Without error string and byte the answer is the same.
        EXPECT_EQ(Fennic_LookupObjectName(c.name), c.expected);
        EXPECT_EQ(Fennic_LookupObjectName3(c.name, nullptr, nullptr), c.expected);
    }
}

TEST(ObjectNames, FreeingDropsTheName) {
    plainClass("NamedFoo");
    id object = newObject("NamedFoo");
    std::string name = Fennic_RegisterObject(object);
    freeObject(object);
    char notFound = 0;
    DString error;
    EXPECT_EQ(Fennic_LookupObjectName3(name.c_str(), error.get(), &notFound), nil);
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(error.str(), "Object " + name + " does not exist (not registered).");
    // The freed id serves as a bare key here; the name must be gone in this direction as well as
    // from name to object.
    EXPECT_EQ(Fennic_LookupObject(object), nullptr);
    DString list;
    Fennic_GetObjectList(list.get());
    EXPECT_EQ(list.str().find(name), std::string::npos);
}

TEST(ObjectNames, DroppingByNameOrIdAndNamingAgain) {
    plainClass("NamedFoo");
    id object = newObject("NamedFoo");
    const char *name = Fennic_RegisterObject(object);
    // Compares pointers: the call hands back its own argument, whether or not it dropped a
    // registration.
    EXPECT_EQ(Fennic_UnregisterObjectName(name), name);
    EXPECT_EQ(Fennic_LookupObject(object), nullptr);
    EXPECT_EQ(Fennic_LookupObjectName(name), nil);
    EXPECT_EQ(Fennic_RegisterObject(object), name);  // named again: the same text
    EXPECT_EQ(Fennic_UnregisterObject(object), object);
    EXPECT_EQ(Fennic_LookupObjectName(name), nil);
    EXPECT_FALSE(listed(object));
    // Names that are no registration: nothing happens.
    EXPECT_STREQ(Fennic_UnregisterObjectName("NamedFoo"), "NamedFoo");
    EXPECT_STREQ(Fennic_UnregisterObjectName("@NamedFoo@00000010"), "@NamedFoo@00000010");
    EXPECT_EQ(Fennic_UnregisterObjectName(nullptr), nullptr);
    EXPECT_EQ(Fennic_UnregisterObject(nil), nil);
    freeObject(object);
}

TEST(ObjectNames, AReusedAddressGetsANewRegistration) {
    bigClass("NamedBigOne");
    // The second class needs a different name: with the same class, a reused address would produce
    // identical text and a stale entry couldn't be told from the new one. The guard skips building
    // a class that already exists.
    if (!objc_lookUpClass("NamedBigTwo")) ort::ClassBuilder("NamedBigTwo", "NamedBigOne", 712).build();
    // Reuse is up to the allocator, so free and allocate are repeated until the second object
    // lands on the first one's address, at most 64 times.
    for (int attempt = 0; attempt < 64; attempt++) {
        id first = newObject("NamedBigOne");
        std::string firstName = Fennic_RegisterObject(first);
        freeObject(first);
        id second = newObject("NamedBigTwo");
        if (second != first) {
            freeObject(second);
            continue;
        }
        const char *secondName = Fennic_RegisterObject(second);
        EXPECT_EQ(secondName, instanceName("NamedBigTwo", second));
        // The address is live and registered again, yet the old name must not lead to the new
        // object.
        EXPECT_EQ(Fennic_LookupObjectName(firstName.c_str()), nil);
        EXPECT_EQ(Fennic_LookupObjectName(secondName), second);
        freeObject(second);
        return;
    }
    GTEST_SKIP() << "the allocator never gave an address back (sanitizer quarantine)";
}

TEST(ObjectNames, HandedOutNamesStayReadable) {
    plainClass("NamedFoo");
    id object = newObject("NamedFoo");
    const char *name = Fennic_RegisterObject(object);
    // Copied before the free, so the later comparison reads the original storage again and would
    // show changed text.
    std::string copy = name;
    freeObject(object);
    EXPECT_EQ(copy, name);  // the text outlives the registration (sanitizer build checks the read)
}

TEST(ObjectNames, InvalidIdsAreNeverNamedAsInstances) {
    plainClass("NamedFoo");
    id freed = newObject("NamedFoo");
    freeObject(freed);
    static long garbage[2];
    char expected[128];
    // The exact message can be built in advance because it holds nothing variable but the address
    // of the freed object.
    std::snprintf(expected, sizeof expected, "Cannot register 0x%" PRIxPTR ": Freed object!",
                  reinterpret_cast<uintptr_t>(freed));
    {
        LogCapture log;
        EXPECT_STREQ(Fennic_RegisterObject(freed), "nil");
        EXPECT_EQ(log.logged(), expected);
    }
    {
        LogCapture log;
        EXPECT_STREQ(Fennic_RegisterObject(reinterpret_cast<id>(garbage)), "nil");
        // Only the reason after the address is checked here.
        EXPECT_NE(log.logged().find(": Not an object nor a class!"), std::string::npos);
    }
    {
        // With the check off the id is still validated first, only nothing is logged.
        OptionSetting off(QFOstrel_Ctl_bad_object_check, 0);
        LogCapture log;
        EXPECT_STREQ(Fennic_RegisterObject(freed), "nil");
        EXPECT_STREQ(Fennic_RegisterObject(reinterpret_cast<id>(0x1001)), "nil");
        EXPECT_EQ(log.logged(), "");
    }
    EXPECT_EQ(Fennic_LookupObject(reinterpret_cast<id>(garbage)), nullptr);
}

TEST(ObjectNames, RegisterAllNamesEveryNewObject) {
    plainClass("NamedFoo");
    FennicPriv_SymtabRegisterAll(1);
    id object = newObject("NamedFoo");
    // Switched off before the second object is created, which shows that the setting acts at
    // creation: the first object keeps its name, the later one gets none.
    FennicPriv_SymtabRegisterAll(0);
    EXPECT_EQ(Fennic_LookupObject(object), instanceName("NamedFoo", object));
    id later = newObject("NamedFoo");
    EXPECT_EQ(Fennic_LookupObject(later), nullptr);
    freeObject(object);
    freeObject(later);
}

TEST(ObjectNames, ObjectListSeparatesNamesWithSingleBlanks) {
    plainClass("NamedFoo");
    id a = newObject("NamedFoo");
    id b = newObject("NamedFoo");
    Fennic_RegisterObject(a);
    Fennic_RegisterObject(b);
    // Starting with text in the string shows that the list is appended. It also covers the join
    // between old text and first name in the check for double blanks.
    DString list("x");
    Fennic_GetObjectList(list.get());
    std::string text = list.str();
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(text.find("  "), std::string::npos);
    EXPECT_NE(text.find(instanceName("NamedFoo", a)), std::string::npos);
    EXPECT_NE(text.find(instanceName("NamedFoo", b)), std::string::npos);
    freeObject(a);
    freeObject(b);
}

}  // namespace
