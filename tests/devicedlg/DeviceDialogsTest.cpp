// The four device dialogs' state machines against the simulated handheld, one tick at a
// time, with the handheld's call log and files checked.
#include "designer/device/DeviceDialogs.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/com/Registry.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/rapi/SimulatedHandheld.h"
#include "platform/win/Window.h"
#include "tests/support/ProjectPtr.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// There is no leading backslash here. Registry values are addressed as this key, a backslash and
// the value name, while a message target has a backslash in front of the key.
const QString kUnit = QStringLiteral("Software\\Tallowfen\\Orrindale\\Unit");

// Gives the project a real data pathway, so the download tests run sessions through the same
// processing and saving code rather than a stub.
class CPathwayHost : public CProjectHost {
public:
    CPathwayLink* CreateDataPathway(CQuartoProject* project) override {
        return new CDataPathway(project);
    }
};

// Stands in for the user interface: Shift is whatever the test sets.
class CShiftUi : public CUiServices {
public:
    BOOL IsShiftDown() override { return shift; }
    // No dialog is really run. The comma operator counts the call and then answers 0, which Qt
    // reads as rejected, so a nested dialog behaves as if it was cancelled at once.
    int RunModal(QDialog*) override { return ++modal, 0; }
    BOOL shift = FALSE;
    int modal = 0;
};

// Each test gets its own folder, holding both the desktop's project and the simulated handheld.
// The starting state is one where every check passes: current software, Unit ID PPC1 and a saved
// project. A test then spoils just the part it is about.
class DeviceDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProjectHost(&host);
        SetUiServices(&ui);
        handheld = std::make_unique<CSimulatedHandheld>(dir.path() + QStringLiteral("/handheld"));
        ASSERT_TRUE(handheld->Create());
        // The link finds the handheld through this process-wide setting, not through the fixture's
        // object, so it has to be set before any dialog connects.
        CSimulatedHandheld::SetConfiguredFolder(handheld->Folder());
        // The handheld claims the desktop's own version. An older one would stop a send with "No
        // software found." before anything else was tried.
        handheld->WriteString(kUnit + QStringLiteral("\\Version"), GetFileVersionString());
        handheld->WriteString(kUnit + QStringLiteral("\\ID"), u"PPC1"_qs);
        project->m_title = u"Survey"_qs;
        project->SetPathName(dir.path() + QStringLiteral("/survey.orp"));
        ASSERT_TRUE(project->Save());
    }
    void TearDown() override {
        // The project goes first, while the host and services it was used with are still
        // registered. The process-wide settings are then cleared so that the next test does not
        // see pointers to this fixture's members.
        project.reset();
        CSimulatedHandheld::SetConfiguredFolder(QString());
        SetUiServices(nullptr);
        SetProjectHost(nullptr);
    }
    // Ticks until the exchange stops (at most n ticks).
    static void Run(CDeviceDialog& dlg, int n = 100) {
        // The limit keeps an exchange that never ends from hanging the test. Reaching it is no
        // failure in itself; the checks on status that follow have to catch it.
        for (int i = 0; i < n && dlg.IsRunning(); ++i) dlg.Tick();
    }
    // The caller gets the reference that comes with the new session, and either releases it or
    // passes it on to a dialog.
    CSession* NewSession(const QString& unit) {
        auto* s = new CSession(project.get(), TRUE);
        s->SetUnitId(unit);
        return s;
    }
    // Picks the log entries that begin with the prefix, in the order they were made, so a test can
    // compare them exactly without caring about the other calls.
    QStringList Calls(const QString& prefix) const {
        QStringList out;
        for (const QString& c : handheld->Calls())
            if (c.startsWith(prefix)) out << c;
        return out;
    }

    // Members are destroyed in reverse order, so the folder outlives the handheld and the project
    // whose files lie in it.
    QTemporaryDir dir;
    CPathwayHost host;
    CShiftUi ui;
    CScriptedPrompts prompts;
    std::unique_ptr<CSimulatedHandheld> handheld;
    ProjectPtr project{new CQuartoProject()};
};

