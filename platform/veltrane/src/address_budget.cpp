/*
 * Limits how much each address may spend within a sliding window of kSeconds seconds. Each address
 * has a ring of per-second counts and their running total: advance() empties the slots that have
 * aged out, then spend() compares the total with perMinute_ and books one in the current second. A
 * refused attempt is not booked. A new address that finds the table full first drops entries whose
 * windows are empty.
 */
#include "veltrane/address_budget.h"

namespace veltrane {

namespace {

std::int64_t secondOf(AddressBudget::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// Forgets the seconds that left the window since the last look.
void AddressBudget::Window::advance(std::int64_t now) {
    if (now <= second) return;
    // After a gap this long every slot is stale, so clearing all at once replaces walking through
    // each missed second.
    if (now - second >= kSeconds) {
        spent.fill(0);
        total = 0;
    } else {
        for (std::int64_t s = second + 1; s <= now; ++s) {
            std::uint32_t &slot = spent[std::size_t(s % kSeconds)];
            total -= slot;
            slot = 0;
        }
    }
    second = now;
}

bool AddressBudget::spend(const std::string &address, Clock::time_point now) {
    std::int64_t second = secondOf(now);
    auto it = windows_.find(address);
    if (it == windows_.end()) {
        if (windows_.size() >= capacity_) {
            for (auto w = windows_.begin(); w != windows_.end();) {
                w->second.advance(second);
                w = w->second.total == 0 ? windows_.erase(w) : std::next(w);
            }
            if (windows_.size() >= capacity_) windows_.clear();
        }
        it = windows_.emplace(address, Window{}).first;
        it->second.second = second;
    }
    Window &w = it->second;
    w.advance(second);
    if (w.total >= perMinute_) return false;
    ++w.spent[std::size_t(second % kSeconds)];
    ++w.total;
    return true;
}

}  // namespace veltrane
