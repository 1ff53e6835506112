// Handhelds uploading into a project that already stores 10,000 sessions, through the real
// wireless server and data pathway with the session database flushed to disk (as shipped):
//
//   store only   every output off
//   outputs on   every output a project collecting for real switches on: the per-session
//                XML output, the database output (into an SQLite file, or with "pg" into a
//                private PostgreSQL server), the HTML results page and the Excel workbook
//
// Three pairs of such streams run in this process against the same store, one after the
// other, with the same handhelds (C++, compression and encryption on, driven ten to a thread
// through poll(), their uploads compressed before the clock starts as a handheld does on its
// own processor) and the program's one-second step (the server's pump, then the pathway's
// idle step); the event loop sleeps until something wakes it, as the program's does.
// Meanwhile a thread pings the event loop every 10 ms. Prints each pair's rates and ping
// latency, the median ratio of the rates (goal >= 0.5), the ping p99 with the outputs on
// (goal <= 100 ms), the longest the rebuild after a stream held the loop, and how long after
// the last acknowledgement both files held every stored session (goal <= 10 s; the page is
// counted from another thread, the workbook read back by openpyxl at the end), and checks
// that every session uploaded with the outputs on has its XML document and its one row, with
// no temporary file left beside them.
//
// Run: build/release/bench/window_outputs_bench [stored, default 10000] [uploads per
// handheld, default 10] [handhelds, default 200] [pg: the database output into PostgreSQL]
// [noflush: the database flush off, to see the outputs' own share]
#include "bench/support/FormTable.h"
#include "bench/wireless/BenchPeer.h"
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "tests/support/PostgresServer.h"
#include "tests/wireless/FakeLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using peer::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kId = 0x0B5E;

using bench::Desktop;
using bench::NextFrame;
using bench::SendAll;

Bytes Upload(CQuartoProject* project, int unit, int n) {
    return peer::SessionUpload(u"outputs.orp", kId,
                               bench::Record(bench::FormSession(project, unit, n)));
}

// Pings the event loop every 10 ms from another thread and keeps each answer's delay.
class Pinger {
public:
    void Start() {
        m_run = true;
        m_thread = std::thread([this] {
            while (m_run) {
                const auto sent = Clock::now();
                QMetaObject::invokeMethod(
                    qApp,
                    [this, sent] {
                        const double ms =
                            std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_delays.push_back(ms);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // p99 and max of the delays since Start, in ms.
    std::pair<double, double> Stop() {
        m_run = false;
        m_thread.join();
        QCoreApplication::processEvents();
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> d = std::move(m_delays);
        m_delays.clear();
        if (d.empty()) return {0, 0};
        std::sort(d.begin(), d.end());
        return {d[std::min(d.size() - 1, d.size() * 99 / 100)], d.back()};
    }

private:
    std::atomic<bool> m_run{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<double> m_delays;
};

// Session rows of the vertical results page: each begins with its Unit ID cell.
int PageSessions(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray page = f.readAll();
    return int(page.count("<TR>\r\n<TD><FONT FACE=\"Verdana\" SIZE=\"2\">Unit"));
}

// Session rows of the vertical workbook, by openpyxl (its rows less the two heading rows).
int WorkbookSessions(const QString& path) {
    QProcess py;
    py.start(
        QStringLiteral(ORDL_PYTHON3),
        {QStringLiteral("-c"),
         QStringLiteral("import openpyxl, sys\n"
                        "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n"
                        "print(sum(1 for r in ws.iter_rows(min_row=3, max_col=1, values_only=True)"
                        " if r[0]))\n"),
         path});
    if (!py.waitForFinished(300000) || py.exitCode() != 0) return -1;
    return py.readAllStandardOutput().trimmed().toInt();
}

struct Stream {
    double rate = 0;  // sessions acknowledged per second
    long acknowledged = 0;
    double pingP99 = 0, pingMax = 0;
    double filesAfter = -1;  // s from the last acknowledgement until both files were written
    double rebuildP99 = 0, rebuildMax = 0;  // ping delays from then until the files were done
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> numbers;
    bool flush = true, postgres = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "noflush")
            flush = false;
        else if (arg == "pg")
            postgres = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int stored = numbers.size() > 0 ? numbers[0] : 10000;
    const int perPeer = numbers.size() > 1 ? numbers[1] : 10;
    const int kPeers = numbers.size() > 2 ? numbers[2] : 200;
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    CScriptedPrompts prompts;
    Desktop desktop;
    SetProjectHost(&desktop);
    CQuartoProject* project = bench::FormProject(dir.filePath(QStringLiteral("outputs.orp")), kId,
                                                 QStringLiteral("Outputs"));
    desktop.open = project;
    CDataPathway* pathway = CDataPathway::Of(project);
    CSessionDatabase* db = project->GetDatabase();
    if (!pathway || !db) {
        std::printf("window outputs: no pathway or database\n");
        return 1;
    }
    // The store as a project has it after a while of collecting (filled without the flush,
    // which the streams then have on).
    CSessionDatabase::SetFlushToDiskForTest(false);
    for (int i = 0; i < stored; ++i) {
        CSession* s = bench::FormSession(project, 1000 + i % 50, i);
        db->SaveSession(s);
        s->ExternalRelease();
    }
    CSessionDatabase::SetFlushToDiskForTest(flush);

    // The database output's table, in an SQLite file or a private PostgreSQL server, and a
    // connection of the bench's own to count its rows at the end.
    CPostgresServer pg;
    QString connection;
    const QString counter = QStringLiteral("counter");
    {
        QSqlDatabase c;
        if (postgres) {
            if (!pg.Start() || !pg.CreateDatabase(QStringLiteral("outputs"))) {
                std::printf("window outputs: PostgreSQL: %s\n", qPrintable(pg.Error()));
                return 1;
            }
            connection = pg.ConnectionString(QStringLiteral("outputs"));
            c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), counter);
            c.setHostName(pg.SocketFolder());
            c.setPort(pg.Port());
            c.setDatabaseName(QStringLiteral("outputs"));
            c.setUserName(QStringLiteral("postgres"));
        } else {
            const QString file = dir.filePath(QStringLiteral("outputs.db"));
            connection = SqliteConnectionString(file);
            c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), counter);
            c.setDatabaseName(file);
        }
        if (!c.open() || !bench::ExecSql(counter, bench::FormTableSql(QStringLiteral("rows")))) {
            std::printf("window outputs: no table for the database output\n");
            return 1;
        }
    }

    const QString xmlFolder = dir.filePath(QStringLiteral("xml"));
    QDir().mkpath(xmlFolder);
    const QString resultsPage = dir.filePath(QStringLiteral("Results.htm"));
    const QString workbook = dir.filePath(QStringLiteral("Results.xlsx"));

    CWireless server;
    if (!bench::StartServer(server, &desktop)) {
        std::printf("window outputs: the server did not start\n");
        return 1;
    }
    const uint16_t port = server.GetListeningPort();
    // The main frame's one-second step.
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        server.PollClients();
        pathway->OnIdle();
    });
    second.start(1000);

