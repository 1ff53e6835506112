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
#include "designer/device/DeviceDialogs.h"
#include "platform/rapi/SimulatedHandheld.h"
#include "platform/win/Window.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QAction>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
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
    // A device dialog is shown and its exchange run tick by tick to its end.
    int RunModal(QDialog* dlg) override {
        if (auto* device = dynamic_cast<CDeviceDialog*>(dlg)) {
            device->show();
            for (int i = 0; i < 200 && device->IsRunning(); ++i) device->Tick();
            statuses.push_back(device->Status());
            device->hide();
        }
        return 0;
    }
    std::vector<QString> statuses;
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
    cmake.start(ORDL_CMAKE,
                {"-DBUILD_DIR=" ORDL_BUILD_DIR, "-DPREFIX=" + prefix, "-P", ORDL_INSTALL_SCRIPT});
    if (!cmake.waitForFinished(120000)) return false;
    EXPECT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    return cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

// The recipe of a Makefile target, up to the blank line that ends it.
QByteArray Recipe(const char* target) {
    QFile makefile(ORDL_MAKEFILE);
    if (!makefile.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = makefile.readAll();
    const qsizetype at = text.indexOf(QByteArray("\n") + target + ":");
    if (at < 0) return {};
    return text.mid(at, text.indexOf("\n\n", at) - at);
}

// Whether a process may hide a folder from itself (a mount namespace of its own).
bool CanHideFolders() {
    QProcess probe;
    probe.start("unshare", {"--user", "--map-root-user", "--mount", "true"});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// Starts program so that the build tree is not there for it (a tmpfs over it in a mount
// namespace of its own, as if the tree had been moved away); a plain start where the system
// allows no such namespace.
void StartWithoutTheBuildTree(QProcess& process, const QString& program) {
    if (CanHideFolders()) {
        process.start("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c",
                                  "mount -t tmpfs tmpfs \"$1\" && exec \"$2\"", "sh",
                                  ORDL_BUILD_DIR, program});
    } else {
        std::printf("note: no mount namespace here; the program starts beside the build tree\n");
        process.start(program, {});
    }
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
    const QByteArray recipe = Recipe("install");
    ASSERT_FALSE(recipe.isEmpty());
    EXPECT_TRUE(
        recipe.contains("-DBUILD_DIR=$(RUN_DIR) -DPREFIX=$(PREFIX) -P "
                        "cmake/InstallProgram.cmake"))
        << recipe.toStdString();
    // The desktop's entries by their own script, the handheld installer registered where
    // the program is installed, and by `make run` where it runs from.
    EXPECT_TRUE(
        recipe.contains("-DSOURCE_DIR=$(CURDIR) -DBUILD_DIR=$(RUN_DIR) "
                        "-DBINDIR=$(PREFIX)/bin -DXDG_DATA=$(XDG_DATA)"))
        << recipe.toStdString();
    EXPECT_TRUE(recipe.contains("-P cmake/InstallDesktop.cmake")) << recipe.toStdString();
    EXPECT_TRUE(recipe.contains("\n\t$(PREFIX)/bin/handheld-installer --register\n"))
        << recipe.toStdString();
    const QByteArray run = Recipe("run");
    EXPECT_TRUE(
        run.contains("\n\t$(RUN_DIR)/bin/handheld-installer --register\n"
                     "\t$(RUN_DIR)/bin/ORDL"))
        << run.toStdString();
}

// Every installed object searches the installed library folder only, never the build tree.
TEST(InstallTest, InstalledObjectsSearchOnlyTheInstalledLibraries) {
    CProgramRun run;
    const QString prefix = run.dir.filePath("prefix");
    ASSERT_TRUE(Install(prefix));
    int objects = 0;
    for (const QString& folder : {prefix + "/bin", prefix + "/lib"}) {
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly) || f.read(4) != QByteArray("\x7f"
                                                                        "ELF"))
                continue;
            ++objects;
            QProcess readelf;
            readelf.start(ORDL_READELF, {"-d", file});
            ASSERT_TRUE(readelf.waitForFinished(60000));
            const QString out = QString::fromLocal8Bit(readelf.readAllStandardOutput());
            QStringList paths;
            for (const QString& line : out.split('\n'))
                if (line.contains("(RPATH)") || line.contains("(RUNPATH)"))
                    paths << line.section('[', 1).section(']', 0, 0);
            EXPECT_EQ(paths, QStringList{"$ORIGIN/../lib"}) << file.toStdString();
            EXPECT_FALSE(out.contains(ORDL_BUILD_DIR)) << file.toStdString();
        }
    }
    // The program, the installer, the five plug-ins and the libraries.
    EXPECT_GE(objects, 7 + 3);
}

