// Sessions stored and acknowledged per second, end to end: 200 handhelds on 127.0.0.1, each
// uploading 500 sessions of about 2 KB, compression and encryption on, the pathway storing
// them with the database flushed to disk as shipped ("noflush" as the argument turns the
// flush off, to see the server's own share), no outputs and no data script. The handhelds are
// C++ (the tests' peer codec) so that the load generator is not the limit, each its own
// connection, login and codec, driven fifty to a thread through poll(): a thread per handheld
// made the machine's scheduler so busy that the server's syncs took twice as long as the
// same syncs alone, which separate devices would not do. Each handheld's uploads go through
// its deflate stream before the clock starts (a handheld compresses on its own processor).
// Afterwards every session is looked up in the database, and the time from each upload to
// its answer is summed up. The event loop sleeps until something wakes it, as the
// program's does (a loop polling without a wait kept a processor busy beside the server).
//
// Two comparisons in the same run: the disk's floor, the same bytes written and synced in
// the same batches as the database's commits wrote them (one data write and sync, then one
// index write and sync per commit; the batches are read off the database's files as it
// works), and the same sessions saved one by one in a plain loop. The uploads run three
// times, each into a fresh database with its floor written right after it (the disk's speed
// changes from second to second here); the median round counts.
#include "bench/wireless/BenchPeer.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using peer::Bytes;
using bench::Desktop;
using bench::NextFrame;
using bench::SendAll;
using Clock = std::chrono::steady_clock;

constexpr int kPeers = 200;
constexpr int kDrivers = 4;  // threads driving the handhelds
constexpr int kSessions = 500;
constexpr int kRounds = 3;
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

// The bytes the database writes to each file up to each sync of the index: one commit's
// batch (the next group's blocks, written while a commit syncs, count to the batch they
// land in).
struct Batches {
    std::mutex lock;
    struct Batch {
        uint64_t data = 0, index = 0;
        double syncMs = 0;  // the two syncs, as the commit's thread waited for them
    };
    std::vector<Batch> done;
    Batch open;
    bool recording = false;
};

class RecordingFile : public CFile {
public:
    explicit RecordingFile(Batches* b) : m_b(b) {}
    void Write(const void* p, UINT n) override {
        CFile::Write(p, n);
        const std::lock_guard<std::mutex> hold(m_b->lock);
        if (m_b->recording) (IsIndex() ? m_b->open.index : m_b->open.data) += n;
    }
    void Flush() override {
        const auto t0 = Clock::now();
        CFile::Flush();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // A commit syncs the data, writes the index, syncs it: the batch ends there.
        const std::lock_guard<std::mutex> hold(m_b->lock);
        m_b->open.syncMs += ms;
        if (m_b->recording && IsIndex()) {
            m_b->done.push_back(m_b->open);
            m_b->open = {};
        }
    }

private:
    bool IsIndex() const { return GetFileName().endsWith(QStringLiteral(".ori")); }
    Batches* m_b;
};