// The list holds sessions of PPC1, PPC2 and PPC1, with matching switched on. On a handheld called
// PPC1 two go out and PPC2's stays, which gives "2 sent, 1 of other Unit IDs kept". When a check
// fails before sending, all three stay in the dialog.
TEST_F(DeviceDialogsTest, SendChecksTheHandheldThenSendsOneSessionPerTick) {
    struct Case {
        const char* name;
        QString version;
        QString id;
        QString fault;
        QString status;
        int received;
        int kept;
    };
    // In the last case the counts are 1 received and 3 kept. A session leaves the dialog only once
    // the handheld has accepted it, and the first refusal ends the exchange, or a second block
    // would have arrived.
    const Case cases[] = {
        {"all sent but the other unit's",
         GetFileVersionString(),
         u"PPC1"_qs,
         {},
         u"Finish: 2 sent, 1 of other Unit IDs kept."_qs,
         2,
         1},
        {"a newer handheld counts as installed",
         u"99.0.0.0"_qs,
         u"PPC1"_qs,
         {},
         u"Finish: 2 sent, 1 of other Unit IDs kept."_qs,
         2,
         1},
        {"older software", u"1.9.0.0"_qs, u"PPC1"_qs, {}, u"No software found."_qs, 0, 3},
        {"no Unit ID", GetFileVersionString(), {}, {}, u"No Unit ID found."_qs, 0, 3},
        // The handheld got the first block but answered that it did not take it.
        {"upload refused", GetFileVersionString(), u"PPC1"_qs, u"copydata_answer"_qs,
         u"Unable to upload."_qs, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handheld->ClearFaults();
        // The cases share one handheld, so the blocks of the case before must go or the received
        // counts would add up.
        QDir(handheld->Folder() + QStringLiteral("/received")).removeRecursively();
        if (!c.fault.isEmpty()) handheld->SetFault(c.fault, u"0"_qs);
        // Both values are written for every case, because the previous case may have left an old
        // version or an empty ID behind.
        handheld->WriteString(kUnit + QStringLiteral("\\Version"), c.version);
        handheld->WriteString(kUnit + QStringLiteral("\\ID"), c.id);
        CSendSessionsDlg dlg(project.get(), FALSE);
        dlg.AddSession(NewSession(u"PPC1"_qs));
        dlg.AddSession(NewSession(u"PPC2"_qs));
        dlg.AddSession(NewSession(u"PPC1"_qs));
        dlg.MatchBox()->setChecked(true);
        dlg.Send();
        ASSERT_TRUE(dlg.IsRunning());
        Run(dlg);
        EXPECT_EQ(dlg.Status(), c.status);
        EXPECT_EQ(handheld->Received().size(), c.received);
        EXPECT_EQ(dlg.GetSessionCount(), c.kept);
        // The link must be unloaded however the exchange ended, including the cases that stop at a
        // check.
        EXPECT_FALSE(dlg.Link().IsLoaded());
        for (const QByteArray& block : handheld->Received()) {
            uint32_t id = 0;
            // A block starts with the project's ID in its first four bytes. It is copied out
            // because the byte array gives no promise of alignment for a 32-bit read.
            memcpy(&id, block.constData(), 4);
            EXPECT_EQ(id, project->GetProjectId());
        }
        std::vector<CSession*> back;
        // Hands the sessions not sent back to the test together with their references, so each one
        // must be released here.
        dlg.DetachSessions(back);
        EXPECT_EQ(int(back.size()), c.kept);
        for (CSession* s : back) s->ExternalRelease();
    }
    // The state of the match box is remembered in the profile. The default of 0 makes a missing
    // entry fail the check.
    EXPECT_EQ(GetProfileInt(u"Export"_qs, u"Match UnitID"_qs, 0), 1);
}

TEST_F(DeviceDialogsTest, AssignUnitIdReadsValidatesAndWrites) {
    CAssignUnitIdDlg dlg;
    // Begin starts the reading half of the dialog: the ID already on the handheld ends up in the
    // edit field. SetId below starts a second exchange that writes.
    dlg.Begin();
    Run(dlg);
    EXPECT_EQ(dlg.Status(), u"Found an existing ID."_qs);
    EXPECT_EQ(dlg.Edit()->text(), u"PPC1"_qs);
    struct Case {
        QString text;
        bool enabled;
    };
    // The limits are 1 to 15 characters without a space: 15 pass, 16 do not. The valid "Van7" must
    // stay last, since its text is still in the field when SetId runs.
    for (const Case& c :
         {Case{QString(15, u'a'), true}, Case{QString(16, u'a'), false}, Case{u"Van 7"_qs, false},
          Case{QString(), false}, Case{u"Van7"_qs, true}}) {
        dlg.Edit()->setText(c.text);
        EXPECT_EQ(dlg.SetButton()->isEnabled(), c.enabled) << c.text.toStdString();
    }
    dlg.SetId();
    Run(dlg);
    EXPECT_EQ(dlg.Status(), u"New Unit ID set successfully"_qs);
    EXPECT_EQ(handheld->ReadString(kUnit + QStringLiteral("\\ID")), u"Van7"_qs);
    EXPECT_EQ(dlg.CancelButton()->text(), u"Close"_qs);
}

TEST_F(DeviceDialogsTest, InstallCopiesTheProjectAndTellsTheHandheld) {
    CInstallProjectDlg dlg(project.get());
    dlg.Install();
    Run(dlg);
    EXPECT_EQ(dlg.Status(), u"Installation Complete"_qs);
    QFile copied(handheld->LocalPath(u"\\Program Files\\ORDL\\survey.orp"_qs));
    QFile original(project->GetPathName());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Compared byte for byte, as the project file must arrive unchanged.
    EXPECT_EQ(copied.readAll(), original.readAll());
    EXPECT_EQ(handheld->ReadDword(kUnit + QStringLiteral("\\Wireless")), 1u);
    // Comparing the whole list also proves that the message is posted once and not repeated by
    // later ticks.
    EXPECT_EQ(Calls(u"QzPostMessage"_qs),
              (QStringList{u"QzPostMessage 275 1 0 \\Software\\Tallowfen\\Orrindale\\Unit"_qs}));

    // Without a Unit ID the dialog offers the Unit ID dialog (declined here) and stops.
    handheld->WriteString(kUnit + QStringLiteral("\\ID"), QString());
    // The answer is queued before the exchange starts, because the question comes up in the middle
    // of a tick.
    prompts.Answer(IDNO);
    CInstallProjectDlg again(project.get());
    again.Install();
    Run(again);
    EXPECT_EQ(again.Status(), u"No Unit ID found."_qs);
    // After the failure the user can assign an ID and press Install again in the same dialog.
    EXPECT_TRUE(again.InstallButton()->isEnabled());
    ASSERT_FALSE(prompts.Asked().empty());
    EXPECT_TRUE(prompts.Asked().back().text.startsWith(u"This unit has not been assigned"_qs));
}

// Opened, before Install is pressed, the dialog says what Install does, and the text is drawn
// above the buttons.
TEST_F(DeviceDialogsTest, InstallOpensWithItsText) {
    CInstallProjectDlg dlg(project.get());
    dlg.show();
    // Lets the pending show, layout and paint events through, so that the geometry and the picture
    // below are final.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Status(), u"Press Install to install the project on the connected Pocket PC."_qs);
    const QImage shot = dlg.grab().toImage();
    // Kept only for looking at by eye. The result of saving is not checked, so an unwritable
    // temporary folder does not fail the test.
    shot.save(QDir::temp().filePath(u"devicedlg_install_open.png"_qs));
    const int buttonsTop = dlg.InstallButton()->geometry().top();
    int dark = 0;
    // Counts pixels with a grey value under 96 in the strip above the Install button. Asking for
    // more than 50 tells real text from a few dark pixels of a border.
    for (int y = 0; y < buttonsTop && y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 96) ++dark;
    EXPECT_GT(dark, 50) << "no text above the buttons";
}

// Walks InstallDeviceSoftware through its outcomes over one open link. The steps build on each
// other: what is registered as the installer carries over from one to the next, and the call log
// is never cleared, so the count at the end covers them all.
TEST_F(DeviceDialogsTest, InstallingTheHandheldSoftware) {
    CDeviceLink link;
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(link.IsConnected());
    // No: nothing happens. Yes without an installer: FALSE.
    RegDeleteTree(HKEY_CURRENT_USER, kInstallerAppPath);
    // The empty version passed in is what the question shows as "Unknown".
    prompts.Answer(IDNO);
    EXPECT_FALSE(InstallDeviceSoftware(link, QString()));
    EXPECT_TRUE(prompts.Asked().back().text.contains(u"Pocket PC Version:\tUnknown"_qs));
    // Yes without an installer, or with one registered that is not there: FALSE, and said.
    struct Case {
        const char* what;
        QString registered;
    };
    // The case with nothing registered must run first, as it relies on the entry deleted above;
    // the second case then writes one.
    for (const Case& c : {Case{"none registered", QString()},
                          Case{"registered, not there", u"/nonexistent/handheld-installer"_qs}}) {
        SCOPED_TRACE(c.what);
        if (!c.registered.isEmpty())
            ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kInstallerAppPath, u"",
                                       c.registered.toStdU16String()));
        // Drops the prompts of earlier steps, so that exactly two are counted: the question,
        // answered Yes, and the message that follows it.
        prompts.Clear();
        prompts.Answer(IDYES);
        prompts.Answer(IDOK);
        EXPECT_FALSE(InstallDeviceSoftware(link, u"1.0.0.0"_qs));
        ASSERT_EQ(prompts.Asked().size(), 2u);
        EXPECT_TRUE(prompts.Asked()[1].text.startsWith(
            u"The Orrindale software cannot be installed on the mobile device"_qs))
            << prompts.Asked()[1].text.toStdString();
        // The message names the installer's path when there is one, so the user can see which file
        // was looked for.
        if (!c.registered.isEmpty()) EXPECT_TRUE(prompts.Asked()[1].text.contains(c.registered));
    }
    // Shift held: the desktop's version is recorded, no installer runs.
    ui.shift = TRUE;
    // The installer registered at this point is still the one that does not exist. Had it been
    // tried the call would have failed, so TRUE shows that Shift went round it.
    handheld->WriteString(kUnit + QStringLiteral("\\Version"), u"1.0"_qs);
    prompts.Answer(IDYES);
    EXPECT_TRUE(InstallDeviceSoftware(link, u"1.0"_qs));
    EXPECT_EQ(handheld->ReadString(kUnit + QStringLiteral("\\Version")), GetFileVersionString());
    ui.shift = FALSE;
    // The installer named by the application paths runs to its end.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kInstallerAppPath, u"",
                               QStringLiteral(ORDL_HANDHELD_INSTALLER).toStdU16String()));
    handheld->SetFault(u"installer_version"_qs, u"7.1.0.0"_qs);
    prompts.Answer(IDYES);
    EXPECT_TRUE(InstallDeviceSoftware(link, u"1.0"_qs));
    EXPECT_EQ(handheld->ReadString(kUnit + QStringLiteral("\\Version")), u"7.1.0.0"_qs);
    // One run in the whole test: neither the refused question, the missing installers nor the
    // Shift step started one.
    EXPECT_EQ(Calls(u"Installer "_qs).size(), 1);
}

