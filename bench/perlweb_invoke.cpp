// A message sent from C++ to a Perl object (QFPerlObject's invokeMethod:withArgs:classMethod:
// listContext:, a method of two arguments, arguments and result converted by the runtime's
// hooks) against calling the same Perl sub with call_sv directly (two integer arguments, the
// result read as an integer). Each iteration runs a batch of each, back to back, so that speed
// changes of the machine hit both sides alike. Counters: each side's time per call and their
// ratio (proxy / direct), in the thread's CPU time (the machine is shared; wall time would
// count other processes' turns).
// Run: build/bin/perlweb_invoke_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <time.h>

#include "embed_support.h"
#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "vantle/convert.h"
#include "vantle/magic.h"
#include "vantle/perl_object.h"

namespace {

double cpuNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}
const int kBatch = 1000;

void BM_InvokeAgainstCallSV(benchmark::State &state) {
    quillet::test::Interpreter interpreter;
    interpreter.eval("use Quillet; package Bench; sub add { my ($self, $a, $b) = @_; $a + $b } 1");
    PerlInterpreter *my_perl = interpreter.perl();
    Vantle_MagicInit(aTHX);
    Vantle_ConvertInit();
    ns::Pool pool;
    ns::Ref proxy = ns::adopt(ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc")),
                                            ORT_SEL("initInInterp:stashName:magic:"), nil, ns::str("Bench"), char(0)));
    ns::Ref args(ns::array({ns::num(2), ns::num(3)}));
    SV *self = static_cast<SV *>(reinterpret_cast<QFPerlVar *>(proxy.get())->sv);
    CV *add = get_cv("Bench::add", 0);
    const SEL invoke = ORT_SEL("invokeMethod:withArgs:classMethod:listContext:");
    long long sink = 0;
    double proxyTotal = 0, directTotal = 0;
    for (auto _ : state) {
        const double t0 = cpuNanoseconds();
        {
            ns::Pool batch;
            for (int i = 0; i < kBatch; i++) {
                id result = ort::send<id>(proxy.get(), invoke, "add", args.get(), char(0), char(0));
                sink += ns::longLongValue(result);
            }
        }
        const double t1 = cpuNanoseconds();
        for (int i = 0; i < kBatch; i++) {
            dSP;
            ENTER;
            SAVETMPS;
            PUSHMARK(SP);
            XPUSHs(self);
            mXPUSHi(2);
            mXPUSHi(3);
            PUTBACK;
            int count = call_sv(reinterpret_cast<SV *>(add), G_SCALAR | G_EVAL);
            SPAGAIN;
            if (count == 1) sink += POPi;
            PUTBACK;
            FREETMPS;
            LEAVE;
        }
        const double t2 = cpuNanoseconds();
        proxyTotal += t1 - t0;
        directTotal += t2 - t1;
    }
    benchmark::DoNotOptimize(sink);
    const double calls = double(state.iterations()) * kBatch;
    state.counters["proxy_ns"] = proxyTotal / calls;
    state.counters["call_sv_ns"] = directTotal / calls;
    state.counters["ratio"] = directTotal > 0 ? proxyTotal / directTotal : 0;
}

}  // namespace

BENCHMARK(BM_InvokeAgainstCallSV)->Repetitions(5);
BENCHMARK_MAIN();
