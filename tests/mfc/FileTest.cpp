/*
 * Checks file access on real files in a temporary directory, and CMemFile in memory. Each fixture
 * test works in its own directory, so reused names such as a.bin cannot collide between tests, and
 * contents are read back through QFile rather than through the class under test. Failures are
 * checked in both forms: a thrown CFileException, and a false return from Open with the cause
 * stored in the caller's object. Cases that could hang, or that need a second process, run in a
 * child whose exit code carries the result back.
 */
#include "platform/mfc/File.h"

#include <gtest/gtest.h>

#include "tests/support/FileFaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const char* name) const { return m_dir.filePath(name); }
    // The placeholder text keeps a file that cannot be opened distinct from an empty one when
    // contents are compared.
    static QByteArray Contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir m_dir;
};

TEST_F(FileTest, SeekReadWriteAndLength) {
    CFile f(Path("a.bin"), CFile::modeCreate | CFile::modeReadWrite);
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetPosition(), 11u);
    EXPECT_EQ(f.GetLength(), 11u);
    // Five back from the end of 11 bytes is offset 6, the start of "world". The next read asks for
    // 16 bytes and gets 5; the zeroed buffer supplies the terminator that EXPECT_STREQ needs.
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 16), 5u) << "a short read only at the end";
    EXPECT_STREQ(buf, "world");
    f.SetLength(5);
    EXPECT_EQ(f.GetLength(), 5u);
    f.SeekToBegin();
    // Writing overwrites in place: the length is still 5 after the cut to "hello", so only the
    // first byte changes and the result is "Jello".
    f.Write("J", 1);
    f.Flush();
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(Contents(Path("a.bin")), QByteArray("Jello"));
    EXPECT_EQ(f.GetFileName(), "a.bin");

    // modeNoTruncate keeps the contents; modeCreate alone empties the file.
    CFile keep(Path("a.bin"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
    EXPECT_EQ(keep.GetLength(), 5u);
    keep.Close();
    CFile empty(Path("a.bin"), CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST_F(FileTest, FailuresThrowWithCauseAndName) {
    // Each act must throw by itself. Setup inside an act has to succeed, or the cause compared
    // below would come from the wrong step.
    struct Case {
        const char* what;
        std::function<void()> act;
        int cause;
    } cases[] = {
        {"open missing", [&] { CFile f(Path("missing"), CFile::modeRead); },
         CFileException::fileNotFound},
        {"open in missing folder",
         [&] { CFile f(Path("no/such/file"), CFile::modeCreate | CFile::modeWrite); },
         CFileException::fileNotFound},
        {"remove missing", [&] { CFile::Remove(Path("missing")); }, CFileException::fileNotFound},
        {"rename missing", [&] { CFile::Rename(Path("missing"), Path("other")); },
         CFileException::fileNotFound},
        {"seek before start",
         [&] {
             CFile f(Path("s"), CFile::modeCreate | CFile::modeWrite);
             f.Seek(-1, CFile::begin);
         },
         CFileException::badSeek},
        {"write to read-only",
         [&] {
             { CFile w(Path("r"), CFile::modeCreate | CFile::modeWrite); }
             // The writer's own braces end before this open, so the file already exists and the
             // failure comes from the write, not from opening.
             CFile f(Path("r"), CFile::modeRead);
             f.Write("x", 1);
         },
         CFileException::invalidFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.act();
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, c.cause);
            EXPECT_FALSE(e.m_strFileName.isEmpty());
            // The message has to name the file, so that text shown to a user says which one
            // failed.
            EXPECT_TRUE(e.GetErrorMessage().contains(e.m_strFileName)) << e.what();
        }
    }
    CFileException err;
    CFile f;
    // Given an exception object, Open returns false and fills it in instead of throwing.
    EXPECT_FALSE(f.Open(Path("missing"), CFile::modeRead, &err));
    EXPECT_EQ(err.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(err.m_strFileName, Path("missing"));
}

TEST_F(FileTest, RenameAndRemove) {
    {
        CFile w(Path("old"), CFile::modeCreate | CFile::modeWrite);
        w.Write("x", 1);
    }
    CFile::Rename(Path("old"), Path("new"));
    EXPECT_EQ(Contents(Path("new")), QByteArray("x"));
    CFile::Remove(Path("new"));
    EXPECT_FALSE(QFile::exists(Path("new")));
}

// "Without sharing": while one holder has the file exclusively, nobody else
// opens it, and a creating open does not empty it.
TEST_F(FileTest, ExclusiveOpenShutsOthersOut) {
    QString p = Path("db.ord");
    CFile holder(p, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive);
    holder.Write("data", 4);
    struct Case {
        const char* what;
        UINT flags;
    } cases[] = {
        {"second exclusive", CFile::modeReadWrite | CFile::shareExclusive},
        {"shared reader", CFile::modeRead | CFile::shareDenyNone},
        {"creating writer", CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive},
        {"creating shared writer", CFile::modeCreate | CFile::modeWrite},
    };
    // Both objects are fresh for each case, so a cause left by an earlier refusal cannot satisfy a
    // later check. The creating cases matter most: truncating before the sharing check would empty
    // the holder's file, which the length check further down would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFile other;
        CFileException err;
        EXPECT_FALSE(other.Open(p, c.flags, &err));
        EXPECT_EQ(err.m_cause, CFileException::sharingViolation);
    }
    // Another process is shut out the same way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CFile other;
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent. Code 0 means the open was refused, 1 that it got through.
        _exit(other.Open(p, CFile::modeRead | CFile::shareExclusive) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED is tested first because a child killed by a signal has no meaningful exit code and
    // must not count as a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(holder.GetLength(), 4u) << "nobody truncated the held file";
    holder.Close();

    // Shared opens share; an exclusive open then fails until they close.
    CFile r1(p, CFile::modeRead | CFile::shareDenyNone);
    CFile r2(p, CFile::modeRead | CFile::shareDenyWrite);
    CFile ex;
    EXPECT_FALSE(ex.Open(p, CFile::modeReadWrite | CFile::shareExclusive));
    r1.Close();
    r2.Close();
    // The same object is used again, so a failed Open must leave it able to open later.
    EXPECT_TRUE(ex.Open(p, CFile::modeReadWrite | CFile::shareExclusive));
}

// Readers of outside files: only a regular file within the cap is read, and
// nothing else makes the reader wait (each read runs in a child that is given
// five seconds, so that a reader stuck on a FIFO fails the case, not the run).
TEST_F(FileTest, OnlyRegularFilesWithinTheCapAreReadAndNothingWaits) {
    {
        QFile f(Path("small"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(ordltest::PlantLink(Path("fifo"), Path("to-fifo")));
    // /dev/zero never reaches an end, so reading it until end of file would not finish.
    ASSERT_TRUE(ordltest::PlantLink("/dev/zero", Path("to-zero")));
    ASSERT_TRUE(ordltest::PlantLink(Path("small"), Path("to-small")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // The cap is inclusive: the 10 bytes of "small" pass with a cap of 10 and are refused with 9.
    // The same link is read or refused depending on followLink alone.
    struct Case {
        const char* name;
        uint64_t cap;
        bool followLink;
        FileRefusal why;
    } cases[] = {
        {"small", 10, true, FileRefusal::none},
        {"small", 9, true, FileRefusal::tooLarge},
        {"fifo", 1 << 20, true, FileRefusal::notRegular},
        {"to-fifo", 1 << 20, true, FileRefusal::notRegular},
        {"to-zero", 1 << 20, true, FileRefusal::notRegular},
        {"folder", 1 << 20, true, FileRefusal::notRegular},
        {"to-small", 10, true, FileRefusal::none},
        {"to-small", 10, false, FileRefusal::link},
        {"missing", 10, true, FileRefusal::cannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.followLink ? "" : " (no links)"));
        const QString path = Path(c.name);
        // Only an int comes back from the child, so the bytes are compared inside it. A successful
        // read with wrong contents returns 100 instead of 0, and the comparison below relies on
        // FileRefusal::none being 0.
        const int got = ordltest::InChild(5, [&] {
            QByteArray bytes;
            const FileRefusal why = ReadRegularFile(path, c.cap, &bytes, c.followLink);
            if (why == FileRefusal::none && bytes != "0123456789") return 100;
            return why == FileRefusal::none ? 0 : int(why);
        });
        EXPECT_EQ(got, int(c.why));
    }
    // The limit is passed before the actual size, while the text names them the other way round.
    const QString text = FileRefusalText(FileRefusal::tooLarge, Path("small"), 9, 10);
    EXPECT_TRUE(text.contains("holds 10 bytes, more than the 9")) << text.toStdString();
}

TEST(MemFile, GrowsSeeksAndHandsOver) {
    CMemFile m(16);
    m.Write("abc", 3);
    // Seeking past the end is allowed. The write at offset 10 makes the length 11 and leaves
    // offsets 3 to 9 as seven zero bytes, which is why the comparison below uses explicit lengths.
    m.Seek(10, CFile::begin);
    m.Write("z", 1);  // the gap fills with zeros
    ASSERT_EQ(m.GetLength(), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetData()), 11),
              std::string("abc\0\0\0\0\0\0\0z", 11));
    m.SeekToBegin();
    char buf[4] = {};
    EXPECT_EQ(m.Read(buf, 3), 3u);
    EXPECT_STREQ(buf, "abc");
    // The position is 3 after the read, so this would land at -97.
    EXPECT_THROW(m.Seek(-100, CFile::current), CFileException);
    m.SetLength(2);
    // Shortening the file to 2 bytes pulls the position back from 3 to the new end.
    EXPECT_EQ(m.GetPosition(), 2u);
    // Detach moves the bytes to the caller and leaves an empty file that can still be used:
    // seeking to its end and reading gives 0 bytes.
    std::vector<BYTE> taken = m.Detach();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(m.GetLength(), 0u);
    m.SeekToEnd();
    EXPECT_EQ(m.Read(buf, 1), 0u);
}

}  // namespace
