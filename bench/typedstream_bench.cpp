// Typed streams against the Foundation archiver: writing a file of 100,000 numbers or strings
// and reading it back. Each iteration runs the typed stream and then the archiver (which
// writes its data with writeToFile:atomically: and reads it with dataWithContentsOfFile:), so
// both see the same machine state; the counters report each side's time per element and the
// ratio typed stream / archiver.
//   Doubles, Strings          one item per element (NXWriteType / encodeValueOfObjCType:at:)
//   DoubleArray               one array item (NXWriteArray / encodeArrayOfObjCType:count:at:)
//   NumberObjects, StringObjects   an NSArray of NSNumbers or NSStrings as the root object
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "runtime/typedstream.h"

namespace {

// Times two ways of saving the same 100,000 elements to a file and loading them again. Each
// benchmark hands a pair of closures to interleaved, which times them in turn; the closures go
// through streamRoundTrip or archiveRoundTrip, which open, write, close and reread the file and
// call back for the elements alone. Inputs are built once, outside the timed loop, and the files
// share one temporary directory that main deletes after the last benchmark. A read callback has to
// ask for the same types, in the same order and number, as its write callback put in.
constexpr int kCount = 100000;
using Clock = std::chrono::steady_clock;

// The directory is made on the first call and its name kept for the life of the process, so both
// paths and the removal in main agree. mkdtemp writes the final name over the X's, which is why
// the pattern is a writable array and not a pointer to a literal.
const std::string &dir() {
    static std::string d = [] {
        char pattern[] = "/tmp/typedstream-bench-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return d;
}
// One file per side, both in the same directory and so on the same file system; every iteration
// writes them anew.
std::string streamPath() { return dir() + "/bench.ts"; }
std::string archivePath() { return dir() + "/bench.archive"; }

// Values run from -7.25 in steps of 1.5 to 149991.25. Each has a fraction of .25 or .75, so none
// is a whole number, and each is exact in binary.
const std::vector<double> &doubles() {
    static std::vector<double> v = [] {
        std::vector<double> d(kCount);
        for (int i = 0; i < kCount; i++) d[i] = i * 1.5 - 7.25;
        return d;
    }();
    return v;
}
// The texts are all different, from "element-0" (9 characters) to "element-99999" (13).
const std::vector<std::string> &texts() {
    static std::vector<std::string> v = [] {
        std::vector<std::string> t;
        for (int i = 0; i < kCount; i++) t.push_back("element-" + std::to_string(i));
        return t;
    }();
    return v;
}

// Clock readings are shared: t1 ends the typed stream's turn and starts the archiver's, so nothing
// falls between them. The time is wall time, and covers file access and the clean-up each closure
// does before it returns.
template <class T, class A>
void interleaved(benchmark::State &state, T typed, A archiver) {
    double tTotal = 0, aTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        typed();
        auto t1 = Clock::now();
        archiver();
        auto t2 = Clock::now();
        tTotal += std::chrono::duration<double, std::nano>(t1 - t0).count();
        aTotal += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // Totals are divided by all elements handled: 10 iterations make 1,000,000, so a total of 50
    // ms gives 50 ns per element. A ratio below 1 means the typed stream was faster.
    double n = double(state.iterations()) * kCount;
    state.counters["typedstream_ns_per_elem"] = tTotal / n;
    state.counters["archiver_ns_per_elem"] = aTotal / n;
    state.counters["ratio"] = aTotal > 0 ? tTotal / aTotal : 0;
}

// The archiver's side: encode into data, write the file; read the file, decode.
template <class E, class D>
void archiveRoundTrip(E encode, D decode) {
    // Declared first and so destroyed last, after both Refs have let go of the archiver and the
    // unarchiver. Its draining falls within the archiver's measured time.
    ns::Pool pool;
    id data = ns::mutableData();
    ns::Ref a = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSArchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForWritingWithMutableData:"), data));
    encode(a.get());
    ort::send<BOOL>(ort::send<id>(a.get(), ORT_SEL("archiverData")), ORT_SEL("writeToFile:atomically:"),
                    ns::str(archivePath()), YES);
    id back = ort::send<id>(ns::asId(NSData_class()), ORT_SEL("dataWithContentsOfFile:"), ns::str(archivePath()));
    ns::Ref u = ns::adopt(ort::send<id>(ort::send<id>(ns::asId(NSUnarchiver_class()), ORT_SEL("alloc")),
                                        ORT_SEL("initForReadingWithData:"), back));
    decode(u.get());
}

// The writer is closed before the path is opened again, because closing is what completes the file
// for the reader.
template <class W, class R>
void streamRoundTrip(W write, R read) {
    ns::Pool pool;
    NXTypedStream *w = NXOpenTypedStreamForFile(streamPath().c_str(), NX_WRITEONLY);
    write(w);
    NXCloseTypedStream(w);
    NXTypedStream *r = NXOpenTypedStreamForFile(streamPath().c_str(), NX_READONLY);
    read(r);
    NXCloseTypedStream(r);
}

void BM_Doubles(benchmark::State &state) {
    // Fetched before the loop, so that building the vector on first use is not timed.
    const auto &v = doubles();
    interleaved(
        state,
        [&] {
            streamRoundTrip([&](NXTypedStream *s) { for (double d : v) NXWriteType(s, "d", &d); },
                            [&](NXTypedStream *s) {
                                double sum = 0, d;
                                // The comma keeps the read ahead of the addition: d has no value
                                // until NXReadType fills it.
                                for (int i = 0; i < kCount; i++) NXReadType(s, "d", &d), sum += d;
                                benchmark::DoNotOptimize(sum);
                            });
        },
        [&] {
            archiveRoundTrip([&](id a) { for (double d : v) ns::encodeValue(a, d); },
                             [&](id u) {
                                 double sum = 0;
                                 for (int i = 0; i < kCount; i++) sum += ns::decodeValue<double>(u);
                                 benchmark::DoNotOptimize(sum);
                             });
        });
}

void BM_DoubleArray(benchmark::State &state) {
    const auto &v = doubles();
    // Sized in advance, since both array reads store kCount doubles straight into it; the two
    // sides and all iterations reuse the one buffer.
    std::vector<double> back(kCount);
    interleaved(
        state,
        [&] {
            streamRoundTrip([&](NXTypedStream *s) { NXWriteArray(s, "d", kCount, v.data()); },
                            [&](NXTypedStream *s) { NXReadArray(s, "d", kCount, back.data()); });
        },
        [&] {
            archiveRoundTrip(
                [&](id a) {
                    // A selector carries no prototype that would convert the arguments, so the
                    // casts give the count and the pointer the types the method takes.
                    ort::send<void>(a, ORT_SEL("encodeArrayOfObjCType:count:at:"), "d", NSUInteger(kCount),
                                    static_cast<const void *>(v.data()));
                },
                [&](id u) {
                    ort::send<void>(u, ORT_SEL("decodeArrayOfObjCType:count:at:"), "d", NSUInteger(kCount),
                                    static_cast<void *>(back.data()));
                });
        });
}

void BM_Strings(benchmark::State &state) {
    const auto &t = texts();
    interleaved(
        state,
        [&] {
            streamRoundTrip(
                [&](NXTypedStream *s) {
                    for (const std::string &x : t) {
                        // A "*" item is passed as the address of a char pointer, so the result of
                        // c_str() needs a variable of its own.
                        const char *p = x.c_str();
                        NXWriteType(s, "*", &p);
                    }
                },
                [&](NXTypedStream *s) {
                    size_t total = 0;
                    for (int i = 0; i < kCount; i++) {
                        char *p;
                        NXReadType(s, "*", &p);
                        total += std::strlen(p);
                        // The string read from a typed stream belongs to the caller, so it is
                        // freed on each turn, within the measured time.
                        std::free(p);
                    }
                    benchmark::DoNotOptimize(total);
                });
        },
        [&] {
            archiveRoundTrip(
                [&](id a) {
                    for (const std::string &x : t) {
                        const char *p = x.c_str();
                        ort::send<void>(a, ORT_SEL("encodeValueOfObjCType:at:"), "*", static_cast<const void *>(&p));
                    }
                },
                [&](id u) {
                    size_t total = 0;
                    for (int i = 0; i < kCount; i++) {
                        char *p;
                        ort::send<void>(u, ORT_SEL("decodeValueOfObjCType:at:"), "*", static_cast<void *>(&p));
                        total += std::strlen(p);
                    }
                    benchmark::DoNotOptimize(total);
                });
        });
}

// make(i) supplies element i. All objects and the array exist before timing starts, so only
// archiving, reading back and releasing the copies are measured.
template <class Make>
void objectsBench(benchmark::State &state, Make make) {
    ns::Pool pool;
    std::vector<id> items;
    for (int i = 0; i < kCount; i++) items.push_back(make(i));
    // The retain gives the Ref a reference of its own to adopt; without it the Ref's release would
    // take away one that the pool still has to give up.
    ns::Ref array = ns::adopt(ns::retain(ort::send<id>(ns::asId(NSArray_class()), ORT_SEL("arrayWithObjects:count:"),
                                                       static_cast<const id *>(items.data()), NSUInteger(kCount))));
    interleaved(
        state,
        [&] {
            streamRoundTrip([&](NXTypedStream *s) { NXWriteRootObject(s, array.get()); },
                            [&](NXTypedStream *s) {
                                // NXReadObject's result is owned here and released by hand, while
                                // the archiver's decoded array is left to the pool in
                                // archiveRoundTrip. Both ways the copy's release is timed.
                                id back = NXReadObject(s);
                                benchmark::DoNotOptimize(ns::count(back));
                                ns::release(back);
                            });
        },
        [&] {
            archiveRoundTrip([&](id a) { ort::send<void>(a, ORT_SEL("encodeRootObject:"), array.get()); },
                             [&](id u) { benchmark::DoNotOptimize(ns::count(ns::decodeObject(u))); });
        });
}

void BM_NumberObjects(benchmark::State &state) {
    objectsBench(state, [](int i) { return ns::num(i * 1.5); });
}
void BM_StringObjects(benchmark::State &state) {
    // The first call builds the texts, still ahead of the timed loop.
    objectsBench(state, [](int i) { return ns::str(texts()[i]); });
}

// The unit applies to the library's own time column, which covers both sides of an iteration
// together; the counters stay in nanoseconds per element.
BENCHMARK(BM_Doubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringObjects)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out because the directory must go after the last benchmark has used it. If no benchmark
// ran, the call to dir() creates the directory just before it is removed.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + dir() + "'").c_str());
    return 0;
}