// Adds real session files to the handheld. They are written by the session database itself through
// a second project, then copied over, so the tests do not depend on the file format.
class DownloadTest : public DeviceDialogsTest {
protected:
    // The handheld's session files for the project, holding sessions of these Unit IDs.
    void PutHandheldSessions(const QStringList& units) {
        QTemporaryDir other;
        ProjectPtr twin{new CQuartoProject()};
        // With the same project ID the sessions belong to the project under test, though they were
        // made by its twin.
        twin->SetProjectId(project->GetProjectId());
        // The file name must be survey.orp as well: the database names its files after it, and
        // CopyToHandheld looks for survey.ori and survey.ord.
        twin->SetPathName(other.path() + QStringLiteral("/survey.orp"));
        CSessionDatabase* db = twin->GetDatabase();
        // Opening is tried only when creating fails.
        ASSERT_TRUE(db->CreateDatabase() || db->OpenDatabase());
        for (const QString& u : units) {
            auto* s = new CSession(twin.get(), TRUE);
            s->SetUnitId(u);
            // A mark other than 0, so that a test can tell that the download resets it.
            s->SetMarkInMemory(1);
            ASSERT_TRUE(db->SaveSession(s));
            s->ExternalRelease();
        }
        // Closed before copying, so that the copy is not made from files still in use.
        db->Close();
        CopyToHandheld(other.path());
    }
    // The session files of the project survey.orp in folder, into the handheld's data folder.
    void CopyToHandheld(const QString& folder) {
        // QFile::copy neither makes folders nor replaces an existing file. The folder is therefore
        // made here, and the handheld must not hold session files for this project yet.
        QDir().mkpath(handheld->LocalPath(u"\\Program Files\\ORDL"_qs));
        for (const char* ext : {".ori", ".ord"})
            ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/survey") + QString::fromLatin1(ext),
                                    handheld->LocalPath(u"\\Program Files\\ORDL\\survey"_qs +
                                                        QString::fromLatin1(ext))));
    }
    bool HandheldHas(const char* ext) const {
        return QFile::exists(
            handheld->LocalPath(u"\\Program Files\\ORDL\\survey"_qs + QString::fromLatin1(ext)));
    }
};

