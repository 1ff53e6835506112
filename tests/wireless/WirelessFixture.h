// A fake server and a loopback connection for the wireless tests: the
// desktop's CWirelessClient on one end of a real 127.0.0.1 TCP connection,
// the test as the handheld on the other.
#pragma once

#include "FakeLink.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessClient.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessSocket.h"
#include "platform/mfc/File.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace wtest {

// One application object for the process: the socket notifiers need it.
inline QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "wireless_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

inline BOOL FixedRandom(BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = BYTE(i * 37 + 11);
    return TRUE;
}

// The handheld's end of one loopback connection and the desktop's client on
// the other.
class Loopback {
public:
    explicit Loopback(FakeLink* link) {
        LoopbackSockets s = OpenLoopback();
        EXPECT_TRUE(s.listening);
        EXPECT_TRUE(s.connected);
        EXPECT_TRUE(s.pending);
        peerFd = s.peerFd;
        client = std::make_unique<CWirelessClient>(link, s.deskFd, s.from);
    }
    ~Loopback() {
        client.reset();
        if (peerFd >= 0) ::close(peerFd);
    }

    // Sends every byte, letting the desktop read while the socket is full.
    void Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t r =
                ::send(peerFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += size_t(r);
                m_written = true;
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
        if (m_written) WaitReadable(client->GetSocket(), 2000);
        m_written = false;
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
            if (!one.empty()) return std::move(one.front());
            Receive(round > 0);
            one = codec.Decode(rx, 1);
            if (!one.empty()) return std::move(one.front());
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
            if (encrypted) *encrypted = enc;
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
    // While it waits the event loop runs, as it does in the program: a
    // session database commits the uploads stored together from it.
    void Receive(bool wait) {
        if (wait) {
            for (int slice = 0; slice < 200 && !WaitReadable(peerFd, 10); ++slice)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t r = ::recv(peerFd, chunk, sizeof chunk, 0);
            if (r <= 0) break;
            rx.insert(rx.end(), chunk, chunk + r);
        }
    }
    bool m_written = false;
};

// The protocol modes every packet runs in, and the handheld's login in one.
struct Mode {
    const char* name;
    int protocol;
    BOOL encryption;
    int flags;
};
inline const Mode kModes[] = {
    {"protocol 1", 1, FALSE, 0},
    {"protocol 2 plain", 2, FALSE, 0},
    {"protocol 2 compressed", 2, FALSE, 1},
    {"protocol 2 encrypted", 2, TRUE, 0},
    {"protocol 2 encrypted and compressed", 2, TRUE, 1},
};

inline void LogIn(Loopback& net, const Mode& m, const std::u16string& password = u"secret") {
    if (m.protocol == 1) {
        net.Send(2, peer::Hello1(u"Unit1", password));
        ASSERT_TRUE(net.Pump());
        ASSERT_EQ(net.Next().payload, (Bytes{0, 0}));
    } else {
        ASSERT_EQ(net.Login2(password, m.flags), 0);
    }
}

}  // namespace wtest
