// The designer's shell: start-up order, timer routing, the child registry, close rules,
// command routing, the hand-off between two real processes, and rendered windows.
#include "core/Application.h"
#include "core/QuartoProject.h"
#include "designer/ChildWnd.h"
#include "designer/CmdUI.h"
#include "designer/CoolMenu.h"
#include "designer/MainFrame.h"
#include "designer/OrdlApp.h"
#include "designer/ProjectWnd.h"
#include "designer/SingleInstance.h"
#include "designer/UiServices.h"
#include "designer/WelcomeDlg.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

std::vector<std::string>* g_log = nullptr;
void Log(const std::string& s) {
    if (g_log) g_log->push_back(s);
}

class FakeWireless : public IWirelessServer {
public:
    void Start() noexcept override {
        Log(std::string("start(frame=") +
            (COrdlApp::Instance()->GetMainFrame() ? "1" : "0") + ")");
    }
    void Stop() noexcept override { Log("stop"); }
    void PollClients() noexcept override { Log("poll"); }
    void OnAccept(UINT_PTR, LONG_PTR) noexcept override {}
    void OnClientSocketEvent(UINT_PTR, LONG_PTR) noexcept override {}
    void Configure() noexcept override {}
    BOOL IsEnabled() noexcept override { return TRUE; }
    void GetLogFileName(QString* name) noexcept override { *name = m_log; }
    void SetLogFileName(const QString& name) noexcept override { m_log = name; }
    QString m_log;
};

class FakePlugins : public IPointPluginHost {
public:
    void RegisterPointCategory(BOOL) noexcept override {
        std::u16string v;
        const bool types = RegReadString(HKEY_CLASSES_ROOT, u".orp", u"", &v);
        Log(std::string("category(fonts=") +
            (COrdlApp::Instance()->GetNormalFont() ? "1" : "0") + ",types=" +
            (types ? "1" : "0") + ")");
    }
    void RegisterPointPlugins(const QString&, BOOL) noexcept override { Log("plugins"); }
    void EnumeratePointPlugins(IPointClassSink*) noexcept override { Log("enumerate"); }
};

class FakeParts : public CShellParts {
public:
    IWirelessServer* CreateWirelessServer() override {
        Log(std::string("wireless(root=") + (CApplication::GetInstance() ? "1" : "0") +
            ",frame=" + (COrdlApp::Instance()->GetMainFrame() ? "1" : "0") + ")");
        return &wireless;
    }
    IPointPluginHost* PluginHost() override { return &plugins; }
    BOOL RunPathwayIdle(CQuartoProject* p) override {
        Log("idle:" + p->m_title.toStdString());
        return FALSE;
    }
    FakeWireless wireless;
    FakePlugins plugins;
};

class FakeUi : public CUiServices {
public:
    FakeUi() { SetUiServices(this); }
    ~FakeUi() override { SetUiServices(nullptr); }
    QString GetSaveFileName(QWidget*, const QString&, const QString&, BOOL) override {
        return saveName;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&) override {
        return openName;
    }
    int RunModal(QDialog* dialog) override {
        modal.push_back(typeid(*dialog).name());
        return QDialog::Rejected;
    }
    UINT TrackPopupMenu(QMenu*, QPoint) override { return 0; }
    BOOL IsShiftDown() override { return FALSE; }
    BOOL OpenUrl(const QUrl&) override { return TRUE; }
    QString saveName, openName;
    std::vector<std::string> modal;
};

void Pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("ORDL_REGISTRY_DIR", (m_dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        QDir(m_dir.path()).mkdir("run");
        QFile::setPermissions(RunFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner);
        WriteProfileInt(QString(), "Show Welcome", 0);
        g_log = &m_log;
    }
    void TearDown() override {
        if (m_app) m_app->ExitInstance();
        m_app.reset();
        Pump();
        g_log = nullptr;
    }
    QString RunFolder() const { return m_dir.path() + "/run"; }
    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }

    // A saved project file with the given title.
    QString MakeProject(const QString& name, const QString& title) {
        auto* p = new CQuartoProject();
        const QString path = Path(name);
        p->InitNew(path);
        p->m_title = title;
        EXPECT_TRUE(p->Save());
        p->Detach();
        p->ExternalRelease();
        return path;
    }

    bool Start(const QStringList& args = {}) {
        m_app = std::make_unique<COrdlApp>(&m_parts);
        m_app->SetSingleInstanceFolderForTest(RunFolder());
        return m_app->InitInstance(args);
    }
    CMainFrame* Frame() const { return m_app->GetMainFrame(); }

    QTemporaryDir m_dir;
    std::vector<std::string> m_log;
    CScriptedPrompts m_prompts;
    FakeUi m_ui;
    FakeParts m_parts;
    std::unique_ptr<COrdlApp> m_app;
};

