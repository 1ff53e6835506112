// The camera point through the host: the newest picture of its folder tree
// (hidden names and links left out), a picked picture, a picked file that is
// not a picture and a damaged picture, Delete and Remove, taps on the
// caption, the dialog's OK and Cancel, the record and rendered pages.
#include "platform/com/FileBlob.h"
#include "platform/mfc/Services.h"
#include "platform/win/FileDialog.h"
#include "plugins/snapwell/SnapwellIds.h"
#include "tests/custompoint/PluginPointFixture.h"
#include "tests/support/FileFaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace snapwell;
namespace fs = std::filesystem;

namespace {

// Red 208, green 32 and blue 32: far enough inside the limits of Reddish to survive JPEG
// compression and scaling.
constexpr QRgb kRed = 0xD02020;

class SnapwellTest : public PluginPointTest {
protected:
    // The program folder's set-up is called by name, and the plug-in is then set up with this
    // point's library and class id. The pictures folder starts empty, so each test decides what
    // the camera can find.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SetUpPlugin(ORDL_SNAPWELL_PLUGIN, kClsid);
        m_pictures = m_temp / "pictures";
        fs::create_directories(m_pictures);
    }
    // Sets the options through the properties dialog, as a user would, before the point is
    // initialised and its page shown. With shell on, a tap opens the file picker; with it off, a
    // tap searches m_pictures. del removes the attached file from that folder, and remove makes a
    // tap on a filled point empty it.
    CCustomPointHost* NewCamera(bool shell, bool del = false, bool remove = false) {
        CCustomPointHost* host = NewPoint();
        host->m_caption = "Photo";
        EXPECT_TRUE(ConfigureWith(host, "Camera Point Properties", [&](QDialog* d) {
            d->findChild<QLineEdit*>(kFolderBox)->setText(Q(m_pictures));
            d->findChild<QCheckBox*>(kShellBox)->setChecked(shell);
            d->findChild<QCheckBox*>(kDeleteBox)->setChecked(del);
            d->findChild<QCheckBox*>(kRemoveBox)->setChecked(remove);
            d->findChild<QComboBox*>(kThumbBox)->setCurrentIndex(2);  // 80 x 60
        }));
        host->Init();
        ShowPage();
        return host;
    }
    static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
    // A red picture, written as JPEG; its time set minutes from now.
    void Picture(const fs::path& p, int minutes) {
        fs::create_directories(p.parent_path());
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(kRed);
        // The format is named, so the extension, such as ".JPEG", has no say in how the file is
        // written.
        ASSERT_TRUE(image.save(Q(p), "JPG"));
        // Set after saving, which would stamp the file with the present time. Fixed distances keep
        // the order of the pictures independent of how fast they are written.
        fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::minutes(minutes));
    }
    void TapPicture(CCustomPointHost* host) {
        // Halfway across and 10 pixels above the bottom, clear of the caption at the top. The page
        // must have been shown, since the tap uses the point's rectangle.
        host->OnTap((host->m_rect.left + host->m_rect.right) / 2, host->m_rect.bottom - 10);
        PumpMessages();
    }
    QString AttachedName(CCustomPointHost* host) {
        QString name;
        DWORD size = 0;
        // Empty when the value is not an attachment, so one comparison checks both that and the
        // name.
        return GetFileBlobInfo(host->m_value, &name, &size) ? name : QString();
    }
    QImage Render(const char* file) {
        view->GetWidget()->repaint();
        // Converted to RGB32 so that Reddish reads the same pixel layout on every screen. The
        // picture is also saved for looking at.
        QImage image = view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath(file));
        return image;
    }
    // Counts the pixels that are clearly red. Limits are used instead of an exact colour, since
    // JPEG and the thumbnail's scaling shift the values a little.
    static int Reddish(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                n += qRed(p) > 170 && qGreen(p) < 80 && qBlue(p) < 80;
            }
        return n;
    }

    CScriptedPrompts prompts;
    CScriptedFileDialogs files;
    fs::path m_pictures;
};

}  // namespace