// The batches written and synced straight to two files: the seconds it takes.
double Floor(const QString& folder, const std::vector<Batches::Batch>& batches) {
    const QByteArray dataPath = (folder + QStringLiteral("/floor.dat")).toLocal8Bit();
    const QByteArray indexPath = (folder + QStringLiteral("/floor.idx")).toLocal8Bit();
    const int data = ::open(dataPath.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const int index = ::open(indexPath.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<char> bytes(1 << 20, 'x');
    off_t dataEnd = 0, indexEnd = 0;
    const auto t0 = Clock::now();
    for (const Batches::Batch& b : batches) {
        if (bytes.size() < std::max(b.data, b.index)) bytes.resize(std::max(b.data, b.index), 'x');
        if (::pwrite(data, bytes.data(), b.data, dataEnd) != ssize_t(b.data)) return -1;
        dataEnd += off_t(b.data);
        ::fdatasync(data);
        // The index: the new entries at its end and its header, in one write here.
        if (::pwrite(index, bytes.data(), b.index, indexEnd) != ssize_t(b.index)) return -1;
        indexEnd += off_t(b.index) - 20;
        ::fdatasync(index);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(data);
    ::close(index);
    return seconds;
}

float Percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}


// One project of its own, its database fresh, the handhelds uploading everything into it.
struct RoundResult {
    double seconds = 0;
    long acknowledged = 0, present = 0;
    std::vector<float> latencyMs;
    std::vector<Batches::Batch> batches;
};

bool RunRound(CWireless& server, Desktop& desktop, Batches& batches, const QString& folder,
              const std::vector<PeerWork>& work, const std::vector<std::vector<Bytes>>& packed,
              RoundResult* out) {
    QDir().mkpath(folder);
    auto* project = new CQuartoProject();
    project->SetPathName(folder + QStringLiteral("/load.orp"));
    project->SetProjectId(kId);
    desktop.open = project;
    if (!CDataPathway::Of(project) || !project->GetDatabase()) {
        std::printf("load: no pathway or database\n");
        return false;
    }
    {
        const std::lock_guard<std::mutex> hold(batches.lock);
        batches.done.clear();
        batches.open = {};
        batches.recording = true;
    }
    std::vector<std::vector<float>> latency(work.size());
    const auto t0 = Clock::now();
    bench::HandheldDrivers drivers(server.GetListeningPort(), packed, kDrivers, 8,  // "load.orp"
                                   &latency);
    bench::LoopUntil([&] { return drivers.Done(); }, [&server] { server.PollClients(); });
    out->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out->acknowledged = drivers.Join();
    {
        const std::lock_guard<std::mutex> hold(batches.lock);
        batches.recording = false;
        out->batches = batches.done;
    }
    CSessionDatabase* db = project->GetDatabase();
    for (const PeerWork& w : work)
        for (const GUID& g : w.guids) out->present += db->FindSession(g) >= 0 ? 1 : 0;
    for (const std::vector<float>& l : latency)
        out->latencyMs.insert(out->latencyMs.end(), l.begin(), l.end());
    desktop.open = nullptr;
    project->Detach();
    project->ExternalRelease();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    const bool flush = !(argc > 1 && qstrcmp(argv[1], "noflush") == 0);
    CSessionDatabase::SetFlushToDiskForTest(flush);
    Batches batches;
    CSessionDatabase::SetFileFactoryForTest(
        [&batches] { return std::make_unique<RecordingFile>(&batches); });
    std::printf("database flush %s\n",
                flush ? "on (as shipped)" : "OFF (not the shipped configuration)");
    Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("load.orp")));
    project->SetProjectId(kId);

    // The packets, made before the clock starts.
    std::vector<PeerWork> work(kPeers);
    std::vector<std::vector<Bytes>> packed(kPeers);  // the uploads through each handheld's
                                                     // deflate stream
    size_t recordBytes = 0;
    for (int p = 0; p < kPeers; ++p) {
        for (int n = 0; n < kSessions; ++n) {
            GUID g;
            const Bytes rec = SessionRecord(project, p, n, &g);
            recordBytes += rec.size();
            work[p].uploads.push_back(peer::SessionUpload(u"load.orp", kId, rec));
            work[p].guids.push_back(g);
        }
        packed[p] = peer::DeflateInOrder(work[p].uploads);
    }
    project->Detach();
    project->ExternalRelease();

    CWireless server;
    if (!bench::StartServer(server, &desktop)) {
        std::printf("load: the server did not start\n");
        return 1;
    }
    const long total = long(kPeers) * kSessions;
    std::printf("records of %zu bytes on average\n", recordBytes / size_t(total));
    // A few rounds, each with its floor written right after it: the disk's speed changes
    // over seconds, and a round and its floor meet the same disk.
    std::vector<double> ratios, rates;
    bool allStored = true;
    for (int round = 0; round < kRounds; ++round) {
        RoundResult r;
        if (!RunRound(server, desktop, batches, dir.filePath(QStringLiteral("round%1").arg(round)),
                      work, packed, &r))
            return 1;
        const double rate = double(total) / r.seconds;
        rates.push_back(rate);
        allStored = allStored && r.acknowledged == total && r.present == total;
        std::printf(
            "round %d: %ld of %ld sessions acknowledged, %ld present in the database, "
            "in %.2f s: %.0f sessions/s (goal >= 5000)\n",
            round + 1, r.acknowledged, total, r.present, r.seconds, rate);
        std::printf(
            "  answer latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 <= 100 "
            "ms)\n",
            Percentile(r.latencyMs, 0.50), Percentile(r.latencyMs, 0.99),
            r.latencyMs.empty() ? 0.f : *std::max_element(r.latencyMs.begin(), r.latencyMs.end()));
        uint64_t batchData = 0;
        double syncMs = 0;
        for (const Batches::Batch& b : r.batches) {
            batchData += b.data;
            syncMs += b.syncMs;
        }
        const double commits = double(std::max<size_t>(1, r.batches.size()));
        std::printf(
            "  commits: %zu, %.1f sessions and %.0f KB of data each on average, their "
            "two syncs %.2f ms\n",
            r.batches.size(), double(total) / commits, double(batchData) / 1024.0 / commits,
            syncMs / commits);
        if (flush) {
            const double floorSeconds =
                Floor(dir.filePath(QStringLiteral("round%1").arg(round)), r.batches);
            ratios.push_back(floorSeconds / r.seconds);
            std::printf(
                "  the disk's floor, the same batches written and synced straight to "
                "two files: %.3f s, %.0f sessions/s; the server reaches %.0f%% of it\n",
                floorSeconds, double(total) / floorSeconds, 100.0 * floorSeconds / r.seconds);
        }
    }
    std::sort(rates.begin(), rates.end());
    const double rate = rates[rates.size() / 2];
    std::printf("median of %d rounds: %.0f sessions/s (goal >= 5000)", kRounds, rate);
    if (flush) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("; the server reaches %.0f%% of the disk's floor (goal >= 50%%)",
                    100.0 * ratios[ratios.size() / 2]);
    }
    std::printf("; every session acknowledged and stored: %s\n", allStored ? "yes" : "NO");

    // The floor: the same records read and saved in a plain loop into a second database.
    auto* floorProject = new CQuartoProject();
    floorProject->SetPathName(dir.filePath(QStringLiteral("floor.orp")));
    floorProject->SetProjectId(kId + 1);
    CSessionDatabase* floorDb = floorProject->GetDatabase();
    const auto f0 = Clock::now();
    // Each upload's record follows its head: the project's name and id.
    const size_t head = peer::SessionUpload(u"load.orp", kId, {}).size();
    for (const PeerWork& w : work) {
        for (const Bytes& up : w.uploads) {
            CMemFile file;
            file.Write(up.data() + head, UINT(up.size() - head));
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
    std::printf(
        "the same sessions saved one by one in a plain loop: %.0f sessions/s; "
        "the server: %.1fx\n",
        double(total) / floorSeconds, rate / (double(total) / floorSeconds));
    server.Stop();
    CSessionDatabase::SetFileFactoryForTest(nullptr);
    floorProject->Detach();
    floorProject->ExternalRelease();
    SetProjectHost(nullptr);
    return allStored ? 0 : 1;
}
