// Project files and the object model against their floors, in one process:
//
//   load   opening a project of P pages x 40 points, against reading the same
//          file's bytes flat; and 2,000 x 40 against 500 x 40
//   build  making a project of P pages x 40 points through the object model
//          (pages and points added, named, given captions); 2,000 x 40 against
//          500 x 40
//
// Run: build/release/bench/project_goals. Times are medians.
#include "bench/support/SurveyProject.h"
#include "core/QuartoProject.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(const std::function<void()>& f, int runs) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(Seconds(f));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const char* what, double ours, const char* floorName, double floor, double limit) {
    const double ratio = ours / floor;
    std::printf("%-26s %10.3f ms   %-26s %10.3f ms   ratio %6.2f (goal <= %.1f) %s\n", what,
                ours * 1e3, floorName, floor * 1e3, ratio, limit, ratio <= limit ? "ok" : "MISSED");
}

CQuartoProject* Build(const QString& path, int pages) { return MakeSurveyProject(path, pages); }

void Release(CQuartoProject* p) {
    p->Detach();
    p->ExternalRelease();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    double load[2] = {}, build[2] = {};
    const int sizes[2] = {500, 2000};
    if (argc > 2 && std::string(argv[1]) == "--build-only") {
        // For profiling: one build of the given number of pages.
        Release(Build(dir.filePath("b.orp"), std::stoi(argv[2])));
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--load-only") {
        // For profiling: one file, opened many times.
        const QString path = dir.filePath("p.orp");
        const int pages = argc > 2 ? std::stoi(argv[2]) : 100;
        CQuartoProject* made = Build(path, pages);
        made->Save();
        Release(made);
        for (int i = 0; i < 20000 / pages; ++i) {
            auto* p = new CQuartoProject();
            p->Open(path);
            Release(p);
        }
        return 0;
    }
    for (int k = 0; k < 2; ++k) {
        const QString path = dir.filePath(QString("p%1.orp").arg(sizes[k]));
        CQuartoProject* made = Build(path, sizes[k]);
        made->Save();
        Release(made);
        // Only the open is timed; freeing the project is not part of loading it.
        std::vector<double> opens;
        for (int r = 0; r < 5; ++r) {
            auto* p = new CQuartoProject();
            opens.push_back(Seconds([&] {
                if (!p->Open(path)) std::printf("open failed\n");
            }));
            Release(p);
        }
        std::sort(opens.begin(), opens.end());
        load[k] = opens[opens.size() / 2];
        const double flat = Median(
            [&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                volatile qsizetype n = f.readAll().size();
                (void)n;
            },
            9);
        const qint64 bytes = QFile(path).size();
        char what[64];
        std::snprintf(what, sizeof what, "load %d x 40 (%.1f MB)", sizes[k], bytes / 1e6);
        Report(what, load[k], "read the file flat", flat, k == 0 ? 10 : 4.5 * 10);
    }
    // The two sizes built in turn, so that both see the same load on the
    // machine; releasing a project is not timed.
    std::vector<double> b[2];
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 2; ++k) {
            CQuartoProject* made = nullptr;
            b[k].push_back(Seconds([&] { made = Build(dir.filePath("b.orp"), sizes[k]); }));
            Release(made);
        }
    for (int k = 0; k < 2; ++k) {
        std::sort(b[k].begin(), b[k].end());
        build[k] = b[k][b[k].size() / 2];
    }
    Report("load 2000 x 40", load[1], "load 500 x 40", load[0], 4.5);
    Report("build 2000 x 40", build[1], "build 500 x 40", build[0], 5);
    return 0;
}
