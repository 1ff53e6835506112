// The wireless server over 127.0.0.1 through the event loop: settings and the
// protected password, start and stop, the log file, the client list and its
// lookups, the busy guard, the login deadline and the routing of packets.
#include "ServerFixture.h"
#include "ServerPeer.h"

#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "platform/crypt/DataProtection.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>

using namespace wtest;
using namespace std::string_literals;
using peer::Bytes;

namespace {

const QString kSection = QStringLiteral("Wireless");

// Records the server's news.
class Watcher : public CWirelessObserver {
public:
    QStringList log;
    int changes = 0;
    std::vector<uint32_t> gone;
    void OnWirelessLog(const QString& line) override { log << line; }
    void OnClientsChanged(uint32_t) override { ++changes; }
    void OnClientGone(uint32_t id) override { gone.push_back(id); }
    bool Logged(const QString& part) const {
        for (const QString& l : log)
            if (l.contains(part)) return true;
        return false;
    }
};

class ServerTest : public ServerFixture {
protected:
    static void StorePassword(const QString& password) {
        QByteArray sealed;
        ASSERT_TRUE(ProtectData(password.toUtf8(), &sealed));
        WriteProfileBinary(kSection, QStringLiteral("Password"), sealed);
    }
    std::unique_ptr<CWireless> Server() {
        auto server = std::make_unique<CWireless>();
        server->SetListenAddress(INADDR_LOOPBACK);
        server->AddObserver(&watch);
        return server;
    }
    Watcher watch;
};

TEST_F(ServerTest, StartsOnlyWhenEnabledAndReportsAPortInUse) {
    Enable(0);
    {
        auto server = Server();
        EXPECT_TRUE(server->Start());
        EXPECT_FALSE(server->IsListening());
        EXPECT_TRUE(watch.log.isEmpty());
    }
    Enable(1);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(server->IsListening());
    EXPECT_TRUE(watch.Logged(QStringLiteral("Starting the wireless synchronisation server")));
    const uint16_t port = server->GetListeningPort();
    ASSERT_NE(port, 0);

    // A second server on the same port cannot listen: FALSE and a line that
    // says so, not a server that silently never hears from anyone.
    WriteProfileInt(kSection, QStringLiteral("Port"), port);
    Watcher other;
    CWireless second;
    second.SetListenAddress(INADDR_LOOPBACK);
    second.AddObserver(&other);
    EXPECT_FALSE(second.Start());
    EXPECT_FALSE(second.IsListening());
    EXPECT_TRUE(other.Logged(QStringLiteral("cannot listen on port %1").arg(port)))
        << other.log.join('\n').toStdString();

    // Stopping closes every connection.
    Peer p(port);
    ASSERT_TRUE(p.connected);
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 1; }));
    server->Stop();
    EXPECT_FALSE(server->IsListening());
    EXPECT_EQ(server->ClientCount(), 0u);
    EXPECT_TRUE(watch.Logged(QStringLiteral("Shutting down the wireless synchronisation server")));
    EXPECT_TRUE(p.Closed());
    server->Stop();  // a stopped server stops quietly
}

TEST_F(ServerTest, PasswordIsStoredProtectedAndAnUnreadableOneStopsTheStart) {
    // Stored by Configure: not the text, and only the user can read the key.
    {
        auto server = Server();
        server->SetConfigureHook([](CWirelessSettings& s) {
            s.password = QStringLiteral("Sesame42");
            s.encryption = TRUE;
            return TRUE;
        });
        ASSERT_TRUE(server->Configure());
        EXPECT_TRUE(server->IsListening());
    }
    QByteArray stored;
    ASSERT_TRUE(GetProfileBinary(kSection, QStringLiteral("Password"), &stored));
    EXPECT_FALSE(stored.contains("Sesame42"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(DataProtectionKeyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        std::function<void()> damage;
        bool starts;
        const char16_t* password;  // that logs in, when it starts
    };
    const Case cases[] = {
        {"as stored", [] {}, true, u"Sesame42"},
        {"a byte changed",
         [&] {
             QByteArray bad = stored;
             bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 1);
             WriteProfileBinary(kSection, QStringLiteral("Password"), bad);
         },
         false, nullptr},
        {"the key lost",
         [&] {
             WriteProfileBinary(kSection, QStringLiteral("Password"), stored);
             QFile::remove(DataProtectionKeyPath());
         },
         false, nullptr},
        {"no value: the empty password",
         [&] {
             RegistryResetForTest();
             QDir(registry.path()).removeRecursively();
             QDir().mkpath(registry.path());
             RegistryResetForTest();
             Enable();
         },
         true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        watch.log.clear();
        auto server = Server();
        EXPECT_EQ(server->Start(), c.starts ? TRUE : FALSE);
        EXPECT_EQ(server->IsListening(), c.starts);
        EXPECT_EQ(watch.Logged(QStringLiteral("stored wireless password cannot be read")),
                  !c.starts);
        if (!c.starts) continue;
        Peer p(server->GetListeningPort());
        EXPECT_EQ(p.Login(u"Unit1", c.password), 0);
        Peer wrong(server->GetListeningPort());
        EXPECT_EQ(wrong.Login(u"Unit2", u"guess"), 2);
    }

    // Setting the password again in the options lets the server start.
    QFile::remove(DataProtectionKeyPath());
    WriteProfileBinary(kSection, QStringLiteral("Password"), stored);
    auto server = Server();
    EXPECT_FALSE(server->Start());
    server->SetConfigureHook([](CWirelessSettings& s) {
        s.password.clear();  // an empty password the user chose
        return TRUE;
    });
    EXPECT_TRUE(server->Configure());
    EXPECT_TRUE(server->IsListening());
    CWireless again;
    EXPECT_FALSE(again.IsPasswordUnreadable());
    EXPECT_TRUE(again.GetPassword().isEmpty());
}

// Every line is flushed at once. A log file moved or deleted while the server
// runs is made anew under its path at the next line, as a file opened for each
// line would be; a path that cannot be opened is tried again at the next line
// a second later, and at once when it is chosen again.
TEST_F(ServerTest, LogFileLinesReachThePathEvenAfterAMoveOrAFailedOpen) {
    CFakeClock clock;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wireless.log"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier line\r\n");
    }
    auto read = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    auto server = Server();
    server->SetLogFile(path);
    server->Log(QStringLiteral("first"));
    const QString text = read(path);  // flushed: readable while the server holds it
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("earlier line"));
    const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2} \\d{2}:\\d{2} : first$"));
    EXPECT_TRUE(form.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());

    // Moved away: the next line makes the file anew; the moved one keeps what it had.
    const QString moved = dir.filePath(QStringLiteral("moved.log"));
    ASSERT_TRUE(QFile::rename(path, moved));
    server->Log(QStringLiteral("second"));
    EXPECT_EQ(read(moved), text);
    EXPECT_TRUE(read(path).endsWith(QStringLiteral(" : second\r\n"))) << read(path).toStdString();
    // Deleted: the same.
    ASSERT_TRUE(QFile::remove(path));
    server->Log(QStringLiteral("third"));
    EXPECT_TRUE(read(path).endsWith(QStringLiteral(" : third\r\n"))) << read(path).toStdString();
    EXPECT_FALSE(read(path).contains(QStringLiteral("second")));

    // Cleared: no more lines, at once; the window still gets them.
    server->SetLogFile(QString());
    const QString before = read(path);
    server->Log(QStringLiteral("cleared"));
    EXPECT_EQ(read(path), before);
    EXPECT_TRUE(watch.Logged(QStringLiteral("cleared")));

    // A path that cannot be opened: the window keeps its lines; the file is tried
    // again a second later, and at once when the path is chosen again.
    const QString folder = dir.filePath(QStringLiteral("later"));
    const QString late = folder + QStringLiteral("/x.log");
    server->SetLogFile(late);
    server->Log(QStringLiteral("fourth"));
    EXPECT_TRUE(watch.Logged(QStringLiteral("fourth")));
    ASSERT_TRUE(QDir().mkpath(folder));
    clock.Advance(500);
    server->Log(QStringLiteral("fifth"));  // within the second: not tried
    EXPECT_FALSE(QFile::exists(late));
    clock.Advance(600);
    server->Log(QStringLiteral("sixth"));
    EXPECT_TRUE(read(late).endsWith(QStringLiteral(" : sixth\r\n"))) << read(late).toStdString();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    server->Log(QStringLiteral("seventh"));  // fails, and marks the path failed
    ASSERT_TRUE(QDir().mkpath(folder));
    server->SetLogFile(late);
    server->Log(QStringLiteral("eighth"));
    EXPECT_TRUE(read(late).endsWith(QStringLiteral(" : eighth\r\n"))) << read(late).toStdString();
}

