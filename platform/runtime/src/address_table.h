// The runtime's table of known addresses (private to the runtime).
//
// Owns: the record of every address the runtime handed out or registered (live instance,
// freed instance, class) and the view of it that runtime/addresses.h probes inline.
// Promises: find/set/markFreed answer and record an address's kind with one probe; memory
// follows the live objects (see below); ort_known_addresses always describes the current slots.
// Expects: one thread (the runtime's); callers hold the one table of the runtime's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/addresses.h"
#include "runtime/oldest_first.h"
#include "runtime/runtime.h"

#pragma GCC visibility push(hidden)

namespace ort::internal {

// What the runtime knows of every address it handed out or registered: a record per page
// with two bits of state per 8-byte unit (runtime/addresses.h), found through an
// open-addressing table of pages (linear probing, removal by shifting back). It is probed on
// every allocation, free and validity question; consecutive allocations mostly fall in the
// page of the one before, whose record is kept at hand.
//
// Memory follows the live objects: a page's record goes once the page holds no live object
// and has waited its turn among the pages that hold only freed addresses, of which the table
// keeps as many as pages with live objects (at least kKeptFreedPages). A freed address is
// known as freed while its page still holds live objects, or for that while after; then it is
// unknown again. The slot table shrinks as pages go; the records of forgotten pages are kept
// for new pages, up to kSpareRecords, for a program that makes and frees many objects at a time
// (a conversion of a large collection). Addresses that are not 8-byte aligned (never an
// allocation) are kept apart in a map.
class AddressTable {
public:
    enum Kind : uintptr_t { kNone = ort::kAddressNone, kLive = ort::kAddressLive, kFreed = ort::kAddressFreed,
                            kClass = ort::kAddressClass };

    AddressTable() { resize(kMinSlots); }
    AddressTable(const AddressTable &) = delete;
    AddressTable &operator=(const AddressTable &) = delete;

    Kind find(const void *address) const {
        const auto key = reinterpret_cast<uintptr_t>(address);
        if (key % kUnitBytes) {
            auto it = unaligned_.find(key);
            return it == unaligned_.end() ? kNone : it->second;
        }
        const Page *page = findPage(key >> ort::kAddressPageBits);
        return page ? static_cast<Kind>(ort::unitKind(page->state, key)) : kNone;
    }

    void set(const void *address, Kind kind) { update(address, kind, false); }

    // Records address as freed unless it is a class's, with one probe: the kind it had.
    [[gnu::always_inline]] Kind markFreed(const void *address) { return update(address, kFreed, true); }

    // Records every address as a live instance (addresses made one after the other mostly
    // share a page: its record is found once for them).
    [[gnu::always_inline]] void setLive(const id *addresses, size_t count) {
        for (size_t i = 0; i < count; i++) update(addresses[i], kLive, false);
    }

    // Addresses known as live instances now.
    size_t liveInstances() const { return liveInstances_; }

private:
    // Sets the kind of address (not over a class's when keepClasses) and answers the old one.
    [[gnu::always_inline]] Kind update(const void *address, Kind kind, bool keepClasses) {
        const auto key = reinterpret_cast<uintptr_t>(address);
        if (key % kUnitBytes) {
            Kind &known = unaligned_[key];
            const Kind old = known;
            if (!(keepClasses && old == kClass)) {
                known = kind;
                liveInstances_ += (kind == kLive) - (old == kLive);
            }
            return old;
        }
        const uintptr_t number = key >> ort::kAddressPageBits;
        Page *page = number == recent_->number ? recent_ : pageFor(number);
        const unsigned unit = static_cast<unsigned>(key >> ort::kAddressUnitBits) & (kUnitsPerPage - 1);
        uint64_t &word = page->state.units[unit / 32];
        const unsigned shift = unit % 32 * 2;
        const auto old = static_cast<Kind>((word >> shift) & 3);
        if (old == kind || (keepClasses && old == kClass)) return old;
        word = (word & ~(uint64_t(3) << shift)) | (uint64_t(kind) << shift);
        liveInstances_ += (kind == kLive) - (old == kLive);
        const int change = counts(kind) - counts(old);
        page->live += change;
        if (change > 0 && page->live == 1) {
            // live again: it no longer waits to be forgotten
            ++livePages_;
            stopWaiting(page);
        }
        if (change < 0 && page->live == 0) --livePages_;
        if (page->live == 0 && !page->waiting.in) {
            // no live object is left in the page: it waits among the pages of freed addresses,
            // behind every page that lost its last live object before
            startWaiting(page);
            forgetFreedPages();
        }
        return old;
    }

    static constexpr uintptr_t kUnitBytes = uintptr_t(1) << ort::kAddressUnitBits;
    static constexpr unsigned kUnitsPerPage = 1u << (ort::kAddressPageBits - ort::kAddressUnitBits);
    static constexpr size_t kMinSlots = 64;
    static constexpr size_t kKeptFreedPages = 256;
    static constexpr size_t kSpareRecords = 4096;

