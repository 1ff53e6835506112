// Silent connections from many addresses against an honest handheld: the real CWireless on
// 127.0.0.1 (encryption on, the settings as shipped), its open-file limit at 1,024, as on a
// desktop that did not raise it.
//
// A child process (made before the application starts) plays 249 hostile addresses,
// 127.0.0.2 to 127.0.0.250, each keeping 4 connections open that never send a byte: as soon
// as the server closes one it connects again. Together they would take nearly every
// descriptor the server has.
//
// Printed, each beside its comparison in the same run: an honest handheld's login (connect,
// hello, challenge, proof, answer), 20 times, with no hostile peer and beside them (goal:
// within 2 s each); the server's CPU use over the same time alone and beside them (goal:
// under 10%); the hostile connections the server held and how often they reconnected.
#include "bench/wireless/BenchPeer.h"
#include "core/QuartoProject.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 249;
constexpr int kEach = 4;
constexpr int kLogins = 20;
constexpr uint32_t kId = 0x51E7;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A non-blocking connection from the loopback address to the port; -1 when none.
int ConnectFrom(uint32_t from, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The hostile addresses: waits for the port, then keeps every connection open, silent,
// reconnecting each one the server closes, until the control socket closes; writes the
// count of reconnections.
[[noreturn]] void HostileChild(int control) {
    RaiseOpenFileLimit();
    uint16_t port = 0;
    if (::read(control, &port, sizeof port) != sizeof port) _exit(1);
    std::vector<int> fds;
    std::vector<uint32_t> from;
    for (int a = 0; a < kAddresses; ++a)
        for (int i = 0; i < kEach; ++i) {
            from.push_back(0x7F000002u + uint32_t(a));
            fds.push_back(ConnectFrom(from.back(), port));
        }
    long reconnects = 0;
    for (;;) {
        std::vector<pollfd> p;
        p.push_back({control, POLLIN, 0});
        for (int fd : fds) p.push_back({fd, short(POLLIN), 0});
        if (::poll(p.data(), p.size(), 20) < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            const short r = p[i + 1].revents;
            bool gone = fds[i] < 0;
            if (!gone && (r & (POLLIN | POLLHUP | POLLERR))) {
                char b;
                gone = ::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0;
            }
            if (gone) {
                if (fds[i] >= 0) ::close(fds[i]);
                fds[i] = ConnectFrom(from[i], port);
                ++reconnects;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    if (::write(control, &reconnects, sizeof reconnects) != sizeof reconnects) _exit(1);
    _exit(0);
}

// The event loop with the one-second pump, as the main frame runs it, until done.
template <class F>
void LoopUntil(CWireless& server, F&& done) {
    bench::LoopUntil(std::forward<F>(done), [&server] { server.PollClients(); });
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    std::vector<double> logins;  // ms; -1 for one that failed
    double cpu = 0;              // share of one core
};

// kLogins honest logins, one every half second, from a thread, while the loop serves.
Figures Honest(CWireless& server) {
    Figures f;
    std::atomic<bool> finished{false};
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::thread t([&] {
        for (int i = 0; i < kLogins; ++i) {
            const auto start = Clock::now();
            const int fd = wtest::ConnectLoopback(server.GetListeningPort());
            peer::Codec codec;
            peer::Bytes rx;
            const bool ok =
                fd >= 0 && bench::Login(fd, codec, rx,
                                        u"Honest" + QString::number(i).toStdU16String(), 1, true);
            f.logins.push_back(ok ? Ms(Clock::now() - start) : -1);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
        }
        finished = true;
    });
    LoopUntil(server, [&] { return finished.load(); });
    t.join();
    f.cpu = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    return f;
}

void Print(const char* what, Figures f) {
    const int failed = int(std::count(f.logins.begin(), f.logins.end(), -1.0));
    std::sort(f.logins.begin(), f.logins.end());
    std::printf(
        "%s: honest logins median %.1f ms, slowest %.1f ms, %d of %d failed; server CPU "
        "%.1f%%\n",
        what, f.logins[f.logins.size() / 2], f.logins.back(), failed, kLogins, 100.0 * f.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pair[0]);
        HostileChild(pair[1]);
    }
    ::close(pair[1]);
    const int control = pair[0];

    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &lim);

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
    RegistryResetForTest();
    bench::Desktop desktop;
    SetProjectHost(&desktop);
    auto* project = new CQuartoProject();
    project->SetPathName(dir.filePath(QStringLiteral("silent.orp")));
    project->SetProjectId(kId);
    desktop.open = project;
    CWireless server;
    if (!bench::StartServer(server, &desktop)) {
        std::printf("the server did not start\n");
        return 1;
    }
    std::printf(
        "open-file limit %lu; %d hostile addresses with %d silent connections each; "
        "settings as shipped\n",
        (unsigned long)lim.rlim_cur, kAddresses, kEach);

    const Figures alone = Honest(server);

    const uint16_t port = server.GetListeningPort();
    if (::write(control, &port, sizeof port) != sizeof port) return 1;
    // Past the silent deadline, so that the server closes and they reconnect meanwhile.
    const auto settle = Clock::now();
    const double cpuHostile0 = CpuSeconds();
    LoopUntil(server, [&] { return Clock::now() - settle > std::chrono::seconds(12); });
    const size_t held = server.ClientCount();
    const Figures beside = Honest(server);
    const size_t heldAfter = server.ClientCount();

    ::shutdown(control, SHUT_WR);
    long reconnects = 0;
    LoopUntil(server, [&] {
        pollfd p{control, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    });
    if (::read(control, &reconnects, sizeof reconnects) != sizeof reconnects) reconnects = -1;
    const double hostileSeconds = std::chrono::duration<double>(Clock::now() - settle).count();
    const double cpuHostile = (CpuSeconds() - cpuHostile0) / hostileSeconds;
    waitpid(child, nullptr, 0);

    Print("alone", alone);
    Print("beside the silent connections", beside);
    std::printf(
        "the server held %zu and %zu connections (hostile ones among them) before and "
        "after the honest logins; the hostile side reconnected %ld times in %.1f s "
        "(%.0f a second); server CPU over that whole time %.1f%%\n",
        held, heldAfter, reconnects, hostileSeconds, double(reconnects) / hostileSeconds,
        100.0 * cpuHostile);
    const double slowest = *std::max_element(beside.logins.begin(), beside.logins.end());
    std::printf(
        "slowest honest login beside them / alone: %.2f; goals: every honest login "
        "within 2 s (%s), CPU under 10%% (%s)\n",
        slowest / *std::max_element(alone.logins.begin(), alone.logins.end()),
        slowest >= 0 && slowest <= 2000 &&
                std::count(beside.logins.begin(), beside.logins.end(), -1.0) == 0
            ? "met"
            : "NOT met",
        beside.cpu < 0.10 ? "met" : "NOT met");

    server.Stop();
    project->Detach();
    project->ExternalRelease();
    SetProjectHost(nullptr);
    return 0;
}
