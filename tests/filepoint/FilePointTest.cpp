// The file attachment's display text and well-formed check, and the File
// point: its icons, store, extract and open through scripted dialogs and a
// recording launcher, and the private temporary copy.
#include "core/FileBlob.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/FilePoint.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/FileDialog.h"
#include "platform/win/Launcher.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestPages.h"
#include "tests/support/TestValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks file attachments held in a VARIANT, first the byte layout itself and then the File point
// that stores, extracts and opens them. The layout tests build arrays by hand, here with a name
// length n that may disagree with the real name, and expect a bad length to read as no attachment.
// The point tests put a value into the point, queue answers for the file dialogs and prompts, and
// call the point. They then compare the value, the files on disk, the recorded questions and
// launches, and how often a dependent was told.
QByteArray BlobBytes(uint32_t n, const char16_t* name, int fileBytes) {
    return AttachmentBytes(QString::fromUtf16(name), QByteArray(fileBytes, 'x'), n);
}

TEST(FileBlobText, SizesReadInBytesKilobytesAndMegabytes) {
    // The unit is chosen from the exact size before rounding: 1048575 is still below 1 MB, so it
    // is divided by 1024, gives 1023.999 and prints as "1024.00 KB". From 2^30 bytes on the text
    // is empty.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {2048, "2.00 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, ""},
    };
    for (auto [size, text] : cases) EXPECT_EQ(FormatFileBlobSize(size), text) << size;
}

TEST(FileBlobText, WellFormedAttachmentsShowNameAndSize) {
    VARIANT report = ByteArrayValue(BlobBytes(10, u"Report.pdf", 2048));
    // The ten characters of the name take 20 bytes in UTF-16, after 12 bytes of header and before
    // the 2048 bytes of the file.
    EXPECT_EQ(report.parray->rgsabound[0].cElements, 8u + 4 + 20 + 2048);
    EXPECT_EQ(FormatFileBlobText(report), "Report.pdf (2.00 KB)");
    VariantClear(&report);
    // A file of no bytes is still a well-formed attachment; it needs a name but no content.
    VARIANT empty = ByteArrayValue(BlobBytes(1, u"e", 0));
    EXPECT_EQ(FormatFileBlobText(empty), "e (0 bytes)");
    VariantClear(&empty);
    VARIANT nothing;
    VariantInit(&nothing);
    EXPECT_EQ(FormatFileBlobText(nothing), "No File Attached");
}

// n comes from outside: 12 + 2n must not wrap in 32 bits (n = 2^31 gives 12),
// nor pass for any n whose name runs past the array.
TEST(FileBlobText, NameLengthsNearTwoToThe31AreNotWellFormed) {
    // The array has 20 bytes. n = 5 would need 12 + 10 = 22, just past the end. In 32 bits
    // 0x7FFFFFFF wraps to 10, 0x80000001 to 14 and 0xFFFFFFFA to 0, so each would pass a plain
    // length comparison. n = 0 is refused for having no name.
    for (uint32_t n : {0u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFAu, 0xFFFFFFFFu, 5u}) {
        SCOPED_TRACE(n);
        VARIANT v = ByteArrayValue(BlobBytes(n, u"ab", 4));  // 12 + 4 + 4 bytes
        // IsFileBlob accepts the value although the length in it is bad, so a true result does not
        // make the name and the size readable; GetFileBlobInfo has to be asked for that.
        EXPECT_TRUE(IsFileBlob(v));
        // Both start with junk, so the checks below show that a failed call clears them and does
        // not leave the caller's old values.
        QString name = "x";
        DWORD size = 7;
        EXPECT_FALSE(GetFileBlobInfo(v, &name, &size));
        EXPECT_TRUE(name.isEmpty());
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(FormatFileBlobText(v), "No File Attached");
        VariantClear(&v);
    }
}

// ---- the File point ----

class WatchingPoint : public CBasePoint {
public:
    using CBasePoint::CBasePoint;
    void OnDep(CBasePoint*) override { ++told; }
    int told = 0;
};

