// Loading and saving a project of 500 pages with 40 points each.
#include "bench/support/SurveyProject.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Both benchmarks share one 500-page project, built and saved on first use, so loading has a file
// to open even when saving is filtered out.
struct Fixture {
    Fixture() {
        project = MakeSurveyProject(dir.filePath("big.orp"), 500);
        project->Save();
    }
    // Runs before the members are destroyed, so the project is released while its temporary
    // directory still exists.
    ~Fixture() {
        project->Detach();
        project->ExternalRelease();
    }
    QTemporaryDir dir;
    CQuartoProject* project = nullptr;
};

// Built on the first call, not at static initialisation, so main's QGuiApplication already exists.
Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_SaveProject(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.project->Save());
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
    Fixture& f = Shared();
    // Detaching and releasing sit inside the timed loop, so the figure includes teardown.
    for (auto _ : state) {
        auto* p = new CQuartoProject();
        benchmark::DoNotOptimize(p->Open(f.dir.filePath("big.orp")));
        p->Detach();
        p->ExternalRelease();
    }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
