// The socket notifier over real 127.0.0.1 connections: what it reports, when it holds
// back, a handler that deletes its own notifier, a wakeup among many sockets that reports
// only the one that is ready, and many ready sockets that let other work in between.
#include "ServerPeer.h"
#include "WirelessFixture.h"

#include "exchange/wireless/WirelessSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace wtest;

namespace {

// The event loop for that long, asleep while nothing wakes it.
void RunLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU time this thread spends in f, in ms: a loop that keeps waking spends it all.
template <class F>
double CpuMsWhile(F&& f) {
    auto now = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    };
    const double before = now();
    f();
    return now() - before;
}

// Reads everything the socket holds; false when the peer closed.
bool Drain(int fd) {
    char b[4096];
    for (;;) {
        const ssize_t r = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (r == 0) return false;
        if (r < 0) return true;
    }
}

// One desktop end with its notifier, recording the events; FD_READ drains the socket.
struct Watched {
    LoopbackSockets ends = OpenLoopback();
    std::vector<int> events;
    std::unique_ptr<CSocketNotifier> notifier;
    bool drain = true;

    Watched() {
        notifier = std::make_unique<CSocketNotifier>(ends.deskFd, CSocketNotifier::kConnection,
                                                     [this](int socket, int event) {
                                                         EXPECT_EQ(socket, ends.deskFd);
                                                         events.push_back(event);
                                                         if (event == FD_READ && drain)
                                                             Drain(socket);
                                                     });
    }
    ~Watched() {
        notifier.reset();
        WirelessSocket::Close(ends.deskFd);
        WirelessSocket::Close(ends.peerFd);
    }
    void PeerSends(const char* text) {
        ASSERT_GT(::send(ends.peerFd, text, strlen(text), MSG_NOSIGNAL), 0);
    }
    int Count(int event) const { return int(std::count(events.begin(), events.end(), event)); }
};

class SocketNotifierTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
};

}  // namespace

TEST_F(SocketNotifierTest, ReportsReadingWritingOnceAndTheOrderlyClose) {
    Watched w;
    RunLoop(50);
    EXPECT_TRUE(w.events.empty()) << "nothing is ready yet";

    w.PeerSends("ping");
    ASSERT_TRUE(Until([&] { return w.Count(FD_READ) == 1; }));
    RunLoop(50);
    EXPECT_EQ(w.Count(FD_READ), 1) << "drained: reported once";

    // Writing is reported once per request, though the socket stays writable.
    w.notifier->SetWriteWanted(true);
    ASSERT_TRUE(Until([&] { return w.Count(FD_WRITE) == 1; }));
    RunLoop(50);
    EXPECT_EQ(w.Count(FD_WRITE), 1);
    w.notifier->SetWriteWanted(true);
    ASSERT_TRUE(Until([&] { return w.Count(FD_WRITE) == 2; }));
    w.notifier->SetWriteWanted(true);
    w.notifier->SetWriteWanted(false);
    RunLoop(50);
    EXPECT_EQ(w.Count(FD_WRITE), 2) << "a request taken back is not reported";

    ::shutdown(w.ends.peerFd, SHUT_WR);
    ASSERT_TRUE(Until([&] { return w.Count(FD_CLOSE) >= 1; }));
    EXPECT_EQ(w.Count(FD_READ), 1);
}

TEST_F(SocketNotifierTest, UnreadBytesAreReportedAgainOnlyAfterTheHandlerRan) {
    Watched w;
    w.drain = false;
    w.PeerSends("unread");
    ASSERT_TRUE(Until([&] { return w.Count(FD_READ) >= 3; }))
        << "bytes left unread are reported again after each handler";
    EXPECT_EQ(w.Count(FD_CLOSE), 0) << "readable with bytes is no close";
}

