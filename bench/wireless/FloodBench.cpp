// Honest handhelds beside flooding ones, against the real server on 127.0.0.1: login and
// upload round trips (p50, p99, max) with no flood, then beside peers that send pings before
// logging in and never read, then beside logged-in peers that ask for a 620 KB project again
// and again and never read. Printed for each flood: what a flooding connection holds (its
// buffers at most, and the growth of the process's resident memory) and the honest p99 as a
// multiple of the one without a flood. Goals: at most 1 MB per flooder before the login,
// 16 MB after; honest round trips under 50 ms at the 99th percentile.
#include "bench/wireless/BenchPeer.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

constexpr uint32_t kId = 0xF100D;
constexpr int kHonest = 4;
constexpr int kFlooders = 4;
constexpr int kPhaseMs = 4000;

Bytes SessionUpload(CQuartoProject* project, int n) {
    auto* s = new CSession(project, TRUE);
    s->SetUnitId(QStringLiteral("Honest"));
    s->SetValueText(QStringLiteral("answer"), QStringLiteral("value %1").arg(n).repeated(40));
    return peer::SessionUpload(u"flood.orp", kId, bench::Record(s));
}

struct Latencies {
    std::mutex lock;
    std::vector<double> login, upload;
    int failures = 0;
};

// Logs in, uploads ten sessions, leaves; again and again until told to stop.
void Honest(uint16_t port, const std::vector<Bytes>& uploads, Latencies& out,
            std::atomic<bool>& stop) {
    while (!stop) {
        const auto t0 = Clock::now();
        const int fd = wtest::ConnectLoopback(port);
        if (fd < 0) {
            std::lock_guard<std::mutex> g(out.lock);
            ++out.failures;
            continue;
        }
        peer::Codec codec;
        Bytes rx;
        bool ok = bench::Login(fd, codec, rx, u"Honest", 0, false);
        const double login = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::vector<double> ups;
        for (size_t i = 0; ok && i < uploads.size() && !stop; ++i) {
            const auto u0 = Clock::now();
            SendAll(fd, codec.Encode(21, uploads[i]));
            peer::Frame f;
            do {
                ok = NextFrame(fd, codec, rx, &f);
            } while (ok && f.type != 22);
            ups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - u0).count());
        }
        ::close(fd);
        std::lock_guard<std::mutex> g(out.lock);
        if (!ok) ++out.failures;
        out.login.push_back(login);
        out.upload.insert(out.upload.end(), ups.begin(), ups.end());
    }
}

// Pings without reading, before any login; connects again each time the server closes it.
void PingFlooder(uint16_t port, std::atomic<bool>& stop, std::atomic<int>& closed,
                 std::vector<int>& fds, std::mutex& fdLock) {
    peer::Codec codec;
    Bytes burst;
    for (int i = 0; i < 4096; ++i) {
        const Bytes ping = codec.Encode(0, {});
        burst.insert(burst.end(), ping.begin(), ping.end());
    }
    while (!stop) {
        const int fd = wtest::ConnectLoopback(port);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> g(fdLock);
            fds.push_back(fd);
        }
        while (!stop && SendAll(fd, burst)) {
        }
        if (!stop) ++closed;
    }
}

// Logged in, asks for the project again and again without reading.
void ProjectFlooder(uint16_t port, int index, std::atomic<bool>& stop, std::vector<int>& fds,
                    std::mutex& fdLock) {
    const int fd = wtest::ConnectLoopback(port);
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> g(fdLock);
        fds.push_back(fd);
    }
    peer::Codec codec;
    Bytes rx;
    if (!bench::Login(fd, codec, rx, u"Flood" + QString::number(index).toStdU16String(), 0, false))
        return;
    Bytes request;
    peer::PutWide(request, u"flood.orp");
    peer::PutU32(request, kId);
    const Bytes frame = codec.Encode(13, request);
    while (!stop && SendAll(fd, frame)) {
    }
}

long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Phase {
    double loginP99 = 0, uploadP99 = 0;
};

