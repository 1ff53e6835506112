// Throughput of the VBScript engine on the loads scripts put on it:
// arithmetic in a loop, building a long string piece by piece, late-bound
// calls to an automation object, and text built-ins on long texts. Each run
// parses and connects a fresh engine, so the figures include compiling
// (which is small).
//
// After the benchmarks, two comparisons run in the same process and print
// their ratios: Mid on a 20,000-character text against the same calls on a
// 40-character one (goal: within 1.3x, the text is not copied per call), and
// the time per appended piece at 1,000,000 pieces against 10,000 (goal:
// within 1.5x, appending stays linear).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "tests/vbscript/TestHost.h"

namespace {

std::u16string number(int64_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

bool runOnce(const std::u16string& text) {
    vbstest::Session s;
    HRESULT hr = s.Run(text);
    benchmark::DoNotOptimize(s.site.output.size());
    return SUCCEEDED(hr) && s.site.errors.empty();
}

void runScript(benchmark::State& state, const std::u16string& text, int64_t items) {
    for (auto _ : state) {
        if (!runOnce(text)) {
            state.SkipWithError("script failed");
            return;
        }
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

std::u16string stringBuild(int64_t pieces) {
    return u"s = \"\"\r\nFor i = 1 To " + number(pieces) +
           u"\r\n  s = s & \"x\"\r\nNext\r\nHost.Print Len(s)\r\n";
}

// Run at several sizes: appending must cost the same per piece at each
// (linear growth), not more at the larger ones.
void BM_StringBuild(benchmark::State& state) {
    runScript(state, stringBuild(state.range(0)), state.range(0));
}
BENCHMARK(BM_StringBuild)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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

// 200,000 Mid and InStr calls on a text of the given length, same results.
std::u16string textCalls(const char16_t* call, int64_t length) {
    return u"s = String(" + number(length) +
           u", \"a\") & \"xyz\"\r\n"
           u"For i = 1 To 200000\r\n  x = " +
           call + u"\r\nNext\r\nHost.Print x\r\n";
}

void BM_MidOnText(benchmark::State& state) {
    runScript(state, textCalls(u"Mid(s, (i Mod 30) + 1, 3)", state.range(0)), 200000);
}
BENCHMARK(BM_MidOnText)->Arg(40)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InStrOnText(benchmark::State& state) {
    runScript(state, textCalls(u"InStr(1, s, \"a\")", state.range(0)), 200000);
}
BENCHMARK(BM_InStrOnText)->Arg(40)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// This thread's processor time in seconds (the machine is shared: wall time
// would measure the other loads too).
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The best of a few runs, in seconds.
double bestOf(const std::u16string& text, int runs = 5) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = threadSeconds();
        if (!runOnce(text)) return -1;
        double s = threadSeconds() - t0;
        if (s < best) best = s;
    }
    return best;
}

void compare() {
    // Alternating rounds, so that both sizes meet the same load on the shared
    // machine; the best round of each counts.
    double shortText = 1e30, longText = 1e30;
    const std::u16string shortScript = textCalls(u"Mid(s, (i Mod 30) + 1, 3)", 40);
    const std::u16string longScript = textCalls(u"Mid(s, (i Mod 30) + 1, 3)", 20000);
    for (int round = 0; round < 7; ++round) {
        shortText = std::min(shortText, bestOf(shortScript, 1));
        longText = std::min(longText, bestOf(longScript, 1));
    }
    std::printf("Mid x200000: 40 chars %.1f ms, 20000 chars %.1f ms, ratio %.2f (goal <= 1.3)\n",
                shortText * 1e3, longText * 1e3, longText / shortText);
    // The same million pieces either way (a hundred texts of 10,000 or one of
    // 1,000,000), measured in alternating rounds so that both meet the same
    // load on the shared machine; the best round of each counts.
    double fewPieces = 1e30, manyPieces = 1e30;
    const std::u16string few = stringBuild(10000), many = stringBuild(1000000);
    for (int round = 0; round < 5; ++round) {
        double t0 = threadSeconds();
        for (int k = 0; k < 100; ++k)
            if (!runOnce(few)) return;
        double t1 = threadSeconds();
        if (!runOnce(many)) return;
        double t2 = threadSeconds();
        fewPieces = std::min(fewPieces, (t1 - t0) / 1e6);
        manyPieces = std::min(manyPieces, (t2 - t1) / 1e6);
    }
    std::printf(
        "Append per piece: 10000 pieces %.1f ns, 1000000 pieces %.1f ns, ratio %.2f "
        "(goal <= 1.5)\n",
        fewPieces * 1e9, manyPieces * 1e9, manyPieces / fewPieces);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare();
    return 0;
}
