// The single-instance socket as peers drive it: whole, trickled, oversized and silent
// messages, a peer of another user, a stale socket file, an address too long for a socket,
// and the descriptors each path leaves behind.
#include "designer/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Runs the loop until done() holds or ms pass; the result is done().
bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void PumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

QString PrivateFolder(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.path() + "/" + name;
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(chmod(QFile::encodeName(path).constData(), 0700), 0);
    return path;
}

bool Address(const QString& path, sockaddr_un* addr) {
    const QByteArray native = QFile::encodeName(path);
    if (size_t(native.size()) >= sizeof addr->sun_path) return false;
    *addr = {};
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, native.constData(), size_t(native.size()));
    return true;
}

// A connected client socket (non-blocking), or -1.
int Connect(const sockaddr_un& addr) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Whether the server has closed its end: end of stream or a reset.
bool PeerClosed(int fd) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void SendAll(int fd, const QByteArray& bytes) {
    // The server may close before the last byte: what it did not take is of no interest.
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

QByteArray Header(uint32_t n) {
    QByteArray out = QByteArray::fromHex("4e45504f");
    for (int i = 0; i < 4; ++i) out.append(char((n >> (8 * i)) & 0xFF));
    return out;
}

// One peer of the running instance: what it sends, in which pieces, and what must follow.
struct PeerCase {
    const char* name;
    std::vector<QByteArray> pieces;  // sent one by one, the loop turning in between
    std::optional<QString> handed;   // the name the handler gets; none: it is not called
    bool otherUser = false;          // the peer runs as another user
    int readTimeoutMs = 0;           // 0: the shipped time-out
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

std::vector<QByteArray> Bytes(const QByteArray& message) {
    std::vector<QByteArray> out;
    for (char c : message) out.push_back(QByteArray(1, c));
    return out;
}

const QString kLongName = "/" + QString(4095, 'p');

const PeerCase kPeerCases[] = {
    {"WholeMessage", {BuildHandOff("/tmp/a.orp")}, QString("/tmp/a.orp")},
    {"EmptyNameOnlyRaises", {BuildHandOff("")}, QString()},
    {"LongestName", {BuildHandOff(kLongName)}, kLongName},
    {"TrickledByteByByte", Bytes(BuildHandOff("/tmp/b.orp")), QString("/tmp/b.orp")},
    {"LengthOverTheBound",
     {Header(kHandOffMaxBytes + 1) + QByteArray(kHandOffMaxBytes + 1, 'x')},
     std::nullopt},
    {"BytesAfterTheMessage", {BuildHandOff("/tmp/c.orp") + QByteArray(5000, 'y')}, std::nullopt},
    {"HalfAMessageThenSilence", {BuildHandOff("/tmp/f.orp").left(10)}, std::nullopt, false, 300},
    {"SilentPeer", {}, std::nullopt, false, 300},
    {"AnotherUser", {BuildHandOff("/tmp/g.orp")}, std::nullopt, true},
};

class SingleInstancePeer : public ::testing::TestWithParam<PeerCase> {
protected:
    void TearDown() override {
        CSingleInstance::SetReadTimeoutForTest(0);
        CSingleInstance::SetOwnerUidForTest(-1);
    }

    // The peer as another user: a child that keeps the user's file access (so the socket
    // file lets it in) but connects under the effective user id of nobody.
    bool RunAsOtherUser(const sockaddr_un& addr, const std::vector<QByteArray>& pieces) {
        const passwd* nobody = getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        // The child's verdict comes back through a pipe: the loop's own child handling may
        // reap it before a waitpid here could.
        int verdict[2];
        if (pipe2(verdict, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) {
            char result = 'u';
            if (seteuid(uid) == 0 && setfsuid(0) >= 0) {
                const int fd = Connect(addr);
                result = 'c';
                if (fd >= 0) {
                    for (const QByteArray& piece : pieces) SendAll(fd, piece);
                    pollfd p{fd, POLLIN, 0};
                    for (int i = 0; i < 200 && !PeerClosed(fd); ++i) poll(&p, 1, 100);
                    result = PeerClosed(fd) ? 'y' : 'n';
                }
            }
            (void)!write(verdict[1], &result, 1);
            _exit(0);
        }
        close(verdict[1]);
        if (pid < 0) {
            close(verdict[0]);
            return false;
        }
        char result = 0;
        EXPECT_TRUE(PumpUntil([&] { return result || read(verdict[0], &result, 1) == 1; }, 30000));
        close(verdict[0]);
        waitpid(pid, nullptr, 0);
        EXPECT_NE(result, 'u') << "the child could not change its user id";
        EXPECT_NE(result, 'c') << "the child could not connect";
        return result == 'y';
    }
};

TEST_P(SingleInstancePeer, TheRunningInstanceTakesOnlyAWholeMessageOfItsOwnUser) {
    const PeerCase& c = GetParam();
    // Root runs the foreign peer as another user; any other user makes its own peer foreign by
    // having the instance take only another user's connections.
    const bool asOtherUser = c.otherUser && getuid() == 0;
    CSingleInstance::SetOwnerUidForTest(c.otherUser && !asOtherUser ? long(getuid()) + 1 : -1);
    QTemporaryDir dir;
    const QString folder = PrivateFolder(dir, "run");
    const int before = OpenDescriptors();
    {
        CSingleInstance::SetReadTimeoutForTest(c.readTimeoutMs);
        CSingleInstance instance(folder);
        std::vector<QString> handed;
        instance.SetHandler([&](const QString& name) { handed.push_back(name); });
        ASSERT_TRUE(instance.TryLock());
        sockaddr_un addr{};
        ASSERT_TRUE(Address(instance.SocketPath(), &addr));

        if (asOtherUser) {
            EXPECT_TRUE(RunAsOtherUser(addr, c.pieces)) << "the connection stayed open";
        } else {
            const int fd = Connect(addr);
            ASSERT_GE(fd, 0);
            for (const QByteArray& piece : c.pieces) {
                SendAll(fd, piece);
                PumpFor(2);
            }
            // The server closes every connection: after a message, a fault or the time-out.
            EXPECT_TRUE(PumpUntil([&] { return PeerClosed(fd); })) << "the connection stayed open";
            close(fd);
        }
        // The handler is queued before the connection closes: one turn of the loop runs it.
        if (c.handed) PumpUntil([&] { return !handed.empty(); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (c.handed) {
            ASSERT_EQ(handed.size(), 1u);
            EXPECT_EQ(handed[0], *c.handed);
        } else {
            EXPECT_TRUE(handed.empty()) << handed.front().toStdString();
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Peers, SingleInstancePeer, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second start's SendOpen waits on its socket, so it runs on a thread of its own while
// this loop serves the running instance.
BOOL SendFromSecondStart(const CSingleInstance& second, const QString& name, int timeoutMs) {
    BOOL sent = FALSE;
    std::atomic<bool> done{false};
    std::thread t([&] {
        sent = second.SendOpen(name, timeoutMs);
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 30000);
    t.join();
    return sent;
}

TEST(SingleInstance, ASecondStartHandsItsNameOverAndRemovesNothing) {
    QTemporaryDir dir;
    const QString folder = PrivateFolder(dir, "run");
    const int before = OpenDescriptors();
    {
        CSingleInstance first(folder);
        std::vector<QString> handed;
        first.SetHandler([&](const QString& name) { handed.push_back(name); });
        ASSERT_TRUE(first.TryLock());
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(first.SocketPath()).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        {
            CSingleInstance second(folder);
            EXPECT_FALSE(second.TryLock());
            EXPECT_TRUE(SendFromSecondStart(second, "/tmp/x.orp", 20000));
            EXPECT_TRUE(PumpUntil([&] { return !handed.empty(); }));
        }
        // The second start's end leaves the running one's socket in place.
        CSingleInstance third(folder);
        EXPECT_TRUE(SendFromSecondStart(third, "", 20000));
        EXPECT_TRUE(PumpUntil([&] { return handed.size() == 2; }));
        EXPECT_EQ(handed, (std::vector<QString>{"/tmp/x.orp", ""}));

        first.Unlock();
        EXPECT_FALSE(QFile::exists(first.SocketPath()));
        EXPECT_FALSE(first.IsLocked());
        EXPECT_FALSE(third.SendOpen("/tmp/y.orp", 2000));
        EXPECT_TRUE(third.TryLock());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SingleInstance, TheSocketFileOfAKilledInstanceIsReplaced) {
    QTemporaryDir dir;
    const QString folder = PrivateFolder(dir, "run");
    CSingleInstance instance(folder);
    // What a killed instance leaves: its lock file and a socket file no one listens on.
    sockaddr_un addr{};
    ASSERT_TRUE(Address(instance.SocketPath(), &addr));
    const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(stale, 1), 0);
    close(stale);
    QFile lock(folder + "/ORDL.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    CSingleInstance second(folder);
    EXPECT_FALSE(second.SendOpen("/tmp/a.orp", 2000));
    std::vector<QString> handed;
    instance.SetHandler([&](const QString& name) { handed.push_back(name); });
    ASSERT_TRUE(instance.TryLock());
    EXPECT_TRUE(SendFromSecondStart(second, "/tmp/a.orp", 20000));
    EXPECT_TRUE(PumpUntil([&] { return !handed.empty(); }));
    EXPECT_EQ(handed, (std::vector<QString>{"/tmp/a.orp"}));
}

TEST(SingleInstance, AFolderTooLongForASocketAddressStillLocksButHandsNothing) {
    QTemporaryDir dir;
    const QString folder = PrivateFolder(dir, QString(120, 'd'));
    ASSERT_GE(QFile::encodeName(folder).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
    const int before = OpenDescriptors();
    {
        CSingleInstance instance(folder);
        EXPECT_TRUE(instance.IsUsable());
        EXPECT_TRUE(instance.TryLock());
        EXPECT_FALSE(QFile::exists(instance.SocketPath()));
        CSingleInstance second(folder);
        EXPECT_FALSE(second.TryLock());
        EXPECT_FALSE(second.SendOpen("/tmp/a.orp", 2000));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SingleInstance, UnlockClosesConnectionsStillWaiting) {
    QTemporaryDir dir;
    const QString folder = PrivateFolder(dir, "run");
    const int before = OpenDescriptors();
    std::vector<int> clients;
    {
        CSingleInstance instance(folder);
        std::vector<QString> handed;
        instance.SetHandler([&](const QString& name) { handed.push_back(name); });
        ASSERT_TRUE(instance.TryLock());
        const int locked = OpenDescriptors();
        sockaddr_un addr{};
        ASSERT_TRUE(Address(instance.SocketPath(), &addr));
        for (int i = 0; i < 3; ++i) clients.push_back(Connect(addr));
        for (int fd : clients) ASSERT_GE(fd, 0);
        SendAll(clients[0], BuildHandOff("/tmp/a.orp").left(9));
        // Accepted: each client and its server end hold a descriptor.
        EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() == locked + 6; }));
        instance.Unlock();
        for (int fd : clients) EXPECT_TRUE(PeerClosed(fd));
        EXPECT_EQ(OpenDescriptors(), locked - 2 + 3);  // lock and listener gone, clients left
        QCoreApplication::processEvents();
        EXPECT_TRUE(handed.empty());
    }
    for (int fd : clients) close(fd);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
