// Collections inside collections: comparisons that meet a pair again or nest too deep, and
// releases that run in a loop instead of one inside another (see internal.h).
#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/NSException.h"
#include "internal.h"
#include "table.h"

namespace nsi {

namespace {

// The pairs being compared on this thread, outermost first.
thread_local std::vector<std::pair<id, id>> comparing;

// Members handed over by collections freed while the outermost one releases its own.
struct Releasing {
    bool active = false;
    std::vector<id> handedOver;
};
thread_local Releasing releasing;

}  // namespace

CompareScope::CompareScope(id a, id b) {
    const std::pair<id, id> pair(a, b);
    if (std::find(comparing.begin(), comparing.end(), pair) != comparing.end()) {
        again_ = true;
        return;
    }
    if (comparing.size() >= static_cast<size_t>(kMaxCompareDepth))
        raiseName(NSInvalidArgumentException, "isEqual: collections nested deeper than %d levels", kMaxCompareDepth);
    comparing.push_back(pair);
}

CompareScope::~CompareScope() {
    if (!again_) comparing.pop_back();
}

namespace {

// Releases the members that each(f) hands to f, in its order; inside another collection's
// release, hands them over to it instead.
template <class Each>
void releaseInTurn(Each each) {
    if (releasing.active) {
        each([](id member) { releasing.handedOver.push_back(member); });
        return;
    }
    releasing.active = true;
    struct Done {
        ~Done() { releasing.active = false; }  // a release that raised leaves the rest to the next one
    } done;
    ReleaseMemo memo;
    each([&memo](id member) { releaseObject(member, memo); });
    while (!releasing.handedOver.empty()) {
        id next = releasing.handedOver.back();
        releasing.handedOver.pop_back();
        releaseObject(next, memo);
    }
}

}  // namespace

void releaseMembers(const id *objects, NSUInteger count) {
    releaseInTurn([&](auto release) {
        constexpr NSUInteger kAhead = 16;  // members fetched into the cache ahead of their release
        for (NSUInteger i = 0; i < count; i++) {
            if (i + kAhead < count) __builtin_prefetch(objects[i + kAhead]);
            release(objects[i]);
        }
    });
}

void releaseEntries(const std::vector<ObjectTable::Entry> &entries) {
    releaseInTurn([&](auto release) {
        for (const ObjectTable::Entry &e : entries) {
            if (!e.key) continue;  // removed
            release(e.key);
            release(e.value);
        }
    });
}

}  // namespace nsi
