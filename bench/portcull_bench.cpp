// The request-time checks of Portcull's access modes and its configuration reader, each
// against a plain C++ baseline doing the same work, run back to back in every iteration so
// both see the same machine state. Counters: each side's CPU time per operation and their
// ratio (Portcull / baseline).
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DomainNames.h"
#include "MapDomainTree.h"
#include "IPv4.h"
#include "ReaderCore.h"
#include "foundation/Foundation.h"
#include "portcull/Portcull.h"

namespace {

// This thread's CPU time in nanoseconds: steadier than wall time on a busy machine.
double threadNanos() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

template <class P, class B>
void interleaved(benchmark::State &state, double opsPerRun, P portcull, B baseline) {
    double pTotal = 0, bTotal = 0;
    for (auto _ : state) {
        double t0 = threadNanos();
        portcull();
        double t1 = threadNanos();
        baseline();
        double t2 = threadNanos();
        pTotal += t1 - t0;
        bTotal += t2 - t1;
    }
    double n = double(state.iterations()) * opsPerRun;
    state.counters["portcull_ns_per_op"] = pTotal / n;
    state.counters["baseline_ns_per_op"] = bTotal / n;
    state.counters["ratio"] = bTotal > 0 ? pTotal / bTotal : 0;
}

std::vector<std::string> addressEntries() {
    std::vector<std::string> v;
    for (int i = 0; i < 32; i++) v.push_back("10." + std::to_string(i) + ".0.0/16");
    return v;
}

std::vector<std::string> clients() {
    std::vector<std::string> v;
    for (int i = 0; i < 64; i++) v.push_back("10." + std::to_string(i) + ".7." + std::to_string(i % 250));
    return v;
}

// haveIPAddress: of a mode with 32 network entries, against parsing and matching the same
// texts over a vector of plain entries.
void BM_ModeAddressCheck(benchmark::State &state) {
    ns::Pool outer;
    id list = ns::mutableArray();
    std::vector<portcull::ipv4::Entry> plain;
    for (const std::string &e : addressEntries()) {
        ort::send<void>(list, ORT_SEL("addObject:"), ns::str(e));
        plain.push_back(*portcull::ipv4::parse(e));
    }
    id mode = ort::send<id>(ns::asId(PortcullMode_class()), ORT_SEL("allowForConfig:"), list);
    std::vector<id> texts;
    for (const std::string &c : clients()) texts.push_back(ns::str(c));
    const std::vector<std::string> raw = clients();
    int hits = 0;
    interleaved(
        state, double(raw.size()),
        [&] {
            ns::Pool pool;
            for (id t : texts) hits += ort::send<BOOL>(mode, ORT_SEL("haveIPAddress:"), t);
        },
        [&] {
            for (const std::string &c : raw) {
                auto client = portcull::ipv4::parse(c);
                for (const auto &e : plain)
                    if (client && portcull::ipv4::matches(client->address, e)) {
                        hits++;
                        break;
                    }
            }
        });
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_ModeAddressCheck);

// isPresent: of the mode's host-name tree (200 names), against the same walk over std::map.
void BM_HostNameCheck(benchmark::State &state) {
    ns::Pool outer;
    id tree = ns::autorelease(ort::send<id>(ns::asId(PortcullDomainTree_class()), ORT_SEL("new")));
    ptest::MapDomainTree plain;
    for (int i = 0; i < 200; i++) {
        std::string name = "host" + std::string(1, char('a' + i % 26)) + std::to_string(i) + ".dept" +
                           std::to_string(i % 7) + ".example.com";
        ort::send<void>(tree, ORT_SEL("addDomainName:"), ns::str(name));
        portcull::domain::add(plain, name);
    }
    std::vector<std::string> probes;
    for (int i = 0; i < 64; i++)
        probes.push_back("WWW.host" + std::string(1, char('a' + i % 26)) + std::to_string(i * 3) + ".dept" +
                         std::to_string(i % 7) + ".example.com");
    std::vector<id> texts;
    for (const std::string &p : probes) texts.push_back(ns::str(p));
    int hits = 0;
    interleaved(
        state, double(probes.size()),
        [&] {
            ns::Pool pool;
            for (id t : texts) hits += ort::send<BOOL>(tree, ORT_SEL("isPresent:"), t);
        },
        [&] {
            for (const std::string &p : probes) hits += portcull::domain::isPresent(plain, p);
        });
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_HostNameCheck);

// A builder of plain C++ values: the same structure in std containers.
struct StdBuilder {
    struct Node;
    using Value = std::shared_ptr<Node>;
    struct Node {
        std::string text;
        std::vector<unsigned char> bytes;
        std::vector<Value> list;
        std::map<std::string, Value> dict;
    };
    Value dictionary() { return std::make_shared<Node>(); }
    void set(Value &d, Value k, Value v) { d->dict[k->text] = v; }
    Value array() { return std::make_shared<Node>(); }
    void append(Value &a, Value v) { a->list.push_back(v); }
    Value string(const char *b, std::size_t n) {
        auto v = std::make_shared<Node>();
        v->text.assign(b, n);
        return v;
    }
    Value data(std::vector<unsigned char> &&bytes) {
        auto v = std::make_shared<Node>();
        v->bytes = std::move(bytes);
        return v;
    }
    void log(const char *, const ParseCursor *) {}
};

// Reading a 200-page configuration into Foundation objects, against the same grammar making
// std containers.
void BM_ReadConfiguration(benchmark::State &state) {
    std::string text = "# generated\n{\n  Access = { DefaultAccess = Deny; Order = (Allow, Deny); Allow = (All); Deny = (None); };\n  Pages = {\n";
    for (int i = 0; i < 200; i++)
        text += "    Page" + std::to_string(i) + " = { AllowsOverride = 0; Access = { Allow = (\"10." + std::to_string(i) +
                ".0.0/16\", host" + std::to_string(i) + ".example.com); }; /* page " + std::to_string(i) + " */ };\n";
    text += "  };\n}\n";
    int ok = 0;
    interleaved(
        state, 1,
        [&] {
            ns::Pool pool;
            ParseCursor c{text.data(), text.data(), text.data() + text.size()};
            ok += parseDictionary(&c) != nil;
        },
        [&] {
            StdBuilder b;
            portcull::reader::Parser<StdBuilder> parser(b);
            ParseCursor c{text.data(), text.data(), text.data() + text.size()};
            ok += parser.dictionary(&c) != nullptr;
        });
    benchmark::DoNotOptimize(ok);
}
BENCHMARK(BM_ReadConfiguration);

}  // namespace

BENCHMARK_MAIN();
