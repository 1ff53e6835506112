// The cable link as the program runs it: the project window's Install and Synchronise commands
// open the real device dialogs, whose link loads the remote API library by name, as the
// program does. This binary does not link that library (the other device tests do, which
// makes the name resolve to the copy already loaded): the library is found where the program
// finds it, beside its own libraries, whatever wraps dlopen (the sanitizers do).
//
// The simulated handheld is set up from outside, through its folder: its registry file, its
// files and its call log (formats in platform/rapi/SimulatedHandheld.h).
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/ProgramParts.h"
#include "designer/device/DeviceDialogs.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Runs each device dialog to the end of its exchange, pressing Install where there is one,
// and keeps the last status line of each.
class CDialogDriver : public CUiServices {
public:
    int RunModal(QDialog* dialog) override {
        auto* device = dynamic_cast<CDeviceDialog*>(dialog);
        if (!device) return QDialog::Rejected;
        device->show();
        QApplication::processEvents();  // a dialog started at once begins from the event loop
        if (auto* install = dynamic_cast<CInstallProjectDlg*>(device)) install->Install();
        QElapsedTimer clock;
        clock.start();
        // The exchange's own timer runs too; ticking here only makes it quicker.
        while (device->IsRunning() && clock.elapsed() < 30000) {
            QApplication::processEvents();
            device->Tick();
        }
        QApplication::processEvents();
        statuses << device->Status();
        icons.push_back(
            device->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32));
        return device->result();
    }
    QStringList statuses;
    std::vector<QImage> icons;
};

QString Escaped(const QString& s) {
    QString out = s;
    return out.replace(u'\\', QStringLiteral("\\\\"));
}

TEST(CableProgramTest, InstallAndSynchroniseReachTheSimulatedHandheld) {
    // The remote API library is not in this process until the link loads it.
    ASSERT_EQ(dlopen("librapi.so", RTLD_NOW | RTLD_NOLOAD), nullptr);

    CProgramRun run;
    const QTemporaryDir& dir = run.dir;
    const QString handheld = dir.filePath("handheld");
    const QString dataFolder = handheld + "/files/Program Files/ORDL";
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    ASSERT_TRUE(QDir().mkpath(handheld + "/received"));
    {
        QFile registry(handheld + "/registry");
        ASSERT_TRUE(registry.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&registry);
        const QString unit = Escaped(QString::fromLatin1(kHandheldUnitKey));
        out << unit << "\tVersion\tSZ\t" << GetFileVersionString() << "\n";
        out << unit << "\tID\tSZ\tPPC7\n";
    }
    WriteProfileString("Handheld", "Folder", handheld);

    // A saved project whose two sessions wait on the handheld, none on the desktop.
    const QString path = run.SaveProject("Field.orp", "Field", 2, "PPC7");
    ASSERT_FALSE(path.isEmpty());
    for (const char* ext : {".ori", ".ord"})
        ASSERT_TRUE(
            QFile::rename(dir.filePath(QString("Field") + ext), dataFolder + "/Field" + ext));

    CScriptedPrompts prompts;
    CDialogDriver driver;
    SetUiServices(&driver);
    CProgramParts parts;
    {
        COrdlApp app(&parts);
        CQuartoProject* project = run.Start(app, path);
        ASSERT_NE(project, nullptr);
        CMainFrame* frame = app.GetMainFrame();
        CProjectWnd* projectWnd = frame->FindChild<CProjectWnd>(project);
        ASSERT_NE(projectWnd, nullptr);

        EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_INSTALL));
        EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_SYNCHRONISE));
        EXPECT_EQ(driver.statuses, (QStringList{"Installation Complete", "Assimilating data..."}));
        EXPECT_TRUE(prompts.Asked().empty());
        // Each shows its big icon: the install dialog 133, the download dialog 135.
        ASSERT_EQ(driver.icons.size(), 2u);
        EXPECT_EQ(driver.icons[0],
                  DrawIconResource(IDI_TASK_INSTALL, 32).convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(
            driver.icons[1],
            DrawIconResource(IDI_TASK_SYNCHRONISE, 32).convertToFormat(QImage::Format_ARGB32));
        EXPECT_NE(driver.icons[0], driver.icons[1]);

        // The project went to the handheld; its sessions came to the desktop, and the
        // handheld let them go.
        EXPECT_TRUE(QFile::exists(dataFolder + "/Field.orp"));
        CSessionDatabase* db = project->GetDatabase();
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->OpenDatabase());
        EXPECT_EQ(db->GetCount(), 2);
        EXPECT_FALSE(QFile::exists(dataFolder + "/Field.ori"));
        EXPECT_FALSE(QFile::exists(dataFolder + "/Field.ord"));

        // The object model reaches the same dialogs through the program's parts:
        // IProject.Synchronise the quiet download, ISession.SendToLocal the send dialog.
        IProject* ip = project->GetIProject();
        VARIANT_BOOL ran = VARIANT_FALSE;
        EXPECT_EQ(ip->Synchronise(&ran), S_OK);
        ip->Release();
        EXPECT_EQ(ran, VARIANT_TRUE);
        CSession* stored = db->LoadSession(0);
        ASSERT_NE(stored, nullptr);
        ISession* is = stored->GetISession();
        stored->ExternalRelease();
        VARIANT_BOOL sent = VARIANT_FALSE;
        EXPECT_EQ(is->SendToLocal(&sent), S_OK);
        is->Release();
        EXPECT_EQ(sent, VARIANT_TRUE);
        EXPECT_EQ(driver.statuses.size(), 4) << driver.statuses.join(" | ").toStdString();
        EXPECT_EQ(QDir(handheld + "/received").entryList(QDir::Files).size(), 1);
        app.ExitInstance();
    }
    SetUiServices(nullptr);
    QFile log(handheld + "/calls.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(calls.contains("CeRapiInitEx")) << calls.toStdString();
    EXPECT_TRUE(calls.contains("QzPostMessage 275 1 0 \\Software\\Tallowfen\\Orrindale\\Unit"))
        << calls.toStdString();
    EXPECT_TRUE(calls.contains("QzPostMessage 275 1 0 Field")) << calls.toStdString();
    PumpMessages();
}

}  // namespace
