// QFOstrel_MsgSend of a two-int method (arguments and result converted through a minimal
// language table whose values are ints) against the runtime's typed send of the same method,
// repetitions interleaved; compare the medians. The send's lookup is remembered after the
// first send, so this is the road a script's repeated call takes.
//
// BM_HandlerFloor is the least any such send can cost: a function with the send's arguments
// that only calls the two argument handlers and the result handler through pointers, with the
// values passing through memory as the handlers' interface has them, and the method through
// its implementation found once. No check, no lookup: what is left of QFOstrel_MsgSend's time
// above it is its own.
// BM_MsgSendOverFloor runs the two in alternating batches in one loop: its counter
// msgsend_over_floor is the ratio least disturbed by the machine's changes of speed.
// Run: build/bin/msgsend_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/send.h"
#include "interleaved_main.h"

namespace {

struct Adder : ort_object {};
int adderAdd(Adder *, SEL, int a, int b) { return a + b; }

int i2cInt(void *, Tcl_DString *, void *value, void *location, char, QFOstrelCType *, int) {
    *static_cast<int *>(location) = *static_cast<int *>(value);
    return 0;
}
int c2iInt(void *, Tcl_DString *, void *value, void *location, char, QFOstrelCType *, int flags) {
    *static_cast<int *>(value) = (flags & QFOSTREL_FLAG_WHOLE_WORD) ? static_cast<int>(*static_cast<int64_t *>(location))
                                                                    : *static_cast<int *>(location);
    return 0;
}
int c2iObject(void *, Tcl_DString *, void *, void *, char, QFOstrelCType *, int) { return 0; }

struct Fixture {
    QFOstrelCTypeTable *table;
    id obj;
    SEL sel;
    Fixture() {
        QFOstrel_Init(nullptr);
        table = QFOstrel_NewCTypeTable("BenchInts", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        QFOstrel_AddCType(table, "i", "int", i2cInt, nullptr, c2iInt, nullptr);
        QFOstrel_AddCType(table, "@", "id", nullptr, nullptr, c2iObject, nullptr);
        Class cls = ort::ClassBuilder("BenchMsgSendAdder", "Object", sizeof(Adder)).method("add:to:", adderAdd).build();
        obj = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
        sel = sel_registerName("add:to:");
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_TypedSend(benchmark::State &state) {
    Fixture &f = fixture();
    int x = 0;
    for (auto _ : state) {
        x = ort::send<int>(f.obj, f.sel, x & 0xffff, 1);
        benchmark::DoNotOptimize(x);
    }
}

// The handlers and the implementation as a send finds them, opaque to the compiler.
struct FloorRoad {
    QFOstrelConvHandler i2c[2];
    QFOstrelConvHandler c2i;
    uint64_t (*function)(uint64_t, uint64_t, uint64_t, uint64_t);
};

[[gnu::noinline]] int floorSend(const FloorRoad &road, void *interp, Tcl_DString *error, QFOstrelCTypeTable *, int,
                                void *receiver, SEL sel, QFMethodDesc *, int, void **argv, void *result) noexcept {
    uint64_t block[4] = {reinterpret_cast<uintptr_t>(receiver), reinterpret_cast<uintptr_t>(sel), 0, 0};
    if (road.i2c[0](interp, error, argv[2], block + 2, 0, nullptr, 0) == 1) return 1;
    if (road.i2c[1](interp, error, argv[3], block + 3, 0, nullptr, 0) == 1) return 1;
    uint32_t x, y;  // read as the handlers wrote them, 4 bytes each
    std::memcpy(&x, block + 2, sizeof x);
    std::memcpy(&y, block + 3, sizeof y);
    auto r = static_cast<int32_t>(road.function(block[0], block[1], x, y));
    uint64_t image[2] = {static_cast<uint64_t>(static_cast<int64_t>(r)), 0};
    return road.c2i(interp, error, result, image, 0, nullptr, QFOSTREL_FLAG_WHOLE_WORD) == 1;
}

// The loop both sends are timed in: each result feeds the next send's first argument.
template <class Send>
void timeSends(benchmark::State &state, Send send) {
    Fixture &f = fixture();
    int a = 0, b = 1, result = 0, unused = 0;
    void *argv[4] = {&unused, &unused, &a, &b};
    Tcl_DString error;
    Tcl_DStringInit(&error);
    for (auto _ : state) {
        a = result & 0xffff;
        if (send(f, &error, argv, &result) != 0) state.SkipWithError("send failed");
        benchmark::DoNotOptimize(result);
    }
    Tcl_DStringFree(&error);
}

void BM_HandlerFloor(benchmark::State &state) {
    Fixture &setup = fixture();
    FloorRoad road{{i2cInt, i2cInt}, c2iInt, reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t)>(
                                                  ort_msg_lookup(setup.obj, setup.sel))};
    FloorRoad *opaque = &road;
    benchmark::DoNotOptimize(opaque);
    timeSends(state, [opaque](Fixture &f, Tcl_DString *error, void **argv, int *result) {
        return floorSend(*opaque, nullptr, error, f.table, 0, f.obj, f.sel, nullptr, 4, argv, result);
    });
}

void BM_MsgSend(benchmark::State &state) {
    timeSends(state, [](Fixture &f, Tcl_DString *error, void **argv, int *result) {
        return QFOstrel_MsgSend(nullptr, error, f.table, 0, f.obj, f.sel, nullptr, 4, argv, result);
    });
}

// The two sends of BM_HandlerFloor and BM_MsgSend in alternating batches inside one timed
// loop, each batch timed on its own, the first batch of each pair by turns: a change of the
// machine's speed (it changes within a second here) falls on both alike, where the separate
// cases' repetitions may each meet a different moment. Counters: msgsend_over_floor, the
// ratio of the two sums, and each send's ns.
void BM_MsgSendOverFloor(benchmark::State &state) {
    constexpr int kBatch = 256;
    Fixture &f = fixture();
    FloorRoad road{{i2cInt, i2cInt}, c2iInt, reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t)>(
                                                  ort_msg_lookup(f.obj, f.sel))};
    FloorRoad *opaque = &road;
    benchmark::DoNotOptimize(opaque);
    int a = 0, b = 1, result = 0, unused = 0;
    void *argv[4] = {&unused, &unused, &a, &b};
    Tcl_DString error;
    Tcl_DStringInit(&error);
    using Clock = std::chrono::steady_clock;
    Clock::duration floorTime{}, sendTime{};
    bool failed = false;
    auto floorBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            a = result & 0xffff;
            failed |= floorSend(*opaque, nullptr, &error, f.table, 0, f.obj, f.sel, nullptr, 4, argv, &result) != 0;
            benchmark::DoNotOptimize(result);
        }
        floorTime += Clock::now() - start;
    };
    auto sendBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            a = result & 0xffff;
            failed |= QFOstrel_MsgSend(nullptr, &error, f.table, 0, f.obj, f.sel, nullptr, 4, argv, &result) != 0;
            benchmark::DoNotOptimize(result);
        }
        sendTime += Clock::now() - start;
    };
    bool floorFirst = true;
    for (auto _ : state) {
        if (floorFirst) {
            floorBatch();
            sendBatch();
        } else {
            sendBatch();
            floorBatch();
        }
        floorFirst = !floorFirst;
    }
    Tcl_DStringFree(&error);
    if (failed) state.SkipWithError("send failed");
    const double sends = static_cast<double>(state.iterations()) * kBatch;
    state.counters["msgsend_over_floor"] =
        std::chrono::duration<double>(sendTime).count() / std::chrono::duration<double>(floorTime).count();
    state.counters["floor_ns"] = std::chrono::duration<double, std::nano>(floorTime).count() / sends;
    state.counters["msgsend_ns"] = std::chrono::duration<double, std::nano>(sendTime).count() / sends;
}

}  // namespace

BENCHMARK(BM_TypedSend)->Repetitions(5);
BENCHMARK(BM_HandlerFloor)->Repetitions(5);
BENCHMARK(BM_MsgSend)->Repetitions(5);
BENCHMARK(BM_MsgSendOverFloor)->Repetitions(5);
VANTLE_INTERLEAVED_BENCHMARK_MAIN()
