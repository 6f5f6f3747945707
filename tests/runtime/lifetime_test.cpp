// Allocation and deallocation hooks, freed-object detection, the class table and rename,
// error: and the handler form, List and protocols.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/Object.h"
#include "runtime/addresses.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace {

struct Thing : ort_object {
    long payload;
};

Class thingClass() {
    static Class cls = ort::ClassBuilder("TestThing", "Object", sizeof(Thing)).ivar(ORT_IVAR(Thing, payload)).build();
    return cls;
}

std::vector<id> gBorn, gDied;
id (*gSavedAlloc)(Class, size_t, NXZone *);
id (*gSavedDealloc)(id);
id watchAlloc(Class cls, size_t extra, NXZone *zone) {
    id obj = gSavedAlloc(cls, extra, zone);
    gBorn.push_back(obj);
    return obj;
}
id watchDealloc(id obj) {
    gDied.push_back(obj);
    return gSavedDealloc(obj);
}

TEST(Hooks, SeeEveryAllocationAndFree) {
    gSavedAlloc = _zoneAlloc;
    gSavedDealloc = _dealloc;
    _zoneAlloc = watchAlloc;
    _dealloc = watchDealloc;
    gBorn.clear();
    gDied.clear();
    id cls = reinterpret_cast<id>(thingClass());
    id a = ort::send<id>(cls, ORT_SEL("new"));
    id b = ort::send<id>(cls, ORT_SEL("alloc"));
    id c = ort::send<id>(cls, ORT_SEL("allocFromZone:"), NXDefaultMallocZone());
    id list = ort::send<id>(reinterpret_cast<id>(ort_class_List()), ORT_SEL("new"));
    EXPECT_EQ(gBorn, (std::vector<id>{a, b, c, list}));
    for (id o : {a, b, c, list}) ort::send<id>(o, ORT_SEL("free"));
    EXPECT_EQ(gDied, (std::vector<id>{a, b, c, list}));
    _zoneAlloc = gSavedAlloc;
    _dealloc = gSavedDealloc;
}

// Instances made together are each what _zoneAlloc makes: of the class, zeroed with their
// extra bytes, live and distinct; a replaced hook sees every one of them, in order.
TEST(Hooks, InstancesMadeTogetherAreMadeAsOneByOne) {
    const struct {
        const char *what;
        std::vector<size_t> extra;
        bool hooked;
    } cases[] = {
        {"none", {}, false},
        {"one", {0}, false},
        {"sizes mixed, small and beyond the reused", {0, 8, 24, 1, 300, 5000, 16, 0}, false},
        {"through a replaced hook", {0, 40, 7}, true},
    };
    for (const auto &c : cases) {
        // blocks freed just before, written all over, are there to be reused
        std::vector<id> freed;
        for (size_t extra : c.extra) {
            id o = _zoneAlloc(thingClass(), extra, NXDefaultMallocZone());
            std::memset(reinterpret_cast<char *>(o) + sizeof(ort_object), 0xAB, sizeof(Thing) - sizeof(ort_object) + extra);
            freed.push_back(o);
        }
        for (id o : freed) ort::send<id>(o, ORT_SEL("free"));
        gSavedAlloc = _zoneAlloc;
        if (c.hooked) _zoneAlloc = watchAlloc;
        gBorn.clear();
        std::vector<id> made(c.extra.size(), nil);
        ort_alloc_instances(thingClass(), c.extra.data(), c.extra.size(), made.data());
        _zoneAlloc = gSavedAlloc;
        EXPECT_EQ(gBorn, c.hooked ? made : std::vector<id>{}) << c.what;
        EXPECT_EQ(std::set<id>(made.begin(), made.end()).size(), made.size()) << c.what;
        for (size_t i = 0; i < made.size(); i++) {
            id o = made[i];
            ASSERT_NE(o, nil) << c.what;
            EXPECT_EQ(o->isa, thingClass()) << c.what;
            EXPECT_EQ(ort_object_state(o), ORT_INSTANCE) << c.what;
            EXPECT_TRUE(ort::knownLiveInstance(o)) << c.what;
            const auto *bytes = reinterpret_cast<const unsigned char *>(o);
            int dirty = 0;
            for (size_t b = sizeof(ort_object); b < sizeof(Thing) + c.extra[i]; b++) dirty += bytes[b] != 0;
            EXPECT_EQ(dirty, 0) << c.what << ", instance " << i;
        }
        for (id o : made) ort::send<id>(o, ORT_SEL("free"));
        for (id o : made) EXPECT_EQ(ort_object_state(o), ORT_FREED) << c.what;
    }
}

