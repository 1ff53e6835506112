// Throughput of the VBScript engine on the three loads scripts put on it:
// arithmetic in a loop, building a long string piece by piece, and
// late-bound calls to an automation object. Each run parses and connects a
// fresh engine, so the figures include compiling (which is small).
#include <benchmark/benchmark.h>

#include "tests/vbscript/TestHost.h"

namespace {

void runScript(benchmark::State& state, const char16_t* text, int64_t items) {
    for (auto _ : state) {
        vbstest::Session s;
        HRESULT hr = s.Run(text);
        if (FAILED(hr) || !s.site.errors.empty()) {
            state.SkipWithError("script failed");
            return;
        }
        benchmark::DoNotOptimize(s.site.output.size());
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_ArithmeticLoop(benchmark::State& state) {
    runScript(state,
              u"x = 0\r\n"
              u"For i = 1 To 10000000\r\n"
              u"  x = x + i * 2 - 1\r\n"
              u"Next\r\n"
              u"Host.Print x\r\n",
              10000000);
}
BENCHMARK(BM_ArithmeticLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StringBuild(benchmark::State& state) {
    runScript(state,
              u"s = \"\"\r\n"
              u"For i = 1 To 100000\r\n"
              u"  s = s & \"x\"\r\n"
              u"Next\r\n"
              u"Host.Print Len(s)\r\n",
              100000);
}
BENCHMARK(BM_StringBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LateBoundCalls(benchmark::State& state) {
    runScript(state,
              u"t = 0\r\n"
              u"For i = 1 To 1000000\r\n"
              u"  t = Obj.Add(t, 1)\r\n"
              u"Next\r\n"
              u"Host.Print t\r\n",
              1000000);
}
BENCHMARK(BM_LateBoundCalls)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
