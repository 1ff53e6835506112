// Peers that come straight back whenever the server refuses them at its caps of connections
// not logged in: the server accepts them a bounded number of times a second, not as fast as
// they reconnect, and an honest handheld from another address still logs in beside them.
#include "ServerFixture.h"
#include "ServerPeer.h"

#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Profile.h"

#include <QElapsedTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace wtest;

namespace {

const QString kSection = QStringLiteral("Wireless");

// Connects from the address, waits for the server to close it (unread, silent) and connects
// again at once, until told to stop; counts the closes.
class Reconnector {
public:
    Reconnector(uint16_t port, uint32_t from) : m_thread([this, port, from] { Run(port, from); }) {}
    ~Reconnector() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long Closes() const { return m_closes; }

private:
    void Run(uint16_t port, uint32_t from) {
        while (!m_stop) {
            const int fd = ConnectLoopback(port, from);
            if (fd < 0) continue;
            bool closed = false;
            while (!m_stop && !closed) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    uint8_t b;
                    closed = ::recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
                }
            }
            ::close(fd);
            if (closed) ++m_closes;
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_closes{0};
    std::thread m_thread;
};

using ReconnectChurnTest = ServerFixture;

// Refused at the cap across addresses (an address that has one waiting) and at the cap per
// address: a peer from each of two addresses, reconnecting as soon as it is closed. Over two
// seconds the server accepts them a few hundred times at most (it rests 50 ms after a round
// that refused any), where closing at once and accepting again let them through as fast as
// they came back; the
// honest handheld logs in meanwhile, and the refusals are each written once a second.
TEST_F(ReconnectChurnTest, RefusedPeersThatComeStraightBackAreAcceptedABoundedNumberOfTimes) {
    struct Case {
        const char* name;
        int pendingTotal;
        int pendingPerAddress;
        const char* line;
    };
    const Case cases[] = {
        {"across addresses", 4, 64, "connections from all addresses have not logged in"},
        {"per address", 0, 2, "connections from this address have not logged in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProfileInt(kSection, QStringLiteral("PendingTotal"), c.pendingTotal);
        WriteProfileInt(kSection, QStringLiteral("PendingPerAddress"), c.pendingPerAddress);
        QStringList log;
        struct Lines : CWirelessObserver {
            QStringList* log;
            void OnWirelessLog(const QString& line) override { *log << line; }
        } lines;
        lines.log = &log;
        CWireless server;
        server.SetListenAddress(INADDR_LOOPBACK);
        server.AddObserver(&lines);
        ASSERT_TRUE(server.Start());
        const uint16_t port = server.GetListeningPort();
        // Two silent ones from each of two addresses fill both caps.
        std::vector<std::unique_ptr<Peer>> silent;
        for (uint32_t from : {0x7F000002u, 0x7F000003u})
            for (int i = 0; i < 2; ++i) {
                silent.push_back(std::make_unique<Peer>(port, from));
                ASSERT_TRUE(Until([&] { return server.ClientCount() == silent.size(); }));
            }

        Reconnector a(port, 0x7F000002u), b(port, 0x7F000003u);
        ASSERT_TRUE(Until([&] { return a.Closes() > 0 && b.Closes() > 0; }));
        const long before = a.Closes() + b.Closes();
        QElapsedTimer t;
        t.start();
        Until([] { return false; }, 2000);
        const double seconds = double(t.elapsed()) / 1000.0;
        const long accepted = a.Closes() + b.Closes() - before;
        // At most 16 refusals a round and twenty rounds a second; a loaded machine only
        // lowers it.
        EXPECT_LE(double(accepted), 1.5 * 16 * 20 * seconds)
            << accepted << " in " << seconds << " s";

        // Beside them a handheld from an address with nothing waiting.
        Peer honest(port);
        EXPECT_EQ(honest.Login(u"Honest", u""), 0);
        EXPECT_NE(server.FindClient(QStringLiteral("Honest")), nullptr);
        a.Stop();
        b.Stop();
        EXPECT_GE(log.filter(QString::fromLatin1(c.line)).size(), 1)
            << log.join('\n').toStdString();
        EXPECT_LE(log.filter(QString::fromLatin1(c.line)).size(), 2 * 4)
            << "one line a second per cause";
        server.RemoveObserver(&lines);
        server.Stop();
    }
}

}  // namespace
