// Signatures and type sizes on the send path. A receiver that supplies its signature at run
// time costs one memo lookup per send after the first: compared here with building the
// encoding afresh each time. Sizing a structure is compared with the bare scan of its text
// (strlen), the least any parse can cost.
// Run: build/bin/typespec_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstring>

#include "ostrel/QFMethod.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTypeSpec.h"

namespace {

const char *const kTypes = "{?=dd}@:i{?=ii}d@\"NSString\"^v";
const char *const kPieces[] = {"{?=dd}", "@", ":", "i", "{?=ii}", "d", "@\"NSString\"", "^v"};
const char *const kStruct = "{outer=i{inner=cd}[4s]{?=c^i}q}";

void BM_Signature_MemoHit(benchmark::State &state) {
    QFOstrel_Init(nullptr);
    QFMethod_SignatureForString(kTypes);
    for (auto _ : state) benchmark::DoNotOptimize(QFMethod_SignatureForString(kTypes));
}

void BM_Signature_BuildEachTime(benchmark::State &state) {
    Tcl_DString out;
    Tcl_DStringInit(&out);
    for (auto _ : state) {
        Tcl_DStringSetLength(&out, 0);
        benchmark::DoNotOptimize(QFOstrel_GetMethodDescription(nullptr, 8, const_cast<const char **>(kPieces), &out));
    }
    Tcl_DStringFree(&out);
}

void BM_Struct_Strlen(benchmark::State &state) {
    const char *volatile text = kStruct;
    for (auto _ : state) benchmark::DoNotOptimize(std::strlen(text));
}

void BM_Struct_SizeOfType(benchmark::State &state) {
    const char *volatile text = kStruct;
    for (auto _ : state) benchmark::DoNotOptimize(QFTypeSpec_SizeOfType(text));
}

}  // namespace

BENCHMARK(BM_Signature_MemoHit);
BENCHMARK(BM_Signature_BuildEachTime);
BENCHMARK(BM_Struct_Strlen);
BENCHMARK(BM_Struct_SizeOfType);
BENCHMARK_MAIN();
