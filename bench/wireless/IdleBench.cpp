// The wireless server with many idle logged-in handhelds, each figure against its own
// comparison in the same run: the real CWireless on 127.0.0.1, encryption on, every
// handheld logging in with compression asked for.
//
// - A wakeup with one ready socket (a ping answered by a pong, timed by the handheld)
//   with 10 connections and with the full count.
// - The one-second pump with the full count (and with 10), the longest pump the event loop
//   ran while the full count was connected, and the longest any one event took to handle
//   meanwhile (the pump goes on with many due connections in slices from the event loop).
// - Accepting the last connection (and the 10th): from its connect until the server has
//   the client.
// - Resident memory before the idle handhelds come, with them, and after they went; per
//   idle connection, measured before the keep-alive (as shipped, 40 s), while the idle
//   connections are as they are after the login and have compressed nothing.
// - The keep-alive itself: the idle ones come due for it together; the longest pump and
//   event then, and the memory once each was sent its compressed keep-alive.
// - 200 handhelds (four driver threads of fifty, their uploads compressed beforehand)
//   uploading 2 KB sessions beside the idle ones (three times), against the same
//   alone twice before and once after (the database grows from run to run); the best run of
//   each counts. Every run uploads sessions of its own, as handhelds do: the same ones
//   again would replace what the first run stored, which costs more than storing new
//   ones. The session database is flushed to disk as shipped.
//
// The idle handhelds run in a child process (made before the application starts): their
// descriptors do not count against this process's limit and their memory not into its
// resident size. The child drives their logins with non-blocking sockets and poll(), a few
// at a time (the listen backlog is 10), and afterwards only holds the sockets.
#include "bench/wireless/BenchPeer.h"
#include "core/QuartoProject.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using peer::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kWanted = 10000;  // idle connections asked for
constexpr int kFew = 10;
constexpr int kActive = 200;
constexpr int kSessionsEach = 100;
constexpr uint32_t kId = 0x1D1E;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ResidentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// ---- the child with the idle handhelds ----

struct Command {
    char op;  // 'C': connect and log in count more; 'X': close them all; 'Q': end
    int count;
    uint16_t port;
};

