// The wireless server over 127.0.0.1 through the event loop: settings and the
// protected password, start and stop, the log file, the client list and its
// lookups, the busy guard, the login deadline and the routing of packets.
#include "ServerPeer.h"
#include "WirelessFixture.h"

#include "exchange/Wireless.h"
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

#include <sys/resource.h>
#include <sys/stat.h>

using namespace wtest;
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
            if (l.contains(part))
                return true;
        return false;
    }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        qputenv("ORDL_REGISTRY_DIR", registry.path().toLocal8Bit());
        RegistryResetForTest();
        SetSystemRandomForTest(FixedRandom);
        Enable();
    }
    void TearDown() override {
        SetSystemRandomForTest(nullptr);
        RegistryResetForTest();
    }
    // Enabled on a port the system picks.
    static void Enable(int enabled = 1) {
        WriteProfileInt(kSection, QStringLiteral("Enabled"), enabled);
        WriteProfileInt(kSection, QStringLiteral("Port"), 0);
    }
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
    QTemporaryDir registry;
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
        if (!c.starts)
            continue;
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
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(server->PickRandomClient(), nullptr);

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
        if (packet.m_nType == 65 && inside)
            inside(client);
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
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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

// Hostile handhelds each end with a log line, hold bounded memory meanwhile, and the
// logged-in handheld beside them is served throughout.
TEST_F(ServerTest, HostilePeersAreClosedAndTheOthersServed) {
    WriteProfileInt(kSection, QStringLiteral("IdleTimeout"), 800);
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
        return size_t(watch.log.filter(QRegularExpression(
                                           QStringLiteral("timed out|did not log in")))
                          .size());
    };
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<Peer>(port));
        idle.back()->Write(partial);
        // Gradually: the backlog is 10.
        Until([&] { return server->ClientCount() + closedSoFar() >= before + idle.size(); },
              2000);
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

}  // namespace