TEST_F(ServerTest, ClientsKeepTheirOrderAndAreFoundByIdAndUnitId) {
    StorePassword(QStringLiteral("pw"));
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    std::vector<std::unique_ptr<Peer>> peers;
    const std::u16string units[] = {u"Unit1", u"UNIT1", u"Other"};
    for (const std::u16string& u : units) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_EQ(peers.back()->Login(u, u"pw"), 0);
    }
    std::vector<CWirelessClient*> list = server->Clients();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->GetUnitId(), QStringLiteral("Unit1"));
    EXPECT_EQ(list[1]->GetUnitId(), QStringLiteral("UNIT1"));
    EXPECT_EQ(list[2]->GetUnitId(), QStringLiteral("Other"));
    // The first connected of two that differ only in case.
    EXPECT_EQ(server->FindClient(QStringLiteral("unit1")), list[0]);
    EXPECT_EQ(server->FindClient(QStringLiteral("nobody")), nullptr);
    const uint32_t first = list[0]->GetClientId();
    EXPECT_EQ(server->ClientById(first), list[0]);
    for (int i = 0; i < 20; ++i) EXPECT_NE(server->PickRandomClient(), nullptr);

    // A connection that has not logged in counts in the list but is never
    // picked.
    Peer idle(port);
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 4; }));

    // Disconnect: by id, once; the id then finds nothing, even after the
    // client memory is reused by a new connection.
    EXPECT_TRUE(server->Disconnect(first));
    EXPECT_FALSE(server->Disconnect(first));
    EXPECT_EQ(server->ClientById(first), nullptr);
    EXPECT_TRUE(peers[0]->Closed());
    EXPECT_TRUE(watch.Logged(QStringLiteral("Unit1: Connection closed")));
    EXPECT_EQ(server->FindClient(QStringLiteral("unit1"))->GetUnitId(), QStringLiteral("UNIT1"));
    Peer late(port);
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 4; }));
    EXPECT_EQ(server->ClientById(first), nullptr);
    EXPECT_NE(server->Clients().back()->GetClientId(), first);

    // A handheld that closes its end leaves the list.
    peers[2]->Close();
    ASSERT_TRUE(Until([&] { return server->FindClient(QStringLiteral("Other")) == nullptr; }));
    EXPECT_EQ(watch.gone.size(), 2u);
}

// Dispatches packets 61 to 68 like the remote screen view would, running a
// nested event loop (a modal box) inside one of them.
class NestedHandlers : public CWirelessPacketHandlers {
public:
    std::function<void(CWirelessClient&)> inside;
    int depth = 0;
    int maxDepth = 0;
    std::vector<uint32_t> types;
    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override {
        types.push_back(packet.m_nType);
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (packet.m_nType == 65 && inside) inside(client);
        --depth;
        return TRUE;
    }
};

TEST_F(ServerTest, AClientsHandlersDoNotReenterAndItStaysUntilTheyReturn) {
    auto server = Server();
    ASSERT_TRUE(server->Start());
    NestedHandlers remote;
    server->SetRemoteScreenHandlers(&remote);
    Peer p(server->GetListeningPort());
    ASSERT_EQ(p.Login(u"Unit1", u""), 0);
    CWirelessClient* client = server->FindClient(QStringLiteral("Unit1"));
    ASSERT_NE(client, nullptr);
    const uint32_t id = client->GetClientId();

    // While the handler of 65 runs its own loop, the handheld sends more and
    // the pump runs; none of it reaches the busy client, and the user's
    // Disconnect inside takes effect only after the handler returned.
    bool disconnected = false;
    remote.inside = [&](CWirelessClient&) {
        p.Send(66, {1});
        p.Send(0, {});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        server->PollClients();
        EXPECT_EQ(remote.types.size(), 1u);  // not re-entered
        disconnected = server->Disconnect(id) != FALSE;
        EXPECT_EQ(server->ClientById(id), nullptr);
        EXPECT_EQ(server->ClientCount(), 0u);
    };
    p.Send(65, {});
    ASSERT_TRUE(Until([&] { return disconnected; }));
    EXPECT_EQ(remote.maxDepth, 1);
    EXPECT_TRUE(p.Closed());
    EXPECT_EQ(remote.types, (std::vector<uint32_t>{65}));

    // 68 sets the client's remote assistance before the view sees it; the
    // other types reach the view as they came.
    Peer q(server->GetListeningPort());
    ASSERT_EQ(q.Login(u"Unit2", u""), 0);
    remote.types.clear();
    q.Send(68, {1});
    q.Send(67, {0, 0, 0, 0});
    ASSERT_TRUE(Until([&] { return remote.types.size() == 2; }));
    EXPECT_EQ(remote.types, (std::vector<uint32_t>{68, 67}));
    CWirelessClient* c2 = server->FindClient(QStringLiteral("Unit2"));
    ASSERT_NE(c2, nullptr);
    EXPECT_TRUE(c2->GetRemoteAssistance());
    server->PollClients();
    EXPECT_EQ(c2->GetActivityState(), CWirelessClient::kRemoteAssist);

    // Without a remote screen view they are ignored, the connection kept.
    server->SetRemoteScreenHandlers(nullptr);
    q.Send(66, {1, 2, 3});
    q.Send(0, {});
    EXPECT_EQ(q.Expect(1).type, 1u);
}

