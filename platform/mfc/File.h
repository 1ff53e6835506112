// The class library's file classes and its small exception hierarchy.
//
// Exceptions are thrown by value and caught by reference at the operation that
// opened the file: catch (const CException& e). They never cross a COM method
// or the event loop.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class CException : public std::exception {
public:
    // The message a caller may show or log.
    virtual QString GetErrorMessage() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };
    CFileException(int cause = none, LONG osError = 0, QString fileName = QString())
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}
    // The cause that an errno value means.
    static int CauseFromErrno(int err) noexcept;
    QString GetErrorMessage() const override;

    int m_cause;
    LONG m_lOsError;  // errno, or 0
    QString m_strFileName;
};

class CArchiveException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
    };
    explicit CArchiveException(int cause = none, QString fileName = QString())
        : m_cause(cause), m_strFileName(std::move(fileName)) {}
    QString GetErrorMessage() const override;

    int m_cause;
    QString m_strFileName;
};

// Raised by readers that refuse what they read (an unknown version); the
// message, if any, was already given to the user.
class CUserException : public CException {
public:
    QString GetErrorMessage() const override;
};

// An argument outside what a call takes (an item index past the end).
class CInvalidArgException : public CException {
public:
    QString GetErrorMessage() const override { return QStringLiteral("Invalid argument."); }
};

class CMemoryException : public CException {
public:
    QString GetErrorMessage() const override;
};

// A file on disk. Names are native paths.
enum class FileRefusal;

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    // Opens or throws CFileException.
    CFile(const QString& fileName, UINT openFlags);
    // Closes without throwing; call Close() to learn about a failed close.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Returns FALSE and fills *error (when given) instead of throwing.
    // shareExclusive holds an exclusive lock while open: a second open of the
    // same file with shareExclusive, or an exclusive open of a file open
    // elsewhere, fails with sharingViolation. The other share modes share.
    // modeCreate truncates only after the lock is held.
    virtual BOOL Open(const QString& fileName, UINT openFlags, CFileException* error = nullptr);
    // Opens a file from outside for reading as OpenRegularFile does (without
    // waiting, a regular file of at most maxBytes only), shared with other
    // readers; FALSE with *why telling why.
    BOOL OpenRegular(const QString& fileName, uint64_t maxBytes, FileRefusal* why = nullptr);

    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG newLength);
    // Reads up to count bytes; fewer only at the end of the file.
    virtual UINT Read(void* buffer, UINT count);
    // Writes all count bytes or throws (diskFull, hardIO, ...).
    virtual void Write(const void* buffer, UINT count);
    // Pushes written data to the disk itself (fdatasync).
    virtual void Flush();
    virtual void Close();
    // Closes without throwing.
    virtual void Abort();

    bool IsOpen() const { return m_fd >= 0; }
    QString GetFilePath() const { return m_path; }
    QString GetFileName() const;

    static void Rename(const QString& oldName, const QString& newName);
    static void Remove(const QString& fileName);

protected:
    [[noreturn]] void ThrowErrno(int err) const;
    // Takes over an open descriptor (closing what was open).
    void Attach(int fd, const QString& path);

private:
    int m_fd = -1;
    QString m_path;
};

// A file that takes the place of another in one step. The bytes go to a
// temporary file beside the target under a name of its own (made with
// O_EXCL | O_NOFOLLOW: a link or file someone planted under a name the
// program would have chosen is never followed or reused), which Commit renames
// over the target: readers see the old file or the new one, never half of
// one, and a failed write leaves the old file as it was. A link at the target
// itself is replaced, not written through.
class CReplacingFile : public CFile {
public:
    CReplacingFile() = default;
    // Drops the temporary file unless it was committed.
    ~CReplacingFile() override;

    // Creates the temporary file for target, open for writing, with mode
    // (before the umask; 0600 for a file holding secrets). FALSE, *error
    // filled when given, when the target's folder cannot take it.
    BOOL Create(const QString& target, UINT mode = 0666, CFileException* error = nullptr);
    // Pushes the bytes to the disk when flush is TRUE, closes the file and
    // renames it over the target; throws CFileException (the temporary file
    // removed) when any step fails.
    void Commit(BOOL flush);
    // Closes and removes the temporary file without throwing.
    void Abort() override;
    QString GetTargetPath() const { return m_target; }

    // Create, Write and Commit in one; FALSE (the target untouched) on failure.
    static BOOL WriteWhole(const QString& target, const void* data, size_t size, BOOL flush = FALSE,
                           UINT mode = 0666);

private:
    QString m_target;
    QString m_temp;
};

// The descriptor of a new file beside target (open for writing, close-on-exec)
// under a name of its own: "." + target's name + "." + six random characters,
// made with O_CREAT | O_EXCL | O_NOFOLLOW and mode (before the umask). -1 with
// errno set when the folder cannot take it. *tempPath receives the name.
int CreateFileBeside(const std::string& target, UINT mode, std::string* tempPath);

// Why OpenRegularFile refused a file.
enum class FileRefusal {
    none,
    cannotOpen,  // missing, no access
    notRegular,  // a FIFO, a device, a socket, a folder
    link,        // a symbolic link, where links are refused
    tooLarge,    // above the reader's cap
};

// Readers of files from outside (documents dropped into a folder, files the
// user names) open them through this: without waiting (O_NONBLOCK, so that a
// FIFO or a device cannot hold the program), and only a regular file of at
// most maxBytes is kept (fstat on the open file, so that what was checked is
// what is read). With followLink FALSE a link in the last component is
// refused. Answers the descriptor (read-only, close-on-exec) or -1 with *why
// telling why; *size (when given) receives the file's size, also when it is
// too large.
int OpenRegularFile(const QString& path, uint64_t maxBytes, FileRefusal* why,
                    uint64_t* size = nullptr, bool followLink = true);
// The whole of such a file into *bytes; FileRefusal::none when it was read.
// A read error, or a file that shrank while it was read, is cannotOpen.
FileRefusal ReadRegularFile(const QString& path, uint64_t maxBytes, QByteArray* bytes,
                            bool followLink = true);
// A sentence for a refusal other than none, naming the file:
//   "The file "x" cannot be read." / "... is not a regular file." /
//   "... is a link." / "... holds 123 bytes, more than the 100 it may hold."
QString FileRefusalText(FileRefusal why, const QString& path, uint64_t maxBytes, uint64_t size = 0);

// A file in memory over a growable buffer (packets, clipboard data, records).
class CMemFile : public CFile {
public:
    explicit CMemFile(UINT growBytes = 1024);
    // A memory file holding a copy of data, positioned at its start.
    CMemFile(const BYTE* data, size_t size, UINT growBytes = 1024);
    ~CMemFile() override = default;

    BOOL Open(const QString&, UINT, CFileException* error = nullptr) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override { return m_pos; }
    ULONGLONG GetLength() const override { return m_data.size(); }
    void SetLength(ULONGLONG newLength) override;
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    void Flush() override {}
    void Close() override {}
    void Abort() override {}

    const BYTE* GetData() const { return m_data.data(); }
    const std::vector<BYTE>& Data() const { return m_data; }
    // Hands the bytes over and leaves the file empty.
    std::vector<BYTE> Detach();
    // Replaces the contents and goes to the start.
    void SetData(std::vector<BYTE> data);

private:
    void Reserve(size_t needed);
    std::vector<BYTE> m_data;
    size_t m_pos = 0;
    UINT m_grow;
};