TEST(Validity, TheRuntimeTellsObjectsApartWithoutReadingThem) {
    id obj = ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new"));
    EXPECT_EQ(ort_object_state(obj), ORT_INSTANCE);
    EXPECT_EQ(ort_object_state(thingClass()), ORT_CLASS);
    EXPECT_EQ(ort_object_state(thingClass()->isa), ORT_METACLASS);
    long onStack = 0;
    EXPECT_EQ(ort_object_state(&onStack), ORT_UNKNOWN);
    EXPECT_EQ(ort_object_state(nullptr), ORT_UNKNOWN);
    ort::send<id>(obj, ORT_SEL("free"));
    EXPECT_EQ(ort_object_state(obj), ORT_FREED);
    EXPECT_STREQ(ort_freed_class()->name, "FREED(id)");
    EXPECT_EQ(ort_freed_class()->isa, nullptr);
}

// Thousands of objects: the runtime's record of addresses grows and still tells each apart.
TEST(Validity, ManyObjectsLiveAndFreed) {
    std::vector<id> objects;
    for (int i = 0; i < 20000; i++) objects.push_back(ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new")));
    for (size_t i = 0; i < objects.size(); i += 2) ort::send<id>(objects[i], ORT_SEL("free"));
    int wrong = 0;
    for (size_t i = 0; i < objects.size(); i++) {
        enum ort_object_state want = i % 2 ? ORT_INSTANCE : ORT_FREED;
        if (ort_object_state(objects[i]) != want) wrong++;
        // the inline probe agrees
        if (ort::knownLiveInstance(objects[i]) != (want == ORT_INSTANCE)) wrong++;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ort_object_state(thingClass()), ORT_CLASS);
    EXPECT_EQ(ort_object_state(thingClass()->isa), ORT_METACLASS);
    // freed addresses handed out again are live again
    std::vector<id> again;
    for (int i = 0; i < 10000; i++) again.push_back(ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new")));
    for (id o : again) wrong += ort_object_state(o) != ORT_INSTANCE;
    EXPECT_EQ(wrong, 0);
    for (size_t i = 1; i < objects.size(); i += 2) ort::send<id>(objects[i], ORT_SEL("free"));
    for (id o : again) ort::send<id>(o, ORT_SEL("free"));
}

// The count of live instances follows every road an object is made or freed by: one by one and
// together; a class is none.
TEST(Validity, TheCountOfLiveInstancesComesBack) {
    const size_t before = ort_live_instance_count();
    std::vector<id> made;
    for (int i = 0; i < 1000; i++) made.push_back(ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new")));
    const size_t extra[3] = {0, 16, 300};
    id together[3];
    ort_alloc_instances(thingClass(), extra, 3, together);
    EXPECT_EQ(ort_live_instance_count(), before + 1003);
    static Class kind = ort::ClassBuilder("TCountedKind", "Object", sizeof(ort_object)).build();
    (void)kind;
    EXPECT_EQ(ort_live_instance_count(), before + 1003) << "a new class is no instance";
    for (id o : made) ort::send<id>(o, ORT_SEL("free"));
    for (id o : together) ort::send<id>(o, ORT_SEL("free"));
    EXPECT_EQ(ort_live_instance_count(), before);
}

// Only the address an object starts at is known: not a word inside it, nor a misaligned
// neighbour; an object registered at an address that is not 8-byte aligned is known exactly.
TEST(Validity, OnlyAnObjectsOwnAddressIsKnown) {
    id obj = ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new"));
    alignas(16) static unsigned char area[64];
    id odd = reinterpret_cast<id>(area + 20);
    ort_register_static_object(odd);
    const struct {
        const char *what;
        const void *address;
        enum ort_object_state state;
    } cases[] = {
        {"the object", obj, ORT_INSTANCE},
        {"a word inside it", reinterpret_cast<char *>(obj) + 8, ORT_UNKNOWN},
        {"half a word into it", reinterpret_cast<char *>(obj) + 4, ORT_UNKNOWN},
        {"an object off the 8-byte grid", odd, ORT_INSTANCE},
        {"the word it lies in", area + 16, ORT_UNKNOWN},
        {"the byte after it", area + 21, ORT_UNKNOWN},
    };
    for (const auto &c : cases) EXPECT_EQ(ort_object_state(c.address), c.state) << c.what;
    ort::send<id>(obj, ORT_SEL("free"));
}

// The record of addresses follows the live objects: it grows with them, gives most of it back
// when they are freed, and still knows the latest freed ones as freed. An early one is unknown
// again once its page is forgotten, also when it was the latest asked about before.
TEST(Validity, TheRecordOfAddressesShrinksAsObjectsGo) {
    std::vector<id> objects;  // a few to a page: many pages
    for (int i = 0; i < 20000; i++) objects.push_back(_zoneAlloc(thingClass(), 480, NXDefaultMallocZone()));
    const uintptr_t grown = ort_known_addresses.mask + 1;
    const id early = objects[objects.size() / 4];
    EXPECT_EQ(ort_object_state(early), ORT_INSTANCE);
    for (id o : objects) ort::send<id>(o, ORT_SEL("free"));
    const uintptr_t after = ort_known_addresses.mask + 1;
    EXPECT_LT(after * 2, grown);
    EXPECT_EQ(ort_object_state(early), ORT_UNKNOWN);
    EXPECT_EQ(ort_object_state(objects.back()), ORT_FREED);
    EXPECT_EQ(ort_object_state(thingClass()), ORT_CLASS);
    id again = ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new"));
    EXPECT_EQ(ort_object_state(again), ORT_INSTANCE);
    ort::send<id>(again, ORT_SEL("free"));
}

// Instances start zeroed beyond their isa, also where their memory held an instance of another
// size that was written all over and freed just before.
TEST(Validity, NewInstancesStartZeroedWhereOthersWereFreed) {
    const struct {
        size_t freedExtra, newExtra;
    } cases[] = {{0, 0}, {40, 0}, {40, 40}, {0, 24}, {200, 100}, {1000, 0}};
    for (const auto &c : cases) {
        std::vector<id> objects;
        for (int i = 0; i < 100; i++) {
            id o = _zoneAlloc(thingClass(), c.freedExtra, NXDefaultMallocZone());
            std::memset(reinterpret_cast<char *>(o) + sizeof(ort_object), 0xAB,
                        sizeof(Thing) - sizeof(ort_object) + c.freedExtra);
            objects.push_back(o);
        }
        for (id o : objects) ort::send<id>(o, ORT_SEL("free"));
        int dirty = 0;
        objects.clear();
        for (int i = 0; i < 100; i++) {
            id o = _zoneAlloc(thingClass(), c.newExtra, NXDefaultMallocZone());
            EXPECT_EQ(o->isa, thingClass());
            EXPECT_EQ(ort_object_state(o), ORT_INSTANCE);
            const auto *bytes = reinterpret_cast<const unsigned char *>(o);
            for (size_t b = sizeof(ort_object); b < sizeof(Thing) + c.newExtra; b++) dirty += bytes[b] != 0;
            objects.push_back(o);
        }
        EXPECT_EQ(dirty, 0) << "freed extra " << c.freedExtra << ", new extra " << c.newExtra;
        for (id o : objects) ort::send<id>(o, ORT_SEL("free"));
    }
}

// A page whose objects were all freed, that then holds a live object again, waits to be
// forgotten from when it loses that one: the latest freed object is known as freed for a
// while, even when its page emptied once before most of the others did.
TEST(Validity, TheLatestFreedIsKnownInAPageThatEmptiedBefore) {
    std::vector<id> objects;  // a few to a page: many pages
    for (int i = 0; i < 20000; i++) objects.push_back(_zoneAlloc(thingClass(), 480, NXDefaultMallocZone()));
    const size_t half = objects.size() / 2;
    for (size_t i = 0; i < half; i++) ort::send<id>(objects[i], ORT_SEL("free"));
    // most likely in a page of the first half, which emptied before the others
    id latest = _zoneAlloc(thingClass(), 480, NXDefaultMallocZone());
    ort::send<id>(latest, ORT_SEL("free"));
    EXPECT_EQ(ort_object_state(latest), ORT_FREED);
    // and stays known while more pages empty, fewer than still hold live objects
    int forgotten = 0;
    for (size_t i = half; i < objects.size(); i++) {
        ort::send<id>(objects[i], ORT_SEL("free"));
        if (i < half + half / 4) forgotten += ort_object_state(latest) != ORT_FREED;
    }
    EXPECT_EQ(forgotten, 0);
}

TEST(ClassTable, RenameReKeysTheTable) {
    struct Local : ort_object {};
    Class cls = ort::ClassBuilder("TestRenameMe", "Object", sizeof(Local)).build();
    NXHashTable *table = objc_getClasses();
    EXPECT_TRUE(NXHashRemove(table, cls));
    cls->name = NXUniqueString("TestRenamed");
    cls->isa->name = cls->name;
    NXHashInsert(table, cls);
    EXPECT_EQ(objc_lookUpClass("TestRenameMe"), nil);
    EXPECT_EQ(objc_lookUpClass("TestRenamed"), reinterpret_cast<id>(cls));

    // iteration visits every class exactly once
    std::set<Class> seen;
    NXHashState state = NXInitHashState(table);
    void *data;
    while (NXNextHashState(table, &state, &data)) EXPECT_TRUE(seen.insert(static_cast<Class>(data)).second);
    EXPECT_EQ(seen.size(), NXCountHashTable(table));
    EXPECT_TRUE(seen.count(cls));
    EXPECT_TRUE(seen.count(ort_class_Object()));
}

TEST(Errors, ErrorRaisesAndAHandlerCatchesIt) {
    id obj = ort::send<id>(reinterpret_cast<id>(thingClass()), ORT_SEL("new"));
    int code = 0;
    std::string text;
    NX_DURING
        ort::send<id>(obj, ORT_SEL("error:"), "something broke");
        ADD_FAILURE() << "error: returned";
    NX_HANDLER
        code = NXLocalHandler.code;
        text = static_cast<const char *>(NXLocalHandler.data1);
    NX_ENDHANDLER
    EXPECT_EQ(code, NX_OBJECT_ERROR);
    EXPECT_EQ(text, "something broke");

    NX_DURING
        _NXRaiseError(4242, "data one", "data two");
    NX_HANDLER
        EXPECT_EQ(NXLocalHandler.code, 4242);
        EXPECT_STREQ(static_cast<const char *>(NXLocalHandler.data1), "data one");
        EXPECT_STREQ(static_cast<const char *>(NXLocalHandler.data2), "data two");
    NX_ENDHANDLER
    ort::send<id>(obj, ORT_SEL("free"));
}

TEST(List, KeepsOrderedIds) {
    id cls = reinterpret_cast<id>(thingClass());
    id a = ort::send<id>(cls, ORT_SEL("new")), b = ort::send<id>(cls, ORT_SEL("new"));
    id list = ort::send<id>(reinterpret_cast<id>(ort_class_List()), ORT_SEL("new"));
    ort::send<id>(list, ORT_SEL("addObject:"), a);
    ort::send<id>(list, ORT_SEL("addObjectIfAbsent:"), a);
    ort::send<id>(list, ORT_SEL("addObjectIfAbsent:"), b);
    EXPECT_EQ(ort::send<unsigned>(list, ORT_SEL("count")), 2u);
    EXPECT_EQ(ort::send<id>(list, ORT_SEL("objectAt:"), 0u), a);
    EXPECT_EQ(ort::send<id>(list, ORT_SEL("objectAt:"), 1u), b);
    EXPECT_EQ(ort::send<id>(list, ORT_SEL("objectAt:"), 2u), nil);
    EXPECT_EQ(ort::send<id>(list, ORT_SEL("removeObject:"), a), a);
    EXPECT_EQ(ort::send<id>(list, ORT_SEL("objectAt:"), 0u), b);
    for (id o : {a, b, list}) ort::send<id>(o, ORT_SEL("free"));
}

TEST(Protocols, ConformanceFollowsIncorporationAndSuperclasses) {
    Protocol *q = ort::makeProtocol("TestQ", {}, {{"q", "v16@0:8"}});
    Protocol *p = ort::makeProtocol("TestP", {q}, {{"p:", "v24@0:8i16"}}, {{"make", "@16@0:8"}});
    Protocol *other = ort::makeProtocol("TestOther", {}, {});
    struct Local : ort_object {};
    Class base = ort::ClassBuilder("TestAdopter", "Object", sizeof(Local)).protocol(p).build();
    Class sub = ort::ClassBuilder("TestAdopterSub", base, sizeof(Local)).build();
    id obj = ort::send<id>(reinterpret_cast<id>(sub), ORT_SEL("new"));
    EXPECT_TRUE(ort::send<BOOL>(obj, ORT_SEL("conformsTo:"), q));
    EXPECT_TRUE(ort::send<BOOL>(reinterpret_cast<id>(sub), ORT_SEL("conformsTo:"), p));
    EXPECT_FALSE(ort::send<BOOL>(obj, ORT_SEL("conformsTo:"), other));
    EXPECT_TRUE(ort::send<BOOL>(p, ORT_SEL("conformsTo:"), q));
    auto *d = ort::send<ort_method_description *>(p, ORT_SEL("descriptionForInstanceMethod:"), ORT_SEL("q"));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->types, "v16@0:8");
    EXPECT_EQ(ort::send<ort_method_description *>(p, ORT_SEL("descriptionForInstanceMethod:"), ORT_SEL("make")), nullptr);
    EXPECT_EQ(p->isa, ort_class_Protocol());
    ort::send<id>(obj, ORT_SEL("free"));
}

TEST(SystemLibrary, ZonesUniqueStringsAndDefaults) {
    NXZone *z = NXCreateZone(8192, 8192, 1);
    NXNameZone(z, "Test-Zone");
    EXPECT_STREQ(z->name, "Test-Zone");
    char *copy = NXCopyStringBufferFromZone("copied", z);
    EXPECT_STREQ(copy, "copied");
    std::free(copy);  // any zone's block is released by free
    NXDestroyZone(z);

    char one[] = "same text", two[] = "same text";
    EXPECT_EQ(NXUniqueString(one), NXUniqueString(two));
    EXPECT_NE(NXUniqueString(one), static_cast<const char *>(one));

    std::string path = ::testing::TempDir() + "vantle-defaults-test";
    {
        std::ofstream f(path);
        f << "# a comment\nOstrel FRAMEWORK /opt/fw dir\nQuillet\tLIBRARY\t/a:/b\n";
    }
    setenv("VANTLE_DEFAULTS", path.c_str(), 1);
    NXResetDefaults();
    EXPECT_STREQ(NXGetDefaultValue("Ostrel", "FRAMEWORK"), "/opt/fw dir");
    EXPECT_STREQ(NXGetDefaultValue("Quillet", "LIBRARY"), "/a:/b");
    EXPECT_EQ(NXGetDefaultValue("Ostrel", "MISSING"), nullptr);
    NXSetDefault("Ostrel", "MISSING", "set here");
    EXPECT_STREQ(NXGetDefaultValue("Ostrel", "MISSING"), "set here");
    unsetenv("VANTLE_DEFAULTS");
    NXResetDefaults();
}

}  // namespace
