// A handheld on its own 127.0.0.1 socket for the tests of the server, which
// answers through the event loop; and the loop run until a condition holds.
#pragma once

#include "FakeLink.h"

#include "exchange/wireless/WirelessSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wtest {

using peer::Bytes;

// Runs the event loop until the condition holds (or the time is up).
template <class F>
bool Until(F&& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A handheld on its own socket; the server answers through the event loop.
class Peer {
public:
    explicit Peer(uint16_t port, uint32_t from = 0)
        : fd(ConnectLoopback(port, from)), connected(fd >= 0) {
        WirelessSocket::SetNonBlocking(fd);
    }
    ~Peer() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void Write(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t r = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (r > 0)
                done += size_t(r);
            else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            else
                return;  // the desktop closed the connection
        }
    }
    void Send(uint32_t type, const Bytes& payload) { Write(codec.Encode(type, payload)); }
    // The next frame of the desktop, running the event loop until it comes.
    bool Next(peer::Frame* frame, int ms = 3000) {
        return Until(
            [&] {
                Read();
                std::vector<peer::Frame> one = codec.Decode(rx, 1);
                if (one.empty()) return false;
                *frame = std::move(one.front());
                return true;
            },
            ms);
    }
    // Waits for a frame of that type, skipping keep-alives.
    peer::Frame Expect(uint32_t type) {
        peer::Frame f{0xFFFFFFFF, {}};
        while (Next(&f))
            if (f.type == type) return f;
        ADD_FAILURE() << "no frame of type " << type;
        return {0xFFFFFFFF, {}};
    }
    // The server closed the connection.
    bool Closed(int ms = 3000) {
        return Until(
            [&] {
                uint8_t b[4096];
                const ssize_t r = ::recv(fd, b, sizeof b, 0);
                if (r > 0) rx.insert(rx.end(), b, b + r);
                return r == 0;
            },
            ms);
    }
    int Login(const std::u16string& unit, const std::u16string& password, int flags = 1) {
        Send(2, peer::Hello2(unit, u"9.9", flags));
        peer::Frame challenge = Expect(6);
        if (challenge.payload.size() != 33) return -1;
        uint8_t key[32];
        Send(7, peer::Proof(challenge.payload, password, key));
        peer::Frame result = Expect(3);
        const int status = peer::GetU16(result.payload, 0);
        if (status == 0)
            codec.Agree(key, challenge.payload[0] == 1, peer::GetU16(result.payload, 2) != 0);
        return status;
    }

    int fd = -1;
    bool connected = false;
    peer::Codec codec;
    Bytes rx;

private:
    void Read() {
        uint8_t b[65536];
        for (;;) {
            const ssize_t r = ::recv(fd, b, sizeof b, 0);
            if (r <= 0) break;
            rx.insert(rx.end(), b, b + r);
        }
    }
};

}  // namespace wtest