TEST_F(ShellTest, StartUpRunsItsStepsInOrder) {
    const QString a = MakeProject("a.orp", "Alpha");
    WriteProfileInt("AutoLoad", "Count", 3);
    WriteProfileString("AutoLoad", "Project001", a);
    WriteProfileString("AutoLoad", "Project002", "");
    WriteProfileInt(QString(), "Show Welcome", 1);
    ASSERT_TRUE(Start());
    const std::vector<std::string> expected = {"category(fonts=1,types=1)", "plugins",
                                               "wireless(root=1,frame=0)", "start(frame=1)"};
    EXPECT_EQ(m_log, expected);
    // The auto-loaded project is open, minimized, and not among the recent projects.
    CQuartoProject* project = Frame()->FindOpenProject(a);
    ASSERT_NE(project, nullptr);
    CChildWnd* wnd = Frame()->FindChild<CProjectWnd>(project);
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isMinimized());
    EXPECT_NE((*m_app->GetRecentFileList())[0], a);
    EXPECT_TRUE((*m_app->GetRecentFileList())[0].endsWith("/Examples/Courier.orp"));
    // File types went into the registry store; ".ori" owned by another program stays so.
    std::u16string value;
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u"ORDL.Project\\shell\\open\\command", u"",
                              &value));
    EXPECT_TRUE(QString::fromStdU16String(value).endsWith("\" \"%1\""));
    // The Welcome dialog comes once the loop runs.
    Pump();
    ASSERT_EQ(m_ui.modal.size(), 1u);
    EXPECT_NE(m_ui.modal[0].find("CWelcomeDlg"), std::string::npos);
    EXPECT_TRUE(m_prompts.Asked().empty());
}

TEST_F(ShellTest, ForeignExtensionIsKeptButProjectsAreTakenOver) {
    RegWriteString(HKEY_CLASSES_ROOT, u".ori", u"", u"Other.Thing");
    RegWriteString(HKEY_CLASSES_ROOT, u".orp", u"", u"Other.Thing");
    ASSERT_TRUE(Start());
    std::u16string ori, orp;
    RegReadString(HKEY_CLASSES_ROOT, u".ori", u"", &ori);
    RegReadString(HKEY_CLASSES_ROOT, u".orp", u"", &orp);
    EXPECT_EQ(ori, u"Other.Thing");
    EXPECT_EQ(orp, u"ORDL.Project");
}

TEST_F(ShellTest, TimerOneDrivesWirelessThenPathwaysAndHighIdsGoToAutomation) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Frame()->TimerPeriod(1), 1000u);
    m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    m_app->OpenDocumentFile(MakeProject("b.orp", "Beta"));
    m_log.clear();
    Frame()->OnTimer(1);
    EXPECT_EQ(m_log, (std::vector<std::string>{"poll", "idle:Alpha", "idle:Beta"}));
    m_log.clear();
    for (UINT id : {50u, 77u, 99u}) Frame()->OnTimer(id);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ShellTest, ChildRegistryFindsProjectsAndWindows) {
    ASSERT_TRUE(Start());
    const QString a = MakeProject("Alpha.orp", "Alpha");
    CQuartoProject* pa = m_app->OpenDocumentFile(a);
    CQuartoProject* pb = m_app->OpenDocumentFile(MakeProject("Beta.orp", "Beta"));
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(Frame()->FindOpenProject("alpha.ORP"), pa);   // by name, any case
    EXPECT_EQ(Frame()->FindOpenProject(a.toUpper()), pa);   // by path, any case
    EXPECT_EQ(Frame()->FindOpenProject("Gamma.orp"), nullptr);
    EXPECT_EQ(Frame()->FindChild<CProjectWnd>(pb)->GetProject(), pb);
    EXPECT_EQ(Frame()->FindChild(CChildWnd::kDesignWnd, pa), nullptr);
    // Opening it again only raises it; a data file opens its project.
    EXPECT_EQ(m_app->OpenDocumentFile(Path("Alpha.ORD")), pa);
    EXPECT_EQ(Frame()->Children().size(), 2u);
    // Closing the window ends the project and its registration.
    Frame()->FindChild<CProjectWnd>(pa)->close();
    EXPECT_EQ(Frame()->FindOpenProject("Alpha.orp"), nullptr);
    EXPECT_EQ(Frame()->Children().size(), 1u);
}

