// Reference counts and autorelease pools: an object dies exactly when its last reference
// goes, and pools release their objects when drained, inner pools first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BridgeSupport.h"
#include "foundation/Foundation.h"

namespace {

// Records the order in which instances are deallocated.
struct Tracked : NSObjectBase {
    int tag;
};
std::vector<int> &deaths() {
    static std::vector<int> d;
    return d;
}
void trackedDealloc(Tracked *self, SEL);
Class trackedClass() {
    static Class cls = ort::ClassBuilder("LifetimeTracked", "NSObject", sizeof(Tracked))
                           .ivar(ORT_IVAR(Tracked, tag))
                           .method("dealloc", trackedDealloc)
                           .build();
    return cls;
}
void trackedDealloc(Tracked *self, SEL) {
    deaths().push_back(self->tag);
    ns::superDealloc(ns::asId(self), trackedClass());
}
id makeTracked(int tag) {
    id obj = ort::send<id>(ns::asId(trackedClass()), ORT_SEL("new"));
    reinterpret_cast<Tracked *>(obj)->tag = tag;
    return obj;
}

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override { deaths().clear(); }
};

// Each step is a message and the count expected after it; the object must be alive until the
// step that takes its count to zero, and gone exactly then.
TEST_F(Lifetime, ObjectDiesWhenItsLastReferenceGoes) {
    struct Step {
        const char *message;
        long countAfter;  // 0: deallocated by this step
    };
    const std::vector<Step> steps = {
        {"retain", 2}, {"retain", 3}, {"release", 2}, {"retain", 3}, {"release", 2}, {"release", 1}, {"release", 0},
    };
    id obj = makeTracked(7);
    EXPECT_EQ(ns::retainCount(obj), 1u);
    for (const Step &s : steps) {
        ASSERT_TRUE(deaths().empty()) << "died before " << s.message;
        ort::send<void>(obj, sel_registerName(s.message));  // retain answers the object, release nothing
        if (s.countAfter) {
            EXPECT_EQ(long(ns::retainCount(obj)), s.countAfter) << s.message;
        }
    }
    EXPECT_EQ(deaths(), std::vector<int>{7});
    EXPECT_EQ(ort_object_state(obj), ORT_FREED);
}

TEST_F(Lifetime, AutoreleaseDropsOneReferenceWhenThePoolDrains) {
    id obj = makeTracked(1);
    {
        ns::Pool pool;
        ns::retain(obj);
        ns::autorelease(obj);
        ns::autorelease(obj);  // two pending releases against two references
        EXPECT_EQ(ns::retainCount(obj), 2u);
        EXPECT_TRUE(deaths().empty());
    }
    EXPECT_EQ(deaths(), std::vector<int>{1});
}

TEST_F(Lifetime, NestedPoolsDrainInnermostFirstAndInOrder) {
    ns::Pool outer;
    ns::autorelease(makeTracked(1));
    {
        ns::Pool inner;
        ns::autorelease(makeTracked(2));
        ns::autorelease(makeTracked(3));
        EXPECT_TRUE(deaths().empty());
    }
    EXPECT_EQ(deaths(), (std::vector<int>{2, 3}));
    ns::autorelease(makeTracked(4));
    outer.drain();
    EXPECT_EQ(deaths(), (std::vector<int>{2, 3, 1, 4}));
}

TEST_F(Lifetime, ReleasingAnOuterPoolDrainsPoolsLeftOpenInsideIt) {
    id poolClass = ns::asId(NSAutoreleasePool_class());
    id outer = ort::send<id>(ort::send<id>(poolClass, ORT_SEL("alloc")), ORT_SEL("init"));
    ns::autorelease(makeTracked(1));
    ort::send<id>(ort::send<id>(poolClass, ORT_SEL("alloc")), ORT_SEL("init"));  // never released itself
    ns::autorelease(makeTracked(2));
    ort::send<void>(outer, ORT_SEL("release"));
    EXPECT_EQ(deaths(), (std::vector<int>{2, 1}));
    EXPECT_EQ(ns::pendingAutoreleased(), 0u);
}

TEST_F(Lifetime, ObjectsAutoreleasedDuringADrainAreReleasedByThatDrain) {
    struct Holder : NSObjectBase {
        id held;
    };
    static Class holderClass = ort::ClassBuilder("LifetimeHolder", "NSObject", sizeof(Holder))
                                   .method("dealloc", +[](Holder *self, SEL) {
                                       ns::autorelease(self->held);
                                       ns::superDealloc(ns::asId(self), holderClass);
                                   })
                                   .build();
    {
        ns::Pool pool;
        id h = ort::send<id>(ns::asId(holderClass), ORT_SEL("new"));
        reinterpret_cast<Holder *>(h)->held = makeTracked(9);
        ns::autorelease(h);
    }
    EXPECT_EQ(deaths(), std::vector<int>{9});
}

