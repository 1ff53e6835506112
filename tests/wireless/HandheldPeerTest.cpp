// The Python handheld of tools/handheld_peer, written apart from this code,
// logging in over loopback through a server loop of socket notifications
// (the event loop), in both framings, with and without compression and
// encryption.
#include "WirelessFixture.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Registry.h"
#include "tests/support/ProjectPtr.h"

#include <QTemporaryDir>

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <map>

using namespace wtest;

namespace {

// Accepts connections and hands each client its socket events, as the
// server does: a client that answers FALSE is deleted (its notifier first).
class NotifiedServer {
public:
    // Port 0 lets the system pick a free port, and LocalPort reads back which one it was. Nothing
    // is accepted inside the constructor: the notifiers call back from the event loop, so clients
    // are served only while the test's thread runs one.
    explicit NotifiedServer(FakeLink* link) : m_link(link) {
        m_listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
        port = WirelessSocket::LocalPort(m_listener);
        m_accept = std::make_unique<CSocketNotifier>(
            m_listener, CSocketNotifier::kListening, [this](int, int event) {
                if (event != FD_ACCEPT) return;
                sockaddr_in peer{};
                const int s = WirelessSocket::Accept(m_listener, &peer);
                if (s < 0) return;
                // The socket number is the key. The system may give out the same number again
                // after a close, so OnEvent has to erase the old entry or a new client would land
                // in it. The reference stays valid while other entries come and go, as std::map
                // does not move its nodes.
                Entry& e = m_clients[s];
                e.client = std::make_unique<CWirelessClient>(m_link, s, peer);
                e.notifier = std::make_unique<CSocketNotifier>(
                    s, CSocketNotifier::kConnection,
                    [this](int socket, int ev) { OnEvent(socket, ev); });
                ++accepted;
            });
    }
    ~NotifiedServer() {
        // Tears down in the order of use: the notifiers go before the clients whose sockets they
        // watch, and the accept notifier goes before the listener is closed, so no notifier is
        // left watching a closed descriptor.
        for (auto& [s, e] : m_clients) e.notifier.reset();
        m_clients.clear();
        m_accept.reset();
        WirelessSocket::Close(m_listener);
    }

    void OnEvent(int socket, int event) {
        auto it = m_clients.find(socket);
        // An event for a socket whose entry is already erased is dropped.
        if (it == m_clients.end()) return;
        Entry& e = it->second;
        if (!e.client->OnSocketEvent(event)) {
            // Has to be asked before the erase below, which destroys the client. After that
            // neither e nor it may be used, hence the return.
            if (e.client->IsAuthenticated()) ++authenticatedClosed;
            e.notifier.reset();
            m_clients.erase(it);
            ++closed;
            return;
        }
        // Latches: it stays true after the client has gone, so a test can check it once the peer
        // has finished.
        if (e.client->IsAuthenticated()) everAuthenticated = true;
        // Write events are wanted only while bytes are waiting to go out. An idle socket is nearly
        // always writable and would otherwise keep the event loop spinning.
        e.notifier->SetWriteWanted(e.client->HasPendingSend());
    }

