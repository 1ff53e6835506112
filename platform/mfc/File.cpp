/*
 * Wraps file descriptors in objects that throw, and adds a writer that replaces a file in one
 * step, guarded reading of files from outside and a file held in memory. A CFile owns the
 * descriptor in m_fd, where -1 means closed; an errno from its calls is mapped to a cause, and the
 * exception carries both. A replacement runs Create, Write, Commit: the bytes go to a temporary
 * beside the target, which takes the target's name only at Commit. The functions for outside files
 * answer with a refusal instead of throwing. CMemFile offers the same reading and writing over a
 * byte vector and its own position.
 */
#include "platform/mfc/File.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- exceptions ----

const char* CException::what() const noexcept {
    // The text is rebuilt at each call and kept in m_what, so the returned pointer is good only
    // until the next call or the exception's end. Building it may throw, which a noexcept function
    // must not let out, hence the fixed text below.
    try {
        m_what = GetErrorMessage().toStdString();
        return m_what.c_str();
    } catch (...) {
        return "class-library exception";
    }
}

// Several errno values share one cause, so callers also store the raw number: EROFS and EACCES
// both become accessDenied, and only the system's text in the message tells them apart.
int CFileException::CauseFromErrno(int err) noexcept {
    switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY: return removeCurrentDir;
    case EWOULDBLOCK: return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    case EINVAL:
    case ESPIPE: return badSeek;
    case EIO: return hardIO;
    default: return genericException;
    }
}

QString CFileException::GetErrorMessage() const {
    // Indexed by the cause's number, so the order must follow the enumeration; a cause out of
    // range gets "failed" instead.
    static const char* const texts[] = {
        "no error",
        "an unspecified error occurred",
        "was not found",
        "names a folder that does not exist",
        "could not be opened: too many open files",
        "could not be accessed: access denied",
        "is not a valid open file",
        "could not be removed: it is the current folder",
        "could not be created: the folder is full",
        "could not be positioned",
        "could not be read or written: hardware error",
        "is in use by another program",
        "is locked by another program",
        "could not be written: the disk is full",
        "ended unexpectedly",
    };
    QString what = (m_cause >= 0 && m_cause <= endOfFile) ? QString::fromLatin1(texts[m_cause])
                                                          : QStringLiteral("failed");
    QString name = m_strFileName.isEmpty() ? QStringLiteral("The file")
                                           : QStringLiteral("The file \"%1\"").arg(m_strFileName);
    QString msg = name + ' ' + what + '.';
    if (m_lOsError != 0)
        msg += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(strerror(m_lOsError)));
    return msg;
}

QString CArchiveException::GetErrorMessage() const {
    static const char* const texts[] = {
        "no error",
        "an unexpected error",
        "writing to an archive opened for loading",
        "the end of the data was reached unexpectedly",
        "reading from an archive opened for storing",
        "invalid data",
        "an unexpected object type",
        "an unexpected format version",
    };
    QString what = (m_cause >= 0 && m_cause <= badSchema) ? QString::fromLatin1(texts[m_cause])
                                                          : QStringLiteral("an error");
    if (m_strFileName.isEmpty())
        return QStringLiteral("Reading or writing data failed: %1.").arg(what);
    // Both values go in with one arg call, so a "%2" within the file name is not taken for a
    // placeholder.
    return QStringLiteral("Reading or writing \"%1\" failed: %2.").arg(m_strFileName, what);
}

QString CUserException::GetErrorMessage() const {
    return QStringLiteral("The operation was refused.");
}

QString CMemoryException::GetErrorMessage() const { return QStringLiteral("Out of memory."); }

// ---- CFile ----

CFile::CFile(const QString& fileName, UINT openFlags) {
    CFileException e;
    if (!Open(fileName, openFlags, &e)) throw e;
}

// A failure to close is lost here; a writer that must know of it calls Close first.
CFile::~CFile() { CFile::Abort(); }