TEST_F(SnapwellTest, AttachesTheNewestJpegOfTheFolderTreeAndShowsIt) {
    // The two pictures that count are 10 and 1 minutes old. All the others are dated 5 minutes
    // ahead, so any of them would win if the search took it in. The expected one also lies in a
    // subfolder and has its extension in capitals.
    Picture(m_pictures / "old.jpg", -10);
    Picture(m_pictures / "sub" / "new.JPEG", -1);
    Picture(m_pictures / ".hidden.jpg", 5);
    Picture(m_pictures / ".dot" / "inside.jpg", 5);
    Picture(m_temp / "outside" / "far.jpg", 5);
    fs::create_symlink(m_temp / "outside" / "far.jpg", m_pictures / "link.jpg");
    // The same outside picture is offered twice, by a link to the file and by a link to its
    // folder, so following either kind would show.
    fs::create_directory_symlink(m_temp / "outside", m_pictures / "linked");
    CCustomPointHost* host = NewCamera(false);
    // No red before the tap, so the red counted later can only come from the thumbnail.
    EXPECT_EQ(Reddish(Render("snapwell_empty.png")), 0);

    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "new.JPEG");
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_GT(Reddish(Render("snapwell_picture.png")), 1000) << "the thumbnail is drawn";
    EXPECT_TRUE(fs::exists(m_pictures / "sub" / "new.JPEG")) << "Delete is off";
}

// The desktop's stand-in for the camera is the program's own file dialog, as the user meets
// it: in the point's folder, offering its pictures, a name typed and Enter pressed.
TEST_F(SnapwellTest, TheCameraStandInOpensItsFileDialogInThePointsFolder) {
    Picture(m_pictures / "shot.jpg", 0);
    CCustomPointHost* host = NewCamera(true);
    // Takes the scripted dialogs away so that the real one opens.
    SetFileDialogService(nullptr);
    QString folder;
    QStringList filters;
    // The tap doesn't return while the dialog is open, so the dialog is worked from a timer that
    // runs inside its event loop and looks every 10 ms until it is visible.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before any key is sent, so the typing can't start a second time. deleteLater is
        // needed because this runs in the timer's own signal.
        timer->stop();
        timer->deleteLater();
        // Folder and filters are noted before the name is typed, as the dialog opened with them.
        folder = dialog->directory().absolutePath();
        if (auto* types = dialog->findChild<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < types->count(); ++i) filters << types->itemText(i);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            // Closes the dialog all the same; otherwise the tap would never return and the test
            // would hang.
            dialog->reject();
            return;
        }
        QTest::keyClicks(name, "shot.jpg");
        QTest::keyClick(name, Qt::Key_Return);
    });
    timer->start();
    TapPicture(host);
    EXPECT_EQ(folder, Q(m_pictures));
    EXPECT_EQ(filters, QStringList({"Pictures (*.jpg;*.jpeg)", "All Files (*.*)"}));
    EXPECT_EQ(AttachedName(host), "shot.jpg");
}

