// The bytes of a typed stream's file: as read (FileBytes) and as written but not yet in the
// file (PendingBytes); private to the typed streams.
//
// Owns: the memory that holds them, and one spare read block per thread.
// Promises: FileBytes holds only bytes the file gave, in one block, read with EINTR retried;
// PendingBytes keeps its bytes in 64 KiB blocks that never move, so that appending is a copy
// and forgetting a tail (resize) is free.
// Expects: a FileBytes is destroyed on the thread that is to reuse its block (any thread is
// safe: the spare is only a cache); resize is never asked to grow.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ort::typedstream {

// A file's bytes as read, in a block that the reads fill: it is not cleared first, as every
// byte kept is one the file gave. The block goes back to its thread when the bytes go, for the
// next file the thread reads (up to a size): where fresh memory costs a page fault per page, a
// new block for every file would cost as much as the reading.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;
    ~FileBytes() {
        Spare &spare = threadSpare();
        if (block_ && capacity_ <= kSpareMost && capacity_ > spare.capacity) {
            spare.block = std::move(block_);
            spare.capacity = capacity_;
        }
    }

    const char *data() const { return block_.get(); }
    size_t size() const { return size_; }
    char operator[](size_t i) const { return block_[i]; }

    // Reads until n bytes are held or the file ends (the block made n bytes long first, what it
    // held kept); false on a read error.
    bool readUpTo(int fd, size_t n) {
        if (n > capacity_) {
            std::unique_ptr<char[]> grown;
            size_t capacity = n;
            Spare &spare = threadSpare();
            if (spare.capacity >= n) {
                grown = std::move(spare.block);
                capacity = spare.capacity;
                spare.capacity = 0;
            } else {
                grown = std::make_unique_for_overwrite<char[]>(n);
            }
            if (size_) std::memcpy(grown.get(), block_.get(), size_);
            block_ = std::move(grown);
            capacity_ = capacity;
        }
        while (size_ < n) {
            const ssize_t got = read(fd, block_.get() + size_, n - size_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            size_ += size_t(got);
        }
        return true;
    }

private:
    static constexpr size_t kSpareMost = size_t(16) << 20;
    struct Spare {
        std::unique_ptr<char[]> block;
        size_t capacity = 0;
    };
    static Spare &threadSpare() {
        thread_local Spare spare;
        return spare;
    }

    std::unique_ptr<char[]> block_;
    size_t size_ = 0, capacity_ = 0;
};

// The bytes written and not yet in the file, in blocks of 64 KiB: growing never moves what is
// held, and a small append is a copy into the current block.
class PendingBytes {
public:
    size_t size() const { return size_; }
    void push_back(char c) { append(&c, 1); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    [[gnu::always_inline]] void append(const char *p, size_t n) {
        if (n <= room_) {
            std::memcpy(at_, p, n);
            at_ += n;
            room_ -= n;
            size_ += n;
            return;
        }
        appendAcross(p, n);
    }
    // Forgets the bytes after the first n (n no more than the size).
    void resize(size_t n) {
        size_ = n;
        const size_t index = n / kBlock, offset = n % kBlock;
        at_ = index < blocks_.size() ? blocks_[index].get() + offset : nullptr;
        room_ = at_ ? kBlock - offset : 0;
    }
    // Forgets every byte, keeping one block for the next ones.
    void clear() {
        if (blocks_.size() > 1) blocks_.resize(1);
        resize(0);
    }
    // Calls write(bytes, length) for the bytes in order, block by block, while it answers true.
    template <class F>
    void forEachRun(F write) const {
        for (size_t i = 0; i * kBlock < size_; i++)
            if (!write(blocks_[i].get(), std::min(kBlock, size_ - i * kBlock))) return;
    }

private:
    static constexpr size_t kBlock = 1 << 16;

    void appendAcross(const char *p, size_t n) {
        while (n) {
            if (!room_) {
                const size_t index = size_ / kBlock;
                if (index == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                at_ = blocks_[index].get();
                room_ = kBlock;
            }
            const size_t part = std::min(n, room_);
            std::memcpy(at_, p, part);
            at_ += part;
            room_ -= part;
            size_ += part;
            p += part;
            n -= part;
        }
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t size_ = 0;
    char *at_ = nullptr;  // where the next byte goes, with room_ bytes free from there
    size_t room_ = 0;
};

}  // namespace ort::typedstream
