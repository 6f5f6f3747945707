// A cached typed send against a C++ virtual call and a direct call, and a forwarded send
// (libffi closure to a handler) for scale. Run: build/bin/send_bench
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/forward.h"
#include "runtime/send.h"
#include "interleaved_main.h"

namespace {

struct Adder : ort_object {
    int base;
};
int adderAdd(Adder *self, SEL, int a, int b) { return self->base + a + b; }

struct VirtualAdder {
    virtual ~VirtualAdder() = default;
    virtual int add(int a, int b) = 0;
};
struct ConcreteAdder final : VirtualAdder {
    int base = 1;
    int add(int a, int b) override { return base + a + b; }
};
__attribute__((noinline)) VirtualAdder *makeVirtual() { return new ConcreteAdder; }

const char *forwardSignature(id, SEL) { return "i32@0:8i16i24"; }
void forwardHandler(id, SEL, const char *, void **args, void *result) {
    *static_cast<int *>(result) = *static_cast<int *>(args[2]) + *static_cast<int *>(args[3]);
}

id makeAdder() {
    static Class cls = ort::ClassBuilder("BenchAdder", "Object", sizeof(Adder)).method("add:to:", adderAdd).build();
    id obj = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    reinterpret_cast<Adder *>(obj)->base = 1;
    return obj;
}

void BM_VirtualCall(benchmark::State &state) {
    VirtualAdder *v = makeVirtual();
    int x = 0;
    for (auto _ : state) {
        x = v->add(x, 1);
        benchmark::DoNotOptimize(x);
    }
    delete v;
}

void BM_CachedTypedSend(benchmark::State &state) {
    id obj = makeAdder();
    SEL sel = sel_registerName("add:to:");
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(obj);
        x = ort::send<int>(obj, sel, x, 1);
        benchmark::DoNotOptimize(x);
    }
    ort::send<id>(obj, ORT_SEL("free"));
}

// Sends of six selectors in turn to one class, each in its cache: quoted against the single
// cached send above, it shows what probing past other selectors' buckets costs.
void BM_CachedSendsOfSixSelectors(benchmark::State &state) {
    static const char *names[] = {"add:to:", "plus:to:", "sum:to:", "addOne:to:", "addTwo:to:", "addMore:to:"};
    static Class cls = [] {
        ort::ClassBuilder b("BenchSixAdder", "Object", sizeof(Adder));
        for (const char *n : names) b.method(n, adderAdd);
        return b.build();
    }();
    id obj = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    reinterpret_cast<Adder *>(obj)->base = 1;
    SEL sels[6];
    for (int i = 0; i < 6; ++i) sels[i] = sel_registerName(names[i]);
    int x = 0;
    for (auto _ : state) {
        for (SEL sel : sels) {
            benchmark::DoNotOptimize(obj);
            x = ort::send<int>(obj, sel, x, 1);
        }
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
    ort::send<id>(obj, ORT_SEL("free"));
}

void BM_ForwardedSend(benchmark::State &state) {
    struct Empty : ort_object {};
    static Class cls = ort::ClassBuilder("BenchForwardee", "Object", sizeof(Empty)).build();
    id obj = ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("new"));
    ort_forward_signature = forwardSignature;
    ort_forward_handler = forwardHandler;
    SEL sel = sel_registerName("add:to:");
    int x = 0;
    for (auto _ : state) {
        x = ort::send<int>(obj, sel, x, 1);
        benchmark::DoNotOptimize(x);
    }
    ort_forward_signature = nullptr;
    ort_forward_handler = nullptr;
    ort::send<id>(obj, ORT_SEL("free"));
}

// The method record of a root method looked up from a class three levels down, each level
// with 40 methods of its own (what the core's message send asks for on every send).
void BM_MethodRecordLookup(benchmark::State &state) {
    static Class leaf = [] {
        Class cls = reinterpret_cast<Class>(objc_getClass("Object"));
        for (int level = 0; level < 3; level++) {
            std::string name = "BenchDeep" + std::to_string(level);
            ort::ClassBuilder b(name.c_str(), cls, sizeof(Adder));
            for (int i = 0; i < 40; i++) {
                std::string selector = "m" + std::to_string(level) + "_" + std::to_string(i) + ":to:";
                b.method(selector.c_str(), adderAdd);
            }
            cls = b.build();
        }
        return cls;
    }();
    SEL sel = ORT_SEL("respondsTo:");
    for (auto _ : state) benchmark::DoNotOptimize(class_getInstanceMethod(leaf, sel));
}

}  // namespace

// Repetitions run interleaved (interleaved_main.h), so that speed changes hit every case alike.
BENCHMARK(BM_VirtualCall)->Repetitions(5);
BENCHMARK(BM_CachedTypedSend)->Repetitions(5);
BENCHMARK(BM_CachedSendsOfSixSelectors)->Repetitions(5);
BENCHMARK(BM_ForwardedSend)->Repetitions(5);
BENCHMARK(BM_MethodRecordLookup)->Repetitions(5);
VANTLE_INTERLEAVED_BENCHMARK_MAIN()