TEST_F(DownloadTest, SessionsComeThroughThePathwayBeforeTheHandheldLetsThemGo) {
    PutHandheldSessions({u"PPC1"_qs, u"PPC1"_qs, u"PPC1"_qs});
    QString temp;
    {
        // The scope destroys the dialog before the checks. The temporary folder's name is taken
        // out first, to see afterwards that the folder is gone.
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
        temp = dlg.TempFolder();
        EXPECT_EQ(dlg.Status(), u"Assimilating data..."_qs);
    }
    CSessionDatabase* db = project->GetDatabase();
    ASSERT_TRUE(db->OpenDatabase());
    ASSERT_EQ(db->GetCount(), 3);
    // The sessions were stored with mark 1 on the handheld and must arrive with 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(db->GetSessionMark(i), 0u);
    EXPECT_FALSE(HandheldHas(".ori"));
    EXPECT_FALSE(HandheldHas(".ord"));
    // The message is addressed by the project's title, "Survey", not by its file name in lower
    // case.
    EXPECT_EQ(Calls(u"QzPostMessage"_qs), (QStringList{u"QzPostMessage 275 1 0 Survey"_qs}));
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(DownloadTest, SessionsTheStoreHoldsAsTheyAreAreNotProcessedAgain) {
    // A download that failed part-way kept the handheld's files: the sessions it took come
    // again. One the desktop saved since the handheld last did keeps what the desktop made of
    // it; one the handheld saved again since goes through the pathway again.
    QTemporaryDir other;
    ProjectPtr twin{new CQuartoProject()};
    twin->SetProjectId(project->GetProjectId());
    twin->SetPathName(other.path() + QStringLiteral("/survey.orp"));
    CSessionDatabase* onHandheld = twin->GetDatabase();
    ASSERT_NE(onHandheld, nullptr);
    CSessionDatabase* store = project->GetDatabase();
    ASSERT_NE(store, nullptr);
    // The same session objects are saved into both databases, so the two stores hold versions of
    // the same sessions rather than unrelated ones.
    CSession* sessions[3];
    for (int i = 0; i < 3; ++i) {
        sessions[i] = new CSession(twin.get(), TRUE);
        sessions[i]->SetUnitId(QStringLiteral("PPC%1").arg(i + 1));
    }
    // Without the pause two saves could get the same time, and neither would count as the later
    // one.
    const auto pause = [] { QThread::msleep(5); };  // saves stamp the time to the millisecond
    // The saves run in this order: PPC1 on the handheld, then PPC1 and PPC2 on the desktop, then
    // PPC2 and PPC3 on the handheld. PPC1 is thus newer on the desktop, PPC2 newer on the
    // handheld, and PPC3 unknown to the desktop.
    ASSERT_TRUE(onHandheld->SaveSession(sessions[0]));
    pause();
    for (int i = 0; i < 2; ++i) {
        sessions[i]->SetValueText(u"Note"_qs, u"edited on the desktop"_qs);
        ASSERT_TRUE(store->SaveSession(sessions[i]));
    }
    pause();
    sessions[1]->SetValueText(u"Note"_qs, u"saved again on the handheld"_qs);
    for (int i = 1; i < 3; ++i) ASSERT_TRUE(onHandheld->SaveSession(sessions[i]));
    for (CSession* x : sessions) x->ExternalRelease();
    onHandheld->Close();
    CopyToHandheld(other.path());
    {
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
    }
    ASSERT_EQ(store->GetCount(), 3);
    QStringList notes;
    for (int i = 0; i < 3; ++i) {
        CSession* s = store->LoadSession(i);
        ASSERT_NE(s, nullptr);
        notes << s->GetUnitId() + u'=' + s->GetValueText(u"Note"_qs, QString());
        s->ExternalRelease();
    }
    // Sorted because the order of sessions in the store is not what is tested. PPC3 never had a
    // note, hence the empty text after its equals sign.
    notes.sort();
    EXPECT_EQ(notes, (QStringList{u"PPC1=edited on the desktop"_qs,
                                  u"PPC2=saved again on the handheld"_qs, u"PPC3="_qs}));
    EXPECT_FALSE(HandheldHas(".ori"));
    EXPECT_FALSE(HandheldHas(".ord"));
}

// The project's data file is full once it holds one block.
bool g_storeFull = false;
QString g_storeData;
class FillingFile : public CFile {
public:
    void Write(const void* b, UINT n) override {
        // Only the project's own data file is affected; its index, the temporary copy and the
        // handheld's files are written as usual. A write is let through while the file is at most
        // 12 bytes long, and at 13 or more it throws before writing anything.
        if (g_storeFull && GetFilePath() == g_storeData && GetLength() > 12)
            throw CFileException(CFileException::diskFull);
        CFile::Write(b, n);
    }
};

// A download fails part-way (the desktop's disk fills after the first session), the
// desktop edits the session it took, and the next Synchronise brings all three again. The
// session taken already keeps the desktop's edit unless the handheld saved it again since,
// whichever way the handheld's clock is off.
struct ClockCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int handheldHours;        // the handheld's clock against the desktop's
    bool handheldSavesAgain;  // the handheld saves the session taken already once more
    const char* expected;     // its Note in the store at the end
};

