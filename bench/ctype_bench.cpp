// Conversion dispatch through a language's C type table (done for every argument and result of
// a send) against calling the handler directly, and a protocol lookup by name against the bare
// hash lookup underneath it.
// Run: build/bin/ctype_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include "ostrel/QFCType.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFProtocol.h"
#include "runtime/builder.h"

namespace {

// A plain copy of one int, so that little besides the dispatch around it is measured.
int storeInt(void *, Tcl_DString *, void *value, void *location, char, QFOstrelCType *, int) {
    *static_cast<int *>(location) = *static_cast<int *>(value);
    return 0;
}

QFOstrelCTypeTable *benchTable() {
    // Set up once, by whichever benchmark runs first. Every caller gets here before its timed
    // loop, so neither the initialization nor the registrations are counted.
    static QFOstrelCTypeTable *table = [] {
        QFOstrel_Init(nullptr);
        QFOstrelCTypeTable *t =
            QFOstrel_NewCTypeTable("CTypeBench", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        QFOstrel_AddCType(t, "i", "int", storeInt, nullptr, nullptr, nullptr);
        // All three types share storeInt, so the dispatch benchmarks can pass the same int buffers
        // whatever the encoding says.
        QFOstrel_AddCType(t, "#", "Class", storeInt, nullptr, nullptr, nullptr);
        QFOstrel_AddCType(t, "{?=\"x\"i\"y\"i\"width\"i\"height\"i\"depth\"i\"time\"d}", "box", storeInt,
                          nullptr, nullptr, nullptr);
        return t;
    }();
    return table;
}

void BM_HandlerDirect(benchmark::State &state) {
    // The entry is looked up once, outside the loop, which makes this the baseline without any
    // search of the table.
    QFOstrelCType *entry = QFOstrel__CTypeTFind(benchTable(), "i");
    int value = 7, location = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storeInt(nullptr, nullptr, &value, &location, 0, entry, 0));
        benchmark::ClobberMemory();
    }
}

void dispatch(benchmark::State &state, const char *encoding) {
    QFOstrelCTypeTable *table = benchTable();
    int value = 7, location = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QFOstrel_I2C(nullptr, nullptr, table, &value, &location, 0, encoding, 0));
        benchmark::ClobberMemory();
    }
}
// The digits after the type, here and in the struct below, are not part of the registered
// encodings "i" and the box.
void BM_I2C_Int(benchmark::State &state) { dispatch(state, "i16"); }
// A const-qualified pointer to the class structure, where the table has "#" registered.
void BM_I2C_QualifiedAlias(benchmark::State &state) { dispatch(state, "r^{_objc_class}"); }
// The box was registered with field names; this encoding has the same field types without them.
void BM_I2C_LongStruct(benchmark::State &state) { dispatch(state, "{?=iiiiid}8"); }

Protocol *benchProtocol() {
    static Protocol *protocol = [] {
        // Called for its side effect: QFOstrel_Init must have run before a protocol is added.
        benchTable();
        return QFOstrel_AddProtocol(ort::makeProtocol("CTypeBenchProtocol", {}, {}), 0);
    }();
    return protocol;
}

// The same kind of lookup in a Tcl hash table of one protocol name.
void BM_ProtocolHashOnly(benchmark::State &state) {
    Tcl_HashTable hash;
    Tcl_InitHashTable(&hash, TCL_STRING_KEYS);
    int isNew = 0;
    // The loop below measures finding the entry; the stored protocol is not read back.
    Tcl_SetHashValue(Tcl_CreateHashEntry(&hash, "CTypeBenchProtocol", &isNew), benchProtocol());
    for (auto _ : state) benchmark::DoNotOptimize(Tcl_FindHashEntry(&hash, "CTypeBenchProtocol"));
    // Frees the table's entries but not the protocol, which later benchmarks still use.
    Tcl_DeleteHashTable(&hash);
}
void BM_ProtocolLookupByName(benchmark::State &state) {
    // Makes sure the protocol is registered before timing starts, so the loop measures lookups
    // that can succeed.
    benchProtocol();
    for (auto _ : state) benchmark::DoNotOptimize(QFOstrel_LookupProtocol(Nil, "CTypeBenchProtocol"));
}

BENCHMARK(BM_HandlerDirect);
BENCHMARK(BM_I2C_Int);
BENCHMARK(BM_I2C_QualifiedAlias);
BENCHMARK(BM_I2C_LongStruct);
BENCHMARK(BM_ProtocolHashOnly);
BENCHMARK(BM_ProtocolLookupByName);

}  // namespace

BENCHMARK_MAIN();
