// Sessions stored and acknowledged per second, end to end: 200 handhelds on 127.0.0.1, each
// uploading 500 sessions of about 2 KB, compression and encryption on, the pathway storing
// them with the database flushed to disk as shipped ("noflush" as the argument turns the
// flush off, to see the server's own share), no outputs and no data script. The handhelds are C++
// threads (the tests' peer codec) so that the load generator is not the limit; they connect
// gradually (the listen backlog is 10). Afterwards every session is looked up in the
// database. The same sessions saved straight into a database in a plain loop are the floor.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/DataPathway.h"
#include "exchange/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "bench/wireless/BenchPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using peer::Bytes;
using bench::Desktop;
using bench::NextFrame;
using bench::SendAll;
using Clock = std::chrono::steady_clock;

constexpr int kPeers = 200;
constexpr int kSessions = 500;
constexpr uint32_t kId = 0x10AD;

// About 2 KB of a session record: form-like answers in a few values.
Bytes SessionRecord(CQuartoProject* project, int peer, int n, GUID* guid) {
    CSession* s = bench::FormSession(project, peer, n);
    *guid = s->GetGuid();
    return bench::Record(s);
}

struct PeerWork {
    std::vector<Bytes> uploads;  // the packets 21
    std::vector<GUID> guids;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    const bool flush = !(argc > 1 && qstrcmp(argv[1], "noflush") == 0);
    CSessionDatabase::SetFlushToDiskForTest(flush);
    std::printf("database flush %s\n",
                flush ? "on (as shipped)" : "OFF (not the shipped configuration)");
    Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("load.orp")));
    project->SetProjectId(kId);
    desktop.open = project;
    CDataPathway* pathway = CDataPathway::Of(project);
    if (!pathway || !project->GetDatabase()) {
        std::printf("load: no pathway or database\n");
        return 1;
    }

    // The packets, made before the clock starts.
    std::vector<PeerWork> work(kPeers);
    Bytes head;
    peer::PutWide(head, u"load.orp");
    peer::PutU32(head, kId);
    size_t recordBytes = 0;
    for (int p = 0; p < kPeers; ++p) {
        for (int n = 0; n < kSessions; ++n) {
            GUID g;
            Bytes rec = SessionRecord(project, p, n, &g);
            recordBytes += rec.size();
            Bytes up = head;
            up.insert(up.end(), rec.begin(), rec.end());
            work[p].uploads.push_back(std::move(up));
            work[p].guids.push_back(g);
        }
    }

    CWireless server;
    server.SetListenAddress(INADDR_LOOPBACK);
    server.SetDesktop(&desktop);
    server.SetConfigureHook([](CWirelessSettings& s) {
        s.enabled = TRUE;
        s.port = 0;
        s.encryption = TRUE;
        return TRUE;
    });
    if (!server.Configure()) {
        std::printf("load: the server did not start\n");
        return 1;
    }
    const uint16_t port = server.GetListeningPort();

    std::atomic<int> done{0};
    std::atomic<long> acknowledged{0};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int p = 0; p < kPeers; ++p) {
        threads.emplace_back([&, p] {
            acknowledged += bench::UploadStream(port, p, work[p].uploads, 8);  // "load.orp"
            ++done;
        });
        // Gradually: a few at a time, with the server accepting in between.
        if (p % 5 == 4) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QElapsedTimer pumpTimer;
    pumpTimer.start();
    while (done.load() < kPeers) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pumpTimer.elapsed() >= 1000) {
            server.PollClients();
            pumpTimer.restart();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (std::thread& t : threads) t.join();

    CSessionDatabase* db = project->GetDatabase();
    long present = 0;
    for (const PeerWork& w : work)
        for (const GUID& g : w.guids) present += db->FindSession(g) >= 0 ? 1 : 0;
    const long total = long(kPeers) * kSessions;
    std::printf("end to end: %ld of %ld sessions acknowledged, %ld present in the database, "
                "in %.2f s: %.0f sessions/s (goal >= 5000); records of %zu bytes on average\n",
                acknowledged.load(), total, present, seconds, double(total) / seconds,
                recordBytes / size_t(total));

    // The floor: the same records read and saved in a plain loop into a second database.
    auto* floorProject = new CQuartoProject();
    floorProject->SetPathName(dir.filePath(QStringLiteral("floor.orp")));
    floorProject->SetProjectId(kId + 1);
    CSessionDatabase* floorDb = floorProject->GetDatabase();
    const auto f0 = Clock::now();
    for (const PeerWork& w : work) {
        for (const Bytes& up : w.uploads) {
            CMemFile file;
            file.Write(up.data() + head.size(), UINT(up.size() - head.size()));
            file.SeekToBegin();
            auto* s = new CSession(floorProject, FALSE);
            CArchive ar(&file, CArchive::load);
            s->Serialize(ar);
            ar.Close();
            floorDb->SaveSession(s);
            s->ExternalRelease();
        }
    }
    const double floorSeconds = std::chrono::duration<double>(Clock::now() - f0).count();
    std::printf("floor, the records read and saved in a plain loop: %.0f sessions/s; "
                "the server reaches %.0f%% of it\n",
                double(total) / floorSeconds, 100.0 * floorSeconds / seconds);
    server.Stop();
    floorProject->Detach();
    floorProject->ExternalRelease();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    return present == total ? 0 : 1;
}