TEST_F(ServerTest, ConnectionsThatNeverLogInAreClosedAtTheDeadline) {
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 400);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    // One byte at a time of a frame that never completes: bytes keep coming,
    // the login never does.
    Peer slow(port);
    Peer fine(port);
    ASSERT_EQ(fine.Login(u"Unit1", u""), 0);
    const Bytes frame = slow.codec.Encode(2, peer::Hello2(u"Slow", u"1", 0));
    QElapsedTimer t;
    t.start();
    bool closed = false;
    for (size_t i = 0; i + 1 < frame.size() && t.elapsed() < 3000 && !closed; ++i) {
        slow.Write(Bytes{frame[i]});
        Until([] { return false; }, 100);
        server->PollClients();
        fine.Send(0, {});  // the logged-in one keeps talking
        uint8_t b;
        closed = ::recv(slow.fd, &b, 1, MSG_PEEK) == 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(watch.Logged(QStringLiteral("did not log in within the time-out")));
    EXPECT_NE(server->FindClient(QStringLiteral("Unit1")), nullptr);
}

// A logged-in handheld that says nothing holds no buffer or zlib stream between the pumps,
// not even after its compressed keep-alive, and the pump still sends it the keep-alive and
// closes it at the time-out, with the tick count wrapping on the way.
TEST_F(ServerTest, AnIdleClientHoldsNoMemoryAndThePumpStillPingsAndClosesIt) {
    WriteProfileInt(kSection, QStringLiteral("IdlePing"), 3000);
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 10000);
    CFakeClock clock;
    clock.SetTicks(0xFFFFFFFFu - 4000);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    Peer p(server->GetListeningPort());
    ASSERT_EQ(p.Login(u"Quiet", u""), 0);
    CWirelessClient* c = server->FindClient(QStringLiteral("Quiet"));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->IsCompressed());
    for (int second = 1; second <= 2; ++second) {
        clock.Advance(1000);
        server->PollClients();
        EXPECT_EQ(c->BufferCapacity(), 0u);
        EXPECT_FALSE(c->HasDeflateStream());
        EXPECT_EQ(c->GetActivityState(), CWirelessClient::kIdle);
    }
    clock.Advance(1001);
    server->PollClients();
    EXPECT_EQ(p.Expect(1).type, 1u) << "the keep-alive";
    EXPECT_FALSE(c->HasDeflateStream()) << "an empty packet makes no stream";
    for (int second = 0; second < 7 && server->ClientCount() == 1; ++second) {
        clock.Advance(1000);
        server->PollClients();
    }
    EXPECT_EQ(server->ClientCount(), 0u);
    EXPECT_TRUE(watch.Logged(QStringLiteral("Quiet: Connection timed out")));
    EXPECT_TRUE(p.Closed());
}

// Handhelds that logged in together come due together (here the keep-alive): the pump
// handles a slice of them and goes on with the rest from the event loop, so that a
// connection arriving meanwhile is let in before the pass is over, and every one still gets
// its keep-alive.
TEST_F(ServerTest, APumpOverManyDueClientsLetsAWaitingConnectionIn) {
    WriteProfileInt(kSection, QStringLiteral("IdlePing"), 3000);
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 600000);
    CFakeClock clock;
    clock.SetTicks(1000);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    constexpr int kCount = 3 * CWireless::kPollSlice + 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kCount; ++i) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_EQ(peers.back()->Login(u"Unit" + QString::number(i).toStdU16String(), u""), 0);
    }
    const std::vector<CWirelessClient*> loggedIn = server->Clients();
    ASSERT_EQ(loggedIn.size(), size_t(kCount));
    uint32_t newestId = 0;
    for (CWirelessClient* c : loggedIn) newestId = std::max(newestId, c->GetClientId());
    auto stillDue = [&] {
        int due = 0;
        for (CWirelessClient* c : loggedIn) due += c->IsPollDue(GetTickCount()) ? 1 : 0;
        return due;
    };
    clock.Advance(3001);
    ASSERT_EQ(stillDue(), kCount);

    struct OnAccept : CWirelessObserver {
        std::function<void(uint32_t)> seen;
        void OnClientsChanged(uint32_t id) override { seen(id); }
    } onAccept;
    int dueAtAccept = -1;
    onAccept.seen = [&](uint32_t id) {
        if (id > newestId && dueAtAccept < 0) dueAtAccept = stillDue();
    };
    server->AddObserver(&onAccept);
    Peer late(port);  // waits in the listen backlog
    server->PollClients();
    const int afterFirst = stillDue();
    EXPECT_LT(afterFirst, kCount);
    EXPECT_GE(afterFirst, kCount - CWireless::kPollSlice);
    ASSERT_TRUE(Until([&] { return dueAtAccept >= 0 && stillDue() == 0; }));
    EXPECT_GT(dueAtAccept, 0) << "the waiting connection was let in only after the whole pass";
    server->RemoveObserver(&onAccept);
    for (auto& p : peers) EXPECT_EQ(p->Expect(1).type, 1u) << "the keep-alive";
    EXPECT_EQ(late.Login(u"Late", u""), 0);
}

