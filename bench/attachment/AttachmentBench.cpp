// Attaching the largest file a session can hold (32 MB less its name) to a value (LoadFileBlob) and extracting it again
// (SaveFileBlob), against a warm loop that copies the same file in 1 MB reads
// and writes, in the same run. Goals: within 2x the loop's time, and a peak
// resident size growth under 3x the file's size.
//
// Run: build/release/bench/attachment_bench [megabytes]
// Prints the best of five rounds of each and the ratios; exits 1 when a goal
// is missed. The peak is the kernel's high-water mark (VmHWM), reset before
// the attach-and-extract rounds through /proc/self/clear_refs.
#include "core/FileBlob.h"
#include "platform/com/Variant.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The process's resident size (VmRSS) or its high-water mark (VmHWM), in bytes.
long long StatusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out);
}

bool CopyLoop(const QString& from, const QString& to) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = in.read(buffer.data(), qint64(buffer.size()));
        if (got < 0) return false;
        if (got == 0) break;
        if (out.write(buffer.data(), got) != got) return false;
    }
    return out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    const long long largest = (long long)MaxFileBlobFileSize(QStringLiteral("source.bin"));
    const long long size = argc > 1 ? std::min(std::atoll(argv[1]) << 20, largest) : largest;
    const long long megabytes = size >> 20;
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
        for (long long left = size; left > 0; left -= qint64(block.size()))
            f.write(block.data(), std::min<qint64>(left, qint64(block.size())));
    }
    const QString copied = dir.filePath("copy.bin"), extracted = dir.filePath("extracted.bin");
    CopyLoop(source, copied);  // warm the page cache

    constexpr int kRounds = 5;
    qint64 bestLoop = -1, bestBlob = -1;
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer t;
        t.start();
        if (!CopyLoop(source, copied)) return 2;
        const qint64 ns = t.nsecsElapsed();
        if (bestLoop < 0 || ns < bestLoop) bestLoop = ns;
    }
    const long long baseline = StatusBytes("VmRSS");
    const bool peakReset = ResetPeak();
    qint64 phases[3] = {0, 0, 0};  // of the best round: attach, extract, free
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer t;
        t.start();
        VARIANT v;
        VariantInit(&v);
        if (!LoadFileBlob(&v, source)) return 2;
        const qint64 loaded = t.nsecsElapsed();
        if (!SaveFileBlob(v, extracted)) return 2;
        const qint64 saved = t.nsecsElapsed();
        VariantClear(&v);
        const qint64 ns = t.nsecsElapsed();
        if (bestBlob < 0 || ns < bestBlob) {
            bestBlob = ns;
            phases[0] = loaded;
            phases[1] = saved - loaded;
            phases[2] = ns - saved;
        }
    }
    const long long peak = StatusBytes("VmHWM");
    if (QFile(extracted).size() != size) return 2;

    const double timeRatio = double(bestBlob) / double(bestLoop);
    const double memoryRatio = peakReset ? double(peak - baseline) / double(size) : -1;
    std::printf("file                   %lld MB\n", megabytes);
    std::printf("copy loop (best of %d)  %.1f ms\n", kRounds, bestLoop / 1e6);
    std::printf("attach + extract       %.1f ms (attach %.1f, extract %.1f, free %.1f)\n",
                bestBlob / 1e6, phases[0] / 1e6, phases[1] / 1e6, phases[2] / 1e6);
    std::printf("time ratio             %.2f (goal < 2); without the free %.2f\n", timeRatio,
                double(phases[0] + phases[1]) / double(bestLoop));
    if (memoryRatio >= 0)
        std::printf("peak memory growth     %.1f MB = %.2f x the file (goal < 3)\n",
                    (peak - baseline) / 1048576.0, memoryRatio);
    else
        std::printf("peak memory growth     not measured (no /proc/self/clear_refs)\n");
    const bool ok = timeRatio < 2 && memoryRatio < 3;
    std::printf("%s\n", ok ? "goals met" : "GOAL MISSED");
    return ok ? 0 : 1;
}