bool ReadFull(int fd, void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

struct Login {
    int fd = -1;
    int stage = 0;  // 0 connecting, 1 waiting for the challenge, 2 for the answer
    std::unique_ptr<peer::Codec> codec;
    Bytes rx;
};

// Logs in count handhelds, at most 8 at a time; answers how many made it.
int ConnectIdle(uint16_t port, int count, int first, std::vector<int>& held) {
    std::vector<Login> going;
    int started = 0, done = 0, failed = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (done + failed < count) {
        while (started < count && going.size() < 8) {
            Login l;
            l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::connect(l.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            l.codec = std::make_unique<peer::Codec>();
            going.push_back(std::move(l));
            ++started;
        }
        std::vector<pollfd> fds;
        for (const Login& l : going)
            fds.push_back({l.fd, short(l.stage == 0 ? POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), 5000) <= 0) {
            std::fprintf(stderr, "idle handhelds: no progress\n");
            break;
        }
        for (size_t i = fds.size(); i-- > 0;) {
            if (!fds[i].revents) continue;
            Login& l = going[i];
            bool ok = true, finished = false;
            const int unit = first + done + failed;
            if (l.stage == 0) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                const std::u16string name = u"Idle" + QString::number(unit).toStdU16String();
                ok = error == 0 &&
                     bench::SendAll(l.fd, l.codec->Encode(2, peer::Hello2(name, u"9.9", 1)));
                l.stage = 1;
            } else {
                uint8_t b[4096];
                const ssize_t r = ::recv(l.fd, b, sizeof b, 0);
                if (r <= 0 && !(r < 0 && errno == EAGAIN)) ok = false;
                if (r > 0) l.rx.insert(l.rx.end(), b, b + r);
                std::vector<peer::Frame> f = l.codec->Decode(l.rx, 1);
                if (ok && !f.empty()) {
                    if (l.stage == 1 && f[0].type == 6) {
                        uint8_t key[32];
                        ok = bench::SendAll(
                            l.fd, l.codec->Encode(7, peer::Proof(f[0].payload, u"", key)));
                        l.stage = 2;
                    } else if (l.stage == 2 && f[0].type == 3 &&
                               peer::GetU16(f[0].payload, 0) == 0) {
                        finished = true;
                    } else {
                        ok = false;
                    }
                }
            }
            if (!ok || finished) {
                if (finished) {
                    held.push_back(l.fd);
                    ++done;
                } else {
                    ::close(l.fd);
                    ++failed;
                }
                going.erase(going.begin() + long(i));
            }
        }
    }
    for (Login& l : going) ::close(l.fd);
    return done;
}

[[noreturn]] void IdleChild(int control) {
    std::vector<int> held;
    Command c{};
    while (ReadFull(control, &c, sizeof c)) {
        int answer = 0;
        if (c.op == 'C') answer = ConnectIdle(c.port, c.count, int(held.size()), held);
        if (c.op == 'X') {
            for (int fd : held) ::close(fd);
            answer = int(held.size());
            held.clear();
        }
        if (::write(control, &answer, sizeof answer) != sizeof answer || c.op == 'Q') break;
    }
    _exit(0);
}

// ---- the desktop's side ----

struct Run {
    CWireless* server = nullptr;
    uint32_t lastId = 0;  // the newest client the server told of
    Clock::time_point lastIdAt;
};

class Newest : public CWirelessObserver {
public:
    explicit Newest(Run* run) : m_run(run) {}
    void OnClientsChanged(uint32_t id) override {
        if (id > m_run->lastId) {
            m_run->lastId = id;
            m_run->lastIdAt = Clock::now();
        }
    }

private:
    Run* m_run;
};

// The longest pump LoopUntil ran since it was last reset, in ms.
double g_longestPumpMs = 0;
// The longest any one event took to handle (a socket's report, a timer's, the pump's slices
// that go on from the event loop), while timing.
double g_longestEventMs = 0;
bool g_timingEvents = false;

class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!g_timingEvents) return QCoreApplication::notify(receiver, event);
        const auto t0 = Clock::now();
        const bool handled = QCoreApplication::notify(receiver, event);
        g_longestEventMs = std::max(g_longestEventMs, Ms(Clock::now() - t0));
        return handled;
    }
};

// Runs the event loop, with the pump every second as the main frame's timer does, until
// the condition holds. The loop sleeps until something wakes it, as the program's does; a
// 5 ms timer makes sure the condition is looked at.
template <class F>
void LoopUntil(CWireless& server, F&& done) {
    static QElapsedTimer pump;
    if (!pump.isValid()) pump.start();
    QTimer look;
    look.start(5);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (pump.elapsed() >= 1000) {
            const auto p0 = Clock::now();
            server.PollClients();
            g_longestPumpMs = std::max(g_longestPumpMs, Ms(Clock::now() - p0));
            pump.restart();
        }
    }
}

// A command to the child, with the server served until it answers.
int Ask(CWireless& server, int control, Command c) {
    if (::write(control, &c, sizeof c) != sizeof c) return -1;
    int answer = -1;
    bool got = false;
    LoopUntil(server, [&] {
        pollfd p{control, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) got = ReadFull(control, &answer, sizeof answer);
        return got || p.revents & (POLLHUP | POLLERR);
    });
    return answer;
}

// A logged-in handheld of this process that pings; the median round trip in ms.
struct Prober {
    int fd = -1;
    peer::Codec codec;
    Bytes rx;
};

bool ProbeLogin(CWireless& server, Prober& p, const std::u16string& unit) {
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread t([&] {
        ok = bench::Login(p.fd, p.codec, p.rx, unit, 1, true);
        finished = true;
    });
    LoopUntil(server, [&] { return finished.load(); });
    t.join();
    return ok;
}

