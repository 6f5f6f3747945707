/*
 * Turns client addresses into text and into host names that are confirmed in both directions.
 * Addresses are brought to one canonical spelling first, so tables, comparisons and cache keys
 * agree. confirmedHostName works on a Resolver, either the system's or a table filled from a file,
 * and HostNameCache remembers its answers, including failures. A caller can block in lookup, or
 * call begin, wait for wakeFd to become readable, drain it and then ask cached. Detached workers
 * and the cache share one mutex-guarded state that outlives the cache object if need be.
 */
#include "veltrane/peer.h"
#include "veltrane/stop.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace veltrane {

static std::string ipv4Text(const unsigned char *bytes) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, bytes, buf, sizeof buf);
    return buf;
}

std::string peerAddressText(const sockaddr *addr) {
    if (!addr) return {};
    if (addr->sa_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        return ipv4Text(reinterpret_cast<const unsigned char *>(&in->sin_addr));
    }
    if (addr->sa_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
        const unsigned char *b = in6->sin6_addr.s6_addr;
        // An IPv4 client on an IPv6 socket appears as a mapped address whose last four of sixteen
        // bytes are the IPv4 address. Printing those gives the same text as on an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return ipv4Text(b + 12);
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, b, buf, sizeof buf);
        return buf;
    }
    return {};
}

// Parses and prints again, so different spellings of one address, such as upper-case hex digits or
// written-out zeros, become equal strings. Text that is not a numeric address gives an empty
// string, which callers use as the validity test.
std::string canonicalAddress(const std::string &text) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1) return ipv4Text(buf);
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, buf, 16);
        return peerAddressText(reinterpret_cast<sockaddr *>(&in6));
    }
    return {};
}

std::optional<std::string> SystemResolver::reverse(const std::string &address) {
    // Both pointers view the same zeroed storage. inet_pton fills in the address alone, so family
    // and length are set once it is known which form parsed.
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        len = sizeof *in;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        len = sizeof *in6;
    } else {
        return std::nullopt;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail when there is no name; without it the numeric address would
    // come back and pass for a host name.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

std::vector<std::string> SystemResolver::forward(const std::string &name) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from listing each address once per type. Duplicates
    // that remain are dropped below.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo *p = res; p; p = p->ai_next) {
        std::string text = peerAddressText(p->ai_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    }
    freeaddrinfo(res);
    return out;
}

void TableResolver::addName(const std::string &name, const std::string &address) {
    std::string canon = canonicalAddress(address);
    if (canon.empty()) return;
    reverse_.emplace(canon, name);  // the first name stays the reverse entry
    forward_[name].push_back(canon);
}

// Replaces an existing reverse entry and adds no forward one, so the name is not confirmed unless
// it is also mapped to the address by addName.
void TableResolver::addReverse(const std::string &address, const std::string &name) {
    std::string canon = canonicalAddress(address);
    if (!canon.empty()) reverse_[canon] = name;
}

// Each line holds an address and one or more names; '#' starts a comment and a leading '!' makes
// the line reverse only. Loading stops at the first bad line, and entries from the lines before it
// stay in the table.
bool TableResolver::loadFile(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address)) continue;
        bool reverseOnly = address[0] == '!';
        if (reverseOnly) address.erase(0, 1);
        // A lone '!' leaves an empty address and is refused here. The test also reads the first
        // name, which is why the loop below runs its body before reading another.
        if (canonicalAddress(address).empty() || !(words >> name)) {
            if (error) *error = path + ":" + std::to_string(lineNo) + ": expected: address name";
            return false;
        }
        do {
            if (reverseOnly)
                addReverse(address, name);
            else
                addName(name, address);
        } while (words >> name);
    }
    return true;
}