// Hostile handhelds each end with a log line, hold bounded memory meanwhile, and the
// logged-in handheld beside them is served throughout.
TEST_F(ServerTest, HostilePeersAreClosedAndTheOthersServed) {
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 800);
    // Its many connections that never log in all come from 127.0.0.1, and so do its
    // wrong proofs and the logins after them (the waits after failed logins have a test
    // of their own).
    WriteProfileInt(kSection, QStringLiteral("PendingPerAddress"), 100000);
    WriteProfileInt(kSection, QStringLiteral("FailedLoginLimit"), 100000);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    Peer good(port);
    ASSERT_EQ(good.Login(u"Good", u""), 0);
    auto stillServed = [&] {
        good.Send(0, {});
        return good.Expect(1).type == 1u;
    };

    struct Case {
        const char* name;
        std::function<void(Peer&)> attack;
        const char* logged;
    };
    const Case cases[] = {
        {"garbage", [](Peer& p) { p.Write(Bytes(64, 0xEE)); }, "processing packet type 0"},
        {"a login frame claiming 2 GB",
         [](Peer& p) {
             Bytes head = {'O', 'R', 'D', 'L', 2, 0, 0, 0};
             peer::PutU32(head, 0x80000000u);
             p.Write(head);
         },
         "closing connection"},
        {"a frame claiming 2 GB after the login",
         [](Peer& p) {
             ASSERT_EQ(p.Login(u"Big", u""), 0);
             Bytes head;
             peer::PutU32(head, 0x80000000u);
             p.Write(head);
         },
         "closing connection"},
        {"a deflate bomb",
         [](Peer& p) {
             ASSERT_EQ(p.Login(u"Bomb", u"", 1), 0);
             // 70 MB of zeros deflate to a frame of some 70 KB.
             p.Write(p.codec.Encode(41, Bytes(70u << 20, 0)));
         },
         "closing connection"},
        {"wrong proofs over and over",
         [](Peer& p) {
             // Until the deadline ends it (each proof is refused, the connection kept).
             peer::Frame f;
             for (int i = 0; i < 200; ++i) {
                 p.Send(2, peer::Hello2(u"Guess", u"1", 0));
                 if (!p.Next(&f, 1500) || f.type != 6) break;
                 p.Send(7, Bytes(20, uint8_t(i)));
                 if (!p.Next(&f, 1500) || f.type != 3) break;
                 if (peer::GetU16(f.payload, 0) != 2) ADD_FAILURE() << "let in";
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
             }
         },
         // A loaded machine may let the idle time-out strike first: either way the
         // connection that never logged in is closed within the time-out.
         "did not log in within the time-out|Connection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch.log.clear();
        Peer bad(port);
        c.attack(bad);
        // The one-second pump of the program, quicker.
        QElapsedTimer t;
        t.start();
        bool closed = false;
        while (!closed && t.elapsed() < 5000) {
            server->PollClients();
            good.Send(0, {});
            closed = bad.Closed(50);
        }
        EXPECT_TRUE(closed);
        bool logged = false;
        for (const QString& line : QString::fromUtf8(c.logged).split(QLatin1Char('|')))
            logged = logged || watch.Logged(line);
        EXPECT_TRUE(logged) << watch.log.join('\n').toStdString();
        EXPECT_TRUE(stillServed());
        size_t most = 0;
        for (CWirelessClient* cl : server->Clients()) most = std::max(most, cl->BufferCapacity());
        EXPECT_LT(most, size_t(1) << 20);
    }

    // Many connections that never log in, each with a login frame begun: each holds at most
    // about one login frame, and all are closed at the deadline.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &lim);
    const int count = lim.rlim_cur >= 1300 ? 500 : int(lim.rlim_cur / 3);
    watch.log.clear();
    std::vector<std::unique_ptr<Peer>> idle;
    Bytes partial = {'O', 'R', 'D', 'L', 2, 0, 0, 0};
    peer::PutU32(partial, CWirelessClient::kMaxLoginFrame);
    partial.resize(partial.size() + 30000, 0x41);
    const size_t before = server->ClientCount();
    auto closedSoFar = [&] {
        return size_t(
            watch.log.filter(QRegularExpression(QStringLiteral("timed out|did not log in")))
                .size());
    };
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<Peer>(port));
        idle.back()->Write(partial);
        // Gradually: the backlog is 10.
        Until([&] { return server->ClientCount() + closedSoFar() >= before + idle.size(); }, 2000);
    }
    // Every one reached the server (the first may meet the deadline meanwhile).
    EXPECT_EQ(watch.log.filter(QStringLiteral("Connection established")).size(), count);
    Until([] { return false; }, 200);
    size_t held = 0;
    for (CWirelessClient* cl : server->Clients()) {
        EXPECT_LE(cl->BufferCapacity(), size_t(CWirelessClient::kMaxLoginFrame) + 16384);
        held += cl->BufferCapacity();
    }
    EXPECT_LE(held, size_t(count + 1) * (CWirelessClient::kMaxLoginFrame + 16384));
    // All are closed at the deadline (the logged-in one, idle meanwhile, may time out too).
    ASSERT_TRUE(Until(
        [&] {
            server->PollClients();
            for (CWirelessClient* cl : server->Clients())
                if (!cl->IsAuthenticated()) return false;
            return true;
        },
        10000));
    // Each with its line: the idle time-out or the login deadline, whichever came first.
    const QRegularExpression closedLine(
        QStringLiteral("^127.0.0.1: (Connection timed out|"
                       "Connection did not log in within the time-out)"));
    EXPECT_EQ(watch.log.filter(closedLine).size(), count);
    // And the server still lets a handheld in.
    Peer after(port);
    EXPECT_EQ(after.Login(u"After", u""), 0);
}


// A Unit ID or a name from a handheld holding CR LF (sent before any password is checked)
// stays inside its own line of the log: its control characters are shown escaped.
TEST_F(ServerTest, HandheldTextsCannotForgeLogLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wireless.log"));
    StorePassword(QStringLiteral("pw"));
    auto server = Server();
    server->SetLogFile(path);
    ASSERT_TRUE(server->Start());
    const std::u16string forged = u"Unit\r\n2024-1-1 00:00 : 10.0.0.9: forged\x01\t\0x"s;
    Peer p(server->GetListeningPort());
    p.Send(2, peer::Hello1(forged, u"wrong"));
    ASSERT_EQ(peer::GetU16(p.Expect(3).payload, 0), 2);
    // Logged in, the names it sends are shown the same way.
    Peer q(server->GetListeningPort());
    ASSERT_EQ(q.Login(u"Good", u"pw"), 0);
    Bytes status;
    peer::PutWide(status, u"x.orp\r\nforged");
    peer::PutU32(status, 1);
    peer::PutU32(status, 1);
    q.Send(11, status);
    q.Expect(12);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2} \\d{2}:\\d{2} : "));
    int forgedLines = 0;
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0))) << line.toStdString();
        for (QChar c : line) EXPECT_GE(c.unicode(), 0x20) << line.toStdString();
        forgedLines += line.contains(QStringLiteral("forged")) ? 1 : 0;
    }
    EXPECT_TRUE(watch.Logged(
        QStringLiteral("127.0.0.1: Unit\\r\\n2024-1-1 00:00 : 10.0.0.9: forged\\x01\\t\\0x: "
                       "Incorrect password, access denied")))
        << watch.log.join('\n').toStdString();
    EXPECT_TRUE(watch.Logged(QStringLiteral("Project \"x.orp\\r\\nforged\" is not open")))
        << watch.log.join('\n').toStdString();
    EXPECT_EQ(forgedLines, 2);  // each inside the one line of its event
}