    uint16_t port = 0;
    int accepted = 0;
    int closed = 0;
    int authenticatedClosed = 0;
    bool everAuthenticated = false;

private:
    // The notifier is declared after the client, so it is also destroyed first when an entry is
    // erased.
    struct Entry {
        std::unique_ptr<CWirelessClient> client;
        std::unique_ptr<CSocketNotifier> notifier;
    };
    // Not owned; the fixture's link has to outlive the server.
    FakeLink* m_link;
    int m_listener = -1;
    std::unique_ptr<CSocketNotifier> m_accept;
    std::map<int, Entry> m_clients;
};

// An exitCode of -1 means that the peer did not end normally.
struct PeerRun {
    int exitCode = -1;
    QString output;
};

// Runs the peer as a process and waits in a nested event loop instead of blocking. The server
// under test lives in this same thread, so its notifiers fire inside loop.exec(); a blocking wait
// would leave the peer without an answer.
PeerRun RunPeer(const QStringList& args) {
    App();
    QProcess process;
    // Error output is merged in, so a failing check prints the peer's own messages too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that cannot be started never emits finished, so this signal has to end the wait as
    // well.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Only so that a hung peer cannot hang the suite.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(QString::fromUtf8(ORDL_PYTHON3),
                  QStringList{QString::fromUtf8(ORDL_HANDHELD_PEER)} + args);
    loop.exec();
    // Reached with the process still running when the timer ended the loop. The kill makes it a
    // crash exit, which is reported as -1 below.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    PeerRun run;
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

class HandheldPeerTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    void TearDown() override {
        // processEvents leaves deferred deletions alone, so they are sent explicitly afterwards;
        // objects released with deleteLater would otherwise outlive the test.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FakeLink link;
};

TEST_F(HandheldPeerTest, LogsInAndExchangesPacketsInEveryMode) {
    struct Case {
        const char* name;
        int protocol;
        BOOL encryption;
        bool compress;
        bool noFlags;
    };
    const Case cases[] = {
        {"protocol 1", 1, FALSE, false, false},
        {"protocol 2 plain", 2, FALSE, false, false},
        {"protocol 2 without the flags field", 2, FALSE, false, true},
        {"protocol 2 compressed", 2, FALSE, true, false},
        {"protocol 2 encrypted", 2, TRUE, false, false},
        {"protocol 2 encrypted and compressed", 2, TRUE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.encryption = c.encryption;
        // Nine UTF-16 units. Where a password is halved to make a key, as Proof in PeerCodec.h
        // does, 9 / 2 gives halves of 4 and 5 units. Both non-ASCII characters are ones
        // HandheldText keeps, so neither turns into a question mark.
        link.password = QString::fromUtf16(u"p\u00e4ss w\u20acrd");  // odd length, non-ASCII
        // The link is shared by all cases of the test; without this the second case would count
        // ten telegrams instead of five.
        link.received.clear();
        NotifiedServer server(&link);
        QStringList args = {
            "--port", QString::number(server.port), "--unit", "Hand1", "--password", link.password,
            "--protocol", QString::number(c.protocol), "--pings", "3",
            // Empty, small, 2 KB, several socket reads, and above
            // the socket's buffer so that FD_WRITE must carry it
            // (within each framing's limit).
            "--echo", c.protocol == 1 ? "0,1,2048,70000,1000000" : "0,1,2048,70000,3000000"};
        if (c.compress) args << "--compress";
        if (c.noFlags) args << "--no-flags";
        if (c.protocol == 2) args << "--expect-encryption" << QString::number(c.encryption);
        const PeerRun run = RunPeer(args);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("OK")) << run.output.toStdString();
        // Protocol 1 has neither option, so the line is looked for in protocol 2 alone. The
        // compressed case without encryption, for example, must print "compression=1 encrypted=0".
        if (c.protocol == 2) {
            EXPECT_TRUE(run.output.contains(QStringLiteral("compression=%1 encrypted=%2")
                                                .arg(int(c.compress))
                                                .arg(int(c.encryption))))
                << run.output.toStdString();
        }
        EXPECT_TRUE(server.everAuthenticated);
        // Five telegrams reached the handlers, the bytes intact.
        ASSERT_EQ(link.received.size(), 5u);
        // Index 3 is the fourth echo size, 70000. The ASSERT before it ends the test on a wrong
        // count, so the index is in range.
        EXPECT_EQ(link.received[3].payload.size(), 70000u);
        // The peer closed; the server saw FD_CLOSE or the read of 0.
        QEventLoop wait;
        // The peer's exit and the close of its connection reach this thread as separate events, so
        // RunPeer can return before the server has noticed. The loop stops at the first close and
        // gives up after 100 turns.
        for (int i = 0; i < 100 && server.closed == 0; ++i)
            wait.processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(server.closed, 1);
        EXPECT_TRUE(link.Logged("Hand1: Connection closed"));
    }
}

TEST_F(HandheldPeerTest, DeniedLogins) {
    struct Case {
        const char* name;
        int protocol;
        BOOL encryption;
        const char* password;
    };
    const Case cases[] = {
        {"protocol 1, wrong password", 1, FALSE, "nope"},
        {"protocol 1 while encryption is required", 1, TRUE, "secret"},
        {"protocol 2, wrong password", 2, FALSE, "nope"},
        {"protocol 2 encrypted, wrong password", 2, TRUE, "nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.encryption = c.encryption;
        // A line left by the previous case would otherwise satisfy the log check below.
        link.log.clear();
        NotifiedServer server(&link);
        // The peer is told to expect the refusal, so exit code 0 goes with a denied login here.
        const PeerRun run =
            RunPeer({"--port", QString::number(server.port), "--password", c.password, "--protocol",
                     QString::number(c.protocol), "--expect-status", "2"});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_FALSE(server.everAuthenticated);
        EXPECT_TRUE(link.Logged("127.0.0.1: Unit1: ")) << link.log.join('\n').toStdString();
    }
}

// The desktop the server sees: one open project with its pathway.
class OneProjectDesktop : public CWirelessDesktop, public CProjectHost {
public:
    // Not owned; each round points it at its own project and clears it before that project is
    // destroyed.
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString& name) override {
        return open && name.compare(open->GetName(), Qt::CaseInsensitive) == 0 ? open : nullptr;
    }
    BOOL IsMainWindowDisabled() override { return FALSE; }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

// The real server against the handheld written apart from it: uploads stored, the project
// checked and fetched, queued sessions fetched and acknowledged, a telegram and a new Unit
// ID, in every protocol mode.
TEST_F(HandheldPeerTest, TheServerServesTheHandheldsPacketsInEveryMode) {
    QTemporaryDir registry;
    qputenv("ORDL_REGISTRY_DIR", registry.path().toLocal8Bit());
    RegistryResetForTest();
    OneProjectDesktop desktop;
    SetProjectHost(&desktop);
    QTemporaryDir dir;
    int round = 0;
    // Each mode gets a new project file, survey0.orp, survey1.orp and so on, so no round sees the
    // sessions of another.
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        ProjectPtr project{new CQuartoProject()};
        project->SetPathName(dir.filePath(QStringLiteral("survey%1.orp").arg(round++)));
        project->SetProjectId(0x5EED0001);
        desktop.open = project.get();
        CSessionDatabase* db = project->GetDatabase();
        ASSERT_NE(db, nullptr);
        std::vector<GUID> queued;
        // Two of the three units match Hand2 when case is ignored. None matches Hand1, the name
        // the peer logs in with, so the sessions become due only through its change of Unit ID.
        for (const char* unit : {"hand2", "Other", "HAND2"}) {
            auto* s = new CSession(project.get(), TRUE);
            s->SetUnitId(QString::fromLatin1(unit));
            s->SetMarkInMemory(2);
            if (QString::fromLatin1(unit).compare("hand2", Qt::CaseInsensitive) == 0)
                queued.push_back(s->GetGuid());
            // The session is not touched after ExternalRelease; the later checks go by the GUIDs
            // collected above.
            ASSERT_TRUE(db->SaveSession(s));
            s->ExternalRelease();
        }
        // Declared after the project, so the server is destroyed first.
        CWireless server;
        server.SetListenAddress(INADDR_LOOPBACK);
        server.SetDesktop(&desktop);
        server.SetConfigureHook([&](CWirelessSettings& w) {
            w.enabled = TRUE;
            w.port = 0;
            w.password = QStringLiteral("k3y");
            w.encryption = m.encryption;
            return TRUE;
        });
        ASSERT_TRUE(server.Configure());
        QStringList log;
        struct Lines : CWirelessObserver {
            // A local struct cannot reach the function's own variables, so the list is handed over
            // by pointer.
            QStringList* log;
            void OnWirelessLog(const QString& line) override { *log << line; }
        } lines;
        lines.log = &log;
        server.AddObserver(&lines);
        QStringList args = {"--port",
                            QString::number(server.GetListeningPort()),
                            "--unit",
                            "Hand1",
                            "--password",
                            "k3y",
                            "--protocol",
                            QString::number(m.protocol),
                            "--project",
                            project->GetName(),
                            "--project-id",
                            "0x5EED0001",
                            "--new-unit-id",
                            "Hand2",
                            "--project-status",
                            "12345",
                            "--request-project",
                            "--upload",
                            "3",
                            "--telegram",
                            "--push"};
        if (m.flags & 1) args << "--compress";
        const PeerRun run = RunPeer(args);
        const std::string out = run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << out;
        EXPECT_EQ(run.output.count(QStringLiteral("UPLOAD status=0")), 3) << out;
        EXPECT_TRUE(run.output.contains(QStringLiteral("PROJECT-STATUS status=6 revision=")))
            << out;
        EXPECT_TRUE(run.output.contains(m.protocol == 1
                                            ? QStringLiteral("PROJECT status=1 bytes=0")
                                            : QStringLiteral("PROJECT status=0 bytes=")))
            << out;
        // Both sessions queued for Hand2 came, in order, and were deleted once taken.
        EXPECT_EQ(run.output.count(QStringLiteral("QUEUED ")), 2) << out;
        // A negative index means not found. The count starts at 3, loses the 2 sessions taken and
        // gains 3 uploads, which leaves 4.
        EXPECT_LT(db->FindSession(queued[0]), 0);
        EXPECT_LT(db->FindSession(queued[1]), 0);
        EXPECT_EQ(db->GetCount(), 1 + 3);  // Other's session and the uploads
        EXPECT_TRUE(
            log.filter(QStringLiteral("changed Unit ID from \"Hand1\" to \"Hand2\"")).size() == 1)
            << log.join('\n').toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("Client accepted session")).size(), 2);
        // The observer is declared after the server and dies before it, so it has to be taken off
        // first.
        server.RemoveObserver(&lines);
        desktop.open = nullptr;
    }
    // The host is a local object, so the global pointer is cleared before it goes out of scope.
    SetProjectHost(nullptr);
    RegistryResetForTest();
}

}  // namespace
