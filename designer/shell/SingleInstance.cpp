#include "designer/shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void PutLe32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
uint32_t GetLe32(const QByteArray& in, int at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}

// A folder only this user can reach: owned by the user, no access for group or others.
bool IsPrivateFolder(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// A connection that has not sent its whole message by then is closed.
int g_readTimeoutMs = 5000;
#ifdef ORDL_TEST_HOOKS
long g_ownerUidForTest = -1;
uid_t OwnerUid() { return g_ownerUidForTest >= 0 ? uid_t(g_ownerUidForTest) : getuid(); }
#else
uid_t OwnerUid() { return getuid(); }
#endif
// How long accepting rests when the process is out of descriptors.
constexpr int kAcceptPauseMs = 100;

// The address of path; false when it does not fit (the terminating NUL included).
bool FillAddress(const QByteArray& path, sockaddr_un* addr) {
    if (path.isEmpty() || path.contains('\0') || size_t(path.size()) >= sizeof addr->sun_path)
        return false;
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    addr->sun_path[path.size()] = '\0';
    return true;
}

// Waits until fd is ready for events or deadline passes; false on time-out or error.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace

QByteArray BuildHandOff(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    if (utf8.contains('\0') || uint64_t(utf8.size()) + 1 > kHandOffMaxBytes) return {};
    QByteArray out;
    PutLe32(out, kHandOffMagic);
    PutLe32(out, uint32_t(utf8.size() + 1));
    out.append(utf8);
    out.append('\0');
    return out;
}

int ParseHandOff(const QByteArray& bytes, QString* name) {
    if (bytes.size() >= 4 && GetLe32(bytes, 0) != kHandOffMagic) return -1;
    if (bytes.size() < 8) return 0;
    const uint32_t n = GetLe32(bytes, 4);
    if (n < 1 || n > kHandOffMaxBytes) return -1;
    if (uint64_t(bytes.size()) < 8 + uint64_t(n)) return 0;
    if (uint64_t(bytes.size()) > 8 + uint64_t(n)) return -1;  // one message per connection
    const QByteArray text = bytes.mid(8, n - 1);
    if (bytes[8 + n - 1] != '\0' || text.contains('\0')) return -1;
    *name = QString::fromUtf8(text);
    return 1;
}

struct CSingleInstance::Private {
    // The connection states: accepted and waiting for bytes (notifier on, time-out running),
    // then closed once a whole message, a malformed one, the end of the stream or the
    // time-out is seen. A closed connection's descriptor is closed at once; its notifier and
    // timer, children of owner, go with the next turn of the loop or with owner.
    struct Connection {
        QByteArray buffer;
        QSocketNotifier* notifier = nullptr;
        QTimer* timer = nullptr;
    };

    QString folder;
    int lockFd = -1;
    int listenFd = -1;
    // The socket file this instance made: removed on Unlock only while it is still that one.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    // Parent of the notifiers, the timers and the handler's pending calls: Unlock deletes it.
    std::unique_ptr<QObject> owner;
    std::map<int, Connection> connections;
    std::function<void(const QString&)> handler;

    QString LockPath() const { return folder + QStringLiteral("/ORDL.lock"); }
    QString SocketPath() const { return folder + QStringLiteral("/ORDL.socket"); }

    bool Listen() {
        sockaddr_un addr{};
        const QByteArray path = QFile::encodeName(SocketPath());
        if (!FillAddress(path, &addr)) return false;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // Holding the lock, a socket file left behind by a killed instance is ours to remove.
        unlink(path.constData());
        struct stat st {};
        // No peer can connect between bind and listen, so the file is the user's alone
        // before anyone can reach it.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return false;
        }
        if (chmod(path.constData(), 0600) != 0 || lstat(path.constData(), &st) != 0 ||
            listen(fd, SOMAXCONN) != 0) {
            close(fd);
            unlink(path.constData());
            return false;
        }
        listenFd = fd;
        socketDev = st.st_dev;
        socketIno = st.st_ino;
        owner = std::make_unique<QObject>();
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner.get());
        QObject::connect(notifier, &QSocketNotifier::activated, owner.get(),
                         [this, notifier] { Accept(notifier); });
        return true;
    }

    void Accept(QSocketNotifier* listener) {
        for (;;) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The listener stays readable: pause instead of spinning on it.
                    listener->setEnabled(false);
                    QTimer::singleShot(kAcceptPauseMs, listener,
                                       [listener] { listener->setEnabled(true); });
                }
                return;  // EAGAIN: no more waiting
            }
            // Only the user who runs this instance may hand it a file.
            struct ucred cred {};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != OwnerUid()) {
                close(fd);
                continue;
            }
            Connection& c = connections[fd];
            c.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner.get());
            QObject::connect(c.notifier, &QSocketNotifier::activated, owner.get(),
                             [this, fd] { Read(fd); });
            c.timer = new QTimer(owner.get());
            c.timer->setSingleShot(true);
            QObject::connect(c.timer, &QTimer::timeout, owner.get(), [this, fd] { Close(fd); });
            c.timer->start(g_readTimeoutMs);
        }
    }

    void Read(int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        QByteArray& buffer = it->second.buffer;
        // Never read more than one bounded message: one byte past it is already wrong.
        const qsizetype room =
            qMax<qsizetype>(8 + qsizetype(kHandOffMaxBytes) + 1 - buffer.size(), 1);
        char chunk[8 + kHandOffMaxBytes + 1];
        ssize_t n;
        do n = read(fd, chunk, size_t(room));
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n > 0) buffer.append(chunk, qsizetype(n));
        QString name;
        const int state = n > 0 ? ParseHandOff(buffer, &name) : -1;
        if (state == 0) return;
        Close(fd);
        // Opening a file may show a message box: run it outside the socket's slot.
        if (state == 1 && handler)
            QTimer::singleShot(0, owner.get(), [h = handler, name] { h(name); });
    }

    void Close(int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        // The loop must stop watching the descriptor before it is closed and reused.
        it->second.notifier->setEnabled(false);
        it->second.notifier->deleteLater();
        it->second.timer->stop();
        it->second.timer->deleteLater();
        close(fd);
        connections.erase(it);
    }

    void StopListening() {
        for (auto& [fd, c] : connections) {
            c.notifier->setEnabled(false);
            close(fd);
        }
        connections.clear();
        owner.reset();  // the notifiers, timers and pending handler calls
        if (listenFd < 0) return;
        const QByteArray path = QFile::encodeName(SocketPath());
        struct stat st {};
        if (lstat(path.constData(), &st) == 0 && st.st_dev == socketDev && st.st_ino == socketIno)
            unlink(path.constData());
        close(listenFd);
        listenFd = -1;
    }
};