// Writes pings without reading anything back until the server closes the connection or the
// time is up, running the event loop meanwhile; calls sample after each round. Answers whether
// the server closed it; *rest is what completes the last ping begun. Stops early when sample
// answers true.
bool FloodPings(Peer& p, const std::function<bool()>& sample, int ms = 20000,
                Bytes* rest = nullptr) {
    Bytes burst;
    for (int i = 0; i < 2048; ++i) {
        const Bytes ping = p.codec.Encode(0, {});
        burst.insert(burst.end(), ping.begin(), ping.end());
    }
    // Small socket buffers on the handheld's side: the flood reaches the server's own
    // buffers sooner.
    const int small = 64 << 10;
    setsockopt(p.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QElapsedTimer t;
    t.start();
    size_t at = 0;
    while (t.elapsed() < ms) {
        const ssize_t r = ::send(p.fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
        if (r > 0)
            at = (at + size_t(r)) % burst.size();
        else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return true;  // reset by the server
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sample()) break;
        uint8_t b;
        if (r < 0 && ::recv(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
    }
    if (rest) rest->assign(burst.begin() + ptrdiff_t(at), burst.end());
    return false;
}

// A peer that sends requests without reading the answers: before the login it is closed once
// its unsent answers pass the small cap; after the login it is no longer read (its answers
// stay bounded) until it reads them, and is then served again. The others are served all along.
TEST_F(ServerTest, APeerThatDoesNotReadItsAnswersIsNotReadAndHoldsBoundedMemory) {
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    Peer good(port);
    ASSERT_EQ(good.Login(u"Good", u""), 0);
    auto most = [&](const QString& unit) {
        size_t m = 0;
        for (CWirelessClient* c : server->Clients())
            if (c->GetUnitId() == unit || (unit.isEmpty() && !c->IsAuthenticated()))
                m = std::max(m, c->BufferCapacity());
        return m;
    };

    {
        SCOPED_TRACE("before the login");
        Peer flood(port);
        size_t held = 0;
        EXPECT_TRUE(FloodPings(flood, [&] {
            held = std::max(held, most(QString()));
            return false;
        }));
        EXPECT_TRUE(watch.Logged(QStringLiteral(
            "127.0.0.1: Connection does not read what is sent to it before logging in")))
            << watch.log.join('\n').toStdString();
        EXPECT_LE(held, size_t(1) << 20);
        EXPECT_GT(held, CWirelessClient::kLoginSendCap / 2);  // the flood did reach the cap
        good.Send(0, {});
        EXPECT_EQ(good.Expect(1).type, 1u);
    }
    {
        SCOPED_TRACE("after the login");
        Peer flood(port);
        ASSERT_EQ(flood.Login(u"Flood", u"", 0), 0);
        size_t held = 0;
        bool paused = false;
        Bytes rest;
        EXPECT_FALSE(FloodPings(
            flood,
            [&] {
                held = std::max(held, most(QStringLiteral("Flood")));
                if (CWirelessClient* c = server->FindClient(QStringLiteral("Flood")))
                    paused = paused || c->IsReadPaused();
                return paused;
            },
            30000, &rest));
        EXPECT_TRUE(paused);
        EXPECT_LE(held, CWirelessClient::kSendCap + CWirelessClient::kReadBudget + (1u << 20));
        // The others are served while it waits.
        good.Send(0, {});
        EXPECT_EQ(good.Expect(1).type, 1u);
        Peer late(port);
        EXPECT_EQ(late.Login(u"Late", u""), 0);
        // Reading its answers, it is read again: the ping sent after them is answered
        // (after every answer queued before it).
        const Bytes mark = flood.codec.Encode(5, [] {
            Bytes b;
            peer::PutWide(b, u"Flood2");
            return b;
        }());
        rest.insert(rest.end(), mark.begin(), mark.end());
        size_t sent = 0;
        ASSERT_TRUE(Until(
            [&] {
                uint8_t b[65536];
                while (::recv(flood.fd, b, sizeof b, 0) > 0) {
                }
                if (sent < rest.size()) {
                    const ssize_t r =
                        ::send(flood.fd, rest.data() + sent, rest.size() - sent, MSG_NOSIGNAL);
                    if (r > 0) sent += size_t(r);
                }
                return server->FindClient(QStringLiteral("Flood2")) != nullptr;
            },
            30000));
        EXPECT_FALSE(server->FindClient(QStringLiteral("Flood2"))->IsReadPaused());
    }
}

// A logged-in peer whose answers are queued (it stopped reading) and which then goes (a
// close with the answers unread resets the connection): the send that fails ends the
// connection at once, with one line, instead of the socket in error waking the loop again
// and again until the idle time-out.
TEST_F(ServerTest, APeerThatGoesWhileItsAnswersAreQueuedIsClosedAtOnce) {
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    Peer good(port);
    ASSERT_EQ(good.Login(u"Good", u""), 0);
    auto flood = std::make_unique<Peer>(port);
    ASSERT_EQ(flood->Login(u"Flood", u"", 0), 0);
    bool paused = false;
    FloodPings(
        *flood,
        [&] {
            if (CWirelessClient* c = server->FindClient(QStringLiteral("Flood")))
                paused = c->IsReadPaused();
            return paused;
        },
        30000);
    ASSERT_TRUE(paused);
    flood.reset();
    EXPECT_TRUE(Until([&] { return server->FindClient(QStringLiteral("Flood")) == nullptr; }, 5000))
        << "still connected after its peer went";
    EXPECT_EQ(watch.log.filter(QStringLiteral("Flood: Connection failed while sending")).size(), 1)
        << watch.log.join('\n').toStdString();
    good.Send(0, {});
    EXPECT_EQ(good.Expect(1).type, 1u);
}

// The answers queued for all peers together are capped: past the cap the slowest readers are
// closed first (the one whose peer has taken nothing for longest), until the rest is back
// under it; a peer that reads what it asks for is served all along.
TEST_F(ServerTest, AnswersQueuedForAllPeersAreCappedAndTheSlowestReadersGoFirst) {
    WriteProfileInt(kSection, QStringLiteral("QueuedTotal"), 1536u << 10);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    Peer reader(port);
    ASSERT_EQ(reader.Login(u"Reader", u"", 0), 0);
    Bytes pings;
    for (int i = 0; i < 200; ++i) {
        const Bytes ping = reader.codec.Encode(0, {});
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    auto reads = [&] {
        uint8_t b[65536];
        while (::recv(reader.fd, b, sizeof b, MSG_DONTWAIT) > 0) {
        }
        ::send(reader.fd, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    auto pausedFlood = [&](Peer& p, const QString& unit) {
        bool paused = false;
        const bool closed = FloodPings(
            p,
            [&] {
                reads();
                if (CWirelessClient* c = server->FindClient(unit)) paused = c->IsReadPaused();
                return paused;
            },
            30000);
        return !closed && paused;
    };
    // The first that reads nothing stays under the cap; the second passes it, and the first,
    // which has taken nothing for longer, goes.
    Peer first(port), second(port);
    ASSERT_EQ(first.Login(u"First", u"", 0), 0);
    ASSERT_EQ(second.Login(u"Second", u"", 0), 0);
    ASSERT_TRUE(pausedFlood(first, QStringLiteral("First")));
    EXPECT_GT(server->QueuedTotal(), size_t(1) << 20);
    Until(
        [&] {
            reads();
            return false;
        },
        300);
    ASSERT_TRUE(pausedFlood(second, QStringLiteral("Second")));
    EXPECT_TRUE(Until(
        [&] {
            reads();
            return server->FindClient(QStringLiteral("First")) == nullptr &&
                   server->QueuedTotal() <= (1536u << 10);
        },
        10000))
        << server->QueuedTotal();
    const QString capLine = QStringLiteral(
        ": The answers queued for all connections pass 1536 KB; closing this "
        "connection, the slowest to read its answers");
    EXPECT_TRUE(watch.Logged(QStringLiteral("First") + capLine))
        << watch.log.join('\n').toStdString();
    EXPECT_TRUE(first.Closed());
    EXPECT_NE(server->FindClient(QStringLiteral("Second")), nullptr);
    EXPECT_NE(server->FindClient(QStringLiteral("Reader")), nullptr);
    EXPECT_FALSE(watch.Logged(QStringLiteral("Reader") + capLine));
    size_t sum = 0;
    for (CWirelessClient* c : server->Clients()) sum += c->QueuedBytes();
    EXPECT_EQ(server->QueuedTotal(), sum);
    reader.Send(0, {});
    EXPECT_EQ(reader.Expect(1).type, 1u);
}

// Sends a hello and, on its challenge, the proof for the password; the login status answered
// within ms, or -1 when none came.
int Attempt(Peer& p, const std::u16string& password, int ms) {
    p.Send(2, peer::Hello2(u"Guess", u"9.9", 0));
    peer::Frame f;
    if (!p.Next(&f, 3000) || f.type != 6) return -2;
    const Bytes challenge = f.payload;
    uint8_t key[32];
    p.Send(7, peer::Proof(challenge, password, key));
    if (!p.Next(&f, ms)) return -1;
    const int status = f.type == 3 ? peer::GetU16(f.payload, 0) : -3;
    if (status == 0) p.codec.Agree(key, challenge[0] == 1, false);
    return status;
}

// The login status of an attempt held by the server, once the clock has reached its turn.
int AnswerAfter(CWireless& server, CFakeClock& clock, Peer& p, DWORD wait) {
    clock.Advance(wait - 1);
    server.PollClients();
    peer::Frame f;
    if (p.Next(&f, 150)) return -4;  // answered too early
    clock.Advance(1);
    server.PollClients();
    if (!p.Next(&f, 3000) || f.type != 3) return -1;
    return peer::GetU16(f.payload, 0);
}

// After five wrong passwords from an address the answer to each further wrong one waits,
// 1 s, then 2 s, 4 s ..., counted from its arrival, while the other connections are served;
// wrong ones on several connections at once each wait their own time, not one after the
// other; the failures beyond the five are summed up in one line a minute that says the wait
// now in force; the right password logs in at once all along.
TEST_F(ServerTest, WrongPasswordsFromAnAddressWaitLongerAndLongerAndAreSummedUp) {
    CFakeClock clock;
    StorePassword(QStringLiteral("pw"));
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    Peer good(port);
    ASSERT_EQ(good.Login(u"Good", u"pw"), 0);
    const int ownLines = int(watch.log.filter(QStringLiteral("Incorrect password")).size());
    ASSERT_EQ(ownLines, 0);

    Peer guess(port);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Attempt(guess, u"wrong", 3000), 2) << i;
    EXPECT_EQ(watch.log.filter(QStringLiteral("Incorrect password")).size(), 5);

    // The sixth waits a second of the program's clock; meanwhile the others are served.
    ASSERT_EQ(Attempt(guess, u"wrong", 150), -1);
    good.Send(0, {});
    EXPECT_EQ(good.Expect(1).type, 1u);
    EXPECT_EQ(AnswerAfter(*server, clock, guess, 1000), 2);
    ASSERT_EQ(Attempt(guess, u"wrong", 150), -1);
    EXPECT_EQ(AnswerAfter(*server, clock, guess, 2000), 2);

    // Three connections at once: 4 s, 8 s and 16 s, each from its arrival.
    std::vector<std::unique_ptr<Peer>> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(std::make_unique<Peer>(port));
        ASSERT_EQ(Attempt(*many.back(), u"wrong", 100), -1);
    }
    // The right password meanwhile logs in without waiting.
    Peer owner(port);
    EXPECT_EQ(Attempt(owner, u"pw", 3000), 0);
    EXPECT_EQ(AnswerAfter(*server, clock, *many[0], 4000), 2);
    EXPECT_EQ(AnswerAfter(*server, clock, *many[1], 4000), 2);
    EXPECT_EQ(AnswerAfter(*server, clock, *many[2], 8000), 2);
    // None beyond the five has a line of its own.
    EXPECT_EQ(watch.log.filter(QStringLiteral("Incorrect password")).size(), 5);

    // One summary line for the minute since the first failure beyond the five, with the wait
    // of the next wrong one (the sixth beyond: 32 s), and none for the next minute, which had
    // no such failure.
    clock.Advance(60000 - 19000);
    server->PollClients();
    server->PollClients();
    const QString summary = QStringLiteral(
        "127.0.0.1: 5 failed logins in the last minute; a wrong password from this address is "
        "now answered after 32 seconds");
    EXPECT_EQ(watch.log.filter(summary).size(), 1) << watch.log.join('\n').toStdString();
    clock.Advance(60000);
    server->PollClients();
    server->PollClients();
    EXPECT_EQ(watch.log.filter(QStringLiteral("failed logins in the last minute")).size(), 1);
    // The right password did not make the next guess cheaper: it waits its 32 s.
    good.Send(0, {});  // the handheld logged in all along is not idle meanwhile
    EXPECT_EQ(good.Expect(1).type, 1u);
    Peer next(port);
    ASSERT_EQ(Attempt(next, u"wrong", 150), -1);
    EXPECT_EQ(AnswerAfter(*server, clock, next, 32000), 2);
    // The connections logged in stayed.
    EXPECT_NE(server->FindClient(QStringLiteral("Good")), nullptr);
}

// One guess: hello, challenge, a wrong proof. 2: answered at once; 0: held (it was checked,
// its answer waits); -1: closed unchecked.
int Guess(Peer& p) {
    p.Send(2, peer::Hello2(u"Guess", u"9.9", 0));
    peer::Frame f;
    if (!p.Next(&f, 3000) || f.type != 6) return -2;
    uint8_t key[32];
    p.Send(7, peer::Proof(f.payload, u"wrong", key));
    int result = 0;
    Until(
        [&] {
            uint8_t b[4096];
            const ssize_t r = ::recv(p.fd, b, sizeof b, 0);
            if (r > 0) {
                p.rx.insert(p.rx.end(), b, b + r);
                std::vector<peer::Frame> one = p.codec.Decode(p.rx, 1);
                if (!one.empty()) {
                    result = one.front().type == 3 ? peer::GetU16(one.front().payload, 0) : -3;
                    return true;
                }
            }
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                result = -1;
                return true;
            }
            return false;
        },
        300);
    return result;
}

// A guesser at one address: after its burst of wrong proofs on many connections, the owner's
// handheld (which logged in from there before) logs in within a second, also while the
// guesser keeps trying on many connections at once; and the guesser's wrong proofs are
// checked only a few times a minute however hard it tries (the wrong ones waiting are capped,
// and one keeps its place until its answer is due even when its connection goes).
TEST_F(ServerTest, AGuesserDoesNotLockTheOwnerOutAndGetsAFewTriesAMinute) {
    CFakeClock clock;
    StorePassword(QStringLiteral("pw"));
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    double slowestOwner = 0;
    auto ownerLogsIn = [&] {
        Peer owner(port);
        QElapsedTimer t;
        t.start();
        const int status = owner.Login(u"Owner", u"pw");
        slowestOwner = std::max(slowestOwner, double(t.nsecsElapsed()) / 1e6);
        return status == 0 && t.elapsed() < 1000;
    };
    ASSERT_TRUE(ownerLogsIn());  // its usual sync, before the guesser comes

    std::vector<std::unique_ptr<Peer>> burst;
    std::vector<int> first;
    for (int i = 0; i < 40; ++i) {
        burst.push_back(std::make_unique<Peer>(port));
        first.push_back(Guess(*burst.back()));
        clock.Advance(62);  // 40 in 2.5 s
    }
    // Five answered at once; four wait (WaitingLoginsPerAddress), and two more once the
    // first two waits (1 s and 2 s) are over; the rest closed unchecked.
    EXPECT_EQ(std::count(first.begin(), first.end(), 2), 5);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 6);
    EXPECT_EQ(std::count(first.begin(), first.end(), -1), 29);
    EXPECT_TRUE(watch.Logged(QStringLiteral("the attempt is closed unchecked")));
    // The answers held back do not wake the loop meanwhile.
    struct Counter : QObject {
        long events = 0;
        bool eventFilter(QObject*, QEvent*) override {
            ++events;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    Until([] { return false; }, 500);
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_LT(counter.events, 200) << "the event loop spins";
    server->PollClients();
    EXPECT_TRUE(ownerLogsIn());

    // Trying on eight connections at once, each again as soon as its last try was answered
    // or closed, for four minutes of the clock; the owner comes now and then. From the
    // second minute on each of the four places takes a guess about once a minute.
    int checked = 0;
    std::vector<std::unique_ptr<Peer>> many(8);
    std::vector<bool> held(8, false);
    for (int step = 1; step <= 48; ++step) {
        clock.Advance(5000);
        server->PollClients();
        for (size_t i = 0; i < many.size(); ++i) {
            peer::Frame f;
            if (held[i] && !many[i]->Next(&f, 50)) continue;
            many[i] = std::make_unique<Peer>(port);
            const int r = Guess(*many[i]);
            held[i] = r == 0;
            if (step > 12) checked += r >= 0;
        }
        if (step % 8 == 4) {
            EXPECT_TRUE(ownerLogsIn()) << "step " << step;
        }
    }
    std::printf(
        "the owner's slowest login beside the guesser: %.1f ms; the guesser's wrong "
        "proofs checked in the last three minutes: %d\n",
        slowestOwner, checked);
    EXPECT_GT(checked, 0);
    EXPECT_LE(checked, 4 * 3 + 4);
}

// The limit is a setting; protocol-1 passwords count as attempts too, and the right one
// after wrong ones logs in at once.
TEST_F(ServerTest, TheFailedLoginLimitIsASettingAndCountsProtocolOnePasswords) {
    CFakeClock clock;
    WriteProfileInt(kSection, QStringLiteral("FailedLoginLimit"), 1);
    StorePassword(QStringLiteral("pw"));
    auto server = Server();
    ASSERT_TRUE(server->Start());
    Peer p(server->GetListeningPort());
    p.Send(2, peer::Hello1(u"Old", u"wrong"));
    ASSERT_EQ(peer::GetU16(p.Expect(3).payload, 0), 2);
    p.Send(2, peer::Hello1(u"Old", u"wrong"));
    peer::Frame f;
    EXPECT_FALSE(p.Next(&f, 150));
    EXPECT_EQ(AnswerAfter(*server, clock, p, 1000), 2);
    Peer q(server->GetListeningPort());
    q.Send(2, peer::Hello1(u"Old2", u"pw"));
    EXPECT_EQ(peer::GetU16(q.Expect(3).payload, 0), 0);
}

// Of the connections from one address that have not logged in, the setting's number are
// kept and further ones closed at once, with one line; one that logs in makes room.
TEST_F(ServerTest, ConnectionsNotLoggedInAreCappedPerAddress) {
    WriteProfileInt(kSection, QStringLiteral("PendingPerAddress"), 3);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_TRUE(Until([&] { return server->ClientCount() == peers.size(); }));
    }
    Peer fourth(port), fifth(port);
    EXPECT_TRUE(fourth.Closed());
    EXPECT_TRUE(fifth.Closed());
    EXPECT_EQ(server->ClientCount(), 3u);
    EXPECT_EQ(
        watch.log
            .filter(QStringLiteral("127.0.0.1: 3 connections from this address have not logged in"))
            .size(),
        1);
    // Logged in, a connection no longer counts.
    ASSERT_EQ(peers[0]->Login(u"Unit1", u""), 0);
    Peer sixth(port);
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 4; }));
    EXPECT_EQ(sixth.Login(u"Unit6", u""), 0);
    // A connection that closes before its login makes room too.
    Peer seventh(port);
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 5; }));
    peers[1]->Close();
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 4; }));
    Peer eighth(port);
    EXPECT_EQ(eighth.Login(u"Unit8", u""), 0);
}