// Comparing the two clocks' times directly would go wrong in two of these. An hour ahead, the
// handheld's untouched 13:00 looks later than the desktop's edit at 12:05; an hour behind, its new
// save at 11:10 looks earlier than that edit.
const ClockCase kClockCases[] = {
    {"handheld_an_hour_ahead", 1, false, "edited on the desktop"},
    {"handheld_an_hour_behind", -1, false, "edited on the desktop"},
    {"handheld_an_hour_ahead_saved_again_there", 1, true, "saved again on the handheld"},
    {"handheld_an_hour_behind_saved_again_there", -1, true, "saved again on the handheld"},
};

class CableRetry : public DownloadTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(CableRetry, TakesEachSessionOnceWhateverTheClocksSay) {
    const ClockCase& c = GetParam();
    // Must exist before the first session is saved, since the times stamped on the sessions come
    // from it.
    CFakeClock clock;
    auto at = [](int hour, int minute) {
        // SYSTEMTIME has the day of the week before the day of the month: 2 is Tuesday, 14 the day
        // in May.
        return SYSTEMTIME{2024, 5, 2, 14, WORD(hour), WORD(minute), 0, 0};
    };
    // The desktop lives in hour 12 and the handheld in hour 13 or 11. The clock is switched
    // between the two before each step, according to which machine is acting.
    const int desktop = 12, handheldHour = 12 + c.handheldHours;
    clock.SetLocalTime(at(handheldHour, 0));
    PutHandheldSessions({u"PPC1"_qs, u"PPC1"_qs, u"PPC1"_qs});
    g_storeData = dir.path() + QStringLiteral("/survey.ord");
    CSessionDatabase::SetFileFactoryForTest([] { return std::make_unique<FillingFile>(); });
    // Undoes the globals even when an ASSERT leaves the test early; otherwise later tests would
    // meet a full disk.
    struct Restore {
        ~Restore() {
            g_storeFull = false;
            CSessionDatabase::SetFileFactoryForTest(nullptr);
        }
    } restore;
    clock.SetLocalTime(at(desktop, 1));
    g_storeFull = true;
    {
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
        // The first of the three sessions fits, the other two hit the full disk.
        EXPECT_EQ(dlg.FailedCount(), 2);
        // After a failure the dialog leaves its temporary folder behind, so the test clears it
        // away.
        QDir(dlg.TempFolder()).removeRecursively();
    }
    g_storeFull = false;
    ASSERT_TRUE(HandheldHas(".ord"));
    CSessionDatabase* store = project->GetDatabase();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->GetCount(), 1);
    // Identifies the session by its GUID, as its position in the store may differ after the second
    // download.
    const GUID taken = store->GetEntry(0)->guid;
    clock.SetLocalTime(at(desktop, 5));
    {
        CSession* s = store->LoadSession(0);
        ASSERT_NE(s, nullptr);
        s->SetValueText(u"Note"_qs, u"edited on the desktop"_qs);
        ASSERT_TRUE(store->SaveSession(s));
        s->ExternalRelease();
    }
    if (c.handheldSavesAgain) {
        clock.SetLocalTime(at(handheldHour, 10));
        // Opens the handheld's files where they lie, through a project with the same ID and path,
        // and saves as the handheld's own program would.
        ProjectPtr onHandheld{new CQuartoProject()};
        onHandheld->SetProjectId(project->GetProjectId());
        onHandheld->SetPathName(handheld->LocalPath(u"\\Program Files\\ORDL\\survey.orp"_qs));
        CSessionDatabase* db = onHandheld->GetDatabase();
        ASSERT_TRUE(db && db->OpenDatabase());
        CSession* s = db->LoadSessionByGuid(taken);
        ASSERT_NE(s, nullptr);
        s->SetValueText(u"Note"_qs, u"saved again on the handheld"_qs);
        ASSERT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
        // The database must be closed before the download below copies and deletes its files.
        db->Close();
    }
    clock.SetLocalTime(at(desktop, 20));
    {
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
        EXPECT_EQ(dlg.FailedCount(), 0);
    }
    EXPECT_FALSE(HandheldHas(".ord"));
    EXPECT_FALSE(HandheldHas(".ori"));
    // Three and not four: the session that comes a second time replaces or keeps its entry and
    // does not add another.
    ASSERT_EQ(store->GetCount(), 3);
    CSession* s = store->LoadSessionByGuid(taken);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetValueText(u"Note"_qs, QString()), QString::fromLatin1(c.expected));
    s->ExternalRelease();
    // Each entry must also load, which shows that the writes cut short by the full disk left no
    // entry without its data.
    for (int i = 0; i < 3; ++i) {
        CSession* x = store->LoadSession(i);
        EXPECT_NE(x, nullptr);
        if (x) x->ExternalRelease();
    }
}