CSingleInstance::CSingleInstance(const QString& folder) : d(new Private) {
    d->folder = folder.isEmpty() ? RuntimeFolder() : folder;
    if (!IsPrivateFolder(d->folder)) d->folder.clear();
}

CSingleInstance::~CSingleInstance() { Unlock(); }

QString CSingleInstance::RuntimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(xdg)) return QDir(xdg).absolutePath();
    const QString qt = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (IsPrivateFolder(qt)) return QDir(qt).absolutePath();
    return {};
}

BOOL CSingleInstance::IsUsable() const { return !d->folder.isEmpty(); }
BOOL CSingleInstance::IsLocked() const { return d->lockFd >= 0; }
QString CSingleInstance::SocketPath() const { return d->SocketPath(); }

BOOL CSingleInstance::TryLock() {
    if (d->lockFd >= 0) return TRUE;
    if (d->folder.isEmpty()) return FALSE;
    const QByteArray path = QFile::encodeName(d->LockPath());
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return FALSE;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return FALSE;
    }
    d->lockFd = fd;
    // Without a socket this instance still runs; later starts then open their own window.
    d->Listen();
    return TRUE;
}

void CSingleInstance::Unlock() {
    // The socket file goes while the lock is still held, so it is never a successor's.
    d->StopListening();
    if (d->lockFd >= 0) {
        flock(d->lockFd, LOCK_UN);
        close(d->lockFd);
        d->lockFd = -1;
    }
}

void CSingleInstance::SetHandler(std::function<void(const QString&)> handler) {
    d->handler = std::move(handler);
}

BOOL CSingleInstance::SendOpen(const QString& name, int timeoutMs) const {
    if (d->folder.isEmpty()) return FALSE;
    const QByteArray message = BuildHandOff(name);
    if (message.isEmpty()) return FALSE;
    sockaddr_un addr{};
    if (!FillAddress(QFile::encodeName(d->SocketPath()), &addr)) return FALSE;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FALSE;
    // This is the second start, before any window: it waits on the socket, not on a loop.
    const auto fail = [fd] {
        close(fd);
        return FALSE;
    };
    // A local connect either completes at once or finds the listener's queue full.
    QDeadlineTimer deadline(timeoutMs);
    while (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EISCONN) break;
        if (errno != EINTR && errno != EAGAIN) return fail();
        if (errno == EAGAIN) {
            if (deadline.hasExpired()) return fail();
            poll(nullptr, 0, 10);  // the queue drains as the running instance accepts
        }
    }
    deadline.setRemainingTime(timeoutMs);
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t n =
            send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return fail();
        } else {
            return fail();
        }
    }
    // The running instance closes the connection once it has the whole message.
    deadline.setRemainingTime(timeoutMs);
    char byte;
    while (WaitFor(fd, POLLIN, deadline)) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    close(fd);
    return TRUE;
}

#ifdef ORDL_TEST_HOOKS
void CSingleInstance::SetReadTimeoutForTest(int ms) { g_readTimeoutMs = ms > 0 ? ms : 5000; }
void CSingleInstance::SetOwnerUidForTest(long uid) { g_ownerUidForTest = uid; }
#endif
