// The main of a benchmark program whose cases are compared with one another: repetitions run
// interleaved in a random order by default, so that the machine's changes of speed hit every
// case alike. Flags on the command line come after the default and so override it.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#define VANTLE_INTERLEAVED_BENCHMARK_MAIN()                                                        \
    int main(int argc, char **argv) {                                                              \
        static char interleave[] = "--benchmark_enable_random_interleaving=true";                  \
        std::vector<char *> args(argv, argv + argc);                                              \
        args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);                               \
        int count = static_cast<int>(args.size());                                                \
        args.push_back(nullptr);                                                                   \
        benchmark::Initialize(&count, args.data());                                                \
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;                  \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
