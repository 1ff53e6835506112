// Loading and saving a project of 500 pages with 40 points each.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    Fixture() {
        project = new CQuartoProject();
        project->InitNew(dir.filePath("big.orp"));
        for (int p = 0; p < 500; ++p) {
            CPage* page = project->AddPage();
            page->m_caption = QString("Page %1").arg(p);
            page->m_text = "Please answer the questions on this page.";
            for (int i = 0; i < 40; ++i) {
                CBasePoint* pt = page->CreatePoint(1 + i % 13);
                pt->m_name = QString("P%1_%2").arg(p).arg(i);
                pt->m_caption = "A question that a surveyor asks";
                pt->m_default = "default";
            }
        }
        project->Save();
    }
    ~Fixture() {
        project->Detach();
        project->ExternalRelease();
    }
    QTemporaryDir dir;
    CQuartoProject* project = nullptr;
};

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
