// Two costs of the wireless server, each against its own floor in the same process:
//
// 1. The one-second pump over 2,000 logged-in idle connections, against a plain loop of one
//    recv() per connection (the least a pump that reads every socket can do); and a socket
//    event of the last accepted connection against one of the first (equal when the client
//    is found without a scan of the list).
// 2. Sending the next queued session to a unit whose one session is the last of 100,000
//    stored, against the same among 1,000 (the queue by Unit ID follows the database, so
//    the two should cost the same); and, for scale, the scan that loads every entry.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/wireless/Wireless.h"
#include "exchange/wireless/WirelessClient.h"
#include "exchange/wireless/WirelessSocket.h"
#include "platform/com/Registry.h"
#include "tests/wireless/FakeLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A protocol-1 hello of a unit with the empty password.
std::vector<uint8_t> Hello(int unit) {
    const std::string id = "U" + std::to_string(unit);
    std::vector<uint8_t> payload = {1, 0, uint8_t(id.size())};
    for (char c : id) {
        payload.push_back(uint8_t(c));
        payload.push_back(0);
    }
    payload.push_back(0);
    std::vector<uint8_t> frame = {'O', 'R', 'D', 'L', 2, 0, 0, 0};
    for (int i = 0; i < 4; ++i) frame.push_back(uint8_t(payload.size() >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void PumpBench() {
    constexpr int kClients = 2000;
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2 * kClients + 256);
    setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < rlim_t(2 * kClients + 64)) {
        std::printf("pump: open-file limit %lu too low, skipped\n", (unsigned long)lim.rlim_cur);
        return;
    }
    CWireless server;
    server.SetListenAddress(INADDR_LOOPBACK);
    server.SetConfigureHook([](CWirelessSettings& s) {
        s.enabled = TRUE;
        s.port = 0;
        return TRUE;
    });
    if (!server.Configure()) {
        std::printf("pump: the server did not start\n");
        return;
    }
    std::vector<int> peers;
    for (int i = 0; i < kClients; ++i) {
        const int fd = wtest::ConnectLoopback(server.GetListeningPort());
        if (fd < 0) {
            std::printf("pump: connect %d failed\n", i);
            return;
        }
        const std::vector<uint8_t> hello = Hello(i);
        (void)!::write(fd, hello.data(), hello.size());
        peers.push_back(fd);
        // Gradually: the backlog is 10, so each is accepted before the next connects.
        QElapsedTimer accepted;
        accepted.start();
        while (server.ClientCount() < peers.size() && accepted.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QElapsedTimer wait;
    wait.start();
    size_t ready = 0;
    while (wait.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ready = 0;
        for (CWirelessClient* c : server.Clients()) ready += c->IsAuthenticated() ? 1 : 0;
        if (ready == size_t(kClients)) break;
    }
    if (ready != size_t(kClients)) {
        std::printf("pump: only %zu of %d logged in\n", ready, kClients);
        return;
    }
    Pump(600);  // the activity states settle
    const std::vector<CWirelessClient*> list = server.Clients();

    constexpr int kRounds = 50;
    auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) server.PollClients();
    const double pump = Ms(Clock::now() - t0) / kRounds;

    t0 = Clock::now();
    uint8_t b[4096];
    volatile ssize_t sink = 0;
    for (int r = 0; r < kRounds; ++r)
        for (CWirelessClient* c : list)
            sink = sink + ::recv(c->GetSocket(), b, sizeof b, MSG_DONTWAIT);
    const double floor = Ms(Clock::now() - t0) / kRounds;
    std::printf(
        "pump of %d idle logged-in connections: %.3f ms (goal < 5 ms); "
        "a plain recv() loop over them: %.3f ms; ratio %.2f\n",
        kClients, pump, floor, pump / floor);

    constexpr int kEvents = 20000;
    const int first = list.front()->GetSocket();
    const int last = list.back()->GetSocket();
    t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) server.OnClientSocketEvent(first, FD_READ);
    const double eFirst = Ms(Clock::now() - t0) * 1000 / kEvents;
    t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) server.OnClientSocketEvent(last, FD_READ);
    const double eLast = Ms(Clock::now() - t0) * 1000 / kEvents;
    std::printf(
        "socket event of the first client: %.2f us, of the last of %d: %.2f us; "
        "ratio %.2f\n",
        eFirst, kClients, eLast, eLast / eFirst);
    for (int fd : peers) ::close(fd);
}

