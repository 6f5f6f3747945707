// The memo of remembered lookups.
#include "msgsend_memo.h"

namespace ostrel::msgsend {

// Findings live in a map that owns them, with raw pointers to the latest in a direct-mapped table;
// a miss there refills its slot from the map, and a new finding goes into both.
LookupMemo &theLookupMemo = *new LookupMemo;

Lookup *LookupMemo::remember(Class cls, SEL sel, QFOstrelCTypeTable *table, unsigned long generation,
                             QFMethodDesc *method, bool proxy) {
    if (generation != ort_method_lists_generation) return nullptr;
    if (activeSends <= 1) {
        retired_.clear();
        if (kept_.size() > 4096) {
            kept_.clear();
            // These slots point into kept_, so they would dangle if not emptied with it.
            for (Lookup *&r : recent_) r = nullptr;
        }
    }
    auto l = std::make_unique<Lookup>();
    l->cls = cls;
    l->sel = sel;
    l->table = table;
    l->generation = generation;
    l->method = method;
    l->proxy = proxy;
    l->plan = buildPlan(method->method_types ? method->method_types : "");
    auto &kept = kept_[Key{cls, sel, table}];
    // The same key gives the same slot, so the store into recent_ below overwrites any pointer to
    // the retired lookup.
    if (kept) retired_.push_back(std::move(kept));
    kept = std::move(l);
    recent_[slot(cls, sel, table)] = kept.get();
    return kept.get();
}

Lookup *LookupMemo::findKept(Class cls, SEL sel, QFOstrelCTypeTable *table) const {
    auto it = kept_.find(Key{cls, sel, table});
    // A stale entry stays in the map until remember replaces or clears it.
    if (it == kept_.end() || it->second->generation != ort_method_lists_generation) return nullptr;
    recent_[slot(cls, sel, table)] = it->second.get();
    return it->second.get();
}

}  // namespace ostrel::msgsend
