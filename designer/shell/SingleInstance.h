// One designer per user: the first start takes a lock in the user's runtime folder and
// listens on a local socket beside it; a later start finds the lock taken, hands its file
// name to the running designer over the socket and ends.
//
// Hand-off message (little-endian), one per connection:
//   offset  width  meaning
//   0       4      0x4F50454E ('OPEN')
//   4       4      n: bytes that follow, the name in UTF-8 plus its terminating NUL (1..4097)
//   8       n      the name, then NUL
// Example: "/tmp/a.orp" gives 4E 45 50 4F 0B 00 00 00 2F 74 6D 70 2F 61 2E 6F 72 70 00.
// An empty name (n = 1) only raises the running window.
//
// The socket's folder is the user's own (mode 0700, owned by the user) and the server
// also checks every peer's user id, so only the same user can hand over a file; a message
// that is longer than its bound, malformed, or not complete within a few seconds is dropped.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

inline constexpr uint32_t kHandOffMagic = 0x4F50454E;
inline constexpr uint32_t kHandOffMaxBytes = 4097;  // a path of up to 4096 bytes and NUL

// The message for name; empty when the name is too long to hand over.
QByteArray BuildHandOff(const QString& name);
// 1: a complete message, *name set; 0: more bytes needed; -1: malformed or too long.
int ParseHandOff(const QByteArray& bytes, QString* name);

class CSingleInstance {
public:
    // folder empty: the user's runtime folder (RuntimeFolder()).
    explicit CSingleInstance(const QString& folder = QString());
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // The folder, or empty when the user has no runtime folder that only they can reach
    // ($XDG_RUNTIME_DIR, else Qt's runtime location).
    static QString RuntimeFolder();

    // Takes the lock without waiting. TRUE: this process is the running instance and
    // listens for hand-offs. FALSE: another process holds it (or the folder is unusable,
    // see IsUsable).
    BOOL TryLock();
    BOOL IsUsable() const;
    BOOL IsLocked() const;
    void Unlock();

    // Called on the event loop with the name of each accepted hand-off (possibly empty).
    void SetHandler(std::function<void(const QString&)> handler);

    // The second start: sends name to the running instance. FALSE when none answered.
    BOOL SendOpen(const QString& name, int timeoutMs = 3000) const;

    QString SocketPath() const;

#ifdef ORDL_TEST_HOOKS
    // How long an accepted connection may take to send its message (ms; 0 restores 5 s).
    static void SetReadTimeoutForTest(int ms);
    // Whose connections are taken (a negative value restores this process's user).
    static void SetOwnerUidForTest(long uid);
#endif

private:
    struct Private;
    std::unique_ptr<Private> d;
};