// Sets up one page with a File point and a dependent, and replaces prompts, file dialogs and the
// launcher with recording ones, so that no window opens and no program starts.
class FilePointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the texts the point looks up by number. The "%s" is where the file's path
        // goes, and the tests compare the finished sentences.
        RegisterStringTable(
            kHostStringModule,
            {{IDS_FILE_ERASE,
              "Would you like to erase the file currently stored in this file point?"},
             {IDS_FILE_STORE_FAILED, "Unable to access and store the file \"%s\"."},
             {IDS_FILE_EXTRACT_FAILED, "Unable to extract and save the file \"%s\"."}});
        ASSERT_TRUE(dir.isValid());
        page = p->AddPage();
        file = static_cast<CFilePoint*>(page->CreatePoint(POINT_FILE));
        file->m_name = "F";
        // The box is 200 wide; the icon positions in the tap and paint tests are counted from its
        // right edge.
        file->m_rect = RECT{0, 0, 200, 50};
        watcher = new WatchingPoint(page);
        file->AddDependent(watcher);
    }
    void TearDown() override {
        // Verify(FALSE) is what removes a temporary copy still lying on disk, so a test that
        // opened a file leaves none behind. The watcher is deleted here, while the page it was
        // built on still exists.
        file->Verify(FALSE);
        delete watcher;
    }
    // Writes a file into the test's own temporary folder and returns its full path. The data is
    // flushed when f closes at the end of the function.
    QString Make(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Puts an attachment into the point without going through Attach, so no dialog is asked and no
    // dependent is told. The old value is cleared first because overwriting the VARIANT would leak
    // its array.
    void Hold(const QString& name, const QByteArray& data) {
        VariantClear(&file->m_value);
        file->m_value = AttachmentValue(name, data);
    }
    // A file that cannot be opened reads as "<missing>", which tells it apart from an empty one.
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    CFilePoint* file = nullptr;
    WatchingPoint* watcher = nullptr;
    CScriptedPrompts prompts;
    CScriptedFileDialogs dialogs;
    CRecordingLauncher launcher;
};

TEST_F(FilePointTest, IconsShowByTheirBitsAndTapsFindThemFromTheRight) {
    // The bit of value 1 shows an icon; 2 on its own shows nothing, as the row with three 2s has
    // it. Extract and open also need an attachment, while store is shown without one. In shown, 0
    // is store, 1 extract and 2 open.
    struct Case {
        int32_t store, extract, open;
        bool attached;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {3, 3, 3, false, {0}},   {3, 3, 3, true, {0, 1, 2}}, {3, 0, 0, true, {0}},
        {0, 3, 3, true, {1, 2}}, {2, 2, 2, true, {}},        {1, 0, 1, true, {0, 2}},
        {0, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.store << c.extract << c.open << c.attached);
        file->m_storeFiles = c.store;
        file->m_extractFiles = c.extract;
        file->m_openFiles = c.open;
        VariantClear(&file->m_value);
        if (c.attached) Hold("a.txt", "hi");
        EXPECT_EQ(file->ShownIcons(), c.shown);
    }
    // All three shown: store 176..192, extract 156..172, open 136..152 of a 200-wide box.
    file->m_storeFiles = file->m_extractFiles = file->m_openFiles = 3;
    Hold("a.txt", "hi");
    // The second number is the icon hit: 1 store, 2 extract, 3 open, 0 none. Both edges belong to
    // an icon, so 176 and 192 hit store while 175 and 193 miss.
    const std::pair<int, size_t> taps[] = {{192, 1}, {176, 1}, {175, 0}, {172, 2}, {156, 2},
                                           {152, 3}, {136, 3}, {135, 0}, {193, 0}};
    for (auto [x, dialogsAsked] : taps) {
        SCOPED_TRACE(x);
        const size_t before = dialogs.Asked().size();
        const size_t launched = launcher.opened.size();
        file->OnTap(x, 25);
        // The recorders keep adding up over the loop, so the differences count. A hit must cause
        // exactly one dialog or launch in total, and a miss none.
        const size_t now = dialogs.Asked().size() - before + (launcher.opened.size() - launched);
        EXPECT_EQ(now, dialogsAsked ? 1u : 0u);
        if (dialogsAsked == 1) {
            EXPECT_FALSE(dialogs.Asked().back().save);
        } else if (dialogsAsked == 2) {
            EXPECT_TRUE(dialogs.Asked().back().save);
        } else if (dialogsAsked == 3) {
            EXPECT_EQ(launcher.opened.size(), launched + 1);
        }
        prompts.Clear();
        Hold("a.txt", "hi");  // a cancelled store may have asked to erase
    }
}

