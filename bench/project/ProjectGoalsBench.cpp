// Project files and the object model against their floors, in one process:
//
//   load   opening a project of P pages x 40 points, against reading the same
//          file's bytes flat; and 2,000 x 40 against 500 x 40
//   build  making a project of P pages x 40 points through the object model
//          (pages and points added, named, given captions); 2,000 x 40 against
//          500 x 40
//
// Each comparison runs with the allocator keeping freed memory and again with
// it returned to the system after every release (see ReturnMemory). With the
// memory kept, the load's floor reads into a buffer already touched; with it
// returned, into memory got for the read, as a freshly started program has
// no other (the touched read is shown beside it).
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
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <unistd.h>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// limit 0: a figure without a goal.
void Report(const char* what, double ours, const char* floorName, double floor, double limit) {
    const double ratio = ours / floor;
    std::printf("%-26s %10.3f ms   %-26s %10.3f ms   ratio %6.2f", what, ours * 1e3, floorName,
                floor * 1e3, ratio);
    if (limit > 0) std::printf(" (goal <= %.1f) %s", limit, ratio <= limit ? "ok" : "MISSED");
    std::printf("\n");
}

void ReadFlat(const std::string& path, char* into, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::read(fd, into, size) != ssize_t(size)) std::printf("flat read failed\n");
    if (fd >= 0) ::close(fd);
}

CQuartoProject* Build(const QString& path, int pages) { return MakeSurveyProject(path, pages); }

// Whether freeing a project hands its memory back to the system. Left to
// itself the allocator keeps a small project's freed memory for the next one
// and returns most of a large one's, which would time the large project's
// opens with page faults and the small one's without. So each comparison runs
// twice with the same heap for both sizes: memory kept (a project opened
// again, no page faults) and memory returned after every release (the heap of
// a freshly started program, a page fault for each page touched).
bool g_returnMemory = false;

void ReturnMemory(bool on) {
    g_returnMemory = on;
    // Kept: nothing trimmed from the heap's top and no block its own mapping.
    mallopt(M_TRIM_THRESHOLD, on ? 128 * 1024 : 1 << 30);
    mallopt(M_MMAP_THRESHOLD, on ? 128 * 1024 : 32 * 1024 * 1024);
    malloc_trim(0);
}

void Release(CQuartoProject* p) {
    p->Detach();
    p->ExternalRelease();
    if (g_returnMemory) malloc_trim(0);
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    double load[2] = {}, build[2] = {};
    const int sizes[2] = {500, 2000};
    if (argc > 2 && std::string(argv[1]) == "--build-only") {
        // For profiling: builds of the given number of pages, 8,000 pages in all.
        ReturnMemory(false);
        for (int i = 0; i < 8000 / std::stoi(argv[2]); ++i)
            Release(Build(dir.filePath("b.orp"), std::stoi(argv[2])));
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--load-only") {
        // For profiling: one file, opened many times.
        ReturnMemory(false);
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
    QString paths[2];
    for (int k = 0; k < 2; ++k) {
        paths[k] = dir.filePath(QString("p%1.orp").arg(sizes[k]));
        CQuartoProject* made = Build(paths[k], sizes[k]);
        made->Save();
        Release(made);
        const size_t before = mallinfo2().uordblks;
        auto* p = new CQuartoProject();
        p->Open(paths[k]);
        const size_t after = mallinfo2().uordblks;
        std::printf("heap of an open %d x 40 (%.1f MB file): %.1f MB, %.0f bytes per point\n",
                    sizes[k], QFile(paths[k]).size() / 1e6, (after - before) / 1e6,
                    double(after - before) / (sizes[k] * 40.0));
        Release(p);
    }
    std::string native[2];
    std::vector<char> flat[2];
    for (int k = 0; k < 2; ++k) {
        native[k] = paths[k].toStdString();
        flat[k].assign(size_t(QFile(paths[k]).size()), '\0');
    }
    for (const bool returned : {false, true}) {
        ReturnMemory(returned);
        std::printf("\n%s\n", returned ? "memory returned to the system after every release"
                                       : "memory kept by the allocator between runs");
        // The sizes take turns, so that both see the same load on the machine;
        // only the open or the build is timed, not freeing the project.
        std::vector<double> opens[2], builds[2], flats[2], freshFlats[2];
        for (int r = 0; r < 9; ++r)
            for (int k = 0; k < 2; ++k) {
                auto* p = new CQuartoProject();
                opens[k].push_back(Seconds([&] {
                    if (!p->Open(paths[k])) std::printf("open failed\n");
                }));
                Release(p);
                // The floor: the file's bytes read whole into a buffer that is
                // already there and touched (the file is in the page cache, as the
                // open's is); and, as a freshly started program would, into memory
                // it gets for the read and gives back after it.
                flats[k].push_back(
                    Seconds([&] { ReadFlat(native[k], flat[k].data(), flat[k].size()); }));
                freshFlats[k].push_back(Seconds([&] {
                    char* fresh = static_cast<char*>(std::malloc(flat[k].size()));
                    ReadFlat(native[k], fresh, flat[k].size());
                    std::free(fresh);
                }));
                CQuartoProject* made = nullptr;
                builds[k].push_back(
                    Seconds([&] { made = Build(dir.filePath("b.orp"), sizes[k]); }));
                Release(made);
            }
        for (int k = 0; k < 2; ++k) {
            load[k] = MedianOf(opens[k]);
            build[k] = MedianOf(builds[k]);
            char what[64];
            std::snprintf(what, sizeof what, "load %d x 40", sizes[k]);
            const double limit = k == 0 ? 10 : 4.5 * 10;
            if (returned) {
                Report(what, load[k], "read flat into new memory", MedianOf(freshFlats[k]), limit);
                Report(what, load[k], "read flat, memory touched", MedianOf(flats[k]), 0);
            } else {
                Report(what, load[k], "read the file flat", MedianOf(flats[k]), limit);
            }
            // The same run's rounds one by one: each load against the read
            // that followed it.
            std::vector<double> paired;
            for (size_t r = 0; r < opens[k].size(); ++r)
                paired.push_back(opens[k][r] / flats[k][r]);
            std::printf("%-26s round by round against the touched read: %.2f-%.2f, median %.2f\n",
                        "", *std::min_element(paired.begin(), paired.end()),
                        *std::max_element(paired.begin(), paired.end()), MedianOf(paired));
        }
        Report("load 2000 x 40", load[1], "load 500 x 40", load[0], 4.5);
        Report("build 2000 x 40", build[1], "build 500 x 40", build[0], 5);
    }
    return 0;
}
