// The small-block allocator behind the default allocation hook (private to the runtime).
//
// Owns: blocks of freed small instances, kept for the next instances of their size.
// Promises: take answers a zeroed block of at least the size asked, or nullptr; keep answers
// whether it kept a freed instance's block (else the caller frees it). Sanitized builds keep
// nothing.
// Expects: blocks handed to keep come from malloc/calloc and are no longer used.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>

#pragma GCC visibility push(hidden)

namespace ort::internal {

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

}  // namespace ort::internal

#pragma GCC visibility pop