BOOL CFile::Open(const QString& fileName, UINT openFlags, CFileException* error) {
    // The file open so far is given up even when the new one then fails to open.
    if (m_fd >= 0) Abort();
    int flags = O_CLOEXEC;
    switch (openFlags & 3) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
    }
    if (openFlags & modeCreate) flags |= O_CREAT;
    QByteArray native = QFile::encodeName(fileName);
    auto fail = [&](int err) {
        if (error) {
            error->m_cause = CFileException::CauseFromErrno(err);
            error->m_lOsError = err;
            error->m_strFileName = fileName;
        }
        return FALSE;
    };
    if (native.isEmpty()) return fail(ENOENT);
    int fd = open(native.constData(), flags, 0666);
    if (fd < 0) return fail(errno);
    struct stat st;
    // Linux lets a folder be opened for reading, so without this check the failure would only show
    // at the first read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(EISDIR);
    }
    // The share mode as an advisory lock. Truncation waits until the lock is
    // ours, so that opening a file someone holds exclusively cannot empty it.
    int lock = ((openFlags & 0x70) == shareExclusive) ? LOCK_EX : LOCK_SH;
    // LOCK_NB refuses at once instead of waiting. Two openers without shareExclusive both get
    // LOCK_SH; a third with shareExclusive then fails with EWOULDBLOCK, reported as
    // sharingViolation. The lock goes when the descriptor is closed.
    while (flock(fd, lock | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        return fail(err == EWOULDBLOCK ? EWOULDBLOCK : err);
    }
    // With modeRead, modeCreate makes a missing file but leaves an existing one's content, since
    // ftruncate needs a descriptor open for writing.
    if ((openFlags & modeCreate) && !(openFlags & modeNoTruncate) && (openFlags & 3) != modeRead) {
        if (ftruncate(fd, 0) != 0) {
            int err = errno;
            close(fd);
            return fail(err);
        }
    }
    // Set only after every step has succeeded, so a failed Open leaves the object closed.
    m_fd = fd;
    m_path = fileName;
    return TRUE;
}

BOOL CFile::OpenRegular(const QString& fileName, uint64_t maxBytes, FileRefusal* why) {
    if (m_fd >= 0) Abort();
    const int fd = OpenRegularFile(fileName, maxBytes, why);
    if (fd < 0) return FALSE;
    // Takes the same shared lock as an ordinary Open, but a file held exclusively by another is
    // reported as cannotOpen.
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        if (why) *why = FileRefusal::cannotOpen;
        return FALSE;
    }
    m_fd = fd;
    m_path = fileName;
    return TRUE;
}

void CFile::ThrowErrno(int err) const {
    throw CFileException(CFileException::CauseFromErrno(err), err, m_path);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    if (m_fd < 0) ThrowErrno(EBADF);
    int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    off_t r = lseek(m_fd, off_t(offset), whence);
    if (r < 0) throw CFileException(CFileException::badSeek, errno, m_path);
    return ULONGLONG(r);
}

ULONGLONG CFile::GetPosition() const {
    if (m_fd < 0) ThrowErrno(EBADF);
    off_t r = lseek(m_fd, 0, SEEK_CUR);
    if (r < 0) ThrowErrno(errno);
    return ULONGLONG(r);
}

ULONGLONG CFile::GetLength() const {
    if (m_fd < 0) ThrowErrno(EBADF);
    // fstat finds the length without moving the position, as a seek to the end would.
    struct stat st;
    if (fstat(m_fd, &st) != 0) ThrowErrno(errno);
    return ULONGLONG(st.st_size);
}

void CFile::SetLength(ULONGLONG newLength) {
    if (m_fd < 0) ThrowErrno(EBADF);
    // Checked before the cast to the signed off_t, where 2^63 would turn negative. ftruncate
    // leaves the position alone: after shrinking, it may lie past the end, and a write there
    // leaves a gap of zeros.
    if (newLength > ULONGLONG(std::numeric_limits<off_t>::max())) ThrowErrno(EFBIG);
    if (ftruncate(m_fd, off_t(newLength)) != 0) ThrowErrno(errno);
}