// ---- the queued session of a unit ----

class Desktop : public CWirelessDesktop {
public:
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString&) override { return open; }
    BOOL IsMainWindowDisabled() override { return FALSE; }
};

struct QueueRun {
    double perSend = 0;  // ms
    double scan = 0;     // ms for one scan that loads every entry
};

QueueRun QueueAt(int stored, const QString& folder) {
    QueueRun run;
    auto* project = new CQuartoProject();
    project->SetPathName(folder + QStringLiteral("/q%1.orp").arg(stored));
    project->SetProjectId(7);
    CSessionDatabase* db = project->GetDatabase();
    // The store is filled without the flush; the server then works on it as shipped.
    CSessionDatabase::SetFlushToDiskForTest(false);
    for (int i = 0; i < stored; ++i) {
        auto* s = new CSession(project, TRUE);
        const bool last = i == stored - 1;
        s->SetUnitId(last ? QStringLiteral("Last") : QStringLiteral("U%1").arg(i % 97));
        // Every tenth is queued for another unit: the map holds those too.
        s->SetMarkInMemory(last || i % 10 == 0 ? 2 : 0);
        db->SaveSession(s);
        s->ExternalRelease();
    }
    CSessionDatabase::SetFlushToDiskForTest(true);
    Desktop desktop;
    desktop.open = project;
    CWireless server;
    server.SetDesktop(&desktop);
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    sockaddr_in peer{};
    CWirelessClient client(&server, pair[0], peer);
    std::vector<uint8_t> hello = {1, 0, 4, 'L', 0, 'a', 0, 's', 0, 't', 0, 0};
    std::vector<uint8_t> frame = {'O', 'R', 'D', 'L', 2, 0, 0, 0, uint8_t(hello.size()), 0, 0, 0};
    frame.insert(frame.end(), hello.begin(), hello.end());
    client.ReceiveBuffer().Append(frame.data(), frame.size());
    client.HandleReceived();
    client.SendBuffer().Reset();

    client.SendNextMarkedSession(project->GetName(), 7, nullptr);  // the first look
    client.SendBuffer().Reset();
    constexpr int kSends = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < kSends; ++i) {
        client.SendNextMarkedSession(project->GetName(), 7, nullptr);
        client.SendBuffer().Reset();
    }
    run.perSend = Ms(Clock::now() - t0) / kSends;

    t0 = Clock::now();
    int found = 0;
    for (int i = 0; i < db->GetCount(); ++i) {
        if (!(db->GetEntry(i)->mark & 2)) continue;
        CSession* s = db->LoadSession(i);
        if (s && s->GetUnitId().compare(QStringLiteral("last"), Qt::CaseInsensitive) == 0) ++found;
        if (s) s->ExternalRelease();
    }
    run.scan = Ms(Clock::now() - t0);
    ::close(pair[1]);
    project->Detach();
    project->ExternalRelease();
    return run;
}

void QueueBench() {
    QTemporaryDir dir;
    const QueueRun small = QueueAt(1000, dir.path());
    const QueueRun large = QueueAt(100000, dir.path());
    std::printf(
        "next queued session of a unit, its one session last of 1,000: %.4f ms, "
        "of 100,000: %.4f ms; ratio %.2f (goal within 2)\n",
        small.perSend, large.perSend, large.perSend / small.perSend);
    std::printf(
        "for scale, one scan loading every queued entry: %.2f ms among 1,000, "
        "%.2f ms among 100,000\n",
        small.scan, large.scan);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir registry;
    qputenv("ORDL_REGISTRY_DIR", registry.path().toLocal8Bit());
    RegistryResetForTest();
    PumpBench();
    QueueBench();
    return 0;
}
