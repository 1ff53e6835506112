// The installed program: the install script that `make install` runs lays the build tree's
// program folder and libraries out under a temporary prefix; the program started from there
// registers the plug-ins beside it, and the program object over that folder offers them in
// Add New Point and finds its help with F1.
#include "core/BasePoint.h"
#include "core/PointPlugins.h"
#include "designer/ProgramParts.h"
#include "designer/design/AddPointDlg.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QStringList kPlugins = {"cascadel", "cifrel", "gps", "incrementor", "snapwell"};

class RecordingUi : public CUiServices {
public:
    RecordingUi() { SetUiServices(this); }
    ~RecordingUi() override { SetUiServices(nullptr); }
    int RunModal(QDialog*) override { return 0; }
    BOOL OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        return TRUE;
    }
    std::vector<QUrl> opened;
};

// The file every plug-in class of the custom point category is served from.
QSet<QString> RegisteredPluginFiles() {
    QSet<QString> files;
    EnumeratePointPlugins([&](REFCLSID clsid) {
        std::u16string file;
        if (RegReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(clsid) + u"\\InprocServer32",
                          u"", &file))
            files.insert(QFileInfo(QString::fromStdU16String(file)).canonicalFilePath());
    });
    return files;
}

bool Install(const QString& prefix) {
    QProcess cmake;
    cmake.start(ORDL_CMAKE, {"-DBUILD_DIR=" ORDL_BUILD_DIR, "-DPREFIX=" + prefix, "-P",
                             ORDL_INSTALL_SCRIPT});
    if (!cmake.waitForFinished(120000)) return false;
    EXPECT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    return cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

// The check every plug-in link runs: the four entry points pass, an object that exports
// anything more fails the build.
TEST(InstallTest, TheExportCheckPassesThePlugInsAndFailsAnObjectThatLeaks) {
    auto check = [](const QString& object) {
        QProcess cmake;
        cmake.start(ORDL_CMAKE, {"-DNM=" ORDL_NM, "-DOBJECT=" + object, "-P", ORDL_EXPORTS_CHECK});
        EXPECT_TRUE(cmake.waitForFinished(60000));
        return cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
    };
    for (const QString& name : kPlugins)
        EXPECT_EQ(check(ORDL_BUILD_DIR "/bin/" + name + ".so"), 0) << name.toStdString();
    EXPECT_NE(check(ORDL_BUILD_DIR "/lib/libordlwin.so"), 0) << "a library of many exports";
}

TEST(InstallTest, TheMakefileInstallsThroughTheScript) {
    QFile makefile(ORDL_MAKEFILE);
    ASSERT_TRUE(makefile.open(QIODevice::ReadOnly));
    const QByteArray text = makefile.readAll();
    const qsizetype target = text.indexOf("\ninstall:");
    ASSERT_GE(target, 0);
    const QByteArray recipe = text.mid(target, text.indexOf("\n\n", target) - target);
    EXPECT_TRUE(recipe.contains("-DBUILD_DIR=$(RUN_DIR) -DPREFIX=$(PREFIX) -P "
                                "cmake/InstallProgram.cmake"))
        << recipe.toStdString();
}

TEST(InstallTest, TheInstalledProgramStartsWithItsPlugInsAndHelp) {
    CProgramRun run;
    const QString prefix = run.dir.filePath("prefix");
    ASSERT_TRUE(Install(prefix));
    const QDir bin(prefix + "/bin");
    // Everything the build puts beside the program is there.
    for (const QString& name : kPlugins) {
        EXPECT_TRUE(bin.exists(name + ".so")) << name.toStdString();
        EXPECT_TRUE(bin.exists(name + ".png")) << name.toStdString();
    }
    for (const char* name :
         {"ORDL", "handheld-installer", "Help/index.html", "Examples/Template.orp"})
        EXPECT_TRUE(bin.exists(name)) << name;
    EXPECT_TRUE(QFileInfo(bin.filePath("ORDL")).isExecutable());
    EXPECT_TRUE(QFileInfo(bin.filePath("handheld-installer")).isExecutable());
    EXPECT_TRUE(QFile::exists(prefix + "/lib/libordlcom.so"));
    EXPECT_TRUE(QFile::exists(prefix + "/lib/libordlwin.so"));
    QSet<QString> expected;
    for (const QString& name : kPlugins)
        expected.insert(QFileInfo(bin.filePath(name + ".so")).canonicalFilePath());

    // The installed program, started headless, registers the plug-ins of its folder.
    {
        const QString runtime = run.dir.filePath("xdg-runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORDL_REGISTRY_DIR", run.dir.filePath("registry"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(bin.filePath("ORDL"), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        QSet<QString> registered;
        QElapsedTimer waited;
        waited.start();
        while (registered != expected && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running) {
            QThread::msleep(200);
            RegistryResetForTest();
            registered = RegisteredPluginFiles();
        }
        EXPECT_EQ(program.state(), QProcess::Running) << "the installed program ended";
        EXPECT_EQ(registered, expected);
        program.kill();
        program.waitForFinished(10000);
    }

    // The program over the installed folder: Add New Point offers the five, F1 shows help.
    RegistryResetForTest();
    WriteProfileInt(QString(), "Show Welcome", 0);
    WriteProfileInt("Design", "Show Advanced Points", 1);
    CScriptedPrompts prompts;
    RecordingUi ui;
    CProgramParts parts;
    {
        COrdlApp app(&parts);
        app.SetProgramFileForTest(bin.filePath("ORDL"));
        app.SetSingleInstanceFolderForTest(run.RunFolder());
        ASSERT_TRUE(app.InitInstance({}));
        {
            CAddPointDlg dlg;
            QStringList offered;
            for (int i = 0; i < dlg.List()->count(); ++i)
                if (dlg.List()->item(i)->data(Qt::UserRole).toInt() == POINT_CUSTOM)
                    offered << dlg.List()->item(i)->text().toLower();
            offered.sort();
            // Each under the name its object gives it (the camera point is Snapwell's).
            EXPECT_EQ(offered,
                      QStringList({"camera", "cascadel", "cifrel", "gps", "incrementor"}));
        }
        // F1 pressed in the program's window.
        CMainFrame* frame = app.GetMainFrame();
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        QTest::keyClick(frame->windowHandle(), Qt::Key_F1);
        PumpMessages();
        ASSERT_EQ(ui.opened.size(), 1u);
        EXPECT_TRUE(ui.opened[0].isLocalFile());
        EXPECT_EQ(QFileInfo(ui.opened[0].toLocalFile()).canonicalFilePath(),
                  QFileInfo(bin.filePath("Help/index.html")).canonicalFilePath());
        app.ExitInstance();
    }
    SetTrustedLibraryFolders({});
    PumpMessages();
}

}  // namespace