// Connections not logged in are capped across all addresses too: past the cap a new one from
// an address that has one waiting is closed at once, and one from another address is kept,
// the oldest that has sent nothing of the address holding the most making room for it (one
// that has sent something is kept over it), so an honest handheld still gets in; a
// connection that sends nothing at all is closed after the short deadline, far below the
// login deadline that one saying something gets.
TEST_F(ServerTest, ConnectionsNotLoggedInAreCappedAcrossAddressesAndSilentOnesGoSoon) {
    CFakeClock clock;
    WriteProfileInt(kSection, QStringLiteral("PendingTotal"), 6);
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    std::vector<std::unique_ptr<Peer>> silent;
    for (uint32_t from = 0x7F000002; from <= 0x7F000004; ++from) {
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<Peer>(port, from));
            ASSERT_TRUE(silent.back()->connected);
            if (silent.size() <= 6)
                ASSERT_TRUE(Until([&] { return server->ClientCount() == silent.size(); }));
            else
                ASSERT_TRUE(silent.size() == 7 || silent.back()->Closed());
        }
    }
    // The first from 127.0.0.4 took the place of the oldest of 127.0.0.2; the other two were
    // closed at once.
    EXPECT_TRUE(silent[0]->Closed());
    ASSERT_TRUE(Until([&] { return server->ClientCount() == 6; }));
    EXPECT_TRUE(watch.Logged(QStringLiteral("127.0.0.2: 6 connections have not logged in")));
    EXPECT_TRUE(watch.Logged(QStringLiteral(
        "127.0.0.4: 6 connections from all addresses have not logged in; further ones")));
    // One of them says something (a ping, answered): the next room is made by the oldest
    // silent one after it.
    silent[3]->Send(0, {});
    EXPECT_EQ(silent[3]->Expect(1).type, 1u);
    Peer honest(port);
    EXPECT_EQ(honest.Login(u"Honest", u""), 0);
    EXPECT_TRUE(silent[4]->Closed());
    EXPECT_NE(server->FindClient(QStringLiteral("Honest")), nullptr);

    // The deadline of those that sent nothing.
    clock.Advance(10001);
    server->PollClients();
    for (size_t i : {1, 2, 5, 6}) EXPECT_TRUE(silent[i]->Closed()) << i;
    EXPECT_EQ(watch.log.filter(QStringLiteral("sent nothing within the time-out")).size(), 4u)
        << watch.log.join('\n').toStdString();
    EXPECT_EQ(server->ClientCount(), 2u);  // the one that spoke, and the honest one
    uint8_t b;
    EXPECT_EQ(::recv(silent[3]->fd, &b, 1, MSG_DONTWAIT), -1);  // still open
}

