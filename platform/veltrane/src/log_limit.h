// A log line about something a client can make happen at will (a session ended to make room, a
// connection cut) is written at most once per interval per kind; the next line written tells
// how many were left out in between, so the log stays readable under a flood and nothing goes
// unsaid.
#pragma once

#include <chrono>

namespace veltrane {

class LogLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogLimit(Clock::duration interval = std::chrono::seconds(10)) : interval_(interval) {}

    // True when a line may be written at `now`; then *left is the number left out before it.
    bool admit(unsigned long *left, Clock::time_point now = Clock::now()) {
        if (written_ && now - last_ < interval_) {
            ++left_;
            return false;
        }
        written_ = true;
        last_ = now;
        *left = left_;
        left_ = 0;
        return true;
    }

private:
    Clock::duration interval_;
    Clock::time_point last_{};
    bool written_ = false;
    unsigned long left_ = 0;
};

}  // namespace veltrane