TEST_F(SnapwellTest, PickedFilesPicturesAndDamagedPictures) {
    Picture(m_temp / "picked.jpg", 0);
    QFile text(Q(m_temp / "notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    QFile whole(Q(m_temp / "picked.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray jpeg = whole.readAll();
    QFile damaged(Q(m_temp / "damaged.jpg"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The first 40 bytes of a real JPEG: it begins like a picture but has too little left to be
    // decoded.
    damaged.write(jpeg.left(40));
    damaged.close();

    CCustomPointHost* host = NewCamera(true);
    // The answer is given before the tap, because the picker is asked during it.
    files.Answer(Q(m_temp / "picked.jpg"));
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "picked.jpg");
    EXPECT_GT(Reddish(Render("snapwell_picked.png")), 1000);

    files.Answer(Q(m_temp / "notes.txt"));
    TapPicture(host);
    // A file that is no picture is attached all the same and replaces the earlier value; only the
    // way it is drawn differs.
    EXPECT_EQ(AttachedName(host), "notes.txt");
    EXPECT_EQ(Reddish(Render("snapwell_file.png")), 0) << "shown as a file";

    files.Answer(Q(m_temp / "damaged.jpg"));
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "damaged.jpg");
    EXPECT_EQ(Reddish(Render("snapwell_damaged.png")), 0) << "shown as a file";

    // Cancelling the picker attaches nothing and searches no folder.
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "damaged.jpg");
    EXPECT_TRUE(prompts.Asked().empty());
    // Three picked files and the cancelled picker: each tap asked once.
    EXPECT_EQ(files.Asked().size(), 4u);

    // A file that cannot be read.
    files.Answer(Q(m_temp / "missing.jpg"));
    TapPicture(host);
    // The first message of the test: the other files and the cancelled picker gave none.
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              QString("Unable to open image file \"%1\".").arg(Q(m_temp / "missing.jpg")));
    EXPECT_EQ(AttachedName(host), "damaged.jpg") << "the value stays";
}

// A picked name that is no regular file (a FIFO no one writes to, a link to one, a device,
// a folder) is refused without waiting on it, with the message of a file that cannot be
// opened; each is tried in a child given ten seconds.
TEST_F(SnapwellTest, APickedFifoOrDeviceIsRefusedWithoutWaiting) {
    Picture(m_temp / "picked.jpg", 0);
    const fs::path fifo = m_temp / "pipe.jpg";
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, m_temp / "to-pipe.jpg");
    // A device that never ends, so reading it to the end would not finish either.
    fs::create_symlink("/dev/zero", m_temp / "zero.jpg");
    fs::create_directory(m_temp / "folder.jpg");
    CCustomPointHost* host = NewCamera(true);
    files.Answer(Q(m_temp / "picked.jpg"));
    TapPicture(host);
    // A known value to begin with, so that a refusal can be seen to leave it alone.
    ASSERT_EQ(AttachedName(host), "picked.jpg");
    for (const char* name : {"pipe.jpg", "to-pipe.jpg", "zero.jpg", "folder.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = Q(m_temp / name);
        // What the tap changes stays in the child. Each name therefore starts with no messages and
        // with picked.jpg attached, which is why exactly one message is expected every time.
        const int answer = ordltest::InChild(10, [&] {
            files.Answer(path);
            TapPicture(host);
            const bool told =
                prompts.Asked().size() == 1 &&
                prompts.Asked()[0].text == QString("Unable to open image file \"%1\".").arg(path);
            return told && AttachedName(host) == "picked.jpg" ? 1 : 2;
        });
        EXPECT_EQ(answer, 1) << "0 or -1: the point waited on the file; 2: another outcome";
    }
}

TEST_F(SnapwellTest, DeleteRemovesOnlyTheAttachedFileInsideTheFolder) {
    Picture(m_pictures / "a.jpg", 0);
    Picture(m_pictures / "b.jpg", -5);
    Picture(m_temp / "elsewhere.jpg", 0);
    CCustomPointHost* host = NewCamera(true, true);
    // Delete is on, yet a picture picked from outside the point's folder is attached and its file
    // stays.
    files.Answer(Q(m_temp / "elsewhere.jpg"));
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "elsewhere.jpg");
    EXPECT_TRUE(fs::exists(m_temp / "elsewhere.jpg")) << "outside the folder: kept";

    files.Answer(Q(m_pictures / "a.jpg"));
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "a.jpg");
    // The file goes once it is attached; the point keeps its own copy under the same name. b.jpg,
    // in the same folder but not picked, is left alone.
    EXPECT_FALSE(fs::exists(m_pictures / "a.jpg"));
    EXPECT_TRUE(fs::exists(m_pictures / "b.jpg"));
}