Phase Run(const char* name, CWireless& server, uint16_t port, const std::vector<Bytes>& uploads,
          int flood) {
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::vector<int> fds;
    std::mutex fdLock;
    Latencies lat;
    std::vector<std::thread> threads;
    const long rss0 = ResidentKb();
    // Each thread says when it is done: one still waiting for an answer needs the event loop
    // to run until then.
    std::atomic<size_t> finished{0};
    for (int i = 0; i < kFlooders && flood == 1; ++i)
        threads.emplace_back([&] {
            PingFlooder(port, stop, closed, fds, fdLock);
            ++finished;
        });
    for (int i = 0; i < kFlooders && flood == 2; ++i)
        threads.emplace_back([&, i] {
            ProjectFlooder(port, i, stop, fds, fdLock);
            ++finished;
        });
    for (int i = 0; i < kHonest; ++i)
        threads.emplace_back([&] {
            Honest(port, uploads, lat, stop);
            ++finished;
        });
    size_t most = 0;
    long rss = rss0;
    QElapsedTimer t, pump;
    t.start();
    pump.start();
    while (t.elapsed() < kPhaseMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pump.elapsed() >= 1000) {
            server.PollClients();
            pump.restart();
        }
        for (CWirelessClient* c : server.Clients())
            if (c->GetUnitId() != QStringLiteral("Honest"))
                most = std::max(most, c->BufferCapacity());
        rss = std::max(rss, ResidentKb());
    }
    stop = true;
    {
        std::lock_guard<std::mutex> g(fdLock);
        for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    while (finished < threads.size()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (std::thread& th : threads) th.join();
    for (int fd : fds) ::close(fd);
    for (CWirelessClient* c : server.Clients()) server.Disconnect(c);
    // The program runs on with its pump after they left: what they held goes back.
    for (QElapsedTimer after; !after.isValid() || after.elapsed() < 3000;) {
        if (!after.isValid()) after.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pump.elapsed() >= 1000) {
            server.PollClients();
            pump.restart();
        }
    }
    const long rssLeft = ResidentKb();
    Phase out{Percentile(lat.login, 0.99), Percentile(lat.upload, 0.99)};
    std::printf(
        "%-34s logins %5zu  p50 %6.2f  p99 %6.2f  max %7.2f ms | uploads %6zu  p50 %6.2f"
        "  p99 %6.2f  max %7.2f ms | failed %d\n",
        name, lat.login.size(), Percentile(lat.login, 0.5), out.loginP99,
        Percentile(lat.login, 1.0), lat.upload.size(), Percentile(lat.upload, 0.5), out.uploadP99,
        Percentile(lat.upload, 1.0), lat.failures);
    if (flood)
        std::printf(
            "%-34s a flooding connection held at most %.2f MB of buffers (goal <= %d MB);"
            " resident memory grew by %.1f MB for %d flooders; %d closed by the server;"
            " %+.1f MB against before once they left (%+.0f%%; goal within 20%%)\n",
            "", double(most) / 1048576.0, flood == 1 ? 1 : 16, double(rss - rss0) / 1024.0,
            kFlooders, closed.load(), double(rssLeft - rss0) / 1024.0,
            100.0 * double(rssLeft - rss0) / double(rss0));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    // The session database flushed to disk, as shipped.
    Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("flood.orp")));
    project->SetProjectId(kId);
    // A project of about 620 KB on the wire.
    QString notes;
    unsigned x = 7;
    while (notes.size() < 620000) {
        x = x * 1103515245u + 12345u;
        notes += QChar(u'a' + (x >> 16) % 26);
    }
    project->m_notes = notes;
    desktop.open = project;
    if (!CDataPathway::Of(project)) {
        std::printf("flood: no pathway\n");
        return 1;
    }
    std::vector<Bytes> uploads;
    for (int n = 0; n < 10; ++n) uploads.push_back(SessionUpload(project, n));

    CWireless server;
    server.SetListenAddress(INADDR_LOOPBACK);
    server.SetDesktop(&desktop);
    server.SetConfigureHook([](CWirelessSettings& s) {
        s.enabled = TRUE;
        s.port = 0;
        return TRUE;
    });
    if (!server.Configure()) {
        std::printf("flood: the server did not start\n");
        return 1;
    }
    const uint16_t port = server.GetListeningPort();
    const Phase calm = Run("no flood", server, port, uploads, 0);
    const Phase pings = Run("pings before the login, not read", server, port, uploads, 1);
    const Phase projects = Run("project requests, not read", server, port, uploads, 2);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "honest p99 against no flood: pings x%.2f (logins) x%.2f (uploads); projects "
        "x%.2f (logins) x%.2f (uploads); goal: under 50 ms\n",
        ratio(pings.loginP99, calm.loginP99), ratio(pings.uploadP99, calm.uploadP99),
        ratio(projects.loginP99, calm.loginP99), ratio(projects.uploadP99, calm.uploadP99));
    server.Stop();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    return 0;
}
