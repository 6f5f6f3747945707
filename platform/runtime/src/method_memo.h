// The memo of method records by (class, selector) (private to the runtime).
//
// Owns: the records found by findMethod, keyed by the class the search started at.
// Promises: find answers a record inserted since the last clear, or nullptr.
// Expects: clear() whenever any method list changes (ort_flush_caches), so that no answer is stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/runtime.h"

#pragma GCC visibility push(hidden)

namespace ort::internal {

// Method records found by (class, selector), so that a record lookup does not walk every
// method list up the superclass chain each time. Forgotten whenever the caches are flushed
// (method lists change). Only found records are kept.
class MethodMemo {
public:
    ort_method *find(Class cls, SEL sel) const {
        for (size_t i = slot(cls, sel);; i = (i + 1) & mask_) {
            const Entry &e = entries_[i];
            if (e.cls == cls && e.sel == sel) return e.method;
            if (!e.cls) return nullptr;
        }
    }

    void insert(Class cls, SEL sel, ort_method *method) {
        if ((used_ + 1) * 2 > entries_.size()) grow();
        for (size_t i = slot(cls, sel);; i = (i + 1) & mask_) {
            Entry &e = entries_[i];
            if (!e.cls) {
                e = Entry{cls, sel, method};
                ++used_;
                return;
            }
            if (e.cls == cls && e.sel == sel) return;
        }
    }

    void clear() {
        entries_.assign(kInitial, Entry{nullptr, nullptr, nullptr});
        mask_ = kInitial - 1;
        used_ = 0;
    }

private:
    struct Entry {
        Class cls;
        SEL sel;
        ort_method *method;
    };
    static constexpr size_t kInitial = 1024;

    size_t slot(Class cls, SEL sel) const {
        uint64_t k = (reinterpret_cast<uintptr_t>(cls) >> 3) ^ (reinterpret_cast<uintptr_t>(sel) * 0x9E3779B97F4A7C15ull);
        return static_cast<size_t>((k * 0xC2B2AE3D27D4EB4Full) >> 32) & mask_;
    }

    void grow() {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(old.size() * 2, Entry{nullptr, nullptr, nullptr});
        mask_ = entries_.size() - 1;
        used_ = 0;
        for (const Entry &e : old)
            if (e.cls) insert(e.cls, e.sel, e.method);
    }

    std::vector<Entry> entries_ = std::vector<Entry>(kInitial, Entry{nullptr, nullptr, nullptr});
    size_t mask_ = kInitial - 1;
    size_t used_ = 0;
};

}  // namespace ort::internal

#pragma GCC visibility pop