std::optional<std::string> TableResolver::reverse(const std::string &address) {
    auto it = reverse_.find(canonicalAddress(address));
    if (it == reverse_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> TableResolver::forward(const std::string &name) {
    auto it = forward_.find(name);
    return it == forward_.end() ? std::vector<std::string>{} : it->second;
}

// A reverse entry is set by whoever runs the address range and may claim any name, so the name
// counts only if its own forward lookup leads back to the same address.
std::optional<std::string> confirmedHostName(Resolver &resolver, const std::string &address) {
    std::string canon = canonicalAddress(address);
    if (canon.empty()) return std::nullopt;
    std::optional<std::string> name = resolver.reverse(canon);
    if (!name || name->empty()) return std::nullopt;
    for (const std::string &a : resolver.forward(*name))
        if (canonicalAddress(a) == canon) return name;
    return std::nullopt;
}

struct HostNameCache::Shared {
    struct Entry {
        // Empty when no name could be confirmed; such answers are cached too, so the lookup is not
        // repeated at once.
        std::optional<std::string> name;
        std::chrono::steady_clock::time_point expires;
    };
    // Guards entries and running. The other members are set in the cache's constructor, before any
    // worker exists, and are only read afterwards.
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::unordered_set<std::string> running;  // addresses being looked up
    std::chrono::seconds ttl;
    std::size_t capacity;
    unsigned maxWorkers;
    int wake = -1;  // eventfd

    ~Shared() {
        if (wake >= 0) ::close(wake);
    }

    // Called with the mutex held.
    void store(const std::string &address, std::optional<std::string> name, std::chrono::seconds life) {
        auto now = std::chrono::steady_clock::now();
        // Replacing an address already present does not grow the table, so nothing is evicted for
        // it.
        if (entries.size() >= capacity && !entries.count(address)) {
            // Drop expired entries; when that frees nothing, drop everything (a flood of
            // distinct clients must not grow the table).
            for (auto e = entries.begin(); e != entries.end();)
                e = e->second.expires <= now ? entries.erase(e) : std::next(e);
            if (entries.size() >= capacity) entries.clear();
        }
        entries[address] = Entry{std::move(name), now + life};
    }
    // Needs the mutex held. An expired entry counts as absent but stays until store replaces or
    // drops it. Pass a null name to ask for presence alone.
    bool find(const std::string &address, std::optional<std::string> *name) {
        auto it = entries.find(address);
        if (it == entries.end() || it->second.expires <= std::chrono::steady_clock::now()) return false;
        if (name) *name = it->second.name;
        return true;
    }
};

HostNameCache::HostNameCache(std::shared_ptr<Resolver> resolver, std::chrono::seconds ttl, std::size_t capacity,
                             unsigned maxWorkers)
    : resolver_(std::move(resolver)), shared_(std::make_shared<Shared>()) {
    shared_->ttl = ttl;
    shared_->capacity = std::max<std::size_t>(1, capacity);
    shared_->maxWorkers = maxWorkers;
    // Non-blocking, so that drainWake can read until the counter is empty without hanging.
    shared_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Workers still running keep the shared part (and its eventfd) alive; the last one closes it.
HostNameCache::~HostNameCache() = default;

// The mutex is free during the slow resolving. Two callers may thus resolve the same address at
// once, and the later result replaces the earlier.
std::optional<std::string> HostNameCache::lookup(const std::string &address) {
    std::optional<std::string> name;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->find(address, &name)) return name;
    }
    name = confirmedHostName(*resolver_, address);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->store(address, name, shared_->ttl);
    return name;
}

// True with an empty *name means the address is known to have no confirmed name; false means
// nothing current is known.
bool HostNameCache::cached(const std::string &address, std::optional<std::string> *name) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->find(address, name);
}

// True when a worker is on its way for the address, started now or earlier; false when the worker
// limit is reached or no thread could be started.
bool HostNameCache::begin(const std::string &address) {
    std::shared_ptr<Shared> shared = shared_;
    {
        // Checking and marking happen under one lock, so an address gets a single worker at a time
        // and the limit holds with several callers.
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->running.count(address)) return true;
        if (shared->running.size() >= shared->maxWorkers) return false;
        shared->running.insert(address);
    }
    try {
        // The worker takes no stop signal (it keeps the mask it is born with): those go to the
        // request loop's thread, also while it holds them during a request.
        StopSignalsWait wait;
        // The thread holds its own references to the shared state and the resolver and does not
        // touch the cache object, which may be destroyed while the lookup runs.
        std::thread([shared, resolver = resolver_, address] {
            std::optional<std::string> name;
            // An exception leaving the thread would end the process. A failed lookup is stored as
            // no name instead.
            try {
                name = confirmedHostName(*resolver, address);
            } catch (...) {
            }
            // One lock covers both changes, so nobody finds the address neither running nor
            // cached. The wake-up follows the store, so whoever it wakes finds the answer.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->running.erase(address);
            shared->store(address, std::move(name), shared->ttl);
            uint64_t one = 1;
            ssize_t n = write(shared->wake, &one, sizeof one);
            (void)n;
        }).detach();
    } catch (...) {
        // Without taking the mark back, later calls would report a worker that does not exist and
        // the slot would stay used up.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running.erase(address);
        return false;
    }
    return true;
}

// Records no name for ten seconds, unless an answer has arrived meanwhile. A worker still running
// replaces this entry when it finishes.
void HostNameCache::giveUp(const std::string &address) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->find(address, nullptr)) shared_->store(address, std::nullopt, std::chrono::seconds(10));
}

int HostNameCache::wakeFd() const { return shared_->wake; }

void HostNameCache::drainWake() {
    uint64_t n;
    // The first read takes the whole counter and resets it; the next fails because nothing is
    // left, which ends the loop.
    while (read(shared_->wake, &n, sizeof n) > 0) {
    }
}

}  // namespace veltrane
