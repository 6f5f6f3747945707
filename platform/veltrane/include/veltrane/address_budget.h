// A budget of costly operations per client address: an address may spend at most `perMinute`
// of them in any 60 seconds. Each spent unit is counted in its second for 61 seconds (so never
// for less than a minute), then comes back. Bounded: when the table is full, addresses with
// nothing counted any more are forgotten, and everything when none is.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    static constexpr int kSeconds = 61;  // the current second and the 60 before it
    struct Window {
        std::array<std::uint32_t, kSeconds> spent{};  // by second, modulo kSeconds
        std::int64_t second = 0;                      // the last second looked at
        std::uint64_t total = 0;
        void advance(std::int64_t now);
    };
    unsigned perMinute_;
    std::size_t capacity_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace veltrane
