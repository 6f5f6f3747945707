// The core's per-object paths against the runtime underneath them: allocation and free through
// the observer chains (with the naming observer installed) against the runtime's own hooks,
// and the id validity test against the runtime's bare state query, and naming an already
// named object.
// Run: build/bin/core_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include "ostrel/Fennic.h"
#include "ostrel/QFLifetime.h"
#include "ostrel/QFOstrel.h"
#include "runtime/builder.h"
#include "runtime/send.h"

namespace {

// The runtime's hooks as they are before the core wraps them (taken at load time).
id (*const rawZoneAlloc)(Class, size_t, NXZone *) = _zoneAlloc;
id (*const rawDealloc)(id) = _dealloc;

Class benchClass() {
    static Class cls = [] {
        QFOstrel_Init(nullptr);
        return ort::ClassBuilder("CoreBenchThing", "Object", sizeof(ort_object)).build();
    }();
    return cls;
}

void BM_AllocFree_RuntimeHooks(benchmark::State &state) {
    Class cls = benchClass();
    for (auto _ : state) {
        id object = rawZoneAlloc(cls, 0, NXDefaultMallocZone());
        benchmark::DoNotOptimize(object);
        rawDealloc(object);
    }
}

void BM_AllocFree_ObserverChains(benchmark::State &state) {
    Class cls = benchClass();
    static bool once = [] {
        QFOstrel_RegisterRegister([](id) {});
        return true;
    }();
    benchmark::DoNotOptimize(once);
    for (auto _ : state) {
        id object = _zoneAlloc(cls, 0, NXDefaultMallocZone());
        benchmark::DoNotOptimize(object);
        _dealloc(object);
    }
}

void BM_ObjectState(benchmark::State &state) {
    id object = ort::send<id>(reinterpret_cast<id>(benchClass()), ORT_SEL("new"));
    for (auto _ : state) benchmark::DoNotOptimize(ort_object_state(object));
    ort::send<id>(object, ORT_SEL("free"));
}

void BM_IsIdInvalid(benchmark::State &state) {
    id object = ort::send<id>(reinterpret_cast<id>(benchClass()), ORT_SEL("new"));
    for (auto _ : state) benchmark::DoNotOptimize(QFOstrel_IsIdInvalid(object));
    ort::send<id>(object, ORT_SEL("free"));
}

void BM_RegisterObject_AlreadyNamed(benchmark::State &state) {
    id object = ort::send<id>(reinterpret_cast<id>(benchClass()), ORT_SEL("new"));
    Fennic_RegisterObject(object);
    for (auto _ : state) benchmark::DoNotOptimize(Fennic_RegisterObject(object));
    ort::send<id>(object, ORT_SEL("free"));
}

BENCHMARK(BM_AllocFree_RuntimeHooks);
BENCHMARK(BM_AllocFree_ObserverChains);
BENCHMARK(BM_ObjectState);
BENCHMARK(BM_IsIdInvalid);
BENCHMARK(BM_RegisterObject_AlreadyNamed);

}  // namespace

BENCHMARK_MAIN();
