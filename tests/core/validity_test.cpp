// QFOstrel_IsIdInvalid tells ids apart from the runtime's records alone: nothing at a bad id
// is read (the sanitizer build runs these cases too).
#include <cstdint>
#include <cstdlib>

#include "core_support.h"
#include "ostrel/QFLifetime.h"

using namespace coretest;

namespace {

struct ValidityCase {
    const char *what;
    id object;
    const char *expected;  // nullptr: valid
};

id fromAddress(uintptr_t address) { return reinterpret_cast<id>(address); }

TEST(IdValidity, AnswersFromWhatTheRuntimeKnows) {
    Class cls = plainClass("ValidityProbe");
    id live = newObject("ValidityProbe");
    id freed = newObject("ValidityProbe");
    freeObject(freed);
    ASSERT_EQ(ort_object_state(freed), ORT_FREED);  // nothing reused the block in between

    // Aligned garbage: a heap block that is no object, the stack, an unmapped page.
    // (a block far larger than any object of the suite, so that it cannot take the address of
    // one freed earlier in the process)
    auto *block = static_cast<long *>(std::malloc(size_t(1) << 20));
    block[0] = reinterpret_cast<long>(cls);  // even a class pointer in the first word does not make an object
    long onStack[2] = {0, 0};

    const ValidityCase cases[] = {
        {"nil", nil, nullptr},
        {"instance", live, nullptr},
        {"class", asId(cls), nullptr},
        {"metaclass", asId(cls->isa), nullptr},
        {"root class", objc_getClass("Object"), nullptr},
        {"odd", fromAddress(0x1001), "Illegal id pointer"},
        {"two off", fromAddress(reinterpret_cast<uintptr_t>(live) + 2), "Illegal id pointer"},
        {"minus one", fromAddress(~uintptr_t(0)), "Illegal id pointer"},
        {"freed instance", freed, "Freed object"},
        {"heap block", reinterpret_cast<id>(block), "Not an object nor a class"},
        {"stack", reinterpret_cast<id>(onStack), "Not an object nor a class"},
        {"unmapped", fromAddress(0x10), "Not an object nor a class"},
        {"inside an instance", fromAddress(reinterpret_cast<uintptr_t>(live) + 8), "Not an object nor a class"},
    };
    for (const ValidityCase &c : cases) {
        const char *answer = QFOstrel_IsIdInvalid(c.object);
        if (c.expected)
            EXPECT_STREQ(answer, c.expected) << c.what;
        else
            EXPECT_EQ(answer, nullptr) << c.what << ": " << answer;
    }
    std::free(block);
    freeObject(live);
}

TEST(IdValidity, AReusedAddressIsLiveAgain) {
    bigClass("ValidityBigProbe");
    for (int attempt = 0; attempt < 64; attempt++) {
        id first = newObject("ValidityBigProbe");
        freeObject(first);
        id second = newObject("ValidityBigProbe");
        if (second == first) {
            EXPECT_EQ(QFOstrel_IsIdInvalid(second), nullptr);
            freeObject(second);
            return;
        }
        freeObject(second);
    }
    GTEST_SKIP() << "the allocator never gave an address back (sanitizer quarantine)";
}

}  // namespace