TEST_F(FilePointTest, StoreReadsTheFileAndTellsDependents) {
    // The accented letters show whether the name survives being stored and read back.
    const QString path = Make(QString::fromUtf8("R\xc3\xa9sum\xc3\xa9.pdf"), QByteArray(2048, 'x'));
    file->m_fileTypeFilter = "Text Files|*.txt|All Files|*.*||";
    dialogs.Answer(path);
    file->Attach();
    ASSERT_EQ(dialogs.Asked().size(), 1u);
    EXPECT_EQ(dialogs.Asked()[0].filter, "Text Files|*.txt|All Files|*.*||");
    EXPECT_TRUE(dialogs.Asked()[0].hideReadOnly);
    EXPECT_EQ(FormatFileBlobText(file->m_value),
              QString::fromUtf8("R\xc3\xa9sum\xc3\xa9.pdf (2.00 KB)"));
    // One store tells the dependents once.
    EXPECT_EQ(watcher->told, 1);
    EXPECT_TRUE(prompts.Asked().empty());
    // The name survives extracting on the same code page.
    const QString out = dir.filePath("out.pdf");
    dialogs.Answer(out);
    file->Extract();
    // Extract proposes the stored name and takes the default extension from it.
    EXPECT_EQ(dialogs.Asked()[1].proposedName, QString::fromUtf8("R\xc3\xa9sum\xc3\xa9.pdf"));
    EXPECT_EQ(dialogs.Asked()[1].defaultExt, "pdf");
    EXPECT_TRUE(dialogs.Asked()[1].promptOverwrite);
    EXPECT_EQ(Read(out), QByteArray(2048, 'x'));
}

TEST_F(FilePointTest, AFailedStoreWarnsAndKeepsTheValue) {
    Hold("kept.txt", "old");
    const QString missing = dir.filePath("missing.bin");
    dialogs.Answer(missing);
    file->Attach();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Unable to access and store the file \"" + missing + "\".");
    EXPECT_EQ(prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(FormatFileBlobText(file->m_value), "kept.txt (3 bytes)");
    // The value did not change, so the dependents must not hear of it.
    EXPECT_EQ(watcher->told, 0);
}

// A session record holds an attachment of at most 2^25 bytes, name included:
// a file one byte larger is refused when it is attached, with its size and
// the limit, and the value stays as it was; a file of exactly the limit goes in.
TEST_F(FilePointTest, AFileNoSessionCanHoldIsRefusedWhenAttached) {
    const QString name = QStringLiteral("scan.tif");
    const uint64_t limit = MaxFileBlobFileSize(name);
    // "scan.tif" has 8 characters, so the limit is 33554432 - 12 - 16 = 33554404 bytes.
    ASSERT_EQ(limit, 33554432u - 12 - 2 * 8);
    // The refused size comes first: one byte too many must leave "kept.txt" in place, and the
    // exact limit must then replace it.
    for (const uint64_t size : {limit + 1, limit}) {
        SCOPED_TRACE(size);
        Hold("kept.txt", "old");
        prompts.Clear();
        const QString path = dir.filePath(name);
        {
            // The inner block closes the file before Attach opens it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(f.resize(qint64(size)));  // sparse: nothing is written
        }
        dialogs.Answer(path);
        file->Attach();
        if (size > limit) {
            ASSERT_EQ(prompts.Asked().size(), 1u);
            const QString text = prompts.Asked()[0].text;
            EXPECT_TRUE(text.contains(path)) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("33,554,405"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("33,554,404"))) << text.toStdString();
            EXPECT_EQ(prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
            EXPECT_EQ(FormatFileBlobText(file->m_value), "kept.txt (3 bytes)");
        } else {
            EXPECT_TRUE(prompts.Asked().empty());
            QString held;
            DWORD heldSize = 0;
            ASSERT_TRUE(GetFileBlobInfo(file->m_value, &held, &heldSize));
            EXPECT_EQ(held, name);
            EXPECT_EQ(heldSize, limit);
        }
        QFile::remove(path);
    }
}

TEST_F(FilePointTest, CancellingOverAFileAsksToEraseIt) {
    file->Attach();  // nothing held: no question
    EXPECT_TRUE(prompts.Asked().empty());
    Hold("a.txt", "hi");
    // The file dialog has no answer and counts as cancelled; this answers the erase question that
    // follows. After No the value stays and the watcher is not told, so the single notification at
    // the end comes from the Yes.
    prompts.Answer(IDNO);
    file->Attach();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "Would you like to erase the file currently stored in this file point?");
    EXPECT_EQ(prompts.Asked()[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_TRUE(IsFileBlob(file->m_value));
    prompts.Answer(IDYES);
    file->Attach();
    EXPECT_EQ(file->m_value.vt, VT_EMPTY);
    EXPECT_EQ(watcher->told, 1);
}

TEST_F(FilePointTest, ExtractNeedsAWellFormedValueAndReportsFailures) {
    VariantClear(&file->m_value);
    // The point holds a value here, but one that is not well formed, so Extract must stop before
    // it asks for a file name.
    file->m_value = ByteArrayValue(AttachmentBytes("x", "data", 0));  // n = 0
    file->Extract();
    EXPECT_TRUE(dialogs.Asked().empty());
    // The backslash counts as a separator: the proposal is "noext", and the dot in the folder part
    // must not be taken for the start of an extension.
    Hold("dir.d\\noext", "data");
    const QString target = dir.filePath("no/such/folder/x");
    dialogs.Answer(target);
    file->Extract();
    ASSERT_EQ(dialogs.Asked().size(), 1u);
    EXPECT_EQ(dialogs.Asked()[0].proposedName, "noext");
    EXPECT_EQ(dialogs.Asked()[0].defaultExt, "");
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Unable to extract and save the file \"" + target + "\".");
}