// Counts every event the event loop delivers (into a global: see the pipe below).
long g_events = 0;
class EventCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override {
        ++g_events;
        return false;
    }
};

int HighestOpenDescriptor() {
    int highest = 2;
    const QStringList fds =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) highest = std::max(highest, name.toInt());
    return highest;
}

// With no descriptor left for a pending connection the server does not spin on its readable
// listener: over a second the event loop delivers a few events, not thousands, and says so
// once; when a connection closes, the one waiting is accepted and logs in. Runs in a child
// process of its own, whose descriptor limit it lowers.
TEST_F(ServerTest, OutOfDescriptorsTheServerRestsAndAcceptsWhenOneIsFree) {
    if (!qEnvironmentVariableIsSet("ORDL_DESCRIPTOR_CHILD")) {
        const std::string filter =
            "--gtest_filter=ServerTest.OutOfDescriptorsTheServerRestsAndAcceptsWhenOneIsFree";
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back("ORDL_DESCRIPTOR_CHILD=1");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return;
    }
    auto server = Server();
    ASSERT_TRUE(server->Start());
    const uint16_t port = server->GetListeningPort();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<Peer>(port));
        ASSERT_TRUE(Until([&] { return server->ClientCount() == peers.size(); }));
    }
    // One logs in before: with no descriptor left the sanitizer cannot check the type of an
    // object it meets for the first time (it reads it through a pipe).
    ASSERT_EQ(peers.back()->Login(u"Before", u""), 0);
    // Connected (the system completes it) but not yet accepted; then no descriptor is left.
    Peer waiting(port);
    ASSERT_TRUE(waiting.connected);
    EventCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Given back at the end: the sanitizers' exit checks open files.
    struct Restore {
        rlimit old;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &old); }
    } restore{lim};
    lim.rlim_cur = rlim_t(HighestOpenDescriptor() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    // Every free number below the limit taken too.
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

    g_events = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_EQ(server->ClientCount(), 8u);
    EXPECT_EQ(watch.log.filter(QStringLiteral("no file descriptor left")).size(), 1)
        << watch.log.join('\n').toStdString();
    // Resting 200 ms at a time: about five tries, each a handful of events.
    EXPECT_LT(g_events, 200) << "the event loop spins";

    // A handheld leaves: the one waiting gets its descriptor and logs in.
    peers[0]->Close();
    EXPECT_EQ(waiting.Login(u"Waiting", u""), 0);
    EXPECT_NE(server->FindClient(QStringLiteral("Waiting")), nullptr);
    for (int fd : fillers) ::close(fd);
}
}  // namespace
