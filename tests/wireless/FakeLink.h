// The fake server and the loopback sockets of the wireless tests, without
// GoogleTest, so that the benchmark and the fuzzer run the client against the
// same server as the tests do.
#pragma once

#include "PeerCodec.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessClient.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessSocket.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace wtest {

using peer::Bytes;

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
    // As the server does: the client goes on at once.
    void ResumeClient(CWirelessClient* client) override {
        if (!client->Resume()) ++resumeFailures;
    }
    int resumeFailures = 0;
    QString GetProgramVersion() noexcept override { return programVersion; }
    QString GetProgramFolder() noexcept override { return programFolder; }
    CWirelessPacketHandlers* GetPacketHandlers() noexcept override {
        return haveHandlers ? this : nullptr;
    }
    void OnClientGone(CWirelessClient*) noexcept override { ++gone; }

    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override {
        const BYTE* data = packet.GetData();
        received.push_back({packet.m_nType, Bytes(data, data + packet.GetLength())});
        if (onPacket) return onPacket(client, packet);
        if (packet.m_nType == 41) {
            auto* answer = new CPacket(42);
            answer->WriteBytes(packet.GetData(), UINT(packet.GetLength()));
            client.Send(answer);
        }
        return TRUE;
    }

    bool Logged(const QString& part) const {
        for (const QString& line : log)
            if (line.contains(part)) return true;
        return false;
    }
};

inline bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// The two ends of one 127.0.0.1 TCP connection. Every step is tried even
// after one failed; each says whether it worked, for a test to check.
struct LoopbackSockets {
    bool listening = false;  // the desktop's listener opened
    bool connected = false;  // the handheld's connect went through
    bool pending = false;    // the connection reached the listener in time
    int peerFd = -1;         // the handheld's end, non-blocking
    int deskFd = -1;         // the desktop's end as accepted
    sockaddr_in from{};      // the handheld's address as the desktop sees it
};

// A handheld's blocking connection to the port on 127.0.0.1, from the loopback address
// given (host byte order; another 127.x.y.z stands for another handheld's address); -1
// when it cannot be made.
inline int ConnectLoopback(uint16_t port, uint32_t from = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Each write must arrive at once, not wait for the previous one's ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline LoopbackSockets OpenLoopback() {
    LoopbackSockets s;
    const int listener = WirelessSocket::Listen(0, INADDR_LOOPBACK);
    s.listening = listener >= 0;
    s.peerFd = ConnectLoopback(WirelessSocket::LocalPort(listener));
    s.connected = s.peerFd >= 0;
    WirelessSocket::SetNonBlocking(s.peerFd);
    s.pending = WaitReadable(listener, 5000);
    s.deskFd = WirelessSocket::Accept(listener, &s.from);
    WirelessSocket::Close(listener);
    return s;
}

}  // namespace wtest