TEST_F(ShellTest, CommandsRouteFromActiveChildToFrameToApplication) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_FILE_SAVE));   // no child: nobody handles it
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_APP_ABOUT));    // the frame's
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_HELP_FINDER));  // frame, then application
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EXPORT_HTML)); // a later window's command
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    Frame()->FindChild<CProjectWnd>(p)->BringToTop();
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_FILE_SAVE));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_PROJECT_NEW_SESSION));  // no page yet
    p->m_lockDataPathway = 1;
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_DATA_OPTIONS));
    // The wireless item tells the server's state in its text.
    CCmdUI ui(ID_WIRELESS_ENABLE);
    ui.DoUpdate(Frame(), TRUE);
    EXPECT_EQ(ui.GetCheck(), 1);
    EXPECT_EQ(ui.GetText(), "Server Online");
}

TEST_F(ShellTest, CloseRulesKeepTheWindowWhenCancelledOrTheSaveFails) {
    ASSERT_TRUE(Start());
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    CProjectWnd* wnd = Frame()->FindChild<CProjectWnd>(p);
    p->SetModified();
    ASSERT_TRUE(p->IsModified());
    m_prompts.Answer(IDCANCEL);
    wnd->close();
    EXPECT_TRUE(Frame()->IsChild(wnd));
    // Yes whose save fails: the window stays and the user is told.
    p->SetPathName(Path("missing/a.orp"));
    m_prompts.Clear();
    m_prompts.Answer(IDYES);
    wnd->close();
    EXPECT_TRUE(Frame()->IsChild(wnd));
    ASSERT_EQ(m_prompts.Asked().size(), 2u);
    EXPECT_EQ(m_prompts.Asked()[1].text, LoadString(IDS_SAVE_FAILED));
    // A synchronising project refuses with 294 even after No.
    p->SetSynchronising(TRUE);
    m_prompts.Clear();
    m_prompts.Answer(IDNO);
    wnd->close();
    EXPECT_TRUE(Frame()->IsChild(wnd));
    EXPECT_EQ(m_prompts.Asked().back().text, LoadString(IDS_DATABASE_LOCKED));
    p->SetSynchronising(FALSE);
    // The frame's close stops at a project window that stays open.
    m_prompts.Clear();
    m_prompts.Answer(IDCANCEL);
    EXPECT_FALSE(Frame()->close());
    EXPECT_TRUE(Frame()->IsChild(wnd));
    m_prompts.Answer(IDNO);
    wnd->close();
    EXPECT_FALSE(Frame()->IsChild(wnd));
}

TEST_F(ShellTest, SaveAsReopensUnderTheNewNameOrKeepsTheOldOneOnFailure) {
    ASSERT_TRUE(Start());
    const QString a = MakeProject("a.orp", "Alpha");
    CQuartoProject* p = m_app->OpenDocumentFile(a);
    const uint32_t id = p->GetProjectId();
    m_ui.saveName = Path("nowhere/b.orp");
    Frame()->FindChild<CProjectWnd>(p)->SaveAs();
    Pump();
    EXPECT_EQ(Frame()->FindOpenProject(a), p);
    EXPECT_EQ(p->GetProjectId(), id);
    m_ui.saveName = Path("b.orp");
    Frame()->FindChild<CProjectWnd>(p)->SaveAs();
    Pump();
    EXPECT_EQ(Frame()->FindOpenProject(a), nullptr);
    CQuartoProject* b = Frame()->FindOpenProject(Path("b.orp"));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->GetProjectId(), id);
}

