// Scale driver for the design window: a project of 500 pages x 40 points against one four
// times as large. For each it times opening the design window, a strings export plus
// import, and switching between pages, and prints the large/small ratio next to a plain
// comparison in the same process (writing and reading the same bytes as a flat file).
// Goals: opening and the strings round trip grow linearly (ratio 4x within 5x); switching
// pages costs what the shown page costs (ratio near 1).
//
// Run: build/<dir>/bench/design_bench   (QT_QPA_PLATFORM=offscreen when no display)
#include "bench/support/SurveyProject.h"
#include "designer/design/DesignWnd.h"
#include "designer/design/ProjectStrings.h"
#include "designer/shell/OrdlApp.h"
#include "platform/mfc/Services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void Pump() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

struct Figures {
    double open = 0, strings = 0, flat = 0, switchPage = 0;
};

Figures Measure(int pages, const QTemporaryDir& dir) {
    Figures f;
    CQuartoProject* project = MakeSurveyProject(dir.filePath(QString("p%1.orp").arg(pages)), pages);
    QElapsedTimer t;

    t.start();
    auto* wnd = new CDesignWnd(nullptr, project);
    wnd->Create();
    Pump();
    f.open = double(t.nsecsElapsed()) / 1e6;

    // Switching pages: select pages spread over the project, each shown with its points.
    const int switches = 50;
    t.restart();
    for (int i = 0; i < switches; ++i) {
        CPageList* list = wnd->PageList();
        list->clearSelection();
        list->item((i * 37) % pages)->setSelected(true);
        wnd->SyncPointList();
        Pump();
    }
    f.switchPage = double(t.nsecsElapsed()) / 1e6 / switches;

    t.restart();
    const QByteArray text = ExportProjectStrings(project);
    CStringsImport import(project);
    import.ReadAll(text);
    f.strings = double(t.nsecsElapsed()) / 1e6;

    // The comparison: the same bytes written to a file and read back.
    t.restart();
    {
        QFile out(dir.filePath("flat.txt"));
        out.open(QIODevice::WriteOnly);
        out.write(text);
    }
    {
        QFile in(dir.filePath("flat.txt"));
        in.open(QIODevice::ReadOnly);
        const QByteArray back = in.readAll();
        if (back.size() != text.size()) std::fprintf(stderr, "flat file differs\n");
    }
    f.flat = double(t.nsecsElapsed()) / 1e6;

    wnd->DestroyWindow();
    Pump();
    project->Detach();
    project->ExternalRelease();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CScriptedPrompts prompts;
    COrdlApp ordl(nullptr);
    ordl.InitFontsAndImages();
    QTemporaryDir dir;
    Measure(50, dir);  // warm up fonts and images
    // The best of three runs of each size, so that one slow run does not decide a ratio.
    auto best = [&](int pages) {
        Figures b = Measure(pages, dir);
        for (int i = 0; i < 2; ++i) {
            const Figures f = Measure(pages, dir);
            b.open = std::min(b.open, f.open);
            b.strings = std::min(b.strings, f.strings);
            b.flat = std::min(b.flat, f.flat);
            b.switchPage = std::min(b.switchPage, f.switchPage);
        }
        return b;
    };
    const Figures small = best(500);
    const Figures large = best(2000);
    std::printf("%-28s %12s %12s %8s\n", "", "500x40 (ms)", "2000x40 (ms)", "ratio");
    auto row = [](const char* what, double a, double b) {
        std::printf("%-28s %12.2f %12.2f %8.2f\n", what, a, b, a > 0 ? b / a : 0.0);
    };
    row("open design window", small.open, large.open);
    row("strings export + import", small.strings, large.strings);
    row("  flat file write + read", small.flat, large.flat);
    row("switch page", small.switchPage, large.switchPage);
    return 0;
}