    auto runStream = [&](bool outputs, int round) {
        pathway->GetXmlOutput()->SetEnabled(outputs);
        pathway->GetXmlOutput()->SetFolder(xmlFolder);
        CHtmlOutput* html = pathway->GetHtmlResultsOutput();
        html->SetEnabled(outputs);
        html->SetFolder(dir.path());
        html->m_orientation = 1;
        CDatabaseOutput* database = pathway->GetDatabaseOutput();
        database->SetEnabled(outputs);
        database->m_connection = connection;
        database->m_table = QStringLiteral("rows");
        bench::MapFormFields(database);
        CExcelOutput* excel = pathway->GetExcelOutput();
        excel->SetEnabled(outputs);
        excel->SetTemplate(workbook);
        excel->m_orientation = 1;
        // Each handheld's uploads come out of its own deflate stream before the clock starts
        // (a handheld compresses on its own processor).
        std::vector<std::vector<Bytes>> packed(static_cast<size_t>(kPeers));
        for (int p = 0; p < kPeers; ++p) {
            std::vector<Bytes> uploads;
            for (int n = 0; n < perPeer; ++n)
                uploads.push_back(Upload(project, p, round * perPeer + n));
            packed[p] = peer::DeflateInOrder(uploads);
        }
        Stream out;
        Pinger pinger;
        pinger.Start();
        const auto t0 = Clock::now();
        // The handhelds in a few driver threads, one upload at a time per handheld.
        bench::HandheldDrivers drivers(port, packed, std::max(2, kPeers / 50),
                                       11);  // "outputs.orp"
        bench::LoopUntil([&] { return drivers.Done(); });
        const auto last = Clock::now();
        const QDateTime lastWall = QDateTime::currentDateTime();
        out.acknowledged = drivers.Join();
        out.rate = double(out.acknowledged) / std::chrono::duration<double>(last - t0).count();
        const auto [p99, max] = pinger.Stop();
        out.pingP99 = p99;
        out.pingMax = max;
        if (outputs) {
            // Both files written after the last upload, with every stored session in the page;
            // the event loop pinged meanwhile, through the rebuild's slices and its end.
            // The files are read from another thread, as an outside reader would: reading
            // the page here would hold the event loop the pings measure.
            pinger.Start();
            const int want = db->GetCount();
            std::atomic<bool> filesDone{false};
            std::thread reader([&] {
                while (std::chrono::duration<double>(Clock::now() - last).count() < 60) {
                    // The workbook is written after the page: one made since the last upload
                    // (not the one before) ends this rebuild.
                    const QFileInfo book(workbook);
                    if (PageSessions(resultsPage) == want && book.exists() &&
                        book.lastModified() >= lastWall) {
                        out.filesAfter = std::chrono::duration<double>(Clock::now() - last).count();
                        filesDone = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            bench::LoopUntil([&] {
                return filesDone || std::chrono::duration<double>(Clock::now() - last).count() > 60;
            });
            reader.join();
            const auto [rebuildP99, rebuildMax] = pinger.Stop();
            out.rebuildP99 = rebuildP99;
            out.rebuildMax = rebuildMax;
        }
        return out;
    };

    // Three pairs of streams, store only and then outputs on, against the same growing store;
    // the median pair counts (one stream lasts a fraction of a second here).
    constexpr int kPairs = 3;
    std::vector<Stream> plain, full;
    for (int pair = 0; pair < kPairs; ++pair) {
        plain.push_back(runStream(false, 2 * pair));
        full.push_back(runStream(true, 2 * pair + 1));
    }
    const int want = db->GetCount();
    const int inPage = PageSessions(resultsPage);
    const int inBook = WorkbookSessions(workbook);
    // One XML document per session uploaded with the outputs on (named by its GUID), and no
    // temporary file left beside them.
    long wantXml = 0;
    for (const Stream& b : full) wantXml += b.acknowledged;
    const QDir xmlDir(xmlFolder);
    const long inXml = long(xmlDir.entryList({QStringLiteral("*.xml")}, QDir::Files).size());
    const long leftOver = long(xmlDir.entryList(QDir::Files | QDir::Hidden).size()) - inXml;
    // Every row of the sessions uploaded with the outputs on is in before it is counted.
    pathway->WaitSessionFiles();
    const auto [rows, distinctRows] = bench::RowsIn(counter, QStringLiteral("rows"));
    const long uploads = long(kPeers) * perPeer;
    std::printf(
        "%d sessions stored before, %d handhelds x %d uploads of about 2 KB per stream, "
        "database flush %s, the database output into %s\n",
        stored, kPeers, perPeer, flush ? "on" : "OFF (not the shipped configuration)",
        postgres ? "PostgreSQL" : "SQLite");
    std::vector<double> ratios, pings, holds, after;
    for (int pair = 0; pair < kPairs; ++pair) {
        const Stream& a = plain[size_t(pair)];
        const Stream& b = full[size_t(pair)];
        std::printf(
            "pair %d: store only %6.0f sessions/s (%ld of %ld acknowledged, ping p99 %.1f "
            "ms); outputs on %6.0f sessions/s (%ld of %ld, ping p99 %.1f ms); ratio %.2f; "
            "the rebuild after it held the loop at most %.1f ms (p99 %.1f); both files "
            "complete %.1f s after the last upload\n",
            pair + 1, a.rate, a.acknowledged, uploads, a.pingP99, b.rate, b.acknowledged, uploads,
            b.pingP99, b.rate / a.rate, b.rebuildMax, b.rebuildP99, b.filesAfter);
        ratios.push_back(b.rate / a.rate);
        pings.push_back(b.pingP99);
        holds.push_back(b.rebuildMax);
        after.push_back(b.filesAfter);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("ratio (median pair): %.2f, lowest pair %.2f (goal >= 0.50)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()));
    std::printf("ping p99 with the outputs on (median pair): %.1f ms (goal <= 100 ms)\n",
                median(pings));
    std::printf(
        "the longest stretch a rebuild held the event loop (pinged; any pair): %.1f ms "
        "(goal <= 100 ms)\n",
        *std::max_element(holds.begin(), holds.end()));
    std::printf(
        "both files held every stored session at most %.1f s after the last upload "
        "(goal <= 10 s); stored %d, in the page %d, in the workbook %d\n",
        *std::max_element(after.begin(), after.end()), want, inPage, inBook);
    std::printf(
        "XML documents: %ld of %ld sessions uploaded with the outputs on, %ld other "
        "files beside them\n",
        inXml, wantXml, leftOver);
    std::printf(
        "database rows: %ld for %ld sessions uploaded with the outputs on, %ld distinct "
        "GUIDs\n",
        rows, wantXml, distinctRows);
    second.stop();
    server.Stop();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    QSqlDatabase::database(counter).close();
    QSqlDatabase::removeDatabase(counter);
    return inPage == want && inBook == want && inXml == wantXml && leftOver == 0 &&
                   rows == wantXml && distinctRows == rows
               ? 0
               : 1;
}
