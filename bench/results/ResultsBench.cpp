// The results grid over 1,000 and 100,000 stored sessions: the first paint
// after a reload and a page scroll must cost the same within 2x whatever the
// store's size, and scrolling row by row must load each session at most
// twice. Prints the times per size, their ratio and the loads per session.
//
// Run: QT_QPA_PLATFORM=offscreen build/<dir>/bench/results_bench
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/results/GridCtrl.h"
#include "platform/mfc/Services.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

struct Figures {
    double firstPaintMs, pageScrollMs, loadsPerSession;
};

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

Figures Measure(int n) {
    QTemporaryDir dir;
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath("bench.orp"));
    project->SetProjectId(77);
    CPage* page = project->AddPage();
    for (int i = 0; i < 12; ++i) page->CreatePoint(3, -1, nullptr)->m_name = QString("P%1").arg(i);
    CSessionDatabase* db = project->GetDatabase();
    // The store is filled without the flush; the grid then reads it as shipped.
    CSessionDatabase::SetFlushToDiskForTest(false);
    for (int i = 0; i < n; ++i) {
        auto* s = new CSession(project, TRUE);
        for (int k = 0; k < 12; ++k) s->SetValueText(QString("P%1").arg(k), QString("v%1").arg(i));
        db->SaveSession(s);
        s->ExternalRelease();
    }
    CSessionDatabase::SetFlushToDiskForTest(true);
    Figures f{};
    {
        CGridCtrl grid;
        grid.Create(project, nullptr);
        grid.resize(1000, 32 + 16 * 40 + 20);
        grid.RebuildColumns(TRUE);
        QImage img(grid.viewport()->size(), QImage::Format_RGB32);
        const int rounds = 20;
        double first = 0, scroll = 0;
        for (int r = 0; r < rounds; ++r) {
            auto t = std::chrono::steady_clock::now();
            grid.Refresh(TRUE);
            grid.verticalScrollBar()->setValue(n / 2);
            {
                QPainter p(&img);
                grid.PaintTo(p);
            }
            first += Ms(t);
            t = std::chrono::steady_clock::now();
            grid.verticalScrollBar()->setValue(n / 2 + grid.verticalScrollBar()->pageStep());
            {
                QPainter p(&img);
                grid.PaintTo(p);
            }
            scroll += Ms(t);
        }
        f.firstPaintMs = first / rounds;
        f.pageScrollMs = scroll / rounds;
        // Row by row through (up to) 2,000 sessions.
        grid.Refresh(TRUE);
        const int steps = std::min(n, 2000);
        const int before = grid.LoadCount();
        for (int pos = 0; pos < steps; ++pos) {
            grid.verticalScrollBar()->setValue(pos);
            QPainter p(&img);
            grid.PaintTo(p);
        }
        f.loadsPerSession = double(grid.LoadCount() - before) / (steps + 40);
    }
    project->Detach();
    project->ExternalRelease();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CScriptedPrompts prompts;
    const Figures small = Measure(1000);
    const Figures large = Measure(100000);
    std::printf("sessions   first paint   page scroll   loads/session (row by row)\n");
    std::printf("%8d %10.2f ms %10.2f ms %10.2f\n", 1000, small.firstPaintMs, small.pageScrollMs,
                small.loadsPerSession);
    std::printf("%8d %10.2f ms %10.2f ms %10.2f\n", 100000, large.firstPaintMs, large.pageScrollMs,
                large.loadsPerSession);
    std::printf("ratio 100k/1k: first paint %.2f, page scroll %.2f (goal <= 2)\n",
                large.firstPaintMs / small.firstPaintMs, large.pageScrollMs / small.pageScrollMs);
    return 0;
}