double PingMedian(CWireless& server, Prober& p) {
    constexpr int kPings = 400;
    std::vector<double> rtt;
    std::atomic<bool> finished{false};
    std::thread t([&] {
        for (int i = 0; i < kPings; ++i) {
            const auto t0 = Clock::now();
            bench::SendAll(p.fd, p.codec.Encode(0, {}));
            peer::Frame f;
            if (!bench::NextFrame(p.fd, p.codec, p.rx, &f) || f.type != 1) break;
            rtt.push_back(Ms(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        finished = true;
    });
    LoopUntil(server, [&] { return finished.load(); });
    t.join();
    if (rtt.empty()) return -1;
    std::nth_element(rtt.begin(), rtt.begin() + long(rtt.size() / 2), rtt.end());
    return rtt[rtt.size() / 2];
}

// Connects one handheld from this process: the ms until the server has the client.
double TimedAccept(CWireless& server, Run& run, Prober& p) {
    const uint32_t before = run.lastId;
    const auto t0 = Clock::now();
    p.fd = wtest::ConnectLoopback(server.GetListeningPort());
    LoopUntil(server, [&] { return run.lastId != before || p.fd < 0; });
    return p.fd < 0 ? -1 : Ms(run.lastIdAt - t0);
}

// The longest slice of the pump since it was last asked, in ms: on the clock, and in the
// thread's own time (what the slice did, without the time the loaded machine gave others).
struct Slice {
    double wall, work;
};
Slice SliceMs(CWireless& server) {
    return {std::chrono::duration<double, std::milli>(server.TakeLongestSlice()).count(),
            std::chrono::duration<double, std::milli>(server.TakeLongestSliceWork()).count()};
}

double PumpMs(CWireless& server) {
    constexpr int kRounds = 20;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) server.PollClients();
    return Ms(Clock::now() - t0) / kRounds;
}

// 200 handhelds, each uploading its sessions one after another, driven four threads of
// fifty, their uploads compressed beforehand (bench::HandheldDrivers): sessions per second.
double Uploads(CWireless& server, const std::vector<std::vector<Bytes>>& packed, long* acked) {
    const auto t0 = Clock::now();
    bench::HandheldDrivers drivers(server.GetListeningPort(), packed, 4, 8);  // "idle.orp"
    LoopUntil(server, [&] { return drivers.Done(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    *acked = drivers.Join();
    return double(kActive) * kSessionsEach / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t limit = RaiseOpenFileLimit();
    // This process holds the server's end of every connection, the handhelds of the
    // probes and the uploads and both ends of theirs; the child holds the idle ones.
    const int idle =
        int(std::min<uint64_t>(kWanted, limit > 2 * kActive + 300 ? limit - 2 * kActive - 300 : 0));
    std::printf("open-file limit %lu (raised to the hard limit); %d idle connections%s\n",
                (unsigned long)limit, idle, idle < kWanted ? " (the limit allows no more)" : "");
    if (idle < 2 * kFew) return 1;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pair[0]);
        IdleChild(pair[1]);
    }
    ::close(pair[1]);
    const int control = pair[0];

    TimedApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    std::printf("session database flush on, keep-alive and idle time-out as shipped\n");

    bench::Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("idle.orp")));
    project->SetProjectId(kId);
    desktop.open = project;
    if (!CDataPathway::Of(project) || !project->GetDatabase()) return 1;

    // The uploads of run r, new sessions, each handheld's through its own deflate stream
    // before the clock starts; made just before the run and gone after it, so that they
    // are in none of the memory figures.
    auto work = [&](int r) {
        std::vector<std::vector<Bytes>> packed(kActive);
        for (int p = 0; p < kActive; ++p) {
            std::vector<Bytes>& mine = packed[size_t(p)];
            for (int n = 0; n < kSessionsEach; ++n)
                mine.push_back(peer::SessionUpload(
                    u"idle.orp", kId,
                    bench::Record(bench::FormSession(project, p, r * kSessionsEach + n))));
            mine = peer::DeflateInOrder(mine);
        }
        return packed;
    };

    CWireless server;
    Run run;
    run.server = &server;
    Newest newest(&run);
    server.AddObserver(&newest);
    if (!bench::StartServer(server, &desktop)) {
        std::printf("the server did not start\n");
        return 1;
    }
    const uint16_t port = server.GetListeningPort();
    const long total = long(kActive) * kSessionsEach;

    // The uploads alone, twice; the runs also bring the database and the pathway to their
    // size.
    // Runs 0, 1 and 5 alone, 2 to 4 beside the idle ones.
    long acked[6] = {};
    double rate[6] = {};
    rate[0] = Uploads(server, work(0), &acked[0]);
    rate[1] = Uploads(server, work(1), &acked[1]);
    LoopUntil(server, [&] { return server.ClientCount() == 0; });
    for (int i = 0; i < 3; ++i) server.PollClients();
    // The baseline is what is in use: the heap the uploads' connections left is given back
    // here, since fewer than the server's own threshold went.
    malloc_trim(0);
    const double rssBefore = ResidentMb();

    // 10 connections: 9 idle and a probe.
    Prober few, last;
    const int firstIdle = Ask(server, control, {'C', kFew - 1, port});
    const double acceptFew = TimedAccept(server, run, few);
    if (firstIdle != kFew - 1 || acceptFew < 0 || !ProbeLogin(server, few, u"ProbeFew")) {
        std::printf("the first connections did not log in\n");
        return 1;
    }
    const double pingFew = PingMedian(server, few);
    const double pumpFew = PumpMs(server);

    // The full count: the rest of the idle ones, then the last one timed.
    const auto c0 = Clock::now();
    const int moreIdle = Ask(server, control, {'C', idle - kFew - 1, port});
    const auto idleLoggedIn = Clock::now();
    const double connectSeconds = std::chrono::duration<double>(idleLoggedIn - c0).count();
    g_longestPumpMs = 0;
    g_longestEventMs = 0;
    g_timingEvents = true;
    const double acceptLast = TimedAccept(server, run, last);
    if (moreIdle != idle - kFew - 1 || acceptLast < 0 || !ProbeLogin(server, last, u"ProbeLast")) {
        std::printf("only %d of %d idle connections logged in\n", firstIdle + moreIdle, idle - 2);
        return 1;
    }
    const size_t connections = server.ClientCount();
    const double pingMany = PingMedian(server, last);
    const double pumpMany = PumpMs(server);
    const double rssWith = ResidentMb();
    size_t compressing = 0, buffers = 0;
    for (CWirelessClient* c : server.Clients()) {
        compressing += c->HasDeflateStream() || c->HasInflateStream() ? 1 : 0;
        buffers += c->BufferCapacity();
    }

    SliceMs(server);
    rate[2] = Uploads(server, work(2), &acked[2]);
    rate[3] = Uploads(server, work(3), &acked[3]);
    rate[4] = Uploads(server, work(4), &acked[4]);
    const double longestPump = g_longestPumpMs;
    const double longestEvent = g_longestEventMs;
    const Slice longestSlice = SliceMs(server);

    // The keep-alive as shipped: the idle ones come due for it together, about its period
    // after their logins, each sent a compressed ping.
    g_longestPumpMs = 0;
    g_longestEventMs = 0;
    const auto keepAliveBy = idleLoggedIn + std::chrono::milliseconds(server.GetIdlePing() + 10000);
    size_t pinged = 0;
    LoopUntil(server, [&] {
        pinged = 0;
        for (CWirelessClient* c : server.Clients())
            pinged += DWORD(c->LastSent() - c->GetConnectedAt()) >= server.GetIdlePing() ? 1 : 0;
        return pinged >= connections || Clock::now() > keepAliveBy;
    });
    const double longestPumpKeepAlive = g_longestPumpMs;
    const double longestEventKeepAlive = g_longestEventMs;
    const Slice longestSliceKeepAlive = SliceMs(server);
    const double rssPinged = ResidentMb();

    // All of them go; the pump runs on (and gives their memory back) as it does in the
    // program, every second.
    g_longestPumpMs = 0;
    g_longestEventMs = 0;
    ::close(few.fd);
    ::close(last.fd);
    Ask(server, control, {'X', 0, port});
    LoopUntil(server, [&] { return server.ClientCount() == 0; });
    const auto goneAt = Clock::now();
    LoopUntil(server, [&] { return Clock::now() - goneAt > std::chrono::milliseconds(3500); });
    g_timingEvents = false;
    const Slice longestSliceLeaving = SliceMs(server);
    const double longestEventLeaving = g_longestEventMs;
    const double rssAfter = ResidentMb();
    Ask(server, control, {'Q', 0, port});
    waitpid(child, nullptr, 0);

    // The uploads alone once more, since the database grew meanwhile.
    rate[5] = Uploads(server, work(5), &acked[5]);

    std::printf(
        "%zu logged-in connections (%.1f s to connect and log in the idle ones); "
        "%zu of them hold a zlib stream (the probes')\n",
        connections, connectSeconds, compressing);
    std::printf(
        "wakeup with one ready socket (ping round trip, median): %.3f ms at %d "
        "connections, %.3f ms at %zu; ratio %.2f (goal <= 1 ms)\n",
        pingFew, kFew, pingMany, connections, pingMany / pingFew);
    std::printf("one-second pump: %.2f us at %d connections, %.3f ms at %zu (goal <= 5 ms)\n",
                pumpFew * 1000, kFew, pumpMany, connections);
    std::printf(
        "the longest pump the event loop ran with the %zu connected: %.3f ms (goal <= 5 "
        "ms)\n",
        connections, longestPump);
    std::printf(
        "the longest one event took to handle meanwhile (socket reports, timers, the "
        "pump's slices from the event loop): %.3f ms\n",
        longestEvent);
    std::printf(
        "the longest pump slice (on the clock / in the thread's own time): %.3f / "
        "%.3f ms with the %zu connected and uploads beside them, %.3f / %.3f ms during "
        "the keep-alive, %.3f / %.3f ms when they left (goal <= 2 ms each); the longest "
        "event when they left (the memory given back included): %.3f ms\n",
        longestSlice.wall, longestSlice.work, connections, longestSliceKeepAlive.wall,
        longestSliceKeepAlive.work, longestSliceLeaving.wall, longestSliceLeaving.work,
        longestEventLeaving);
    std::printf(
        "accepting the %dth connection: %.3f ms; the %zuth: %.3f ms; ratio %.2f "
        "(goal <= 1 ms)\n",
        kFew, acceptFew, connections, acceptLast, acceptLast / acceptFew);
    std::printf(
        "resident memory: %.1f MB before, %.1f MB with the %zu, %.1f MB after they "
        "went (%+.1f%% of before; goal within 20%%)\n",
        rssBefore, rssWith, connections, rssAfter, 100.0 * (rssAfter - rssBefore) / rssBefore);
    std::printf(
        "resident memory per idle logged-in connection: %.1f KB (goal <= 64 KB); "
        "its buffers hold %.0f bytes on average\n",
        (rssWith - rssBefore) * 1024.0 / double(connections),
        double(buffers) / double(connections));
    std::printf(
        "the keep-alive, as shipped, to %zu of the %zu: the longest pump then %.3f ms "
        "(goal <= 5 ms), the longest event %.3f ms; resident memory after it %.1f MB "
        "(%.0f KB per connection)\n",
        pinged, connections, longestPumpKeepAlive, longestEventKeepAlive, rssPinged,
        (rssPinged - rssBefore) * 1024.0 / double(connections));
    // The best run of each, three runs each: other load on the machine only ever slows a
    // run down, and the same number of runs gives each side the same chance.
    const double alone = std::max({rate[0], rate[1], rate[5]});
    const double beside = std::max({rate[2], rate[3], rate[4]});
    bool allAcked = true;
    for (long a : acked) allAcked = allAcked && a == total;
    std::printf(
        "%d handhelds uploading %d sessions of about 2 KB each: %.0f sessions/s "
        "alone (best of %.0f, %.0f before and %.0f after), %.0f sessions/s beside the "
        "%d idle ones (best of %.0f, %.0f, %.0f); ratio %.2f (goal >= 0.80); every "
        "session acknowledged: %s\n",
        kActive, kSessionsEach, alone, rate[0], rate[1], rate[5], beside, idle, rate[2], rate[3],
        rate[4], beside / alone, allAcked ? "yes" : "NO");

    server.RemoveObserver(&newest);
    server.Stop();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    return allAcked ? 0 : 1;
}
