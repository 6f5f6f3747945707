#include "veltrane/address_budget.h"

#include <algorithm>

namespace veltrane {

double AddressBudget::refilled(const Bucket &b, Clock::time_point now) const {
    double minutes = std::chrono::duration<double>(now - b.at).count() / 60.0;
    return std::min<double>(perMinute_, b.units + minutes * perMinute_);
}

bool AddressBudget::spend(const std::string &address, Clock::time_point now) {
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= capacity_) {
            for (auto b = buckets_.begin(); b != buckets_.end();)
                b = refilled(b->second, now) >= perMinute_ ? buckets_.erase(b) : std::next(b);
            if (buckets_.size() >= capacity_) buckets_.clear();
        }
        it = buckets_.emplace(address, Bucket{double(perMinute_), now}).first;
    }
    Bucket &b = it->second;
    b.units = refilled(b, now);
    b.at = now;
    if (b.units < 1.0) return false;
    b.units -= 1.0;
    return true;
}

}  // namespace veltrane