UINT CFile::Read(void* buffer, UINT count) {
    if (m_fd < 0) ThrowErrno(EBADF);
    UINT done = 0;
    auto* p = static_cast<char*>(buffer);
    // read may stop early, so the loop goes on until count is met or the file ends; a result below
    // count therefore means the end. An error throws even if some bytes have already arrived and
    // moved the position.
    while (done < count) {
        ssize_t r = read(m_fd, p + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ThrowErrno(errno);
        if (r == 0) break;
        done += UINT(r);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count) {
    if (m_fd < 0) ThrowErrno(EBADF);
    UINT done = 0;
    auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t w = write(m_fd, p + done, count - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) ThrowErrno(errno);
        // A write that takes nothing would keep this loop turning forever, so it counts as a full
        // disk. Parts written before a failure stay in the file.
        if (w == 0) ThrowErrno(ENOSPC);
        done += UINT(w);
    }
}

// EINVAL means that the descriptor is of a kind that cannot be synchronized, such as a pipe, and
// is not an error here.
void CFile::Flush() {
    if (m_fd < 0) return;
    // The data and what is needed to read it back (the length); times alone
    // are not worth a second journal write.
    if (fdatasync(m_fd) != 0 && errno != EINVAL) ThrowErrno(errno);
}

void CFile::Close() {
    if (m_fd < 0) return;
    int fd = m_fd;
    // Linux frees the descriptor even when close reports an error. Forgetting it first keeps a
    // later Abort from closing the same number again, which may by then belong to another file;
    // EINTR is ignored for the same reason.
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
}

void CFile::Abort() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

QString CFile::GetFileName() const {
    qsizetype slash = m_path.lastIndexOf('/');
    // "/a/b.txt" gives "b.txt"; a path without a slash is returned whole, and one ending in a
    // slash gives an empty name.
    return slash < 0 ? m_path : m_path.mid(slash + 1);
}

// An existing newName is replaced in one step, which CReplacingFile::Commit relies on. Across file
// systems rename fails with EXDEV, which becomes genericException.
void CFile::Rename(const QString& oldName, const QString& newName) {
    if (rename(QFile::encodeName(oldName).constData(), QFile::encodeName(newName).constData()) !=
        0) {
        int err = errno;
        throw CFileException(CFileException::CauseFromErrno(err), err, oldName);
    }
}

void CFile::Remove(const QString& fileName) {
    if (unlink(QFile::encodeName(fileName).constData()) != 0) {
        int err = errno;
        throw CFileException(CFileException::CauseFromErrno(err), err, fileName);
    }
}

// Takes over fd, which Close, Abort or the destructor then closes. Unlike Open, it takes no lock.
void CFile::Attach(int fd, const QString& path) {
    CFile::Abort();
    m_fd = fd;
    m_path = path;
}

// ---- files written whole ----

int CreateFileBeside(const std::string& target, UINT mode, std::string* tempPath) {
    // The temporary must lie in the target's own folder, because a rename is only possible within
    // one file system. "/d/a.cfg" splits into "/d/" and "a.cfg" and gives "/d/.a.cfg." plus six
    // random letters or digits; a bare name stays in the current folder.
    const size_t cut = target.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, GRND_NONBLOCK) != ssize_t(sizeof noise)) {
            // No entropy yet (early boot): a name that is merely unlikely, which
            // O_EXCL still makes safe.
            const unsigned long long mix = (unsigned long long)(getpid()) * 2654435761ull ^
                                           (unsigned long long)(time(nullptr)) ^
                                           (unsigned long long)(++counter) << 20;
            for (size_t i = 0; i < sizeof noise; ++i) noise[i] = (unsigned char)(mix >> (8 * i));
        }
        std::string path = folder + '.' + name + '.';
        // The array's closing zero byte is left out, which leaves 62 characters: byte 200 picks
        // index 14, an "O".
        for (unsigned char c : noise) path += kLetters[c % (sizeof kLetters - 1)];
        // O_EXCL refuses a name that already exists, even as a dangling link, so nobody's file is
        // opened by accident. The umask may still take bits from mode.
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) {
            if (tempPath) *tempPath = std::move(path);
            return fd;
        }
        // Only a taken name or an interruption is worth another attempt; a missing folder or a
        // full disk would fail the same way under a new name.
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A replacement that was not committed is dropped here and the target stays as it was. The base
// destructor alone would close the descriptor but leave the temporary in the folder.
CReplacingFile::~CReplacingFile() { CReplacingFile::Abort(); }