TEST_F(FilePointTest, OpeningWritesAPrivateCopyOfTheLastNameComponent) {
    // The stored name mixes both kinds of separator and climbs out of its folder. Only "run.sh"
    // may be used, or the copy could land outside its private folder.
    Hold("..\\..\\tools/run.sh", "#!/bin/sh\necho hi\n");
    file->OpenFile();
    ASSERT_EQ(launcher.opened.size(), 1u);
    const QString copy = launcher.opened[0];
    EXPECT_EQ(copy, file->GetTempCopy());
    const QFileInfo info(copy);
    EXPECT_EQ(info.fileName(), "run.sh");
    EXPECT_TRUE(info.absolutePath().startsWith(QDir::tempPath()));
    EXPECT_EQ(Read(copy), "#!/bin/sh\necho hi\n");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(copy).constData(), &st), 0);
    // The owner may read and write the copy and no one else may; the execute bit is missing even
    // though this is a script.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(QFile::encodeName(info.absolutePath()).constData(), &st), 0);
    // The folder is closed to others as well, so they cannot reach the copy through it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(prompts.Asked().empty());
    // Opening again replaces the copy; leaving the page removes it and its folder.
    Hold("second.txt", "2");
    file->OpenFile();
    ASSERT_EQ(launcher.opened.size(), 2u);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QDir(info.absolutePath()).exists());
    const QString second = launcher.opened[1];
    // Leaving the page is played by Verify(FALSE), which removes the copy with its folder and
    // empties the remembered path.
    file->Verify(FALSE);
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(QDir(QFileInfo(second).absolutePath()).exists());
    EXPECT_TRUE(file->GetTempCopy().isEmpty());
}

TEST_F(FilePointTest, NamesThatNameNoFileAreRefusedAndLaunchFailuresReported) {
    // The last component of each of these is empty, "." or "..", so there is no file name to write
    // to. Each must end in one warning and no launch.
    for (const char* name : {".", "..", "folder/", "a\\.."}) {
        SCOPED_TRACE(name);
        prompts.Clear();
        Hold(name, "x");
        file->OpenFile();
        EXPECT_TRUE(launcher.opened.empty());
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_TRUE(prompts.Asked()[0].text.startsWith("Unable to extract and save the file"));
    }
    prompts.Clear();
    // The launcher still records the path but reports failure, so the warning can be compared with
    // the copy's real path.
    launcher.result = false;
    Hold("fine.txt", "x");
    file->OpenFile();
    ASSERT_EQ(launcher.opened.size(), 1u);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "Unable to extract and save the file \"" + launcher.opened[0] + "\".");
}

TEST_F(FilePointTest, PaintDrawsTheBoxIconsAndText) {
    CFakePageView site;
    file->Show(&site);
    Hold("Report.pdf", QByteArray(2048, 'x'));
    const int h = file->GetHeight(nullptr, 200);
    // The point adds a strip of 32 to the height of its base class, and the icons and the text are
    // drawn in that strip.
    EXPECT_EQ(h, file->CBasePoint::GetHeight(nullptr, 200) + 32);
    QImage image(200, h, QImage::Format_RGB32);
    // White all over, so a pixel of another colour was drawn by Paint.
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    file->m_rect = RECT{0, 0, 200, h};
    EXPECT_EQ(file->Paint(dc), h);
    DeleteDC(dc);
    image.save(QDir::temp().filePath("file-point.png"));
    const int top = h - 32;
    // Looks for one non-white pixel between x0 and x1, x1 excluded, within the strip. This shows
    // that something was drawn there, not what it looks like.
    auto inked = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = top; y < h; ++y)
                if (QColor(image.pixel(x, y)) != QColor(Qt::white)) return true;
        return false;
    };
    EXPECT_TRUE(inked(176, 192));  // store
    EXPECT_TRUE(inked(156, 172));  // extract
    EXPECT_TRUE(inked(136, 152));  // open
    EXPECT_TRUE(inked(20, 120));   // the text
    // Without a device context there is nothing to draw on, and the height reported is 0.
    EXPECT_EQ(file->Paint(nullptr), 0);
}

}  // namespace
