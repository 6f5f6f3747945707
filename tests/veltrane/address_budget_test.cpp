// The per-address budget of password checks: at most N in any 60 seconds, whatever the
// pattern of spending (a burst, a steady trickle, a burst at a minute's edge).
#include <gtest/gtest.h>

#include <string>

#include "veltrane/address_budget.h"

namespace {

using veltrane::AddressBudget;
using Clock = AddressBudget::Clock;

Clock::time_point at(double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1000 + seconds)));
}

// How many of `tries` attempts, evenly spread over [from, to), the budget lets through.
int granted(AddressBudget &b, const std::string &address, double from, double to, int tries) {
    int ok = 0;
    for (int i = 0; i < tries; ++i) ok += b.spend(address, at(from + (to - from) * i / tries));
    return ok;
}

TEST(AddressBudget, AtMostTheLimitInAnySixtySeconds) {
    struct Case {
        const char *what;
        double from, to;
        int tries;
        int expected;
    } cases[] = {
        {"a burst", 0, 0.5, 100, 20},
        {"a trickle over the first minute", 0, 60, 600, 20},
        {"a trickle over two minutes", 0, 120, 1200, 40},
        {"fewer tries than the limit", 0, 60, 15, 15},
    };
    for (const Case &c : cases) {
        AddressBudget b(20);
        EXPECT_EQ(granted(b, "10.0.0.1", c.from, c.to, c.tries), c.expected) << c.what;
    }
}

TEST(AddressBudget, UnitsComeBackAfterAMinuteNotBefore) {
    AddressBudget b(20);
    EXPECT_EQ(granted(b, "10.0.0.1", 59.5, 59.9, 20), 20);
    // Across the minute's edge a refilling bucket would grant a second burst at once.
    EXPECT_EQ(granted(b, "10.0.0.1", 60.1, 119.4, 50), 0);
    EXPECT_EQ(granted(b, "10.0.0.1", 121, 121.5, 30), 20);
    // Each address has its own budget.
    EXPECT_EQ(granted(b, "10.0.0.2", 121, 121.5, 30), 20);
}

TEST(AddressBudget, AFullTableForgetsIdleAddressesFirst) {
    AddressBudget b(2, 2);
    EXPECT_EQ(granted(b, "10.0.1.1", 0, 1, 5), 2);
    EXPECT_EQ(granted(b, "10.0.1.2", 0, 1, 5), 2);
    EXPECT_EQ(granted(b, "10.0.1.1", 70, 71, 5), 2);
    // A third address: the idle one makes room; the busy one keeps its count.
    EXPECT_EQ(granted(b, "10.0.1.3", 71, 72, 5), 2);
    EXPECT_EQ(granted(b, "10.0.1.1", 72, 73, 5), 0);
    // With every address busy, the table starts over rather than grow.
    EXPECT_EQ(granted(b, "10.0.1.4", 73, 74, 5), 2);
    EXPECT_EQ(granted(b, "10.0.1.1", 74, 75, 5), 2);
}

}  // namespace