BOOL CReplacingFile::Create(const QString& target, UINT mode, CFileException* error) {
    Abort();
    std::string temp;
    const int fd = CreateFileBeside(QFile::encodeName(target).toStdString(), mode, &temp);
    if (fd < 0) {
        const int err = errno;
        // Names the target, the name the caller knows, not the temporary.
        if (error) *error = CFileException(CFileException::CauseFromErrno(err), err, target);
        return FALSE;
    }
    Attach(fd, QFile::decodeName(QByteArray::fromStdString(temp)));
    m_target = target;
    // A non-empty m_temp marks a replacement as pending: Commit refuses to run without it, and
    // Abort unlinks the file it names.
    m_temp = GetFilePath();
    return TRUE;
}

void CReplacingFile::Commit(BOOL flush) {
    if (m_temp.isEmpty()) ThrowErrno(EBADF);
    try {
        // The order matters: the data reaches the disk before the name changes, so a crash cannot
        // leave the target's name on missing content, and an error from Close still comes early
        // enough to keep the old file. Without flush, the first guarantee is given up.
        if (flush) Flush();
        Close();
        Rename(m_temp, m_target);
    } catch (const CFileException&) {
        Abort();
        throw;
    }
    // Nothing is pending any more, so the destructor has nothing to unlink and a second Commit
    // throws.
    m_temp.clear();
}

void CReplacingFile::Abort() {
    CFile::Abort();
    if (m_temp.isEmpty()) return;
    unlink(QFile::encodeName(m_temp).constData());
    m_temp.clear();
}

BOOL CReplacingFile::WriteWhole(const QString& target, const void* data, size_t size, BOOL flush,
                                UINT mode) {
    CReplacingFile file;
    if (!file.Create(target, mode)) return FALSE;
    try {
        auto* p = static_cast<const char*>(data);
        for (size_t done = 0; done < size;) {
            // Write counts in 32 bits, where a size of 5 GiB would be cut to 1 GiB, so the data
            // goes in steps of at most 1 GiB: 2.5 GiB takes three. A size of 0 skips the loop and
            // commits an empty file.
            const UINT step = UINT(std::min<size_t>(size - done, 1u << 30));
            file.Write(p + done, step);
            done += step;
        }
        file.Commit(flush);
    } catch (const CException&) {
        // Leaving the function destroys file, which removes a temporary still pending.
        return FALSE;
    }
    return TRUE;
}

// ---- files from outside ----

int OpenRegularFile(const QString& path, uint64_t maxBytes, FileRefusal* why, uint64_t* size,
                    bool followLink) {
    // Gives the assignments below somewhere to write when the caller does not ask for the reason.
    FileRefusal ignored;
    if (!why) why = &ignored;
    *why = FileRefusal::none;
    if (size) *size = 0;
    const QByteArray native = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before its type could be checked.
    // O_NOFOLLOW concerns only the last part of the path; links in the folders before it are still
    // followed.
    const int fd = native.isEmpty() ? -1
                                    : open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                                                   (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *why = !followLink && errno == ELOOP ? FileRefusal::link : FileRefusal::cannotOpen;
        return -1;
    }
    struct stat st {};
    // Type and size are asked of the open descriptor, not the path, so they describe the very file
    // that will be read even if the name is moved meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        *why = FileRefusal::cannotOpen;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *why = FileRefusal::notRegular;
        return -1;
    }
    // Stored before the limit is checked, so that a caller refused with tooLarge can still report
    // the size. A file of exactly maxBytes passes.
    if (size) *size = uint64_t(st.st_size);
    if (uint64_t(st.st_size) > maxBytes) {
        close(fd);
        *why = FileRefusal::tooLarge;
        return -1;
    }
    return fd;
}

FileRefusal ReadRegularFile(const QString& path, uint64_t maxBytes, QByteArray* bytes,
                            bool followLink) {
    // Left empty on every refusal. An empty file also gives empty bytes, so only the result tells
    // the two apart.
    bytes->clear();
    FileRefusal why = FileRefusal::none;
    uint64_t size = 0;
    const uint64_t cap = std::min<uint64_t>(maxBytes, uint64_t(std::numeric_limits<int>::max()));
    const int fd = OpenRegularFile(path, cap, &why, &size, followLink);
    if (fd < 0) return why;
    // What the file grows by while it is read is left for another time; what
    // it shrinks by makes a read error.
    bytes->resize(qsizetype(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes->data() + done, size_t(size - done));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 here means that the file became shorter than fstat said; the part already
        // read is then thrown away below.
        if (got <= 0) break;
        done += uint64_t(got);
    }
    close(fd);
    if (done < size) {
        bytes->clear();
        return FileRefusal::cannotOpen;
    }
    return FileRefusal::none;
}

