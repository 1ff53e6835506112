/*
 * Opens and accepts non-blocking TCP sockets and reports their readiness as FD_ events through
 * Qt's event loop. The notifier callbacks do not call the handler directly: they switch themselves
 * off and post the event, and the handler runs later from the queue. The state is shared with
 * those callbacks through weak pointers, so an event that outlives its notifier is dropped.
 * Suspension and the read and write wishes are kept apart, so resuming restores what was wanted.
 */
#include "exchange/WirelessSocket.h"

#include "exchange/WirelessClient.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace WirelessSocket {

bool SetNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Listen(uint16_t port, uint32_t address) {
    int error = 0;
    return ListenOrFail(port, address, &error);
}

// The address is in host byte order. With port 0 the system picks a free port, which LocalPort
// then tells. On failure *error holds errno, saved before close can change it.
int ListenOrFail(uint16_t port, uint32_t address, int* error) {
    *error = 0;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = errno;
        return -1;
    }
    const int one = 1;
    // Lets a restarted program bind the port while old connections are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !SetNonBlocking(s) ||
        ::listen(s, 10) != 0) {
        *error = errno;
        ::close(s);
        return -1;
    }
    return s;
}

// Returns -1 also when no connection is waiting, since the listener does not block. A call broken
// off by a signal is repeated.
int Accept(int listener, sockaddr_in* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int s;
    do {
        s = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0)
        return -1;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode.
    SetNonBlocking(s);
    if (peer)
        *peer = a;
    return s;
}

uint16_t LocalPort(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void Close(int socket) {
    if (socket >= 0)
        ::close(socket);
}

}  // namespace WirelessSocket

// The wanted flags are updated during suspension too; the QSocketNotifiers are then left off.
struct CSocketNotifier::State {
    int socket;
    Kind kind;
    bool suspended = false;
    bool writeWanted = false;
    bool readWanted = true;
    Handler handler;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

namespace {

// Posts the event; the handler runs later from the event loop unless the
// notifier was destroyed meanwhile (its destructor drops the QSocketNotifiers).
// The level-triggered read notifier stays off until the handler has run.
void Post(const std::weak_ptr<CSocketNotifier::State>& weak, int event, bool isRead) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, event, isRead] {
            // The lock can succeed after the notifier's destruction while another handler call
            // still holds the state; the empty read pointer shows that case.
            std::shared_ptr<CSocketNotifier::State> s = weak.lock();
            if (!s || !s->read)
                return;
            // A copy: the handler may destroy the notifier and its handler.
            CSocketNotifier::Handler handler = s->handler;
            handler(s->socket, event);
            // If the handler left data unread, switching on again makes the notifier fire once
            // more.
            if (isRead && s->read && !s->suspended && s->readWanted)
                s->read->setEnabled(true);
        },
        Qt::QueuedConnection);
}

}  // namespace

CSocketNotifier::CSocketNotifier(int socket, Kind kind, Handler handler)
    : state_(std::make_shared<State>()) {
    state_->socket = socket;
    state_->kind = kind;
    state_->handler = std::move(handler);
    state_->read = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    // A strong pointer in the callbacks would form a cycle, as the state owns the notifiers that
    // hold them.
    std::weak_ptr<State> weak = state_;
    QObject::connect(state_->read.get(), &QSocketNotifier::activated, [weak] {
        std::shared_ptr<State> s = weak.lock();
        if (!s || !s->read)
            return;
        // Left on, it would fire again on every pass of the event loop until the posted handler
        // had read the data.
        s->read->setEnabled(false);
        int event = FD_ACCEPT;
        if (s->kind == kConnection) {
            // Readable with nothing to read is the peer's orderly close.
            char probe;
            // Peeking leaves the byte for the handler. A recv error counts as FD_READ, not as a
            // close.
            const ssize_t r = ::recv(s->socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            event = r == 0 ? FD_CLOSE : FD_READ;
        }
        Post(weak, event, true);
    });
    if (kind == kConnection) {
        state_->write = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
        // A connection is writable nearly all the time, so this is on only when asked for.
        state_->write->setEnabled(false);
        QObject::connect(state_->write.get(), &QSocketNotifier::activated, [weak] {
            std::shared_ptr<State> s = weak.lock();
            if (!s || !s->write)
                return;
            s->write->setEnabled(false);
            // Each request gives one FD_WRITE; for another, SetWriteWanted must be called again.
            s->writeWanted = false;
            Post(weak, FD_WRITE, false);
        });
    }
}

CSocketNotifier::~CSocketNotifier() {
    // Posted events find the state gone and do nothing.
    state_->read.reset();
    state_->write.reset();
}

void CSocketNotifier::SetWriteWanted(bool wanted) {
    state_->writeWanted = wanted;
    if (state_->write && !state_->suspended)
        state_->write->setEnabled(wanted);
}

void CSocketNotifier::SetReadWanted(bool wanted) {
    State& s = *state_;
    if (s.readWanted == wanted)
        return;
    s.readWanted = wanted;
    if (s.read && !s.suspended)
        s.read->setEnabled(wanted);
}

void CSocketNotifier::SetSuspended(bool suspended) {
    State& s = *state_;
    if (s.suspended == suspended)
        return;
    s.suspended = suspended;
    if (s.read)
        s.read->setEnabled(!suspended && s.readWanted);
    if (s.write)
        s.write->setEnabled(!suspended && s.writeWanted);
}

int CSocketNotifier::Socket() const noexcept { return state_->socket; }