TEST(HandOffMessage, ParsesOnlyBoundedWellFormedMessages) {
    QString name;
    const QByteArray good = BuildHandOff("/tmp/a.orp");
    EXPECT_EQ(good.toHex(' '), QByteArray("4e 45 50 4f 0b 00 00 00 2f 74 6d 70 2f 61 2e 6f 72 70 00"));
    EXPECT_EQ(ParseHandOff(good, &name), 1);
    EXPECT_EQ(name, "/tmp/a.orp");
    EXPECT_EQ(ParseHandOff(BuildHandOff(""), &name), 1);
    EXPECT_TRUE(name.isEmpty());
    struct Case {
        const char* what;
        QByteArray bytes;
        int expected;
    };
    QByteArray huge = QByteArray::fromHex("4e45504f") + QByteArray::fromHex("02100000");
    const Case cases[] = {
        {"partial header", good.left(6), 0},
        {"partial name", good.left(12), 0},
        {"wrong magic", QByteArray::fromHex("4e45504e0100000000"), -1},
        {"length zero", QByteArray::fromHex("4e45504f00000000"), -1},
        {"length over bound", huge, -1},
        {"no terminating NUL", QByteArray::fromHex("4e45504f0200000041") + "B", -1},
        {"NUL inside", QByteArray::fromHex("4e45504f03000000410042"), -1},
        {"trailing bytes", good + "x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHandOff(c.bytes, &name), c.expected) << c.what;
    EXPECT_TRUE(BuildHandOff(QString(5000, 'a')).isEmpty());
}

TEST_F(ShellTest, SecondProcessHandsItsFileToTheRunningOne) {
    ASSERT_TRUE(Start());
    const QString a = MakeProject("a.orp", "Alpha");
    auto runSecond = [&](const QStringList& args) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", RunFolder());
        env.insert("ORDL_REGISTRY_DIR", m_dir.path() + "/registry2");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        second.setProcessEnvironment(env);
        second.start(ORDL_PROGRAM, args);
        EXPECT_TRUE(second.waitForStarted(10000));
        // The running instance must keep serving its loop while the second one talks.
        QElapsedTimer t;
        t.start();
        while (second.state() != QProcess::NotRunning && t.elapsed() < 30000) Pump(20);
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    };
    runSecond({});  // only raises the running window
    Pump(100);
    EXPECT_TRUE(Frame()->Children().empty());
    runSecond({a});
    QElapsedTimer t;
    t.start();
    while (!Frame()->FindOpenProject(a) && t.elapsed() < 10000) Pump(20);
    EXPECT_NE(Frame()->FindOpenProject(a), nullptr);
    EXPECT_TRUE(m_prompts.Asked().empty());
}

// ---- rendered windows (saved for a look) ----

void Save(const QImage& image, const char* name) {
    QDir().mkpath(ORDL_SHOTS_DIR);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QStringLiteral(ORDL_SHOTS_DIR "/") + name));
}

TEST_F(ShellTest, RendersWelcomeFrameAndMenu) {
    ASSERT_TRUE(Start());
    CWelcomeDlg welcome(Frame());
    welcome.show();
    Pump(50);
    const QImage w = welcome.grab().toImage();
    Save(w, "welcome.png");
    // The version sits in grey at the bottom right over the blended background.
    EXPECT_EQ(QColor(w.pixel(5, 5)), ColorRefToQColor(Blend(GetSysColor(COLOR_BTNFACE),
                                                             GetSysColor(COLOR_WINDOW), 200)));
    welcome.hide();

    Frame()->resize(900, 600);
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("Sales.orp", "Sales Force"));
    CProjectWnd* wnd = Frame()->FindChild<CProjectWnd>(p);
    wnd->move(20, 20);
    wnd->BringToTop();
    wnd->TaskList()->setCurrentRow(1);
    Pump(300);
    EXPECT_EQ(wnd->windowTitle(), "Sales Force - Project");
    Save(Frame()->grab().toImage(), "mainframe.png");

    QMenu* file = Frame()->GetMenuBarPopup(0);
    file->popup(Frame()->mapToGlobal(QPoint(10, 30)));
    Pump(100);
    file->setActiveAction(file->actions().at(3));
    Pump(100);
    const QImage m = file->grab().toImage();
    Save(m, "menu.png");
    // The image column is the blended face colour, the frame grey.
    EXPECT_EQ(QColor(m.pixel(10, m.height() - 4)),
              ColorRefToQColor(GetMenuColours().imageColumn));
    EXPECT_EQ(QColor(m.pixel(0, m.height() / 2)), ColorRefToQColor(GetMenuColours().grey));
    file->hide();
}

}  // namespace