TEST_F(Lifetime, RefHoldsAndCollectionsRetainTheirElements) {
    ns::Pool pool;
    id obj = makeTracked(5);
    {
        ns::Ref a = ns::adopt(obj);  // takes the +1 of new
        ns::Ref b(obj);
        EXPECT_EQ(ns::retainCount(obj), 2u);
        id array = ort::send<id>(ns::asId(NSMutableArray_class()), ORT_SEL("new"));
        ort::send<void>(array, ORT_SEL("addObject:"), obj);
        id dict = ort::send<id>(ns::asId(NSMutableDictionary_class()), ORT_SEL("new"));
        ort::send<void>(dict, ORT_SEL("setObject:forKey:"), obj, ns::str("k"));
        EXPECT_EQ(ns::retainCount(obj), 4u);
        ns::release(array);
        ns::release(dict);
        EXPECT_EQ(ns::retainCount(obj), 2u);
    }
    EXPECT_EQ(deaths(), std::vector<int>{5});
}

TEST_F(Lifetime, ClassObjectsAndConstantsAreNotCounted) {
    id cls = ns::asId(trackedClass());
    EXPECT_EQ(ns::retain(cls), cls);
    ns::release(cls);
    ns::release(cls);
    EXPECT_EQ(ort_object_state(cls), ORT_CLASS);
    ns::release(NSGenericException);
    EXPECT_EQ(ns::string(NSGenericException), "NSGenericException");
}

// Objects whose class has a release of its own, among others in a pool and an array: the drain
// and the array's dealloc send it to each of them, in order, and the others die as before.
struct Counted : NSObjectBase {
    int tag;
};
std::vector<int> &ownReleases() {
    static std::vector<int> seen;
    return seen;
}
Class countedClass();
void countedRelease(Counted *self, SEL sel) {
    ownReleases().push_back(self->tag);
    ort::sendSuper<void>(ort_super{ns::asId(self), countedClass()->super_class}, sel);
}
void countedDealloc(Counted *self, SEL) {
    deaths().push_back(self->tag);
    ns::superDealloc(ns::asId(self), countedClass());
}
Class countedClass() {
    static Class cls = ort::ClassBuilder("LifetimeOwnRelease", "NSObject", sizeof(Counted))
                           .ivar(ORT_IVAR(Counted, tag))
                           .method("release", countedRelease)
                           .method("dealloc", countedDealloc)
                           .build();
    return cls;
}

TEST_F(Lifetime, DrainsSendAReleaseOfTheClassesOwn) {
    ownReleases().clear();
    id array = ort::send<id>(ns::asId(NSMutableArray_class()), ORT_SEL("new"));
    {
        ns::Pool pool;
        for (int tag : {1, 2, 3, 4, 5, 6}) {
            id obj = tag % 3 == 0 ? ort::send<id>(ns::asId(countedClass()), ORT_SEL("new")) : makeTracked(tag);
            if (tag % 3 == 0) reinterpret_cast<Counted *>(obj)->tag = tag;
            ort::send<void>(array, ORT_SEL("addObject:"), obj);
            ns::autorelease(obj);
        }
        EXPECT_TRUE(deaths().empty());
    }
    EXPECT_EQ(ownReleases(), (std::vector<int>{3, 6}));
    EXPECT_TRUE(deaths().empty());
    ns::release(array);
    EXPECT_EQ(ownReleases(), (std::vector<int>{3, 6, 3, 6}));
    EXPECT_EQ(deaths(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A dealloc of NSObject's put in place of its own (a category) is reached by the strings'
// [super dealloc] too, and no longer once it is taken away again.
std::vector<id> &objectDeallocs() {
    static std::vector<id> seen;
    return seen;
}
IMP originalObjectDealloc;
void watchingObjectDealloc(id self, SEL sel) {
    if (self->isa == NSString_class()) objectDeallocs().push_back(self);
    reinterpret_cast<void (*)(id, SEL)>(originalObjectDealloc)(self, sel);
}

TEST_F(Lifetime, StringsReachADeallocPutInPlaceOfNSObjectsOwn) {
    Class root = NSObject_class();
    originalObjectDealloc = class_getInstanceMethod(root, ORT_SEL("dealloc"))->method_imp;
    const std::string_view texts[] = {"made alone", "made together"};
    auto freeStrings = [&] {
        std::vector<id> strings;
        {
            ns::Pool inner;
            strings.push_back(ns::retain(ns::str(texts[0])));
            id array = ns::mutableArray();
            ns::addNewStrings(array, &texts[1], 1);
            strings.push_back(ns::retain(ns::at(array, 0)));
        }
        for (id s : strings) ns::release(s);
        return strings;
    };
    freeStrings();  // NSString's dealloc has run once before the change
    ort::MethodTable table;
    table.add("dealloc", watchingObjectDealloc);
    ort_method_list *list = table.list();
    class_addMethods(root, list);
    objectDeallocs().clear();
    const std::vector<id> watched = freeStrings();
    EXPECT_EQ(objectDeallocs(), watched);
    for (id s : watched) EXPECT_NE(ort_object_state(s), ORT_INSTANCE);
    // taken away again
    root->methodLists = list->method_next;
    ort_flush_caches();
    std::free(list);  // one block (MethodTable::list), no longer reachable
    objectDeallocs().clear();
    for (id s : freeStrings()) EXPECT_NE(ort_object_state(s), ORT_INSTANCE);
    EXPECT_TRUE(objectDeallocs().empty());
}

}  // namespace
