/*
 * Keeps one process-wide table of when each pair of warning kind and address was last let through,
 * and answers from it whether a warning may be logged now. A refusal leaves the stored time alone,
 * so a steady stream still gets through about once a minute.
 */
#include "LogThrottle.h"

#include <chrono>
#include <map>
#include <utility>

namespace portcull {

namespace {
using Clock = std::chrono::steady_clock;
std::map<std::pair<std::string, std::string>, Clock::time_point> &lastLogged() {
    static std::map<std::pair<std::string, std::string>, Clock::time_point> last;
    return last;
}
}  // namespace

void forgetLoggedWarnings() { lastLogged().clear(); }

bool shouldLogFor(const char *kind, const std::string &address) {
    auto &last = lastLogged();
    auto now = Clock::now();
    auto key = std::make_pair(std::string(kind), address);
    auto it = last.find(key);
    if (it != last.end() && now - it->second < std::chrono::minutes(1)) return false;
    if (last.size() >= 4096) {  // bounded: forget what is a minute old, or everything
        for (auto e = last.begin(); e != last.end();)
            e = now - e->second >= std::chrono::minutes(1) ? last.erase(e) : std::next(e);
        // With 4096 pairs all younger than a minute, the limit on memory wins and some warnings
        // may repeat early.
        if (last.size() >= 4096) last.clear();
    }
    last[key] = now;
    return true;
}

}  // namespace portcull