    struct Page {
        ort_known_page state;  // first: the slots point the inline probe at it
        uintptr_t number = ort::kNoPage;
        uint32_t live = 0;  // units of live instances and classes
        // In the list of waiting pages (waiting.in). A record reused for a new page is out of
        // the list: a page is forgotten only after it left it.
        OldestFirst<Page>::Link waiting;
    };

    // Live and class units keep a page; freed ones only while it waits.
    static int counts(Kind kind) { return kind == kLive || kind == kClass; }

    size_t home(uintptr_t number) const { return ort::pageSlot(number, shift_) & mask_; }

    // Questions mostly ask about one object again and again (the receiver of a loop of sends)
    // while no allocation moves recent_ to its page: the page found last is kept at hand too,
    // so that a page far from its home slot is not probed for on every question.
    const Page *findPage(uintptr_t number) const {
        if (number == recent_->number) return recent_;
        if (number == found_->number) return found_;
        for (size_t i = home(number);; i = (i + 1) & mask_) {
            const ort_known_page_slot &s = slots_[i];
            if (s.page == number) return found_ = reinterpret_cast<const Page *>(s.record);
            if (s.page == ort::kNoPage) return nullptr;
        }
    }

    [[gnu::noinline]] Page *pageFor(uintptr_t number) {
        size_t i = home(number);
        for (;; i = (i + 1) & mask_) {
            ort_known_page_slot &s = slots_[i];
            if (s.page == number) return recent_ = const_cast<Page *>(reinterpret_cast<const Page *>(s.record));
            if (s.page == ort::kNoPage) break;
        }
        Page *page = newPage(number);
        if ((used_ + 1) * 2 > slots_.size()) {
            resize(slots_.size() * 2);
            place(page);
        } else {
            slots_[i] = ort_known_page_slot{number, &page->state};
            ++used_;
        }
        return recent_ = page;
    }

    Page *newPage(uintptr_t number) {
        Page *page;
        if (!spare_.empty()) {
            page = spare_.back();
            spare_.pop_back();
            *page = Page{};
        } else {
            page = new Page{};
        }
        page->number = number;
        return page;
    }

    void place(Page *page) {
        size_t i = home(page->number);
        while (slots_[i].page != ort::kNoPage) i = (i + 1) & mask_;
        slots_[i] = ort_known_page_slot{page->number, &page->state};
        ++used_;
    }

    void startWaiting(Page *page) {
        waiting_.push(page);
        ++waitingPages_;
    }

    void stopWaiting(Page *page) {
        if (!page->waiting.in) return;
        waiting_.remove(page);
        --waitingPages_;
    }

    // Pages that hold only freed addresses beyond as many as hold live ones are forgotten,
    // the one that has held no live object longest first.
    void forgetFreedPages() {
        const size_t keep = livePages_ > kKeptFreedPages ? livePages_ : kKeptFreedPages;
        while (waitingPages_ > keep) {
            Page *page = waiting_.front();
            stopWaiting(page);
            removePage(page);
        }
    }

    void removePage(Page *page) {
        size_t i = home(page->number);
        while (slots_[i].page != page->number) i = (i + 1) & mask_;
        // shift back the slots after the hole that may move into it (linear probing)
        for (size_t j = (i + 1) & mask_; slots_[j].page != ort::kNoPage; j = (j + 1) & mask_) {
            const size_t want = home(slots_[j].page);
            const bool between = i <= j ? (want > i && want <= j) : (want > i || want <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = ort_known_page_slot{ort::kNoPage, nullptr};
        --used_;
        if (recent_ == page) recent_ = &noPage_;
        if (found_ == page) found_ = &noPage_;
        if (spare_.size() < kSpareRecords)
            spare_.push_back(page);
        else
            delete page;
        if (slots_.size() > kMinSlots && used_ * 8 < slots_.size()) resize(slots_.size() / 2);
    }

    void resize(size_t capacity) {
        std::vector<ort_known_page_slot> old = std::move(slots_);
        slots_.assign(capacity, ort_known_page_slot{ort::kNoPage, nullptr});
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
        used_ = 0;
        for (const ort_known_page_slot &s : old)
            if (s.page != ort::kNoPage) place(const_cast<Page *>(reinterpret_cast<const Page *>(s.record)));
        ort_known_addresses = ort_known_addresses_view{slots_.data(), mask_, shift_};
    }

    std::vector<ort_known_page_slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t used_ = 0;
    size_t livePages_ = 0;
    size_t liveInstances_ = 0;  // units of kind kLive
    // pages that hold no live object, in the order they lost their last one
    OldestFirst<Page> waiting_;
    size_t waitingPages_ = 0;
    std::vector<Page *> spare_;   // records of forgotten pages, for the next new page
    Page noPage_;                 // recent_ when no page is at hand (its number is no page's)
    Page *recent_ = &noPage_;     // the page of the latest set or new page
    mutable const Page *found_ = &noPage_;  // the page find answered from its slots last
    std::unordered_map<uintptr_t, Kind> unaligned_;
};

}  // namespace ort::internal

#pragma GCC visibility pop