// Names each test after its case, so a failure reads as the clock setting and not as an index.
INSTANTIATE_TEST_SUITE_P(Table, CableRetry, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, FailuresKeepTheHandheldsFiles) {
    // No index on the handheld.
    {
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
        EXPECT_EQ(dlg.Status(), u"Data index unavailable."_qs);
    }
    // Sessions the pathway cannot keep (the project's own database cannot be made).
    PutHandheldSessions({u"PPC1"_qs, u"PPC2"_qs});
    // Changed only after the handheld has its files. The folder does not exist, so the project's
    // database cannot be created and both sessions fail.
    project->SetPathName(dir.path() + QStringLiteral("/missing/folder/survey.orp"));
    {
        CDownloadResultsDlg dlg(project.get(), FALSE);
        dlg.Begin();
        Run(dlg);
        EXPECT_TRUE(dlg.Status().startsWith(u"Unable to assimilate."_qs))
            << dlg.Status().toStdString();
        EXPECT_EQ(dlg.FailedCount(), 2);
        // The downloaded copy is kept after a failure, in addition to the files on the handheld.
        EXPECT_TRUE(QFile::exists(dlg.TempFolder() + QStringLiteral("/Temp.ord")));
        QDir(dlg.TempFolder()).removeRecursively();
    }
    EXPECT_TRUE(HandheldHas(".ori"));
    EXPECT_TRUE(HandheldHas(".ord"));
    // The handheld is told nothing, because nothing was taken from it.
    EXPECT_TRUE(Calls(u"QzPostMessage"_qs).isEmpty());
}

TEST_F(DownloadTest, TheQuietFormNeverAsksAnything) {
    CSimulatedHandheld::SetConfiguredFolder(dir.path() + QStringLiteral("/nowhere"));
    handheld->WriteString(kUnit + QStringLiteral("\\ID"), QString());
    CSimulatedHandheld::SetConfiguredFolder(handheld->Folder());
    // TRUE asks for the quiet form. A missing Unit ID makes the install dialog ask a question;
    // here it may only show in the status.
    CDownloadResultsDlg dlg(project.get(), TRUE);
    dlg.Begin();
    Run(dlg);
    EXPECT_EQ(dlg.Status(), u"No Unit ID found."_qs);
    // Cancel during a quiet exchange closes the dialog.
    EXPECT_TRUE(prompts.Asked().empty());
}

}  // namespace