// The desktop's entries: the program's entry names an icon the hicolor theme holds in
// the sizes the desktop asks for, and starts the installed program.
TEST(InstallTest, TheDesktopEntryAndItsIconAreInstalled) {
    CProgramRun run;
    const QString data = run.dir.filePath("share");
    QProcess cmake;
    cmake.start(ORDL_CMAKE,
                {"-DSOURCE_DIR=" ORDL_SOURCE_TREE, "-DBUILD_DIR=" ORDL_BUILD_DIR,
                 "-DBINDIR=/opt/orrindale/bin", "-DXDG_DATA=" + data, "-P", ORDL_DESKTOP_SCRIPT});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    QFile entry(data + "/applications/orrindale.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    EXPECT_TRUE(lines.contains("Exec=/opt/orrindale/bin/ORDL %f"));
    EXPECT_TRUE(lines.contains("Icon=orrindale"));
    EXPECT_TRUE(QFile::exists(data + "/mime/packages/orrindale.xml"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage icon(QString("%1/icons/hicolor/%2x%2/apps/orrindale.png").arg(data).arg(size));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
        // A drawing, not an empty square.
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) opaque += qAlpha(icon.pixel(x, y)) > 128;
        EXPECT_GT(opaque, size * size / 8);
    }
}

// The installed program installs the handheld software on the simulated handheld: the
// installer beside it, registered by the install step, runs on the MobileSetup information
// file of its folder when the Unit ID dialog finds no software.
TEST(InstallTest, TheInstalledProgramInstallsTheHandheldSoftware) {
    CProgramRun run;
    const QString prefix = run.dir.filePath("prefix");
    ASSERT_TRUE(Install(prefix));
    const QString setup = prefix + "/bin/MobileSetup/ORDL.ini";
    ASSERT_TRUE(QFile::exists(setup));
    {
        QProcess reg;
        reg.start(prefix + "/bin/handheld-installer", {"--register"});
        ASSERT_TRUE(reg.waitForFinished(60000));
        ASSERT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();
    }
    RegistryResetForTest();
    std::u16string installer;
    ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kInstallerAppPath, u"", &installer));
    EXPECT_EQ(QString::fromStdU16String(installer),
              QFileInfo(prefix + "/bin/handheld-installer").canonicalFilePath());

    // A handheld with a Unit ID and no software.
    CSimulatedHandheld handheld(run.dir.filePath("handheld"));
    ASSERT_TRUE(handheld.Create());
    CSimulatedHandheld::SetConfiguredFolder(handheld.Folder());
    handheld.WriteString("Software\\Tallowfen\\Orrindale\\Unit\\ID", "PPC1");

    CScriptedPrompts prompts;
    prompts.Answer(IDYES);  // install the software now
    RecordingUi ui;
    CProgramParts parts;
    {
        COrdlApp app(&parts);
        app.SetProgramFileForTest(prefix + "/bin/ORDL");
        app.SetSingleInstanceFolderForTest(run.RunFolder());
        ASSERT_TRUE(app.InitInstance({}));
        // Tools > Set Unit ID... clicked in the program's window.
        CMainFrame* frame = app.GetMainFrame();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        QMenuBar* bar = frame->menuBar();
        QAction* tools = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == "&Tools") tools = a;
        ASSERT_NE(tools, nullptr);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(tools).center());
        QMenu* menu = tools->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000));
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text().startsWith("Set &Unit ID...")) item = a;
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        PumpMessages();
        app.ExitInstance();
    }
    SetTrustedLibraryFolders({});
    PumpMessages();
    CSimulatedHandheld::SetConfiguredFolder(QString());

    ASSERT_FALSE(prompts.Asked().empty());
    EXPECT_TRUE(prompts.Asked()[0].text.contains("Pocket PC Version:\tUnknown"));
    EXPECT_EQ(prompts.Asked().size(), 1u) << prompts.Asked().back().text.toStdString();
    EXPECT_TRUE(handheld.Calls().contains("Installer " + setup))
        << handheld.Calls().join('\n').toStdString();
    EXPECT_EQ(handheld.ReadString("Software\\Tallowfen\\Orrindale\\Unit\\Version"),
              GetFileVersionString());
    ASSERT_EQ(ui.statuses.size(), 1u);
    EXPECT_EQ(ui.statuses[0], "Found an existing ID.");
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
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORDL_REGISTRY_DIR", run.dir.filePath("registry"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        StartWithoutTheBuildTree(program, bin.filePath("ORDL"));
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
            EXPECT_EQ(offered, QStringList({"camera", "cascadel", "cifrel", "gps", "incrementor"}));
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
