// Foundation collections against the standard library: building and reading a 100,000-element
// array and dictionary of numbers and strings. Each iteration runs the Foundation version and
// the std version back to back, so both see the same machine state; the counters report each
// side's time per element and their ratio (Foundation / std).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "foundation/Foundation.h"

namespace {

constexpr int kCount = 100000;

const std::vector<std::string> &texts() {
    static std::vector<std::string> t = [] {
        std::vector<std::string> v;
        v.reserve(kCount);
        for (int i = 0; i < kCount; i++) v.push_back("element-" + std::to_string(i));
        return v;
    }();
    return t;
}

using Clock = std::chrono::steady_clock;

template <class F, class S>
void interleaved(benchmark::State &state, F foundation, S standard) {
    double fTotal = 0, sTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        foundation();
        auto t1 = Clock::now();
        standard();
        auto t2 = Clock::now();
        fTotal += std::chrono::duration<double, std::nano>(t1 - t0).count();
        sTotal += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double n = double(state.iterations()) * kCount;
    state.counters["foundation_ns_per_elem"] = fTotal / n;
    state.counters["std_ns_per_elem"] = sTotal / n;
    state.counters["ratio"] = sTotal > 0 ? fTotal / sTotal : 0;
}

// An array whose even elements are numbers and odd ones strings; read back by index.
void BM_Array_NumbersAndStrings(benchmark::State &state) {
    const auto &t = texts();
    interleaved(
        state,
        [&] {
            ns::Pool pool;
            id a = ns::mutableArray(kCount);
            for (int i = 0; i < kCount; i++)
                ort::send<void>(a, ORT_SEL("addObject:"), i % 2 ? ns::str(t[i]) : ns::num(i));
            long long sum = 0;
            for (NSUInteger i = 0; i < kCount; i++) {
                id o = ort::send<id>(a, ORT_SEL("objectAtIndex:"), i);
                sum += i % 2 ? static_cast<long long>(ort::send<NSUInteger>(o, ORT_SEL("length")))
                             : ort::send<long long>(o, ORT_SEL("longLongValue"));
            }
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            std::vector<std::variant<long long, std::string>> v;
            v.reserve(kCount);
            for (int i = 0; i < kCount; i++) {
                if (i % 2)
                    v.emplace_back(std::string(t[i]));
                else
                    v.emplace_back(static_cast<long long>(i));
            }
            long long sum = 0;
            for (std::size_t i = 0; i < v.size(); i++)
                sum += i % 2 ? static_cast<long long>(std::get<std::string>(v[i]).size()) : std::get<long long>(v[i]);
            benchmark::DoNotOptimize(sum);
        });
}
BENCHMARK(BM_Array_NumbersAndStrings)->Unit(benchmark::kMillisecond);

// A dictionary from string keys to numbers (even keys) and strings (odd keys); every key is
// then looked up with a separately made equal key, as a caller holding its own text would.
void BM_Dictionary_StringKeys(benchmark::State &state) {
    const auto &t = texts();
    interleaved(
        state,
        [&] {
            ns::Pool pool;
            id d = ns::mutableDict(kCount);
            for (int i = 0; i < kCount; i++)
                ort::send<void>(d, ORT_SEL("setObject:forKey:"), i % 2 ? ns::str(t[i]) : ns::num(i), ns::str(t[i]));
            long long found = 0;
            for (int i = 0; i < kCount; i++) {
                ns::Pool inner;
                found += ort::send<id>(d, ORT_SEL("objectForKey:"), ns::str(t[i])) != nil;
            }
            benchmark::DoNotOptimize(found);
        },
        [&] {
            std::unordered_map<std::string, std::variant<long long, std::string>> m;
            m.reserve(kCount);
            for (int i = 0; i < kCount; i++) {
                if (i % 2)
                    m.emplace(std::string(t[i]), std::string(t[i]));
                else
                    m.emplace(std::string(t[i]), static_cast<long long>(i));
            }
            long long found = 0;
            for (int i = 0; i < kCount; i++) found += m.count(std::string(t[i]));
            benchmark::DoNotOptimize(found);
        });
}
BENCHMARK(BM_Dictionary_StringKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
