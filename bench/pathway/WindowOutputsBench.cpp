// Handhelds uploading into a project that already stores 10,000 sessions, through the real
// wireless server and data pathway with the session database flushed to disk (as shipped):
//
//   store only   every output off
//   outputs on   the per-session XML output, the HTML results page and the Excel workbook
//                on, as a project collecting for real has them
//
// Both streams run in this process against the same store, one after the other, with the
// same handhelds (C++ threads speaking the protocol, compression and encryption on) and the
// program's one-second step (the server's pump, then the pathway's idle step). Meanwhile a
// thread pings the event loop every 10 ms. Prints each stream's rate and ping latency, the
// ratio of the rates (goal >= 0.5), the ping p99 with the outputs on (goal <= 100 ms), and
// how long after the last acknowledgement both files held every stored session (goal <= 10 s;
// the page is counted here, the workbook is read back by openpyxl).
//
// Run: build/release/bench/window_outputs_bench [stored, default 10000] [uploads per
// handheld, default 50] [noflush: the database flush off, to see the outputs' own share]
#include "bench/wireless/BenchPeer.h"
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "tests/wireless/FakeLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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

constexpr int kPeers = 20;
constexpr uint32_t kId = 0x0B5E;

using bench::Desktop;
using bench::NextFrame;
using bench::SendAll;

Bytes Upload(CQuartoProject* project, int unit, int n) {
    Bytes b;
    peer::PutWide(b, u"outputs.orp");
    peer::PutU32(b, kId);
    const Bytes record = bench::Record(bench::FormSession(project, unit, n));
    b.insert(b.end(), record.begin(), record.end());
    return b;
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
    py.start(QStringLiteral(ORDL_PYTHON3),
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
    double rate = 0;       // sessions acknowledged per second
    long acknowledged = 0;
    double pingP99 = 0, pingMax = 0;
    double filesAfter = -1;  // s from the last acknowledgement until both files were written
    double rebuildP99 = 0, rebuildMax = 0;  // ping delays from then until the files were done
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int stored = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perPeer = argc > 2 ? std::atoi(argv[2]) : 50;
    const bool flush = !(argc > 3 && QByteArray(argv[3]) == "noflush");
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    CScriptedPrompts prompts;
    Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("outputs.orp")));
    project->SetProjectId(kId);
    project->m_title = QStringLiteral("Outputs");
    CPage* page = project->AddPage();
    page->m_caption = QStringLiteral("Answers");
    for (int v = 0; v < bench::kFormAnswers; ++v)
        page->CreatePoint(POINT_EDIT)->m_name = QStringLiteral("answer%1").arg(v);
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
        CExcelOutput* excel = pathway->GetExcelOutput();
        excel->SetEnabled(outputs);
        excel->SetTemplate(workbook);
        excel->m_orientation = 1;
        std::vector<std::vector<Bytes>> uploads(kPeers);
        for (int p = 0; p < kPeers; ++p)
            for (int n = 0; n < perPeer; ++n)
                uploads[p].push_back(Upload(project, p, round * perPeer + n));
        Stream out;
        Pinger pinger;
        pinger.Start();
        std::atomic<int> done{0};
        std::atomic<long> acknowledged{0};
        std::vector<std::thread> threads;
        const auto t0 = Clock::now();
        for (int p = 0; p < kPeers; ++p) {
            threads.emplace_back([&, p] {
                acknowledged += bench::UploadStream(port, p, uploads[p], 11);  // "outputs.orp"
                ++done;
            });
            if (p % 5 == 4) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        while (done.load() < kPeers) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto last = Clock::now();
        for (std::thread& t : threads) t.join();
        out.acknowledged = acknowledged.load();
        out.rate = double(out.acknowledged) / std::chrono::duration<double>(last - t0).count();
        const auto [p99, max] = pinger.Stop();
        out.pingP99 = p99;
        out.pingMax = max;
        if (outputs) {
            // Both files written after the last upload, with every stored session in the page;
            // the event loop pinged meanwhile, through the rebuild's slices and its end.
            pinger.Start();
            const int want = db->GetCount();
            while (std::chrono::duration<double>(Clock::now() - last).count() < 60) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (pathway->IsDataWindowRebuildAsked() || pathway->IsDataWindowRebuildRunning())
                    continue;
                if (PageSessions(resultsPage) == want && QFileInfo::exists(workbook)) {
                    out.filesAfter = std::chrono::duration<double>(Clock::now() - last).count();
                    break;
                }
            }
            const auto [rebuildP99, rebuildMax] = pinger.Stop();
            out.rebuildP99 = rebuildP99;
            out.rebuildMax = rebuildMax;
        }
        return out;
    };

    const Stream plain = runStream(false, 0);
    const Stream full = runStream(true, 1);
    const int want = db->GetCount();
    const int inPage = PageSessions(resultsPage);
    const int inBook = WorkbookSessions(workbook);
    const long uploads = long(kPeers) * perPeer;
    std::printf("%d sessions stored before, %d handhelds x %d uploads of about 2 KB, "
                "database flush %s\n",
                stored, kPeers, perPeer, flush ? "on" : "OFF (not the shipped configuration)");
    std::printf("store only:  %6.0f sessions/s (%ld of %ld acknowledged), ping p99 %6.1f ms, "
                "max %6.1f ms\n",
                plain.rate, plain.acknowledged, uploads, plain.pingP99, plain.pingMax);
    std::printf("outputs on:  %6.0f sessions/s (%ld of %ld acknowledged), ping p99 %6.1f ms, "
                "max %6.1f ms\n",
                full.rate, full.acknowledged, uploads, full.pingP99, full.pingMax);
    std::printf("ratio:       %6.2f (goal >= 0.50)\n", full.rate / plain.rate);
    std::printf("ping p99 with the outputs on: %.1f ms (goal <= 100 ms)\n", full.pingP99);
    std::printf("ping while the outputs were rebuilt after the stream: p99 %.1f ms, "
                "max %.1f ms (the longest stretch the rebuild held the event loop; goal <= 100 ms)\n",
                full.rebuildP99, full.rebuildMax);
    std::printf("both files held every stored session %.1f s after the last upload "
                "(goal <= 10 s); stored %d, in the page %d, in the workbook %d\n",
                full.filesAfter, want, inPage, inBook);
    second.stop();
    server.Stop();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    return inPage == want && inBook == want ? 0 : 1;
}
