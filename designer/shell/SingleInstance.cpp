#include "designer/shell/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

constexpr int kReadTimeoutMs = 5000;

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
    QString folder;
    int lockFd = -1;
    std::unique_ptr<QLocalServer> server;
    std::function<void(const QString&)> handler;

    QString LockPath() const { return folder + QStringLiteral("/ORDL.lock"); }
    QString SocketPath() const { return folder + QStringLiteral("/ORDL.socket"); }

    void Accept() {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            // Only the user who runs this instance may hand it a file.
            struct ucred cred {};
            socklen_t len = sizeof cred;
            const int fd = int(socket->socketDescriptor());
            if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != getuid()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            QPointer<QLocalSocket> guard(socket);
            QTimer::singleShot(kReadTimeoutMs, socket, [guard] {
                if (guard) guard->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto read = [this, guard, buffer] {
                if (!guard || guard->state() != QLocalSocket::ConnectedState) return;
                // Never read more than one bounded message.
                const qint64 room = 8 + qint64(kHandOffMaxBytes) + 1 - buffer->size();
                buffer->append(guard->read(qMax<qint64>(room, 1)));
                QString name;
                const int state = ParseHandOff(*buffer, &name);
                if (state == 0) return;
                guard->abort();
                // Opening a file may show a message box: run it outside the socket's slot.
                if (state == 1 && handler)
                    QTimer::singleShot(0, server.get(), [h = handler, name] { h(name); });
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            if (socket->bytesAvailable() > 0) read();
        }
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
    // Holding the lock, a socket file left behind by a crashed instance is ours to remove.
    QLocalServer::removeServer(d->SocketPath());
    d->server = std::make_unique<QLocalServer>();
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    if (d->server->listen(d->SocketPath())) {
        QObject::connect(d->server.get(), &QLocalServer::newConnection, d->server.get(),
                         [this] { d->Accept(); });
    } else {
        d->server.reset();
    }
    return TRUE;
}

void CSingleInstance::Unlock() {
    if (d->server) {
        d->server->close();
        d->server.reset();
    }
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
    QLocalSocket socket;
    socket.connectToServer(d->SocketPath());
    if (!socket.waitForConnected(timeoutMs)) return FALSE;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return FALSE;
    // The running instance closes the connection once it has the whole message.
    socket.waitForDisconnected(timeoutMs);
    return TRUE;
}
