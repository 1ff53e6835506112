#include "exchange/wireless/WirelessSocket.h"

#include "exchange/wireless/WirelessClient.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <sys/epoll.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace WirelessSocket {

bool SetNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Listen(uint16_t port, uint32_t address) {
    int error = 0;
    return ListenOrFail(port, address, &error);
}

int ListenOrFail(uint16_t port, uint32_t address, int* error) {
    *error = 0;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = errno;
        return -1;
    }
    const int one = 1;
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

int Accept(int listener, sockaddr_in* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int s;
    do {
        s = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return -1;
    SetNonBlocking(s);
    if (peer) *peer = a;
    return s;
}

uint16_t LocalPort(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

void Close(int socket) {
    if (socket >= 0) ::close(socket);
}

}  // namespace WirelessSocket

// The watched sockets of a thread share one epoll set, and one QSocketNotifier on the set's
// descriptor wakes the event loop: a wakeup asks the kernel for the sockets that are ready
// and touches only those, so it costs the same whether ten or ten thousand are watched.
// The set is level-triggered; a socket's interest follows what its notifier reports now
// (EPOLL_CTL_MOD as reading or writing is wanted, suspended and resumed).
class CSocketReadinessSet;

struct CSocketNotifier::State : std::enable_shared_from_this<CSocketNotifier::State> {
    int socket = -1;
    Kind kind = kConnection;
    CSocketReadinessSet* set = nullptr;  // null once the notifier is destroyed
    bool suspended = false;
    bool writeWanted = false;
    bool readWanted = true;
    // What is reported now: reading stays off from a report until its handler has run,
    // writing from a report until it is asked for again.
    bool readOn = true;
    bool writeOn = false;
    // The interest the set holds and whether the socket is in it: one that hung up is
    // taken out while nothing is wanted, since the set reports a hang-up whatever the
    // interest.
    uint32_t interest = 0;
    bool inSet = false;
    bool hungUp = false;
    Handler handler;
};

using NotifierState = CSocketNotifier::State;

class CSocketReadinessSet {
public:
    // The thread's set, made for its first notifier and gone with its last.
    static CSocketReadinessSet* Acquire() {
        if (!m_current) m_current = new CSocketReadinessSet;
        ++m_current->m_users;
        return m_current;
    }
    void Release() {
        if (--m_users == 0) {
            m_current = nullptr;
            delete this;
        }
    }

    // Brings the set's interest in the socket up to date with its state.
    void Update(NotifierState& s) {
        const bool alive = s.set != nullptr;
        const uint32_t wanted = (alive && s.readOn ? uint32_t(EPOLLIN) : 0u) |
                                (alive && s.writeOn ? uint32_t(EPOLLOUT) : 0u);
        if (!alive || (wanted == 0 && s.hungUp)) {
            if (s.inSet) epoll_ctl(m_epoll, EPOLL_CTL_DEL, s.socket, nullptr);
            s.inSet = false;
            s.interest = 0;
            return;
        }
        if (s.inSet && wanted == s.interest) return;
        epoll_event ev{};
        ev.events = wanted;
        ev.data.ptr = &s;
        if (s.inSet) {
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, s.socket, &ev);
        } else {
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, s.socket, &ev) != 0)
                return;  // not a descriptor the set can watch
            s.inSet = true;
        }
        s.interest = wanted;
    }

private:
    CSocketReadinessSet() {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReady(); });
    }
    ~CSocketReadinessSet() {
        m_notifier.reset();
        if (m_epoll >= 0) ::close(m_epoll);
    }
    void OnReady();

    static thread_local CSocketReadinessSet* m_current;
    int m_epoll = -1;
    int m_users = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

thread_local CSocketReadinessSet* CSocketReadinessSet::m_current = nullptr;

namespace {

// Posts the event; the handler runs later from the event loop unless the notifier was
// destroyed meanwhile. Reading stays off until the handler has run.
void Post(const std::weak_ptr<NotifierState>& weak, int event, bool isRead) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, event, isRead] {
            std::shared_ptr<NotifierState> s = weak.lock();
            if (!s || !s->set) return;
            // A copy: the handler may destroy the notifier and its handler.
            CSocketNotifier::Handler handler = s->handler;
            handler(s->socket, event);
            if (isRead && s->set && !s->suspended && s->readWanted) {
                s->readOn = true;
                s->set->Update(*s);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

// Only the sockets that are ready. No handler runs here, so every state reported is alive
// until the loop is done; what is left beyond one batch wakes the loop again. The batch is
// small on purpose: the event loop runs a pass of posted events to its end before it takes
// one posted meanwhile, whatever its priority, so a batch of hundreds of uploads would hold
// back the answers of a commit that ended among them (and with them the next sessions)
// for milliseconds.
void CSocketReadinessSet::OnReady() {
    epoll_event events[16];
    int n;
    do {
        n = epoll_wait(m_epoll, events, int(std::size(events)), 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        NotifierState& s = *static_cast<NotifierState*>(events[i].data.ptr);
        const uint32_t e = events[i].events;
        if (e & (EPOLLERR | EPOLLHUP)) s.hungUp = true;
        const std::weak_ptr<NotifierState> weak = s.weak_from_this();
        if (s.readOn && (e & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
            s.readOn = false;
            int event = FD_ACCEPT;
            if (s.kind == CSocketNotifier::kConnection) {
                // Readable with nothing to read is the peer's orderly close.
                char probe;
                const ssize_t r = ::recv(s.socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
                event = r == 0 ? FD_CLOSE : FD_READ;
            }
            Post(weak, event, true);
        }
        if (s.writeOn && (e & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            s.writeOn = false;
            s.writeWanted = false;
            Post(weak, FD_WRITE, false);
        }
        Update(s);
    }
}

CSocketNotifier::CSocketNotifier(int socket, Kind kind, Handler handler)
    : state_(std::make_shared<State>()) {
    state_->socket = socket;
    state_->kind = kind;
    state_->handler = std::move(handler);
    state_->set = CSocketReadinessSet::Acquire();
    state_->set->Update(*state_);
}

CSocketNotifier::~CSocketNotifier() {
    // Posted events find the state gone and do nothing.
    CSocketReadinessSet* set = state_->set;
    state_->set = nullptr;
    set->Update(*state_);
    set->Release();
}

void CSocketNotifier::SetWriteWanted(bool wanted) {
    State& s = *state_;
    s.writeWanted = wanted;
    if (s.kind == kConnection && !s.suspended) {
        s.writeOn = wanted;
        s.set->Update(s);
    }
}

void CSocketNotifier::SetReadWanted(bool wanted) {
    State& s = *state_;
    if (s.readWanted == wanted) return;
    s.readWanted = wanted;
    if (!s.suspended) {
        s.readOn = wanted;
        s.set->Update(s);
    }
}

void CSocketNotifier::SetSuspended(bool suspended) {
    State& s = *state_;
    if (s.suspended == suspended) return;
    s.suspended = suspended;
    s.readOn = !suspended && s.readWanted;
    s.writeOn = s.kind == kConnection && !suspended && s.writeWanted;
    s.set->Update(s);
}

int CSocketNotifier::Socket() const noexcept { return state_->socket; }
