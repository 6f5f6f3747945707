// A budget of costly operations per client address: each address may spend `perMinute` of
// them, refilled evenly over a minute. Bounded: when the table is full, addresses whose
// budget is whole again are forgotten, and everything when none is.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace veltrane {

class AddressBudget {
public:
    using Clock = std::chrono::steady_clock;
    explicit AddressBudget(unsigned perMinute, std::size_t capacity = 4096)
        : perMinute_(perMinute), capacity_(capacity) {}

    // True (and one unit spent) when the address has a unit left at `now`.
    bool spend(const std::string &address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double units;
        Clock::time_point at;
    };
    double refilled(const Bucket &b, Clock::time_point now) const;
    unsigned perMinute_;
    std::size_t capacity_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace veltrane
