// Classes, selectors, method lookup with a per-class cache, +initialize, the allocation and
// deallocation hooks and the runtime's knowledge of live and freed objects.
#include "runtime/runtime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <malloc.h>

#include "runtime/addresses.h"
#include "runtime/exceptions.h"
#include "runtime/forward.h"
#include "runtime/send.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The runtime knows every live object, so none of them is a leak to the leak checker of a
// sanitized build (the record of addresses holds no pointers for it to find them by).
inline void knownToTheLeakChecker([[maybe_unused]] const void *object) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
}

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
const ort_known_page_slot kNoPages[1] = {{ort::kNoPage, nullptr}};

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
    Kind markFreed(const void *address) { return update(address, kFreed, true); }

    // Records every address as a live instance (addresses made one after the other mostly
    // share a page: its record is found once for them).
    void setLive(const id *addresses, size_t count) {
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
        if (page->live == 0 && !page->waiting) {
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
        uint32_t live = 0;      // units of live instances and classes
        bool waiting = false;   // in the list of waiting pages
        Page *newer = nullptr;  // the list of waiting pages, oldest first
        Page *older = nullptr;
    };

    // Live and class units keep a page; freed ones only while it waits.
    static int counts(Kind kind) { return kind == kLive || kind == kClass; }

    size_t home(uintptr_t number) const { return ort::pageSlot(number, shift_) & mask_; }

    const Page *findPage(uintptr_t number) const {
        if (number == recent_->number) return recent_;
        for (size_t i = home(number);; i = (i + 1) & mask_) {
            const ort_known_page_slot &s = slots_[i];
            if (s.page == number) return reinterpret_cast<const Page *>(s.record);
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
        page->waiting = true;
        page->older = newestWaiting_;
        page->newer = nullptr;
        (newestWaiting_ ? newestWaiting_->newer : oldestWaiting_) = page;
        newestWaiting_ = page;
        ++waitingPages_;
    }

    void stopWaiting(Page *page) {
        if (!page->waiting) return;
        page->waiting = false;
        (page->older ? page->older->newer : oldestWaiting_) = page->newer;
        (page->newer ? page->newer->older : newestWaiting_) = page->older;
        page->older = page->newer = nullptr;
        --waitingPages_;
    }

    // Pages that hold only freed addresses beyond as many as hold live ones are forgotten,
    // the one that has held no live object longest first.
    void forgetFreedPages() {
        const size_t keep = livePages_ > kKeptFreedPages ? livePages_ : kKeptFreedPages;
        while (waitingPages_ > keep) {
            Page *page = oldestWaiting_;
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
    Page *oldestWaiting_ = nullptr;  // pages that hold no live object, in the order they lost
    Page *newestWaiting_ = nullptr;  // their last one
    size_t waitingPages_ = 0;
    std::vector<Page *> spare_;   // records of forgotten pages, for the next new page
    Page noPage_;                 // recent_ when no page is at hand (its number is no page's)
    Page *recent_ = &noPage_;     // the page of the latest set or new page
    std::unordered_map<uintptr_t, Kind> unaligned_;
};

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

struct State {
    // Unique strings (selectors are unique strings too).
    std::unordered_map<std::string_view, const char *> unique;
    std::unordered_set<const void *> uniquePointers;
    // Everything the runtime handed out, by address: instances (live or freed), classes and
    // metaclasses.
    AddressTable addresses;
    MethodMemo methods;
    std::vector<Class> allClasses;             // classes and metaclasses, for cache flushes
    std::vector<ort_category *> categories;    // every category added, in order
    NXHashTable *classTable = nullptr;
};

[[gnu::always_inline]] inline State &state() {
    static State *s = new State;  // never destroyed: objects may be freed during exit
    return *s;
}

ort_cache emptyCache = {0, 0, {{nullptr, nullptr}}};

unsigned classHash(const void *, const void *data) {
    return NXStrHash(nullptr, static_cast<const ort_class *>(data)->name);
}
int classEqual(const void *, const void *a, const void *b) {
    return std::strcmp(static_cast<const ort_class *>(a)->name, static_cast<const ort_class *>(b)->name) == 0;
}

NXHashTable *classTable() {
    State &s = state();
    if (!s.classTable) {
        NXHashTablePrototype proto{classHash, classEqual, nullptr, 0};
        s.classTable = NXCreateHashTable(proto, 256, nullptr);
    }
    return s.classTable;
}

Class findClass(const char *name) {
    if (!name) return Nil;
    ort_class key{};
    key.name = name;
    return static_cast<Class>(NXHashGet(classTable(), &key));
}

ort_method *findMethodIn(Class cls, SEL sel) {
    for (ort_method_list *l = cls->methodLists; l; l = l->method_next)
        for (int i = 0; i < l->method_count; i++)
            if (l->method_list[i].method_name == sel) return &l->method_list[i];
    return nullptr;
}

ort_method *findMethod(Class start, SEL sel) {
    MethodMemo &memo = state().methods;
    if (ort_method *m = memo.find(start, sel)) return m;
    for (Class cls = start; cls; cls = cls->super_class) {
        if (ort_method *m = findMethodIn(cls, sel)) {
            memo.insert(start, sel, m);
            return m;
        }
    }
    return nullptr;
}

void cacheInsert(Class cls, SEL sel, IMP imp) {
    ort_cache *c = cls->cache;
    if (c == &emptyCache || (c->occupied + 1) * 4 > (c->mask + 1) * 3) {
        uintptr_t buckets = c == &emptyCache ? 8 : (c->mask + 1) * 2;
        auto *n = static_cast<ort_cache *>(
            std::calloc(1, sizeof(ort_cache) + (buckets - 1) * sizeof(ort_cache_bucket)));
        n->mask = buckets - 1;
        if (c != &emptyCache) {
            for (uintptr_t i = 0; i <= c->mask; i++) {
                const ort_cache_bucket &b = c->buckets[i];
                if (!b.sel) continue;
                uintptr_t j = ort::cacheHome(b.sel, n->mask);
                while (n->buckets[j].sel) j = (j + 1) & n->mask;
                n->buckets[j] = b;
                n->occupied++;
            }
            std::free(c);
        }
        cls->cache = c = n;
    }
    uintptr_t j = ort::cacheHome(sel, c->mask);
    while (c->buckets[j].sel && c->buckets[j].sel != sel) j = (j + 1) & c->mask;
    if (!c->buckets[j].sel) c->occupied++;
    c->buckets[j].sel = sel;
    c->buckets[j].imp = imp;
}

// Sends +initialize to a class (not a metaclass) once, superclasses first. A class without an
// initialize of its own runs the inherited one with itself as the receiver.
void ensureInitialized(Class cls) {
    if (!cls || (cls->info & (ORT_CLS_INITIALIZED | ORT_CLS_INITIALIZING))) return;
    if (cls->super_class) ensureInitialized(cls->super_class);
    cls->info |= ORT_CLS_INITIALIZING;
    static SEL initSel = sel_registerName("initialize");
    if (ort_method *m = findMethod(cls->isa, initSel)) {
        try {
            reinterpret_cast<id (*)(id, SEL)>(m->method_imp)(reinterpret_cast<id>(cls), initSel);
        } catch (...) {
            cls->info &= ~long(ORT_CLS_INITIALIZING);
            throw;
        }
    }
    cls->info = (cls->info & ~long(ORT_CLS_INITIALIZING)) | ORT_CLS_INITIALIZED;
}

long nilImp() { return 0; }

// The implementation for a receiver that has no method and reports no signature.
void unrecognizedImp(id self, SEL sel) {
    static SEL dnr = sel_registerName("doesNotRecognize:");
    static SEL dnrs = sel_registerName("doesNotRecognizeSelector:");
    Class cls = self->isa;
    if (sel != dnr && findMethod(cls, dnr)) {
        ort::send<id>(self, dnr, sel);
    } else if (sel != dnrs && findMethod(cls, dnrs)) {
        ort::send<void>(self, dnrs, sel);
    }
    ort::raiseText(NX_OBJECT_ERROR, std::string(cls && cls->name ? cls->name : "Nil") +
                                        " does not recognize " + sel_getName(sel));
}

IMP forwardOrUnrecognized(id receiver, SEL sel) {
    if (ort_forward_signature) {
        if (const char *types = ort_forward_signature(receiver, sel)) {
            if (IMP imp = ort_forwarding_imp(types)) return imp;
        }
    }
    return reinterpret_cast<IMP>(unrecognizedImp);
}

// Blocks of freed small instances, kept in a stack per size for the next instances of that
// size (a conversion of a large collection makes and frees as many small objects at a time). A
// block is a malloc block: it goes to the stack of the largest size it holds, and back to free
// when the stacks hold kMaxBytes. The stacks hold the addresses apart from the blocks, so that
// the blocks taken next are known (and fetched into the cache) before they are used. Sanitized
// builds free every block at once, so that a use after free is still caught.
class SmallBlocks {
public:
    // A zeroed block of at least size bytes, or nullptr.
    void *take(size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        (void)size;
        return nullptr;
#else
        const size_t index = (size + kGranule - 1) / kGranule;
        if (index >= kLists) return nullptr;
        // malloc may hand out a block up to two granules larger than asked (it does not split
        // off less than its smallest block), which goes to a larger stack: those serve too.
        for (size_t i = index; i < kLists && i <= index + 2; i++) {
            std::vector<void *> &stack = stacks_[i];
            if (stack.empty()) continue;
            void *block = stack.back();
            stack.pop_back();
            if (stack.size() > kAhead) __builtin_prefetch(stack[stack.size() - 1 - kAhead], 1);
            bytes_ -= i * kGranule;
            std::memset(block, 0, size);
            return block;
        }
        return std::calloc(1, index * kGranule);
#endif
    }

    // Whether the block of a freed instance is kept (else it is for free).
    bool keep(void *address) noexcept {
#if defined(__SANITIZE_ADDRESS__)
        (void)address;
        return false;
#else
        const size_t index = malloc_usable_size(address) / kGranule;
        if (index >= kLists || bytes_ + index * kGranule > kMaxBytes) return false;
        try {
            stacks_[index].push_back(address);
        } catch (...) {
            return false;  // no room to remember it: it is freed
        }
        bytes_ += index * kGranule;
        return true;
#endif
    }

private:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kLists = 17;  // blocks up to 256 bytes
    static constexpr size_t kMaxBytes = size_t(16) << 20;
    static constexpr size_t kAhead = 16;  // blocks fetched ahead of their use

    std::vector<void *> stacks_[kLists];
    size_t bytes_ = 0;
};

// Never destroyed: objects may be freed during exit.
[[gnu::always_inline]] inline SmallBlocks &smallBlocks() {
    static SmallBlocks *blocks = new SmallBlocks;
    return *blocks;
}

ort_class freedClassRecord = {nullptr, nullptr, "FREED(id)", 0, 0, 0, nullptr, nullptr, nullptr, &emptyCache};

// A zeroed block for an instance of cls with extraBytes more, its isa set; nullptr when memory
// runs out. Not yet known to the runtime.
id newInstanceBlock(Class cls, size_t extraBytes) {
    size_t size = static_cast<size_t>(cls->instance_size) + extraBytes;
    if (size < sizeof(ort_object)) size = sizeof(ort_object);
    id obj = static_cast<id>(smallBlocks().take(size));
    if (!obj) obj = static_cast<id>(std::calloc(1, size));
    if (obj) obj->isa = cls;
    return obj;
}

id defaultZoneAlloc(Class cls, size_t extraBytes, NXZone *) {
    id obj = newInstanceBlock(cls, extraBytes);
    if (!obj) ort::raiseText(NX_RUNTIME_ERROR_BASE, "out of memory");
    state().addresses.set(obj, AddressTable::kLive);
    knownToTheLeakChecker(obj);
    return obj;
}

id defaultDealloc(id obj) {
    if (!obj) return nil;
    // class records are never freed
    if (state().addresses.markFreed(obj) == AddressTable::kClass) return nil;
    obj->isa = &freedClassRecord;
    if (!smallBlocks().keep(obj)) std::free(obj);
    return nil;
}

}  // namespace

extern "C" {

// Until the table is made: an empty slot, so that every probe asks ort_object_state.
ort_known_addresses_view ort_known_addresses = {kNoPages, 0, 63};

id (*_zoneAlloc)(Class, size_t, NXZone *) = defaultZoneAlloc;
id (*_dealloc)(id) = defaultDealloc;

int NXArgc = 0;
char **NXArgv = nullptr;

NXAtom NXUniqueStringWithLength(const char *buffer, int length) {
    if (!buffer) return nullptr;
    State &s = state();
    std::string_view key(buffer, length < 0 ? 0 : static_cast<size_t>(length));
    auto it = s.unique.find(key);
    if (it != s.unique.end()) return it->second;
    char *copy = static_cast<char *>(std::malloc(key.size() + 1));
    std::memcpy(copy, key.data(), key.size());
    copy[key.size()] = 0;
    s.unique.emplace(std::string_view(copy, key.size()), copy);
    s.uniquePointers.insert(copy);
    return copy;
}

NXAtom NXUniqueString(const char *buffer) {
    if (!buffer) return nullptr;
    return NXUniqueStringWithLength(buffer, static_cast<int>(std::strlen(buffer)));
}

SEL sel_registerName(const char *name) {
    return reinterpret_cast<SEL>(NXUniqueString(name));
}

SEL sel_getUid(const char *name) {
    if (!name) return nullptr;
    State &s = state();
    auto it = s.unique.find(std::string_view(name));
    return it == s.unique.end() ? nullptr : reinterpret_cast<SEL>(it->second);
}

const char *sel_getName(SEL sel) {
    return sel ? reinterpret_cast<const char *>(sel) : "<null selector>";
}

BOOL sel_isMapped(SEL sel) {
    return state().uniquePointers.count(sel) ? YES : NO;
}

id objc_getClass(const char *name) { return reinterpret_cast<id>(findClass(name)); }
id objc_lookUpClass(const char *name) { return reinterpret_cast<id>(findClass(name)); }

id objc_getMetaClass(const char *name) {
    Class c = findClass(name);
    return c ? reinterpret_cast<id>(c->isa) : nil;
}

NXHashTable *objc_getClasses(void) { return classTable(); }

Class object_getClass(id obj) { return obj ? obj->isa : Nil; }

const char *object_getClassName(id obj) {
    return obj && obj->isa && obj->isa->name ? obj->isa->name : "nil";
}

Class class_getSuperclass(Class cls) { return cls ? cls->super_class : Nil; }
const char *class_getName(Class cls) { return cls ? cls->name : "Nil"; }

ort_method *class_getInstanceMethod(Class cls, SEL sel) {
    return cls && sel ? findMethod(cls, sel) : nullptr;
}

ort_method *class_getClassMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    return findMethod(ORT_CLASS_IS_META(cls) ? cls : cls->isa, sel);
}

BOOL class_respondsToSelector(Class cls, SEL sel) {
    return class_getInstanceMethod(cls, sel) ? YES : NO;
}

ort_ivar *class_getInstanceVariable(Class cls, const char *name) {
    if (!name) return nullptr;
    for (; cls; cls = cls->super_class) {
        if (!cls->ivars) continue;
        for (int i = 0; i < cls->ivars->ivar_count; i++)
            if (std::strcmp(cls->ivars->ivar_list[i].ivar_name, name) == 0) return &cls->ivars->ivar_list[i];
    }
    return nullptr;
}

ort_ivar *object_getInstanceVariable(id obj, const char *name, void **value) {
    ort_ivar *iv = obj ? class_getInstanceVariable(obj->isa, name) : nullptr;
    if (value) {
        *value = iv ? *reinterpret_cast<void **>(reinterpret_cast<char *>(obj) + iv->ivar_offset) : nullptr;
    }
    return iv;
}

unsigned long ort_method_lists_generation = 0;

void ort_flush_caches(void) {
    ++ort_method_lists_generation;
    state().methods.clear();
    for (Class c : state().allClasses) {
        if (c->cache != &emptyCache) std::free(c->cache);
        c->cache = &emptyCache;
    }
}

void class_addMethods(Class cls, ort_method_list *list) {
    if (!cls || !list) return;
    list->method_next = cls->methodLists;
    cls->methodLists = list;
    ort_flush_caches();
}

void class_addProtocols(Class cls, ort_protocol_list *list) {
    if (!cls || !list) return;
    list->next = cls->protocols;
    cls->protocols = list;
}

void objc_addCategory(ort_category *cat) {
    Class cls = findClass(cat->class_name);
    if (!cls) ort::raiseText(NX_RUNTIME_ERROR_BASE, std::string("category ") + cat->category_name +
                                                       " of missing class " + cat->class_name);
    class_addMethods(cls, cat->instance_methods);
    class_addMethods(cls->isa, cat->class_methods);
    class_addProtocols(cls, cat->protocols);
    state().categories.push_back(cat);
}

void objc_registerClass(Class cls) {
    State &s = state();
    if (findClass(cls->name))
        ort::raiseText(NX_RUNTIME_ERROR_BASE, std::string("class ") + cls->name + " is defined twice");
    cls->cache = &emptyCache;
    cls->isa->cache = &emptyCache;
    s.addresses.set(cls, AddressTable::kClass);
    s.addresses.set(cls->isa, AddressTable::kClass);
    s.allClasses.push_back(cls);
    s.allClasses.push_back(cls->isa);
    NXHashInsert(classTable(), cls);
}

IMP ort_lookup_slow(Class cls, id receiver, SEL sel) {
    // +initialize before the first message: to the class itself for class messages, to the
    // receiver's class for instance messages.
    Class target = ORT_CLASS_IS_META(cls) ? reinterpret_cast<Class>(receiver) : cls;
    if (target && ORT_CLASS_IS_CLASS(target) && !(target->info & ORT_CLS_INITIALIZED)) ensureInitialized(target);
    if (ort_method *m = findMethod(cls, sel)) {
        if (cls->cache) cacheInsert(cls, sel, m->method_imp);
        return m->method_imp;
    }
    return forwardOrUnrecognized(receiver, sel);
}

IMP ort_msg_lookup(id receiver, SEL sel) {
    if (!receiver) return reinterpret_cast<IMP>(nilImp);
    return ort::lookup(receiver, sel);
}

IMP ort_msg_lookup_super(ort_super *sup, SEL sel) {
    if (!sup || !sup->receiver) return reinterpret_cast<IMP>(nilImp);
    Class cls = sup->super_class;
    if (!cls) return forwardOrUnrecognized(sup->receiver, sel);
    if (IMP imp = ort::cacheProbe(cls, sel)) return imp;
    if (ort_method *m = findMethod(cls, sel)) {
        cacheInsert(cls, sel, m->method_imp);
        return m->method_imp;
    }
    return forwardOrUnrecognized(sup->receiver, sel);
}

enum ort_object_state ort_object_state(const void *address) {
    if (!address) return ORT_UNKNOWN;
    switch (state().addresses.find(address)) {
    case AddressTable::kLive: return ORT_INSTANCE;
    case AddressTable::kClass:
        return ORT_CLASS_IS_META(static_cast<const ort_class *>(address)) ? ORT_METACLASS : ORT_CLASS;
    case AddressTable::kFreed: return ORT_FREED;
    default: return ORT_UNKNOWN;
    }
}

void ort_register_static_object(id obj) {
    if (!obj) return;
    state().addresses.set(obj, AddressTable::kLive);
    knownToTheLeakChecker(obj);
}

Class ort_freed_class(void) { return &freedClassRecord; }

size_t ort_live_instance_count(void) { return state().addresses.liveInstances(); }

void ort_alloc_instances(Class cls, const size_t *extraBytes, size_t count, id *instances) {
    if (_zoneAlloc != defaultZoneAlloc) {
        // through the replaced hook, one by one, so that it sees each of them
        size_t made = 0;
        try {
            for (; made < count; made++) instances[made] = _zoneAlloc(cls, extraBytes[made], NXDefaultMallocZone());
        } catch (...) {
            while (made) _dealloc(instances[--made]);
            throw;
        }
        return;
    }
    for (size_t i = 0; i < count; i++) {
        instances[i] = newInstanceBlock(cls, extraBytes[i]);
        if (instances[i]) continue;
        while (i) {
            id obj = instances[--i];
            if (!smallBlocks().keep(obj)) std::free(obj);
        }
        ort::raiseText(NX_RUNTIME_ERROR_BASE, "out of memory");
    }
    state().addresses.setLive(instances, count);
    for (size_t i = 0; i < count; i++) knownToTheLeakChecker(instances[i]);
}

}  // extern "C"