// Suspended or not wanted, nothing is reported; resumed or wanted again, what is
// pending is reported; a request to write made meanwhile is kept.
TEST_F(SocketNotifierTest, SuspendedOrNotWantedHoldsEventsBackUntilResumed) {
    struct Case {
        const char* name;
        void (*off)(CSocketNotifier&);
        void (*on)(CSocketNotifier&);
        bool keepsWrite;
    };
    const Case cases[] = {
        {"suspended", [](CSocketNotifier& n) { n.SetSuspended(true); },
         [](CSocketNotifier& n) { n.SetSuspended(false); }, true},
        {"read not wanted", [](CSocketNotifier& n) { n.SetReadWanted(false); },
         [](CSocketNotifier& n) { n.SetReadWanted(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        c.off(*w.notifier);
        w.notifier->SetWriteWanted(c.keepsWrite);
        w.PeerSends("held");
        RunLoop(80);
        EXPECT_TRUE(w.events.empty());
        c.on(*w.notifier);
        ASSERT_TRUE(Until([&] { return w.Count(FD_READ) == 1; }));
        if (c.keepsWrite) {
            ASSERT_TRUE(Until([&] { return w.Count(FD_WRITE) == 1; }));
        }
        RunLoop(30);
        EXPECT_EQ(w.Count(FD_WRITE), c.keepsWrite ? 1 : 0);
    }
}

TEST_F(SocketNotifierTest, AHandlerMayDeleteItsNotifierWithAnotherEventPosted) {
    Watched w;
    w.notifier.reset();
    std::vector<int> seen;
    w.notifier = std::make_unique<CSocketNotifier>(w.ends.deskFd, CSocketNotifier::kConnection,
                                                   [&](int, int event) {
                                                       seen.push_back(event);
                                                       w.notifier.reset();
                                                   });
    // Readable and writable in the same wakeup: the first handler deletes the notifier,
    // the second event finds it gone.
    w.PeerSends("go");
    ASSERT_TRUE(WaitReadable(w.ends.deskFd, 1000));
    w.notifier->SetWriteWanted(true);
    ASSERT_TRUE(Until([&] { return !w.notifier; }));
    RunLoop(50);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SocketNotifierTest, AmongManySocketsOnlyTheReadyOneIsReported) {
    constexpr int kSockets = 64;
    std::vector<std::unique_ptr<Watched>> all;
    for (int i = 0; i < kSockets; ++i) all.push_back(std::make_unique<Watched>());
    auto reported = [&] {
        std::vector<int> which;
        for (int i = 0; i < kSockets; ++i)
            if (!all[size_t(i)]->events.empty()) which.push_back(i);
        return which;
    };
    RunLoop(30);
    EXPECT_TRUE(reported().empty());

    all[37]->PeerSends("only me");
    ASSERT_TRUE(Until([&] { return !all[37]->events.empty(); }));
    RunLoop(30);
    EXPECT_EQ(reported(), std::vector<int>{37});
    EXPECT_EQ(all[37]->events, std::vector<int>{FD_READ});

    // A peer that resets its connection while nothing is wanted of it keeps quiet and
    // keeps no other socket from being reported; wanted again, it is reported.
    all[5]->notifier->SetReadWanted(false);
    linger hard{1, 0};
    setsockopt(all[5]->ends.peerFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    WirelessSocket::Close(all[5]->ends.peerFd);
    all[5]->ends.peerFd = -1;
    const double busy = CpuMsWhile([] { RunLoop(300); });
    EXPECT_TRUE(all[5]->events.empty());
    EXPECT_LT(busy, 150.0) << "the hang-up must not keep waking the loop";
    all[60]->PeerSends("and me");
    ASSERT_TRUE(Until([&] { return !all[60]->events.empty(); }));
    all[5]->notifier->SetReadWanted(true);
    ASSERT_TRUE(Until([&] { return !all[5]->events.empty(); }));
    RunLoop(30);
    EXPECT_EQ(reported(), (std::vector<int>{5, 37, 60}));
}

// What a handler posts ahead of the queue (the answers of a commit that ended) runs after a
// few more handlers, not after every socket that was ready at the same wakeup.
TEST_F(SocketNotifierTest, ManyReadySocketsLetAnUrgentPostedEventIn) {
    constexpr int kSockets = 64;
    class Urgent : public QObject {
    public:
        std::function<void()> ran;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            ran();
            return true;
        }
    } urgent;
    std::vector<std::unique_ptr<Watched>> all;
    for (int i = 0; i < kSockets; ++i) all.push_back(std::make_unique<Watched>());
    auto handled = [&] {
        int n = 0;
        for (const auto& w : all) n += w->events.empty() ? 0 : 1;
        return n;
    };
    int handledBeforeIt = -1;
    bool posted = false;
    urgent.ran = [&] { handledBeforeIt = handled(); };
    for (auto& w : all) {
        Watched* me = w.get();
        me->notifier.reset();
        me->notifier = std::make_unique<CSocketNotifier>(
            me->ends.deskFd, CSocketNotifier::kConnection,
            [me, &posted, &urgent](int fd, int event) {
                me->events.push_back(event);
                Drain(fd);
                if (!posted) {
                    posted = true;
                    QCoreApplication::postEvent(&urgent, new QEvent(QEvent::User),
                                                Qt::HighEventPriority);
                }
            });
    }
    for (auto& w : all) w->PeerSends("ready");
    // Every socket readable before the loop looks.
    for (auto& w : all) {
        pollfd p{w->ends.deskFd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    }
    ASSERT_TRUE(Until([&] { return handled() == kSockets && handledBeforeIt >= 0; }));
    EXPECT_GE(handledBeforeIt, 1);
    EXPECT_LE(handledBeforeIt, 32) << "the posted event waited for every ready socket";
}

TEST_F(SocketNotifierTest, AListeningSocketReportsItsPendingConnections) {
    const int listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
    ASSERT_GE(listener, 0);
    int accepts = 0;
    std::vector<int> accepted;
    CSocketNotifier notifier(listener, CSocketNotifier::kListening, [&](int s, int event) {
        EXPECT_EQ(event, FD_ACCEPT);
        ++accepts;
        for (int a; (a = WirelessSocket::Accept(s, nullptr)) >= 0;) accepted.push_back(a);
    });
    const int a = ConnectLoopback(WirelessSocket::LocalPort(listener));
    const int b = ConnectLoopback(WirelessSocket::LocalPort(listener));
    ASSERT_TRUE(Until([&] { return accepted.size() == 2; }));
    EXPECT_GE(accepts, 1);
    for (int fd : accepted) WirelessSocket::Close(fd);
    WirelessSocket::Close(a);
    WirelessSocket::Close(b);
    WirelessSocket::Close(listener);
}
