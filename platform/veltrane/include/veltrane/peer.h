// Who is on the other end of a connection: the client's address as the framework shows it,
// and its host name, believed only when the name resolves back to the same address.
//
// The resolver is a seam: the server uses the system's resolver, a test or a deployment
// without usable reverse DNS gives it a fixed table instead.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sockaddr;

namespace veltrane {

// The address text of a peer: an IPv4 peer (also one seen through an IPv4-mapped IPv6
// address) as dotted decimal, another IPv6 peer in its usual text form. Empty when the
// address family is unknown.
std::string peerAddressText(const sockaddr *addr);

// Parses an address text into its canonical form ("010.0.0.1" is not accepted; "::ffff:1.2.3.4"
// gives "1.2.3.4"). Empty when the text is no address.
std::string canonicalAddress(const std::string &text);

class Resolver {
public:
    virtual ~Resolver() = default;
    // The name registered for an address, if any.
    virtual std::optional<std::string> reverse(const std::string &address) = 0;
    // The addresses (canonical texts) a name resolves to.
    virtual std::vector<std::string> forward(const std::string &name) = 0;
};

// getnameinfo / getaddrinfo.
class SystemResolver : public Resolver {
public:
    std::optional<std::string> reverse(const std::string &address) override;
    std::vector<std::string> forward(const std::string &name) override;
};

// A fixed table. Each entry maps a name to its addresses; reverse lookups answer the first
// name listed for an address. Separate reverse entries make names that do not resolve back.
class TableResolver : public Resolver {
public:
    void addName(const std::string &name, const std::string &address);     // both directions
    void addReverse(const std::string &address, const std::string &name);  // reverse only
    // Reads lines "address name [name...]" ("#" starts a comment); the first name is the
    // reverse entry. A line starting with "!" ("!address name") adds a reverse entry only.
    // Answers false (and a message) when the file cannot be read or a line is malformed.
    bool loadFile(const std::string &path, std::string *error);

    std::optional<std::string> reverse(const std::string &address) override;
    std::vector<std::string> forward(const std::string &name) override;

private:
    std::map<std::string, std::string> reverse_;
    std::map<std::string, std::vector<std::string>> forward_;
};

// The confirmed host name of an address: the reverse name when a forward lookup of it gives
// the address back; nothing otherwise.
std::optional<std::string> confirmedHostName(Resolver &resolver, const std::string &address);

// Remembers confirmed names (and their absence) for a while, so that a client opening many
// connections costs one lookup. Bounded: when full, expired entries go, and everything goes
// when none has expired.
//
// The request loop never waits for the resolver: begin() starts a lookup on a small worker
// thread and answers at once; the loop learns of finished lookups through wakeFd() and asks
// again with cached(). A lookup that has not finished by the time the loop stops waiting
// counts as no name (giveUp()); a resolver that never answers holds one worker, and at most
// maxWorkers lookups run at once (the others count as no name straight away).
// lookup() is the blocking form (the resolver called on the caller's thread).
class HostNameCache {
public:
    explicit HostNameCache(std::shared_ptr<Resolver> resolver,
                           std::chrono::seconds ttl = std::chrono::seconds(60),
                           std::size_t capacity = 4096, unsigned maxWorkers = 4);
    ~HostNameCache();
    HostNameCache(const HostNameCache &) = delete;
    HostNameCache &operator=(const HostNameCache &) = delete;

    std::optional<std::string> lookup(const std::string &address);

    // True (and the name, or nothing) when a live entry holds the address.
    bool cached(const std::string &address, std::optional<std::string> *name);
    // Starts a lookup unless one is running; false when none could start (all workers busy),
    // which the caller treats as no name.
    bool begin(const std::string &address);
    // Records no name for an address whose lookup took too long (for a short while, so the
    // next connection from it does not wait again); a late answer replaces it.
    void giveUp(const std::string &address);
    // Readable when a lookup has finished; drainWake() empties it.
    int wakeFd() const;
    void drainWake();
    Resolver &resolver() { return *resolver_; }

    struct Shared;  // the part that workers keep alive

private:
    std::shared_ptr<Resolver> resolver_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace veltrane
