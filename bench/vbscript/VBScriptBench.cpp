// Throughput of the VBScript engine on the three loads scripts put on it:
// arithmetic in a loop, building a long string piece by piece, and
// late-bound calls to an automation object. Each run parses and connects a
// fresh engine, so the figures include compiling (which is small).
#include <benchmark/benchmark.h>

#include <string>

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

// Run at two sizes: appending must cost the same per piece at both (linear
// growth), not ten times more at the larger one.
void BM_StringBuild(benchmark::State& state) {
    std::string n = std::to_string(state.range(0));
    std::u16string text = u"s = \"\"\r\nFor i = 1 To " + std::u16string(n.begin(), n.end()) +
                          u"\r\n  s = s & \"x\"\r\nNext\r\nHost.Print Len(s)\r\n";
    runScript(state, text.c_str(), state.range(0));
}
BENCHMARK(BM_StringBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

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
