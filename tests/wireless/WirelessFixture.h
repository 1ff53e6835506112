// A fake server and a loopback connection for the wireless tests: the
// desktop's CWirelessClient on one end of a real 127.0.0.1 TCP connection,
// the test as the handheld on the other.
#pragma once

#include "PeerCodec.h"

#include "exchange/Packet.h"
#include "exchange/WirelessClient.h"
#include "exchange/WirelessLink.h"
#include "exchange/WirelessSocket.h"
#include "platform/mfc/File.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace wtest {

using peer::Bytes;

// One application object for the process: the socket notifiers need it.
inline QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "wireless_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// The server as a client sees it: settings, log, notifications, and the
// handlers of the packets after the login, which record what they get and
// answer a telegram (41) with the same bytes as packet 42.
class FakeLink : public IWirelessLink, public CWirelessPacketHandlers {
public:
    QString password = QStringLiteral("secret");
    BOOL encryption = FALSE;
    DWORD idleTimeout = 140000;
    DWORD idlePing = 40000;
    QString programVersion = QStringLiteral("2.0");
    QString programFolder;
    bool haveHandlers = true;
    QStringList log;
    int notifications = 0;
    int gone = 0;
    struct Got {
        uint32_t type;
        Bytes payload;
    };
    std::vector<Got> received;
    // Overrides the answer of a handler (tests of the dispatch point).
    std::function<BOOL(CWirelessClient&, CPacket&)> onPacket;

    QString GetPassword() noexcept override { return password; }
    BOOL GetEncryption() noexcept override { return encryption; }
    DWORD GetIdleTimeout() noexcept override { return idleTimeout; }
    DWORD GetIdlePing() noexcept override { return idlePing; }
    void Log(const QString& text) noexcept override { log << text; }
    void NotifyClientsChanged(CWirelessClient*) noexcept override { ++notifications; }
    QString GetProgramVersion() noexcept override { return programVersion; }
    QString GetProgramFolder() noexcept override { return programFolder; }
    CWirelessPacketHandlers* GetPacketHandlers() noexcept override {
        return haveHandlers ? this : nullptr;
    }
    void OnClientGone(CWirelessClient*) noexcept override { ++gone; }

    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override {
        const BYTE* data = packet.GetData();
        received.push_back({packet.m_nType, Bytes(data, data + packet.GetLength())});
        if (onPacket)
            return onPacket(client, packet);
        if (packet.m_nType == 41) {
            auto* answer = new CPacket(42);
            answer->WriteBytes(packet.GetData(), UINT(packet.GetLength()));
            client.Send(answer);
        }
        return TRUE;
    }

    bool Logged(const QString& part) const {
        for (const QString& line : log)
            if (line.contains(part))
                return true;
        return false;
    }
};

inline BOOL FixedRandom(BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = BYTE(i * 37 + 11);
    return TRUE;
}

inline bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// The handheld's end of one loopback connection and the desktop's client on
// the other.
class Loopback {
public:
    explicit Loopback(FakeLink* link) {
        const int listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
        EXPECT_GE(listener, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(WirelessSocket::LocalPort(listener));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Each write must arrive at once, not wait for the previous one's ACK.
        const int one = 1;
        setsockopt(peerFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        EXPECT_EQ(::connect(peerFd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        WirelessSocket::SetNonBlocking(peerFd);
        EXPECT_TRUE(WaitReadable(listener, 5000));
        sockaddr_in from{};
        const int desk = WirelessSocket::Accept(listener, &from);
        WirelessSocket::Close(listener);
        client = std::make_unique<CWirelessClient>(link, desk, from);
    }
    ~Loopback() {
        client.reset();
        if (peerFd >= 0)
            ::close(peerFd);
    }

    // Sends every byte, letting the desktop read while the socket is full.
    void Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t r = ::send(peerFd, bytes.data() + done, bytes.size() - done,
                                     MSG_NOSIGNAL);
            if (r > 0) {
                done += size_t(r);
                written_ = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                lastPoll = Pump();
                ASSERT_TRUE(lastPoll) << "desktop closed the connection while reading";
            } else {
                FAIL() << "send failed: " << errno;
            }
        }
    }
    void Send(uint32_t type, const Bytes& payload) { Write(codec.Encode(type, payload)); }

    // One pump of the desktop's client, after what was written has arrived.
    BOOL Pump() {
        if (written_)
            WaitReadable(client->GetSocket(), 2000);
        written_ = false;
        return client->Poll();
    }

    // The desktop's frames that arrived (waiting briefly when expecting some).
    std::vector<peer::Frame> Read(bool expect = true) {
        Receive(expect);
        return codec.Decode(rx);
    }

    // The next frame of the desktop, pumping until it comes.
    peer::Frame Next() {
        for (int round = 0; round < 50; ++round) {
            std::vector<peer::Frame> one = codec.Decode(rx, 1);
            if (!one.empty())
                return std::move(one.front());
            Receive(round > 0);
            one = codec.Decode(rx, 1);
            if (!one.empty())
                return std::move(one.front());
            lastPoll = client->Poll();
        }
        ADD_FAILURE() << "no frame from the desktop";
        return {0xFFFFFFFF, {}};
    }

    // Hello and proof of a protocol-2 login; answers the login status.
    int Login2(const std::u16string& password, int flags, bool* encrypted = nullptr) {
        Send(2, peer::Hello2(u"Unit1", u"1.0", flags));
        EXPECT_TRUE(Pump());
        peer::Frame challenge = Next();
        EXPECT_EQ(challenge.type, 6u);
        uint8_t key[32];
        Send(7, peer::Proof(challenge.payload, password, key));
        EXPECT_TRUE(Pump());
        peer::Frame result = Next();
        EXPECT_EQ(result.type, 3u);
        const int status = peer::GetU16(result.payload, 0);
        if (status == 0) {
            const bool enc = challenge.payload[0] == 1;
            if (encrypted)
                *encrypted = enc;
            codec.Agree(key, enc, peer::GetU16(result.payload, 2) != 0);
        }
        return status;
    }

    int peerFd = -1;
    std::unique_ptr<CWirelessClient> client;
    peer::Codec codec;
    Bytes rx;
    BOOL lastPoll = TRUE;

private:
    void Receive(bool wait) {
        if (wait)
            WaitReadable(peerFd, 2000);
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t r = ::recv(peerFd, chunk, sizeof chunk, 0);
            if (r <= 0)
                break;
            rx.insert(rx.end(), chunk, chunk + r);
        }
    }
    bool written_ = false;
};

}  // namespace wtest
