#include "veltrane/session_id.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace veltrane {

namespace {

// Random bytes are fetched from the kernel a block at a time (one call per 64 ids, not one per
// id) and each id's bytes are wiped from the block once taken. A forked child must not hand out
// the ids its parent will: a fork makes every block fetched before it stale.
constexpr std::size_t kBlock = 1024;

std::atomic<unsigned long> forkGeneration{0};

struct RandomBlock {
    unsigned char bytes[kBlock];
    std::size_t used = kBlock;  // nothing fetched yet
    unsigned long generation = 0;

    ~RandomBlock() { explicit_bzero(bytes, sizeof bytes); }

    void refill() {
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("getrandom failed");
            }
            got += std::size_t(n);
        }
        used = 0;
        generation = forkGeneration.load(std::memory_order_relaxed);
    }

    void take(unsigned char *out, std::size_t n) {
        static const bool forksSeen = pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }) == 0;
        if (!forksSeen || generation != forkGeneration.load(std::memory_order_relaxed)) used = kBlock;  // stale
        if (kBlock - used < n) refill();
        std::memcpy(out, bytes + used, n);
        explicit_bzero(bytes + used, n);
        used += n;
    }
};

}  // namespace

std::string newSessionId() {
    unsigned char bytes[16];
    thread_local RandomBlock block;
    block.take(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    explicit_bzero(bytes, sizeof bytes);
    return id;
}

bool isSessionIdShape(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace veltrane