QString FileRefusalText(FileRefusal why, const QString& path, uint64_t maxBytes, uint64_t size) {
    switch (why) {
    case FileRefusal::none: return QString();
    case FileRefusal::notRegular:
        return QStringLiteral("The file \"%1\" is not a regular file.").arg(path);
    case FileRefusal::link: return QStringLiteral("The file \"%1\" is a link.").arg(path);
    case FileRefusal::tooLarge:
        return QStringLiteral("The file \"%1\" holds %2 bytes, more than the %3 it may hold.")
            .arg(path)
            .arg(size)
            .arg(maxBytes);
    // Shares the closing text with any value not listed. ReadRegularFile also gives this reason
    // when a read fails halfway.
    case FileRefusal::cannotOpen: break;
    }
    return QStringLiteral("The file \"%1\" cannot be read.").arg(path);
}

// ---- CMemFile ----

CMemFile::CMemFile(UINT growBytes) : m_grow(growBytes ? growBytes : 1024) {}

// Copies the bytes, so the caller's buffer need not outlive the object. A growBytes of 0 becomes
// 1024 because Reserve divides by it.
CMemFile::CMemFile(const BYTE* data, size_t size, UINT growBytes)
    : m_data(data, data + size), m_grow(growBytes ? growBytes : 1024) {}

// There is no named file behind the memory, so this fails whatever the arguments.
BOOL CMemFile::Open(const QString&, UINT, CFileException* error) {
    if (error) *error = CFileException(CFileException::genericException);
    return FALSE;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
    // Any origin other than begin and current counts from the end: offset -4 in 10 bytes gives
    // position 6.
    LONGLONG base = from == begin ? 0 : from == current ? LONGLONG(m_pos) : LONGLONG(m_data.size());
    LONGLONG to = base + offset;
    if ((offset > 0 && to < base) || to < 0) throw CFileException(CFileException::badSeek);
    // Seeking past the end is allowed; the gap fills with zeros on the next write.
    m_pos = size_t(to);
    return ULONGLONG(m_pos);
}

void CMemFile::Reserve(size_t needed) {
    if (needed <= m_data.capacity()) return;
    size_t step = m_grow;
    // Rounds up to whole steps: 1500 bytes in steps of 1024 give 2048. Doubling the present
    // capacity wins when it is larger, so many small appends do not copy the data each time.
    size_t cap = ((needed + step - 1) / step) * step;
    try {
        m_data.reserve(std::max(cap, m_data.capacity() * 2));
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    } catch (const std::length_error&) {
        throw CMemoryException();
    }
}

void CMemFile::SetLength(ULONGLONG newLength) {
    if (newLength > m_data.max_size()) throw CMemoryException();
    Reserve(size_t(newLength));
    m_data.resize(size_t(newLength));
    // Shrinking pulls the position back to the new end, unlike CFile::SetLength, which leaves it.
    if (m_pos > m_data.size()) m_pos = m_data.size();
}

UINT CMemFile::Read(void* buffer, UINT count) {
    // The position may lie past the end after a Seek; the subtraction below would then wrap round
    // to a huge count.
    if (m_pos >= m_data.size()) return 0;
    size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return UINT(n);
}

void CMemFile::Write(const void* buffer, UINT count) {
    if (count == 0) return;
    size_t end = m_pos + count;
    // Catches a sum that wrapped round, which would otherwise pass the size test and copy outside
    // the data.
    if (end < m_pos) throw CMemoryException();
    if (end > m_data.size()) {
        Reserve(end);
        // New bytes start as zeros, which also fills a gap left by Seek: with 4 bytes held and
        // position 10, writing 2 makes 12, with bytes 4 to 9 zero.
        m_data.resize(end);
    }
    std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos = end;
}

std::vector<BYTE> CMemFile::Detach() {
    std::vector<BYTE> out;
    // The swap hands over the storage without copying it and leaves an empty file that can be
    // written again.
    out.swap(m_data);
    m_pos = 0;
    return out;
}

void CMemFile::SetData(std::vector<BYTE> data) {
    m_data = std::move(data);
    m_pos = 0;
}
