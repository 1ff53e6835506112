// A desktop file of 100,000 rows over 3 columns with 100 distinct values in
// the first column:
//   - choosing a first-column value refills the next list (about 1,000
//     entries: the filter over every item, display texts and output texts),
//     against a plain case-insensitive scan of the same rows for that value;
//     the goal is at most 3x;
//   - reading the file (bytes to items) at 100,000 and at 1,000,000 rows; the
//     goal is at most 12x for 10x the rows. A plain split of the same bytes into
//     lines and fields is printed as the floor.
#include "plugins/cascadel/CascadelTable.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace cascadel;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

QByteArray MakeFile(int rows) {
    QByteArray bytes;
    bytes.reserve(qsizetype(rows) * 32);
    for (int i = 0; i < rows; ++i) {
        bytes += "Region ";
        bytes += QByteArray::number(i % 100);
        bytes += "\tPlace ";
        bytes += QByteArray::number(i);
        bytes += "\tP";
        bytes += QByteArray::number(i);
        bytes += "\r\n";
    }
    return bytes;
}

// The best of runs (milliseconds).
template <class F>
double Best(int runs, F&& f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t = Clock::now();
        f();
        best = std::min(best, Ms(t));
    }
    return best;
}

}  // namespace

int main() {
    const ColumnList columns = {{"Region", ""}, {"Place", ""}, {"Code", ""}};
    const QByteArray small = MakeFile(100000);
    const QByteArray large = MakeFile(1000000);
    QTemporaryDir dir;
    const QString smallPath = dir.filePath("small.txt"), largePath = dir.filePath("large.txt");
    for (const auto& [path, bytes] : {std::pair{smallPath, small}, std::pair{largePath, large}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
    }
    auto readFile = [&](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        ItemList items;
        if (ParseItemFile(f.readAll(), 3, items) != ItemFileResult::Loaded) std::abort();
        return items;
    };
    const ItemList items = readFile(smallPath);

    // Refill: the point caches the single-column formats, then builds the entries.
    const QString display = "<% Place %>", output = "<% Code %>";
    const QString value = QStringLiteral("region 42");
    size_t found = 0;
    const double scan = Best(50, [&] {
        std::vector<int> rows;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i][0].compare(value, Qt::CaseInsensitive) == 0) rows.push_back(int(i));
        found = rows.size();
    });
    size_t entries = 0;
    const double refill = Best(50, [&] {
        const int displayCache = ResolveSingleColumn(columns, display);
        const int outputCache = ResolveSingleColumn(columns, output);
        const std::vector<CListEntry> list =
            BuildEntries(columns, items, 0, value, display, displayCache);
        size_t chosen = 0;
        for (const CListEntry& e : list)
            chosen += ExpandFormat(columns, items[size_t(e.item)], output, outputCache).size();
        entries = list.size() + (chosen == 0);
    });
    std::printf(
        "refill of %zu entries from %zu items: %.3f ms; plain scan (%zu rows): %.3f ms; "
        "ratio %.2f (goal <= 3)\n",
        entries, items.size(), refill, found, scan, refill / scan);

    // Reading the file.
    const double readSmall = Best(5, [&] { (void)readFile(smallPath); });
    const double readLarge = Best(3, [&] { (void)readFile(largePath); });
    const double splitSmall = Best(5, [&] {
        QFile f(smallPath);
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        size_t fields = 0;
        for (const QByteArray& line : f.readAll().split('\n')) fields += line.split('\t').size();
        if (fields == 0) std::abort();
    });
    std::printf(
        "reading %d rows: %.1f ms (plain line split %.1f ms, %.2fx); %d rows: %.1f ms; "
        "ratio %.2f for 10x the rows (goal <= 12)\n",
        100000, readSmall, splitSmall, readSmall / splitSmall, 1000000, readLarge,
        readLarge / readSmall);
    return 0;
}
