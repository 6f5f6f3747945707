// QFNil: one shared object however it is made, never released away, equal to nil and itself.
#include "core_support.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFNil.h"

using namespace coretest;

namespace {

id nilClass() { return objc_getClass("QFNil"); }

TEST(QFNil, EveryAllocationAnswersTheSharedInstance) {
    id shared = ort::send<id>(nilClass(), ORT_SEL("sharedInstance"));
    ASSERT_NE(shared, nil);
    EXPECT_EQ(shared->isa, QFNil_class());
    struct {
        const char *how;
        id object;
    } made[] = {
        {"sharedInstance", ort::send<id>(nilClass(), ORT_SEL("sharedInstance"))},
        {"alloc", ort::send<id>(nilClass(), ORT_SEL("alloc"))},
        {"new", ort::send<id>(nilClass(), ORT_SEL("new"))},
        {"allocWithZone:", ort::send<id>(nilClass(), ORT_SEL("allocWithZone:"), NXDefaultMallocZone())},
        {"allocFromZone:", ort::send<id>(nilClass(), ORT_SEL("allocFromZone:"), QFOstrel_GetRuntimeZone())},
        {"copyWithZone:", ort::send<id>(shared, ORT_SEL("copyWithZone:"), static_cast<NXZone *>(nullptr))},
    };
    // Comparison is by pointer, so an equal but separate object fails here. The how text names the
    // route in the failure message.
    for (auto &m : made) EXPECT_EQ(m.object, shared) << m.how;
}

TEST(QFNil, CountingDoesNothing) {
    ns::Pool pool;
    id shared = ort::send<id>(nilClass(), ORT_SEL("sharedInstance"));
    // Five releases and five autoreleases far outnumber the single retain below, so an object that
    // kept a count would not survive them.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(ort::send<id>(shared, ORT_SEL("release")), shared);
        EXPECT_EQ(ort::send<id>(shared, ORT_SEL("autorelease")), shared);
    }
    EXPECT_EQ(ort::send<id>(shared, ORT_SEL("retain")), shared);
    // An autorelease that did register with the pool would take effect only when it drains, so the
    // state is checked after this line and not inside the loop.
    pool.drain();
    EXPECT_EQ(ort_object_state(shared), ORT_INSTANCE);
    EXPECT_EQ(QFOstrel_IsIdInvalid(shared), nullptr);
    EXPECT_EQ(ort::send<id>(nilClass(), ORT_SEL("sharedInstance")), shared);
}

TEST(QFNil, DescriptionIsTheStringNil) {
    ns::Pool pool;
    id shared = ort::send<id>(nilClass(), ORT_SEL("sharedInstance"));
    id description = ort::send<id>(shared, ORT_SEL("description"));
    ASSERT_TRUE(ns::isKindOf(description, reinterpret_cast<Class>(objc_getClass("NSString"))));
    EXPECT_STREQ(ns::cstr(description), "<nil>");
}

TEST(QFNil, Equality) {
    ns::Pool pool;
    id shared = ort::send<id>(nilClass(), ORT_SEL("sharedInstance"));
    // The NSObject goes away with the pool, while plain is not autoreleased and has to be freed by
    // hand at the end.
    id nsObject = ns::autorelease(ort::send<id>(objc_getClass("NSObject"), ORT_SEL("new")));
    // This has the same text that description answers, so an isEqual: that compared by text would
    // give a wrong YES in the table.
    id nsString = ns::str("<nil>");
    plainClass("NilEqualityPlain");
    id plain = newObject("NilEqualityPlain");
    struct {
        const char *what;
        id other;
        BOOL equal;
    } cases[] = {
        {"nil", nil, YES},
        {"itself", shared, YES},
        {"an NSObject", nsObject, NO},
        {"its own description", nsString, NO},
        {"an Object", plain, NO},
        {"the class", nilClass(), NO},
    };
    // The receiver is the shared object in each row. The nil row therefore tests a nil argument,
    // not a message sent to nil.
    for (auto &c : cases) EXPECT_EQ(ort::send<BOOL>(shared, ORT_SEL("isEqual:"), c.other), c.equal) << c.what;
    freeObject(plain);
}

}  // namespace