TEST_F(SnapwellTest, RemoveTapsHelpTapsAndAnEmptyFolder) {
    // Searches the folder, with Remove on. The folder is still empty, so the first tap only gives
    // the message and leaves the point empty.
    CCustomPointHost* host = NewCamera(false, false, true);
    TapPicture(host);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              QString("Unable to find any JPEG files in \"%1\".").arg(Q(m_pictures)));
    EXPECT_EQ(prompts.Asked()[0].caption, "");

    Picture(m_pictures / "a.jpg", 0);
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "a.jpg");
    TapPicture(host);
    EXPECT_EQ(host->m_value.vt, VT_EMPTY) << "a second tap removes it";
    // The removed value leaves the point as it was at first, so the next tap searches again and
    // finds the same file.
    TapPicture(host);
    EXPECT_EQ(AttachedName(host), "a.jpg");

    // A tap on the caption never searches.
    fs::remove(m_pictures / "a.jpg");
    prompts.Clear();
    host->OnTap(host->m_rect.left + 2, host->m_rect.top + 2);
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_EQ(AttachedName(host), "a.jpg");
}

TEST_F(SnapwellTest, DialogOkCancelAndTheRecord) {
    CCustomPointHost* host = NewPoint();
    host->m_name = "Photo";
    const std::vector<BYTE> before = ProjectBytes(project.get());
    // The last argument closes the dialog with Cancel. The text typed into the folder box must
    // then leave no trace: the project's bytes are the same as before.
    EXPECT_FALSE(ConfigureWith(
        host, "Camera Point Properties",
        [](QDialog* d) { d->findChild<QLineEdit*>(kFolderBox)->setText("lost"); }, true));
    EXPECT_EQ(ProjectBytes(project.get()), before);
    ASSERT_TRUE(ConfigureWith(host, "Camera Point Properties", [](QDialog* d) {
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        d->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("snapwell_dialog.png"));
        // The same host again: the boxes show its defaults and not the "lost" of the cancelled
        // dialog.
        EXPECT_EQ(d->findChild<QLineEdit*>(kFolderBox)->text(), "\\My Documents\\My Pictures");
        EXPECT_TRUE(d->findChild<QCheckBox*>(kShellBox)->isChecked());
        EXPECT_EQ(d->findChild<QComboBox*>(kThumbBox)->currentIndex(), 0);
        // The second size in the list, kept in the record as the pair 160 and 120.
        d->findChild<QComboBox*>(kThumbBox)->setCurrentIndex(1);
        d->findChild<QCheckBox*>(kRemoveBox)->setChecked(true);
    }));
    // Goes through the saved bytes into a second project, so what is read below comes from the
    // record and not from the point in memory.
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), ProjectBytes(project.get()));
    auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    EXPECT_EQ(back->m_properties.GetValueText("thumbwidth"), "160");
    EXPECT_EQ(back->m_properties.GetValueText("thumbheight"), "120");
    EXPECT_EQ(back->m_properties.GetValueText("remove"), "1");
    // Delete, the shell's width and the path were not touched in the dialog; OK writes them with
    // their defaults.
    EXPECT_EQ(back->m_properties.GetValueText("delete"), "0");
    EXPECT_EQ(back->m_properties.GetValueText("shellwidth"), "640");
    EXPECT_EQ(back->m_properties.GetValueText("path"), "\\My Documents\\My Pictures");
}

TEST_F(SnapwellTest, EverySettingIsKeptInTheRecord) {
    // The values differ from the defaults where the test above shows them, such as 1024 for the
    // shell's width of 640, so a lost setting can't pass as a kept one. 120 x 90 is also neither
    // of the thumbnail sizes that the tests pick in the dialog.
    ExpectEverySettingKept({{"Path", "\\Storage Card\\Photos", VT_BSTR},
                            {"Delete", "1", VT_I4},
                            {"Remove", "1", VT_I4},
                            {"ThumbWidth", "120", VT_I4},
                            {"ThumbHeight", "90", VT_I4},
                            {"Shell", "0", VT_I4},
                            {"ShellWidth", "1024", VT_I4},
                            {"ShellHeight", "768", VT_I4}});
}
