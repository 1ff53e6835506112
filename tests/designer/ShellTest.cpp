// The designer's shell: start-up order, timer routing, the child registry, close rules,
// command routing, the hand-off between two real processes, and rendered windows.
#include "core/Application.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IProject.h"
#include "core/interfaces/ISession.h"
#include "designer/design/AddPointDlg.h"
#include "designer/shell/AutoLoadDlg.h"
#include "designer/shell/ChildWnd.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/CommandTarget.h"
#include "designer/shell/CoolMenu.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/IconButton.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/SingleInstance.h"
#include "designer/shell/UiServices.h"
#include "designer/shell/WelcomeDlg.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Points at the log of the running fixture, which owns the vector. ShellTest::SetUp sets it and
// TearDown clears it, so a Log call made outside a fixture test finds null and is dropped.
std::vector<std::string>* g_log = nullptr;
void Log(const std::string& s) {
    if (g_log) g_log->push_back(s);
}

// Stands in for the wireless server: the calls the tests watch become log lines, and the two
// socket callbacks do nothing. IsEnabled answers TRUE, and the command routing test expects the
// wireless item to be checked while this server is in place.
class FakeWireless : public IWirelessServer {
public:
    void Start() noexcept override {
        // The digit says whether the main frame existed at the moment of the call. That lets one
        // log line prove an order between the server and a window that never logs anything itself.
        Log(std::string("start(frame=") + (COrdlApp::Instance()->GetMainFrame() ? "1" : "0") + ")");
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
    // Probes what start-up must have finished before the category is registered: the ".orp" file
    // type must be readable in the registry, and the application must already have its normal
    // font. Either digit turning to 0 in the expected log means a step has moved.
    void RegisterPointCategory(BOOL) noexcept override {
        std::u16string v;
        const bool types = RegReadString(HKEY_CLASSES_ROOT, u".orp", u"", &v);
        Log(std::string("category(fonts=") + (COrdlApp::Instance()->GetNormalFont() ? "1" : "0") +
            ",types=" + (types ? "1" : "0") + ")");
    }
    void RegisterPointPlugins(const QString&, BOOL) noexcept override { Log("plugins"); }
    // Hands each class id in classes to the sink, in order. The list is empty by default, so a
    // test that wants a plug-in in the Add Point dialog must fill it first.
    void EnumeratePointPlugins(IPointClassSink* sink) noexcept override {
        Log("enumerate");
        for (const CLSID& c : classes) sink->RegisterPointClass(c);
    }
    std::vector<CLSID> classes;
};

// Supplies the shell with the fakes above. The pointers it returns are addresses of its own
// members, so this object must outlive the COrdlApp that receives them, and the receiver must not
// delete them.
class FakeParts : public CShellParts {
public:
    IWirelessServer* CreateWirelessServer() override {
        Log(std::string("wireless(root=") + (CApplication::GetInstance() ? "1" : "0") +
            ",frame=" + (COrdlApp::Instance()->GetMainFrame() ? "1" : "0") + ")");
        return &wireless;
    }
    IPointPluginHost* PluginHost() override { return &plugins; }
    // Logging the project's title rather than a bare word lets the timer test check both that each
    // open project gets its turn and in which order.
    BOOL RunPathwayIdle(CQuartoProject* p) override {
        Log("idle:" + p->m_title.toStdString());
        return FALSE;
    }
    FakeWireless wireless;
    FakePlugins plugins;
};

// Answers the questions the shell would put to a user, with no window shown. The constructor
// installs the object as the current UI services and the destructor sets them back to null, so
// only one should be alive at a time.
class FakeUi : public CUiServices {
public:
    FakeUi() { SetUiServices(this); }
    ~FakeUi() override { SetUiServices(nullptr); }
    QString GetSaveFileName(QWidget*, const QString&, const QString&, BOOL) override {
        return saveName;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&) override { return openName; }
    // Returns at once without running the dialog, as if the user had dismissed it. Because the
    // dialog is dereferenced inside typeid, the recorded name is that of the derived class; its
    // spelling depends on the compiler, so tests search it for a class name instead of comparing
    // it whole.
    int RunModal(QDialog* dialog) override {
        modal.push_back(typeid(*dialog).name());
        return QDialog::Rejected;
    }
    UINT TrackPopupMenu(QMenu*, QPoint) override { return 0; }
    BOOL IsShiftDown() override { return FALSE; }
    BOOL OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        return TRUE;
    }
    std::vector<QUrl> opened;
    QString saveName, openName;
    std::vector<std::string> modal;
};

// Runs the event loop for at least ms milliseconds. The condition is tested after the body, so
// Pump() with 0 still makes one pass, which is enough for work already posted. With nothing
// pending it keeps polling until the time is up.
void Pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

// Gives each test a temporary folder, a registry store inside it, scripted prompts and the fakes.
// A test first writes the settings and files that start-up should meet, then calls Start, since
// InitInstance is where they take effect.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The variable is set before the reset, so that what the registry code reads from then on
        // comes from this test's own folder and not from an earlier test or the user's settings.
        qputenv("ORDL_REGISTRY_DIR", (m_dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        QDir(m_dir.path()).mkdir("run");
        // Only the owner may enter this folder, as the XDG rules demand of a runtime directory.
        // The second process is given the same folder as XDG_RUNTIME_DIR. mkdir alone would leave
        // the mode to the umask.
        QFile::setPermissions(
            RunFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Keeps the Welcome dialog out of tests that pump the loop, where it would add an entry to
        // FakeUi's modal list. A test about the dialog writes 1 after this and before Start.
        WriteProfileInt(QString(), "Show Welcome", 0);
        g_log = &m_log;
    }
    // Runs even when SetUp failed or the test never called Start, hence the null check.
    // ExitInstance comes before the application is destroyed, then one pump handles events left
    // over. The log is detached last, so calls made during shutdown still have somewhere to go.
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
        // The project is reference counted, so it is let go with ExternalRelease after Detach and
        // not with delete. No application is needed: the start-up test calls this before Start. If
        // saving fails the test is marked as failed, but the path is still returned.
        auto* p = new CQuartoProject();
        const QString path = Path(name);
        p->InitNew(path);
        p->m_title = title;
        EXPECT_TRUE(p->Save());
        p->Detach();
        p->ExternalRelease();
        return path;
    }

    // Builds the application on the fakes and runs its start-up, returning the result of
    // InitInstance. Callers assert on it, because Frame() and everything reached through it depend
    // on a start that worked.
    bool Start(const QStringList& args = {}) {
        m_app = std::make_unique<COrdlApp>(&m_parts);
        // Must come before InitInstance, so that the single-instance check looks in this test's
        // folder. Otherwise a copy of the program already running for the same user could be taken
        // for the first instance.
        m_app->SetSingleInstanceFolderForTest(RunFolder());
        return m_app->InitInstance(args);
    }
    CMainFrame* Frame() const { return m_app->GetMainFrame(); }

    QTemporaryDir m_dir;
    std::vector<std::string> m_log;
    CScriptedPrompts m_prompts;
    FakeUi m_ui;
    FakeParts m_parts;
    // Declared last and therefore destroyed first. The application holds pointers into m_parts and
    // uses the prompts and UI services, so those members have to be there until it is gone.
    std::unique_ptr<COrdlApp> m_app;
};

TEST_F(ShellTest, StartUpRunsItsStepsInOrder) {
    const QString a = MakeProject("a.orp", "Alpha");
    // The count promises three entries, but only the first names a file: the second is empty and
    // the third is never written. The check at the end that no prompt was asked shows that such
    // gaps are passed over silently.
    WriteProfileInt("AutoLoad", "Count", 3);
    WriteProfileString("AutoLoad", "Project001", a);
    WriteProfileString("AutoLoad", "Project002", "");
    WriteProfileInt(QString(), "Show Welcome", 1);
    ASSERT_TRUE(Start());
    // Read from left to right: fonts and file types are ready before the point category is
    // registered, the plug-ins follow, the server is created when the root application exists but
    // the frame does not, and it starts only once the frame is there.
    const std::vector<std::string> expected = {"category(fonts=1,types=1)", "plugins",
                                               "wireless(root=1,frame=0)", "start(frame=1)"};
    EXPECT_EQ(m_log, expected);
    // The auto-loaded project is open, minimized, and not among the recent projects.
    CQuartoProject* project = Frame()->FindOpenProject(a);
    ASSERT_NE(project, nullptr);
    CChildWnd* wnd = Frame()->FindChild<CProjectWnd>(project);
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isMinimized());
    // A file opened by hand would be expected at the head of this list. Here the head is still a
    // supplied example, so auto-loading left the first place alone.
    EXPECT_NE((*m_app->GetRecentFileList())[0], a);
    EXPECT_TRUE((*m_app->GetRecentFileList())[0].endsWith("/Examples/Courier.orp"));
    // File types went into the registry store; ".ori" owned by another program stays so.
    std::u16string value;
    ASSERT_TRUE(
        RegReadString(HKEY_CLASSES_ROOT, u"ORDL.Project\\shell\\open\\command", u"", &value));
    // Unescaped, the expected ending is a quote, a space and then "%1" in quotes. The first quote
    // closes the program's path, so both the path and the file name may contain spaces and still
    // arrive as single arguments.
    EXPECT_TRUE(QString::fromStdU16String(value).endsWith("\" \"%1\""));
    // The Welcome dialog comes once the loop runs.
    Pump();
    ASSERT_EQ(m_ui.modal.size(), 1u);
    EXPECT_NE(m_ui.modal[0].find("CWelcomeDlg"), std::string::npos);
    EXPECT_TRUE(m_prompts.Asked().empty());
}

// The frame opens with its decorations inside the screen's available area, whatever the
// screen and its scale (the suite also runs on a 1400 x 1000 screen at a scale of 2, where
// the frame's own size is larger than the screen).
TEST_F(ShellTest, TheMainWindowOpensWithinTheAvailableScreenArea) {
    ASSERT_TRUE(Start());
    Pump();
    CMainFrame* frame = Frame();
    ASSERT_TRUE(frame->isVisible());
    const QRect area = frame->screen()->availableGeometry();
    // frameGeometry includes the title bar and borders, while geometry would leave them out and
    // let the decorations hang over the edge unnoticed. The streamed text prints both sizes so a
    // failure can be understood from the log.
    EXPECT_TRUE(area.contains(frame->frameGeometry()))
        << area.width() << "x" << area.height() << " holds " << frame->frameGeometry().width()
        << "x" << frame->frameGeometry().height() << " at " << frame->frameGeometry().x() << ","
        << frame->frameGeometry().y();
    // The lower bound shrinks with the screen. If 700 logical pixels are available, as on a 1400
    // pixel screen at scale 2, the frame must be at least 660 wide; with 1920 available the bound
    // is 960.
    EXPECT_GE(frame->width(), std::min(area.width() - 40, 960));
    const QImage shot = frame->grab().toImage();
    const QString dir = QStringLiteral(ORDL_SHOTS_DIR);
    QDir().mkpath(dir);
    // The ratio is part of the name so that runs of the suite at different scales do not overwrite
    // each other's pictures.
    shot.save(dir + QStringLiteral("/main-window-scale-%1.png").arg(frame->devicePixelRatioF()));
}

// The widget as shown (its grab, at its device pixel ratio), drawn at the logical size, and
// that logical picture enlarged to the device size (block by block and smoothly).
struct Shots {
    QImage shown, logical, blocks, smooth;
    qreal ratio;
};
// Draws the widget twice, once at its device pixel ratio and once at one pixel per logical unit,
// then enlarges the second to the size of the first. Comparing the two tells real fine drawing
// from mere scaling. The widget must be shown and laid out already, so callers pump first.
Shots Shoot(QWidget* w, const QString& name) {
    Shots s;
    s.ratio = w->devicePixelRatioF();
    s.shown = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    s.logical = QImage(w->size(), QImage::Format_RGB32);
    // A new QImage has undefined contents and render touches only what the widget paints. The fill
    // keeps unpainted pixels the same from run to run.
    s.logical.fill(Qt::black);
    w->render(&s.logical);
    for (QImage* enlarged : {&s.blocks, &s.smooth}) {
        *enlarged = QImage(s.shown.size(), QImage::Format_RGB32);
        // With the ratio set, the painter works in logical units, so a target of w->size() covers
        // the whole device image. At a ratio of 2, a 100 wide widget fills 200 pixels.
        enlarged->setDevicePixelRatio(s.ratio);
        QPainter p(enlarged);
        p.setRenderHint(QPainter::SmoothPixmapTransform, enlarged == &s.smooth);
        p.drawImage(QRect(QPoint(0, 0), w->size()), s.logical);
        // The painter is ended by hand because the image's ratio is changed next, and an image
        // should not be altered while a painter is active on it.
        p.end();
        enlarged->setDevicePixelRatio(1);
    }
    QDir().mkpath(ORDL_SHOTS_DIR);
    s.shown.save(QStringLiteral(ORDL_SHOTS_DIR "/%1-ratio-%2.png").arg(name).arg(s.ratio));
    s.logical.save(
        QStringLiteral(ORDL_SHOTS_DIR "/%1-ratio-%2-logical.png").arg(name).arg(s.ratio));
    return s;
}

// The device pixels of the logical areas that are far from both enlargements: the detail
// only a drawing at the device pixel ratio has.
int FinerPixels(const Shots& s, const std::vector<QRect>& areas) {
    // Compares the channel that differs most. For (200,100,50) and (230,141,50) the differences
    // are 30, 41 and 0, so the pair counts as far; with 140 in place of 141 it would not. Small
    // rounding and blending differences stay below the limit.
    auto far = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                         std::abs(qBlue(a) - qBlue(b))}) > 40;
    };
    // Areas are gathered in a region so that overlapping ones are counted once. Scaling rounds
    // outwards: at 1.5, an 18 x 17 area at (3,1) becomes 28 x 26 pixels at (4,1). Clipping to the
    // image keeps the pixel reads below in range.
    QRegion region;
    for (const QRect& a : areas)
        region += QRectF(QPointF(a.topLeft()) * s.ratio, QSizeF(a.size()) * s.ratio)
                      .toAlignedRect()
                      .intersected(s.shown.rect());
    int n = 0;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = s.shown.pixel(x, y);
                // A pixel counts only when it differs from both enlargements. Near an edge one of
                // them is often off by itself, blocks by its steps and smooth by its blur, so a
                // single comparison would count pixels that hold no extra detail.
                n += far(p, s.blocks.pixel(x, y)) && far(p, s.smooth.pixel(x, y));
            }
    return n;
}

// At a ratio of 1 the grab is the logical picture; above it, at least `least` device pixels
// of the areas show detail that no enlargement of the logical picture has.
void ExpectDrawnAtTheRatio(const Shots& s, const std::vector<QRect>& areas, int least,
                           const char* what) {
    // A fatal assertion here leaves only this helper, and the calling test goes on to its next
    // check. Empty areas are refused first, because a minimum worked out from their number would
    // be 0 and pass with nothing drawn.
    ASSERT_FALSE(areas.empty()) << what;
    // The pixel count reads all the pictures at the same coordinates, so their sizes must agree
    // before it is made.
    ASSERT_EQ(s.shown.size(), (QSizeF(s.logical.size()) * s.ratio).toSize()) << what;
    if (s.ratio == 1.0) {
        EXPECT_EQ(s.shown, s.logical) << what;
        return;
    }
    EXPECT_GE(FinerPixels(s, areas), least) << what;
}

// The command bar's pictures, the menus and the icon buttons (the suite runs this again at
// scales 1.5 and 2) are drawn in device pixels, not as their logical pictures enlarged.
TEST_F(ShellTest, TheBarAndTheMenusAreDrawnAtTheDevicePixelRatio) {
    ASSERT_TRUE(Start());
    Frame()->resize(900, 600);
    Pump(100);
    CFlatBar* bar = Frame()->GetToolBar();
    ASSERT_TRUE(bar && bar->isVisible());
    std::vector<QRect> pictures;
    for (int i = 0; i < bar->GetCount(); ++i) {
        // Hidden items have an empty rectangle and items without a picture have a negative
        // m_image; both are left out. The 18 x 17 box is centred on the item's height: for a top
        // of 1 and a height of 22 it starts at 1 + 11 - 9 = 3.
        const QRect r = bar->ItemRect(i);
        if (!r.isEmpty() && bar->GetItem(i)->m_image >= 0)
            pictures.push_back(QRect(r.left() + 2, r.top() + r.height() / 2 - 9, 18, 17));
    }
    // The minimum is a total over the pictures, not a limit for each one: five pictures need 100
    // finer pixels between them.
    ExpectDrawnAtTheRatio(Shoot(bar, "bar"), pictures, 20 * int(pictures.size()),
                          "the bar's pictures");

    QMenu* file = Frame()->GetMenuBarPopup(0);
    file->popup(Frame()->mapToGlobal(QPoint(10, 30)));
    Pump(100);
    std::vector<QRect> items, images;
    for (QAction* a : file->actions()) {
        if (a->isSeparator()) continue;
        const QRect r = file->actionGeometry(a);
        items.push_back(r);
        // The picture sits in the first 24 pixels of an item. Measuring that strip separately
        // means that sharp text cannot make up for a blurred picture.
        if (!a->icon().isNull()) images.push_back(QRect(r.left(), r.top(), 24, r.height()));
    }
    const Shots menu = Shoot(file, "menu");
    ExpectDrawnAtTheRatio(menu, images, 40 * int(images.size()), "the menu's pictures");
    ExpectDrawnAtTheRatio(menu, items, 250 * int(items.size()), "the menu's items");
    file->hide();

    // The dialog is opened with show and not run modally, so the test keeps control and FakeUi is
    // not involved. Its icon buttons are found by type, and mapTo turns their positions into the
    // dialog's coordinates, which are those of the grab.
    CWelcomeDlg welcome(Frame());
    welcome.show();
    Pump(50);
    std::vector<QRect> icons;
    for (QWidget* child : welcome.findChildren<QWidget*>())
        if (dynamic_cast<CIconButton*>(child))
            icons.push_back(QRect(child->mapTo(&welcome, QPoint(0, 0)), child->size()));
    EXPECT_EQ(icons.size(), 3u);
    ExpectDrawnAtTheRatio(Shoot(&welcome, "welcome"), icons, 40 * int(icons.size()),
                          "the Welcome dialog's icon buttons");
    welcome.hide();
}

// A frame too narrow for its menus shows the menu bar's "more" button: its chevron is the
// program's drawing, in the button's ink, at the device pixel ratio.
TEST_F(ShellTest, TheMenuBarsMoreButtonShowsAChevronDrawnAtTheRatio) {
    ASSERT_TRUE(Start());
    Frame()->resize(160, 400);
    Pump(100);
    // This is the object name Qt itself gives the menu bar's extension button. It is internal to
    // Qt, so the null check below is what reports a Qt that names it differently.
    auto* more =
        Frame()->menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(more->isVisible()) << "the menus do not fit in 160 pixels";
    const Shots shot = Shoot(more, "menubar-more");
    const QColor ink = more->palette().color(QPalette::ButtonText);
    const QColor ground = more->palette().color(QPalette::Button);
    int inked = 0;
    for (int y = 0; y < shot.shown.height(); ++y)
        for (int x = 0; x < shot.shown.width(); ++x) {
            const QColor c = shot.shown.pixelColor(x, y);
            const auto far = [&](const QColor& o) {
                return std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) +
                       std::abs(c.blue() - o.blue());
            };
            // A pixel is ink when it is less than half as far from the ink as from the ground.
            // With black ink on grey 240, grey 70 counts (210 against 510 / 2 = 255) and grey 90
            // does not (270 against 450 / 2 = 225), so faint edge pixels are ignored.
            inked += far(ink) < far(ground) / 2 ? 1 : 0;
        }
    // The minimum grows with the area of a pixel's worth of drawing: 4 at a ratio of 1, 9 at 1.5
    // and 16 at 2.
    EXPECT_GE(inked, int(4 * shot.ratio * shot.ratio)) << "a chevron in the button's ink";
    ExpectDrawnAtTheRatio(shot, {QRect(QPoint(0, 0), more->size())}, 8, "the more button");
}

// The frame's icon offers the usual sizes and gives each one drawn at that size, as the
// desktop asks for them (none is drawn before).
TEST_F(ShellTest, TheFramesIconIsDrawnAtEachSizeTheDesktopAsksFor) {
    ASSERT_TRUE(Start());
    const QIcon icon = Frame()->windowIcon();
    const QList<QSize> offered = icon.availableSizes();
    EXPECT_EQ(offered, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
    // 20 is deliberately not among the sizes offered above: a size in between must be drawn for
    // itself as well, not scaled from a neighbour. QImage equality also looks at the format, which
    // is why both sides are converted.
    for (int side : {16, 20, 48, 64}) {
        SCOPED_TRACE(side);
        const QImage drawn = icon.pixmap(side).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(drawn.size(), QSize(side, side));
        EXPECT_EQ(drawn,
                  DrawIconResource(IDI_PROGRAM, side).convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(ShellTest, ForeignExtensionIsKeptButProjectsAreTakenOver) {
    // Written after the registry was reset and before Start, so start-up meets both extensions as
    // already owned by another program and has to decide about each.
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
    // Start-up has filled the log already. After this the handler is called directly, with no
    // pumping before the check, so the result does not depend on when the real timer fires.
    m_log.clear();
    Frame()->OnTimer(1);
    EXPECT_EQ(m_log, (std::vector<std::string>{"poll", "idle:Alpha", "idle:Beta"}));
    m_log.clear();
    // The log would show a poll or a pathway run. It stays empty, so none of these ids falls
    // through to the work that belongs to timer 1.
    for (UINT id : {50u, 77u, 99u}) Frame()->OnTimer(id);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ShellTest, ChildRegistryFindsProjectsAndWindows) {
    ASSERT_TRUE(Start());
    const QString a = MakeProject("Alpha.orp", "Alpha");
    CQuartoProject* pa = m_app->OpenDocumentFile(a);
    CQuartoProject* pb = m_app->OpenDocumentFile(MakeProject("Beta.orp", "Beta"));
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(Frame()->FindOpenProject("alpha.ORP"), pa);  // by name, any case
    EXPECT_EQ(Frame()->FindOpenProject(a.toUpper()), pa);  // by path, any case
    EXPECT_EQ(Frame()->FindOpenProject("Gamma.orp"), nullptr);
    EXPECT_EQ(Frame()->FindChild<CProjectWnd>(pb)->GetProject(), pb);
    EXPECT_EQ(Frame()->FindChild(CChildWnd::kDesignWnd, pa), nullptr);
    // Opening it again only raises it; a data file opens its project.
    EXPECT_EQ(m_app->OpenDocumentFile(Path("Alpha.ORD")), pa);
    // OpenDocumentFile was called three times but there are two windows, since the third call
    // found a project that was open already.
    EXPECT_EQ(Frame()->Children().size(), 2u);
    // Closing the window ends the project and its registration.
    Frame()->FindChild<CProjectWnd>(pa)->close();
    // The lookup goes by name because closing the window ended the project: pa must not be
    // dereferenced from here on.
    EXPECT_EQ(Frame()->FindOpenProject("Alpha.orp"), nullptr);
    EXPECT_EQ(Frame()->Children().size(), 1u);
}

TEST_F(ShellTest, CommandsRouteFromActiveChildToFrameToApplication) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_FILE_SAVE));    // no child: nobody handles it
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_APP_ABOUT));     // the frame's
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_HELP_FINDER));   // frame, then application
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EXPORT_HTML));  // a later window's command
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    // Routing starts at the active child, so the project window is brought to the top before the
    // commands it handles are asked about again.
    Frame()->FindChild<CProjectWnd>(p)->BringToTop();
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_FILE_SAVE));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_PROJECT_NEW_SESSION));  // no page yet
    p->m_lockDataPathway = 1;
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_DATA_OPTIONS));
    // The wireless item tells the server's state in its text.
    CCmdUI ui(ID_WIRELESS_ENABLE);
    // Sends the update request along the frame's route as a menu would before it is shown. The
    // handler's answers stay in ui, where the next two checks read them.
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
    // Answers are queued before the call that asks, because close runs the prompt and uses the
    // answer before it returns.
    m_prompts.Answer(IDCANCEL);
    wnd->close();
    EXPECT_TRUE(Frame()->IsChild(wnd));
    // Yes whose save fails: the window stays and the user is told.
    p->SetPathName(Path("missing/a.orp"));
    // The new path lies in a folder that was never created, which is what makes the save fail.
    // Clearing the prompts starts the record afresh, so the count of two below means the question
    // and then the failure message.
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
    // Lifted again so that the last closes are decided by the user's answer alone and not by the
    // lock.
    p->SetSynchronising(FALSE);
    // The frame's close stops at a project window that stays open.
    m_prompts.Clear();
    m_prompts.Answer(IDCANCEL);
    // QWidget::close returns false when the close event is refused. One project window that the
    // user keeps open is enough to keep the whole frame open.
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
    // The id is copied now because a successful SaveAs closes this project and opens another. The
    // last check can then compare ids without reading through p.
    const uint32_t id = p->GetProjectId();
    // The folder does not exist, so the first SaveAs has to fail. It runs before the good one to
    // show that a failure leaves the old project open, with the same object and the same id.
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
    // The ten characters of the name and the closing NUL make the length field 11, stored with its
    // low byte first as 0b 00 00 00. The name's bytes follow the eight byte header.
    const QByteArray good = BuildHandOff("/tmp/a.orp");
    EXPECT_EQ(good.toHex(' '),
              QByteArray("4e 45 50 4f 0b 00 00 00 2f 74 6d 70 2f 61 2e 6f 72 70 00"));
    // The result is 1 for a whole message, 0 when more bytes are still to come and -1 for one that
    // can never become valid. A reader on a socket must therefore wait on 0 and give up on -1.
    EXPECT_EQ(ParseHandOff(good, &name), 1);
    EXPECT_EQ(name, "/tmp/a.orp");
    EXPECT_EQ(ParseHandOff(BuildHandOff(""), &name), 1);
    EXPECT_TRUE(name.isEmpty());
    struct Case {
        const char* what;
        QByteArray bytes;
        int expected;
    };
    // The length reads 0x1002, or 4098, and no name bytes follow. The expected -1 rather than 0
    // shows that an oversized length is refused from the header alone, without waiting for or
    // storing that much data.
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
    // The sender keeps to the bound as well: a name that is too long yields an empty message and
    // not one the receiver would reject.
    EXPECT_TRUE(BuildHandOff(QString(5000, 'a')).isEmpty());
}

TEST_F(ShellTest, SecondProcessHandsItsFileToTheRunningOne) {
    ASSERT_TRUE(Start());
    const QString a = MakeProject("a.orp", "Alpha");
    auto runSecond = [&](const QStringList& args) {
        QProcess second;
        // The second process shares only the runtime folder, through which it finds the first. Its
        // registry store is a separate one, so its start-up cannot change settings the running
        // instance uses, and the offscreen platform lets it run without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", RunFolder());
        env.insert("ORDL_REGISTRY_DIR", m_dir.path() + "/registry2");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A leak report at exit would change the exit code, which is checked below. It is switched
        // off here so that this code speaks only for the hand-off.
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
    // Without a file name the hand-off must open nothing, so there is still no child window.
    EXPECT_TRUE(Frame()->Children().empty());
    runSecond({a});
    // The second process may exit before the first has finished opening the file, so the project
    // is awaited for up to ten seconds while the loop keeps running.
    QElapsedTimer t;
    t.start();
    while (!Frame()->FindOpenProject(a) && t.elapsed() < 10000) Pump(20);
    EXPECT_NE(Frame()->FindOpenProject(a), nullptr);
    EXPECT_TRUE(m_prompts.Asked().empty());
}

// ---- rendered windows (saved for a look) ----

void Save(const QImage& image, const char* name) {
    // mkpath succeeds when the folder exists already, so each caller can go straight to saving.
    // The assertions leave only this helper: a failed save marks the test as failed, but its later
    // checks still run.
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
    EXPECT_EQ(QColor(w.pixel(5, 5)),
              ColorRefToQColor(Blend(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_WINDOW), 200)));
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
    // Makes one item the active one, so that the saved picture also shows how a selected item
    // looks. The pixel checks below read the column and the frame, away from any text.
    file->setActiveAction(file->actions().at(3));
    Pump(100);
    const QImage m = file->grab().toImage();
    Save(m, "menu.png");
    // The image column is the blended face colour, the frame grey.
    EXPECT_EQ(QColor(m.pixel(10, m.height() - 4)), ColorRefToQColor(GetMenuColours().imageColumn));
    EXPECT_EQ(QColor(m.pixel(0, m.height() / 2)), ColorRefToQColor(GetMenuColours().grey));
    file->hide();
}

// Every item of the frame's menus, its submenus and the Welcome dialog's recent-project menu
// is drawn whole at the width the menu gives it: drawn again much wider, the same pixels.
TEST_F(ShellTest, MenuTextsAreNeverCutOnTheRight) {
    // A long name is put in the recent list before Start, so that the File menu and the menu built
    // below both have an item that is hard to fit.
    WriteProfileString("MRU", "File1",
                       "/home/someone/Projects/Field Work/Northern Water Pump Stations.orp");
    ASSERT_TRUE(Start());
    Frame()->resize(900, 600);
    std::vector<QMenu*> menus;
    for (int i = 0; Frame()->GetMenuBarPopup(i); ++i) menus.push_back(Frame()->GetMenuBarPopup(i));
    CCoolMenu welcome;
    QMenu recent;
    for (int k = 0; k < m_app->GetRecentFileList()->GetSize(); ++k)
        if (!(*m_app->GetRecentFileList())[k].isEmpty())
            recent.addAction(m_app->GetRecentFileList()->GetDisplayName(k));
    recent.addAction("More projects...");
    welcome.ConvertMenu(&recent, TRUE);
    menus.push_back(&recent);
    int checked = 0;
    // The list grows while it is walked, because submenus are added at its end. An index stays
    // valid when the vector reallocates, where a range-based loop would not. Submenus of submenus
    // are reached the same way.
    for (size_t at = 0; at < menus.size(); ++at) {
        QMenu* menu = menus[at];
        menu->popup(Frame()->mapToGlobal(QPoint(10, 30)));  // opening it converts it
        Pump(20);
        for (QAction* action : menu->actions())
            if (action->menu()) menus.push_back(action->menu());
        if (at == 0) Save(menu->grab().toImage(), "menu_file.png");
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || action->text().isEmpty()) continue;
            const int width = menu->actionGeometry(action).width();
            QStyleOptionMenuItem opt;
            opt.initFrom(menu);
            opt.state = QStyle::State_Enabled;
            opt.menuItemType =
                action->menu() ? QStyleOptionMenuItem::SubMenu : QStyleOptionMenuItem::Normal;
            // The shortcut after the tab is aligned to the right and would move with the width, so
            // it is left out. With no tab, indexOf gives -1, and QString::left returns the whole
            // text for a negative length.
            opt.text = action->text().left(action->text().indexOf('\t'));  // the left part
            auto draw = [&](int w) {
                QImage image(w, 23, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::black);
                QPainter p(&image);
                opt.rect = QRect(0, 0, w, 23);
                menu->style()->drawControl(QStyle::CE_MenuItem, &opt, &p, menu);
                return image;
            };
            const QImage fitted = draw(width), wide = draw(width + 300);
            // The arrow of a submenu item also sits at the right edge and moves with the width, so
            // its 14 pixels are not compared.
            const int right = action->menu() ? width - 14 : width;
            // Skips the 24 pixel image column and compares the rest. For an item 150 wide that is
            // 126 columns, or 112 with a submenu. Text cut off at the fitted width would differ
            // from the wide drawing within that range.
            EXPECT_EQ(fitted.copy(24, 0, right - 24, 23), wide.copy(24, 0, right - 24, 23))
                << opt.text.toStdString() << " (" << width << " pixels)";
            ++checked;
        }
        menu->hide();
    }
    // Guards against passing on nothing: menus that came up empty would otherwise leave no item to
    // fail.
    EXPECT_GT(checked, 30);
}

// Each popup of the bar, opened as a user opens it (Alt and the title's letter, or a click on
// the title), shows every command its menu resource gives it, submenus included, drawn by the
// program's menu style with the commands' images.
TEST_F(ShellTest, EachMenuOfTheBarShowsItsCommandsWhenTheUserOpensIt) {
    ASSERT_TRUE(Start());
    Frame()->show();
    Frame()->activateWindow();
    // The simulated Alt key needs an active window to act on the menu bar, so the test does not go
    // on until the frame has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    std::vector<std::set<UINT>> expected;
    const MenuEntry* entries = FindMenuResource(IDR_MAINFRAME);
    // Each round consumes one top-level popup with all that is nested in it, which is why the loop
    // itself has no step. For popup, item, popup, item, end, end the depth runs 1, 1, 2, 2, 1, 0
    // and the round stops. Commands of submenus land in the set of their top-level menu.
    for (size_t pos = 0; entries[pos].kind == MenuEntryKind::kPopup;) {
        std::set<UINT> ids;
        int depth = 0;
        do {
            const MenuEntry& e = entries[pos++];
            if (e.kind == MenuEntryKind::kPopup) ++depth;
            if (e.kind == MenuEntryKind::kEnd) --depth;
            // The first recent-file id is not demanded, since what stands in its place depends on
            // the recent list and not on the menu resource alone.
            if (e.kind == MenuEntryKind::kItem && e.id != ID_FILE_MRU_FIRST) ids.insert(e.id);
        } while (depth > 0);
        expected.push_back(ids);
    }
    int withImage = 0;
    // Collects the command ids of a menu and its submenus into one set. It is a std::function
    // because a lambda held in an auto variable cannot name itself to recurse.
    std::function<void(QMenu*, std::set<UINT>*)> shown = [&](QMenu* menu, std::set<UINT>* ids) {
        EXPECT_EQ(menu->style(), Frame()->GetMenuManager().Style()) << menu->title().toStdString();
        for (QAction* a : menu->actions()) {
            if (QMenu* sub = a->menu()) shown(sub, ids);
            // Actions without a command, such as separators, carry no data, which converts to 0
            // and is passed over.
            if (const UINT id = a->data().toUInt()) {
                ids->insert(id);
                if (HasCommandImage(id)) {
                    EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
                    ++withImage;
                }
            }
        }
    };
    QMenuBar* bar = Frame()->menuBar();
    const QList<QAction*> titles = bar->actions();
    // Fatal on purpose, because expected is indexed by the position of each title below.
    ASSERT_EQ(size_t(titles.size()), expected.size());
    for (int i = 0; i < titles.size(); ++i) {
        QMenu* menu = titles[i]->menu();
        ASSERT_NE(menu, nullptr);
        if (i == 0)
            QTest::keyClick(Frame(), Qt::Key_F, Qt::AltModifier);  // "&File"
        else
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(titles[i]).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000))
            << titles[i]->text().toStdString();
        std::set<UINT> ids;
        shown(menu, &ids);
        for (UINT id : expected[i])
            EXPECT_TRUE(ids.count(id)) << titles[i]->text().toStdString() << ": command " << id;
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000);
        // The first Escape closes the popup but can leave its title active in the bar. A second
        // one releases it, so that the next click opens a menu instead of acting on a bar still in
        // keyboard mode.
        if (bar->activeAction()) QTest::keyClick(bar, Qt::Key_Escape);
    }
    EXPECT_GT(withImage, 5);
}

// Design Settings belongs to the design window: with none open (and with no project at all)
// neither the submenu nor its commands can be chosen.
TEST_F(ShellTest, ProjectCommandsThatNoOpenWindowHandlesAreDisabled) {
    ASSERT_TRUE(Start());
    QMenu* edit = Frame()->GetMenuBarPopup(1);
    ASSERT_NE(edit, nullptr);
    QAction* settings = nullptr;
    for (QAction* a : edit->actions())
        if (a->menu() && a->text().contains("Design")) settings = a;
    ASSERT_NE(settings, nullptr);
    auto check = [&](const char* when) {
        // Sending the signal by hand runs whatever the menu does before it opens, which is where
        // the items are brought up to date, without a popup appearing on the screen.
        emit edit->aboutToShow();
        EXPECT_FALSE(settings->isEnabled()) << when;
        for (QAction* a : settings->menu()->actions()) {
            if (a->isSeparator()) continue;
            EXPECT_FALSE(a->isEnabled()) << when << ": " << a->text().toStdString();
        }
    };
    check("no project");
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    Frame()->FindChild<CProjectWnd>(p)->BringToTop();
    Pump(20);
    check("only the project window");
}

// The idle text comes back whenever a prompt goes.
TEST_F(ShellTest, TheStatusBarReturnsToReadyAfterEveryPrompt) {
    ASSERT_TRUE(Start());
    QStatusBar* bar = Frame()->statusBar();
    EXPECT_EQ(bar->currentMessage(), "Ready");
    // Two rounds show that the idle text is restored again after a later prompt, not only the
    // first time. sendEvent delivers at once, so no pumping is needed between a tip and its check.
    for (int round = 0; round < 2; ++round) {
        QStatusTipEvent tip("Open an existing project");
        QApplication::sendEvent(Frame(), &tip);
        EXPECT_EQ(bar->currentMessage(), "Open an existing project");
        QStatusTipEvent gone("");
        QApplication::sendEvent(Frame(), &gone);
        EXPECT_EQ(bar->currentMessage(), "Ready") << round;
    }
    bar->showMessage("Saved", 10);  // a timed message too
    // Waits for the message's own timer for at most 100 passes of 20 ms, about two seconds, and
    // stops as soon as the idle text is back.
    for (int i = 0; i < 100 && bar->currentMessage() != "Ready"; ++i) Pump(20);
    EXPECT_EQ(bar->currentMessage(), "Ready");
}

// What a newcomer meets first, in the program folder the build made: the recent list names
// three examples that open, New Project starts from the template's title page, and F1 shows
// a help page whose links all lead somewhere.
TEST_F(ShellTest, ANewcomersFirstStartOffersExamplesThatOpenAndHelpThatShows) {
    const QString folder = QFileInfo(QStringLiteral(ORDL_PROGRAM)).absolutePath();
    // Written before Start so that the recent list is built from the program folder of the build,
    // where the examples and the help pages are.
    WriteProfileString(QString(), "PathX", folder);
    ASSERT_TRUE(Start());
    CRecentFileList* recent = m_app->GetRecentFileList();
    for (int k = 0; k < 3; ++k) {
        const QString path = (*recent)[k];
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFileInfo::exists(path));
        CQuartoProject* p = m_app->OpenDocumentFile(path);
        ASSERT_NE(p, nullptr);
        // The second page, at index 1, is drawn further down, so an example must have at least
        // two.
        EXPECT_GE(p->GetPageCount(), 2);
        int points = 0;
        for (int i = 0; i < p->GetPageCount(); ++i) points += p->GetPage(i)->GetPointCount();
        EXPECT_GE(points, 6);
        EXPECT_FALSE(p->m_title.isEmpty());
        // Its first page of questions, as the handheld shows it (to look at).
        CPageView view;
        ASSERT_TRUE(view.Create(nullptr, 1));
        view.GetWidget()->resize(240, 320);
        view.GetWidget()->show();
        view.SetPage(p->GetPage(1), FALSE);
        view.GetWidget()->repaint();
        view.GetWidget()->repaint();  // the controls were placed by the first paint
        Save(view.GetWidget()->grab().toImage(),
             ("example_" + QFileInfo(path).baseName() + ".png").toUtf8().constData());
        view.DestroyWindow();
    }
    EXPECT_TRUE(m_prompts.Asked().empty()) << "every example opens without a message";

    // FakeUi returns this path when the New Project command asks where to save, so the whole
    // command runs without a dialog.
    m_ui.saveName = Path("Mine.orp");
    Frame()->ExecuteCommand(ID_FILE_NEW);
    CQuartoProject* mine = Frame()->FindOpenProject(Path("Mine.orp"));
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->GetPageCount(), 1);
    EXPECT_EQ(mine->GetPage(0)->m_caption, "Title Page");

    m_ui.opened.clear();
    Frame()->ExecuteCommand(ID_HELP_FINDER);
    ASSERT_EQ(m_ui.opened.size(), 1u);
    const QString index = m_ui.opened[0].toLocalFile();
    EXPECT_EQ(index, folder + "/Help/index.html");
    ASSERT_TRUE(QFileInfo::exists(index));
    // Every page is well-formed (checked by xmllint) and its local links resolve.
    const QDir help = QFileInfo(index).dir();
    const QStringList pages = help.entryList({"*.html"});
    EXPECT_GE(pages.size(), 4);
    // Captures a quoted href or src value that has neither a colon nor a hash in it. So
    // "pages/a.html" is checked, while web addresses and values with an anchor do not match and
    // are passed over.
    const QRegularExpression link(R"re((?:href|src)="([^"#:]+)")re");
    for (const QString& page : pages) {
        QFile f(help.filePath(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        for (auto m = link.globalMatch(html); m.hasNext();) {
            const QString target = m.next().captured(1);
            EXPECT_TRUE(QFileInfo::exists(help.filePath(target)))
                << page.toStdString() << " -> " << target.toStdString();
        }
        QProcess lint;
        lint.start("xmllint", {"--noout", help.filePath(page)});
        // When xmllint is not installed the process never starts, and the check for well-formed
        // pages is skipped without failing. The links are still checked.
        if (lint.waitForStarted(5000)) {
            lint.waitForFinished(10000);
            EXPECT_EQ(lint.exitCode(), 0)
                << page.toStdString() << lint.readAllStandardError().toStdString();
        }
    }
}

// ---- colours, strings and the small dialogs ----

TEST(MenuColours, BlendDividesEachProductSeparately) {
    struct Case {
        COLORREF a, b;
        int w;
        COLORREF expected;
    };
    // The weight is the second colour's share out of 255. In the first row, red is 212 * 40 / 255
    // = 33 plus 255 * 215 / 255 = 215, which makes 248. Each product drops its fraction before the
    // sum. A weight of 0 gives the first colour unchanged, and 255 gives the second.
    const Case cases[] = {
        {RGB(212, 208, 200), RGB(255, 255, 255), 215, RGB(248, 247, 246)},
        {RGB(10, 36, 106), RGB(255, 255, 255), 178, RGB(181, 188, 210)},
        {RGB(255, 0, 0), RGB(0, 0, 255), 127, RGB(128, 0, 127)},
        // 1 * 127 / 255 and 1 * 128 / 255 both drop to 0: no rounding of the sum.
        {RGB(1, 1, 1), RGB(1, 1, 1), 128, RGB(0, 0, 0)},
        {RGB(10, 20, 30), RGB(200, 100, 50), 0, RGB(10, 20, 30)},
        {RGB(10, 20, 30), RGB(200, 100, 50), 255, RGB(200, 100, 50)},
    };
    for (const Case& c : cases) EXPECT_EQ(Blend(c.a, c.b, c.w), c.expected) << c.w;
}

TEST(MenuColours, EachRoleIsItsBlendOfTheSystemColours) {
    // Brings the table up to date with the current system colours first, so that the values read
    // through the reference below and the colours blended here come from the same source.
    UpdateMenuColours(FALSE);
    const MenuColours& m = GetMenuColours();
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    const COLORREF hl = GetSysColor(COLOR_HIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    struct Role {
        const char* name;
        COLORREF have, want;
    };
    const Role roles[] = {
        {"text background", m.textBackground, Blend(face, window, 215)},
        {"image column", m.imageColumn, Blend(face, window, 39)},
        {"selection fill", m.selectionFill, Blend(hl, window, 178)},
        {"check fill", m.checkFill, Blend(hl, window, 200)},
        {"selected check fill", m.selectedCheckFill, Blend(hl, window, 127)},
        {"image shadow", m.imageShadow, Blend(hl, shadow, 200)},
        {"frame", m.frame, hl},
        {"text", m.text, GetSysColor(COLOR_MENUTEXT)},
        {"grey", m.grey, GetSysColor(COLOR_GRAYTEXT)},
    };
    for (const Role& r : roles) EXPECT_EQ(r.have, r.want) << r.name;
}

TEST(DesignerStrings, EveryCommandHasAPromptAndATip) {
    // These tests run without an application object, so the string table has to be filled here.
    // The same holds for the next test.
    RegisterDesignerStrings();
    std::vector<UINT> ids;
    for (UINT menu : {UINT(IDR_MAINFRAME), UINT(IDR_CONTEXT_MENUS)}) {
        const MenuEntry* e = FindMenuResource(menu);
        ASSERT_NE(e, nullptr);
        // A closing entry met at depth 0 ends the whole resource, while one met deeper only closes
        // a popup. For popup, item, end, end the first end lowers the depth from 1 to 0 and the
        // second leaves the loop.
        for (int depth = 0;; ++e) {
            if (e->kind == MenuEntryKind::kPopup) ++depth;
            if (e->kind == MenuEntryKind::kItem) ids.push_back(e->id);
            if (e->kind == MenuEntryKind::kEnd && depth-- == 0) break;
        }
    }
    for (UINT bar : {128u, 130u, 131u, 133u, 181u}) {
        size_t n = 0;
        const UINT* buttons = FindToolBarResource(bar, &n);
        ASSERT_NE(buttons, nullptr) << bar;
        for (size_t i = 0; i < n; ++i)
            if (buttons[i]) ids.push_back(buttons[i]);
    }
    for (UINT id : ids) {
        QString text;
        ASSERT_TRUE(LoadString(id, &text)) << id;
        // The break must lie strictly inside the text: the prompt before it and the tip after it
        // both need at least one character. A text with no break gives -1 and fails the first
        // check.
        const qsizetype nl = text.indexOf('\n');
        EXPECT_GT(nl, 0) << id;
        EXPECT_LT(nl, text.size() - 1) << id;
    }
    EXPECT_EQ(LoadString(ID_EXPORT_HTML),
              "Export the selected session(s) to a HTML page...\nExport to HTML");
    // The bar's tip stops at the first line break or full stop; the prompt at the break.
    EXPECT_EQ(CommandTooltip(ID_VIEW_HORIZONTAL), "Display session data in columns");
    EXPECT_EQ(CommandPrompt(ID_VIEW_HORIZONTAL), "Display session data in columns.");
}

TEST(DesignerStrings, TitlesAndMessagesReadAsTheUserKnowsThem) {
    RegisterDesignerStrings();
    const std::pair<UINT, const char*> strings[] = {
        {128, "Orrindale"},
        {129, "%s - Project"},
        {130, "%s - Project Design"},
        {131, "%s - Database"},
        {132, "Wireless Activity"},
        {133, "%s - Session"},
        {134, "%s - Script"},
        {135, "%s - Periscope"},
        {256, "Save changes to project %s before closing?"},
        {257, "Unable to create new project."},
        {258, "Orrindale was unable to open the project."},
        {294,
         "This project's session database has been temporarily locked while new "
         "sessions are synchronised over the wireless server.\n\nPlease wait a moment "
         "and try this operation again, or if difficulties persist, switch off the "
         "wireless server via the Tools menu."},
        {298,
         "The Design window and the Session window cannot both be open at the same "
         "time."},
        {299, "You already have a project session open.  Would you like to close it?"},
    };
    for (const auto& [id, text] : strings) EXPECT_EQ(LoadString(id), QString(text)) << id;
}

TEST_F(ShellTest, AutoLoadDialogRewritesTheListOnlyOnOk) {
    ASSERT_TRUE(Start());
    // Written after Start, because the files named here do not exist and start-up would otherwise
    // try to open them.
    WriteProfileInt("AutoLoad", "Count", 3);
    for (const char* n : {"1", "2", "3"})
        WriteProfileString("AutoLoad", QString("Project00") + n, Path(QString("p%1.orp").arg(n)));
    WriteProfileInt("AutoLoad", "Minimize", 0);
    WriteProfileInt(QString(), "Show Welcome", 1);
    {
        CAutoLoadDlg dlg(Frame());
        ASSERT_EQ(dlg.List()->count(), 3);
        EXPECT_FALSE(dlg.Minimize()->isChecked());
        EXPECT_TRUE(dlg.ShowWelcome()->isChecked());
        EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
        // Removing the middle entry shows that the list is renumbered: p3 moves from Project003 to
        // Project002 and the count drops to 2. The button follows the selection, so it is disabled
        // again once the selected row has gone.
        dlg.List()->item(1)->setSelected(true);
        EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
        dlg.Remove();
        EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
        dlg.Minimize()->setChecked(true);
        dlg.ShowWelcome()->setChecked(false);
        dlg.accept();
    }
    // The default of -1 cannot be mistaken for a stored count, so a missing value would fail the
    // check as well.
    EXPECT_EQ(GetProfileInt("AutoLoad", "Count", -1), 2u);
    EXPECT_EQ(GetProfileString("AutoLoad", "Project001"), Path("p1.orp"));
    EXPECT_EQ(GetProfileString("AutoLoad", "Project002"), Path("p3.orp"));
    EXPECT_EQ(GetProfileString("AutoLoad", "Project003"), Path("p3.orp"));  // left, ignored
    EXPECT_EQ(GetProfileInt("AutoLoad", "Minimize", 0), 1u);
    EXPECT_EQ(GetProfileInt(QString(), "Show Welcome", 1), 0u);
    {
        // The same kinds of change are made again but the dialog is rejected, and the two checks
        // after this block must still find the values from the first time.
        CAutoLoadDlg dlg(Frame());
        dlg.List()->item(0)->setSelected(true);
        dlg.Remove();
        dlg.Minimize()->setChecked(false);
        dlg.reject();
    }
    EXPECT_EQ(GetProfileInt("AutoLoad", "Count", -1), 2u);
    EXPECT_EQ(GetProfileInt("AutoLoad", "Minimize", 0), 1u);
}

TEST_F(ShellTest, AddPointListsTypesAndPluginsAndScansOncePerRun) {
    // The registry key below spells the same id as text. The last eight bytes, 1 to 8, are written
    // there as 0102-030405060708, so the two must be changed together.
    const CLSID camera = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\{12345678-9ABC-DEF0-0102-030405060708}", u"",
                   u"ORDL.Snapwell");
    m_parts.plugins.classes = {camera};
    ASSERT_TRUE(Start());
    WriteProfileInt("Design", "Show Advanced Points", 0);
    // Start-up logs the plug-in registration too. Only with the log cleared do the two lines
    // expected below show that opening the dialog causes the scan.
    m_log.clear();
    auto listed = [](CAddPointDlg& dlg) {
        std::vector<std::pair<QString, int>> items;
        for (int i = 0; i < dlg.List()->count(); ++i)
            items.emplace_back(dlg.List()->item(i)->text(),
                               dlg.List()->item(i)->data(Qt::UserRole).toInt());
        return items;
    };
    using Items = std::vector<std::pair<QString, int>>;
    Items offered;
    {
        CAddPointDlg dlg(Frame());
        EXPECT_EQ(m_log, (std::vector<std::string>{"plugins", "enumerate"}));
        EXPECT_EQ(listed(dlg),
                  (Items{{"Boolean", 1}, {"Selection", 2}, {"Edit", 3}, {"Drop List", 4}}));
        EXPECT_FALSE(dlg.InsertButton()->isEnabled());
        dlg.Advanced()->click();
        // In this order, every type and then the plug-in.
        for (const auto& item : Items{{"Boolean", 1},
                                      {"Selection", 2},
                                      {"Edit", 3},
                                      {"Drop List", 4},
                                      {"Timestamp", 6},
                                      {"Outlook", 8},
                                      {"Math", 9},
                                      {"Sketch", 11},
                                      {"Link", 5},
                                      {"Layout", 7},
                                      {"Logic", 10},
                                      {"File", 13},
                                      {"Camera", 12}})
            offered.push_back(item);
        EXPECT_EQ(listed(dlg), offered);
        // The last row is the plug-in. Choosing it checks that the dialog passes on the class id
        // along with the type code, as the code alone could not tell one plug-in from another.
        dlg.List()->item(int(offered.size()) - 1)->setSelected(true);
        EXPECT_TRUE(dlg.InsertButton()->isEnabled());
        dlg.Insert();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.m_typeCode, offered.back().second);
        if (offered.back().second == 12) {
            EXPECT_TRUE(IsEqualGUID(dlg.m_pluginClass, camera));
        }
    }
    EXPECT_EQ(GetProfileInt("Design", "Show Advanced Points", 0), 1u);
    {
        // A second opening in the run does not scan again; the choice is kept only by
        // Insert.
        CAddPointDlg dlg(Frame());
        // Still the two lines of the first opening, although this is a new dialog object: the
        // result of the scan outlives the dialog that made it.
        EXPECT_EQ(m_log.size(), 2u);
        EXPECT_EQ(dlg.List()->count(), int(offered.size()));
        dlg.Advanced()->click();
        EXPECT_EQ(dlg.List()->count(), 4);
        dlg.reject();
    }
    EXPECT_EQ(GetProfileInt("Design", "Show Advanced Points", 0), 1u);
}

TEST(FlatBarItems, WidthsFollowCaptionsAndHiddenItemsLeaveNoGap) {
    CCoolMenu images;
    ASSERT_TRUE(images.LoadToolbar(IDR_TOOLBAR_MAIN, RGB(0xC0, 0xC0, 0xC0)));
    CFlatBar bar(nullptr, nullptr, &images);
    bar.resize(600, CFlatBar::kHeight);
    const QFontMetrics fm(AppNormalFont());
    // The button starts with only its picture and a fixed width. SetText must work the width out
    // again, since the rectangles of all items after it follow from it.
    CFlatBarItem* open = bar.AddButton(ID_FILE_OPEN);
    EXPECT_EQ(open->m_width, 25);
    open->SetText("Open");  // has an image: text + 29
    EXPECT_EQ(open->m_width, fm.horizontalAdvance("Open") + 29);
    EXPECT_EQ(bar.AddSeparator()->m_width, 7);
    CFlatBarItem* plain = bar.AddButton(ID_PROJECT_NEW_SESSION, "New");  // no image: + 9
    EXPECT_EQ(plain->m_width, fm.horizontalAdvance("New") + 9);
    auto* edit = new QWidget;
    CFlatBarItem* control = bar.AddControl(edit, 80);
    EXPECT_EQ(control->m_nID, 1u);
    bar.AddButton(ID_FILE_SAVE);
    // The first item begins at x = 9, and the rest follow without space between them. If the Open
    // button is 60 wide, the separator starts at 69 and the item after it at 69 + 7 = 76.
    EXPECT_EQ(bar.ItemRect(0), QRect(9, 1, open->m_width, CFlatBar::kHeight - 2));
    const int afterOpen = 9 + open->m_width;
    EXPECT_EQ(bar.ItemRect(2).left(), afterOpen + 7);
    bar.GetItem(1)->SetVisible(FALSE);
    bar.GetItem(2)->SetVisible(FALSE);
    EXPECT_TRUE(bar.ItemRect(1).isEmpty());
    // With the two items before it hidden, the control moves up to where the separator began, 69
    // in the same example.
    EXPECT_EQ(bar.ItemRect(3).left(), afterOpen);
    control->SetVisible(FALSE);
    // Hiding the item has to hide the real widget too. The bar draws its buttons itself, but an
    // embedded control is a window of its own and would stay on the screen.
    EXPECT_TRUE(edit->isHidden());
    EXPECT_EQ(bar.ItemRect(4).left(), afterOpen);
}

TEST_F(ShellTest, ProjectWindowShowsItsFiveTasksAndWelcomeItsVersion) {
    ASSERT_TRUE(Start());
    CQuartoProject* p = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    CProjectWnd* wnd = Frame()->FindChild<CProjectWnd>(p);
    ASSERT_NE(wnd, nullptr);
    // Each row keeps its command id in the item's user data. That ties the visible text to the
    // command it stands for, so a change in the order of the rows fails on both.
    const std::pair<const char*, UINT> tasks[] = {{"Properties", 32776},
                                                  {"Design", 32774},
                                                  {"Install", 32777},
                                                  {"Synchronise", 32778},
                                                  {"Data", 32775}};
    ASSERT_EQ(wnd->TaskList()->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(wnd->TaskList()->item(i)->text(), tasks[i].first);
        EXPECT_EQ(wnd->TaskList()->item(i)->data(Qt::UserRole).toUInt(), tasks[i].second);
    }
    EXPECT_EQ(wnd->size(), QSize(400, 96));

    WriteProfileInt(QString(), "Show Welcome", 1);
    CWelcomeDlg welcome(Frame());
    EXPECT_EQ(welcome.VersionText(), "4.0.0.0");
    // The check box writes at once, even when the dialog is then closed.
    ASSERT_TRUE(welcome.ShowAtStartup()->isChecked());
    // The click clears the box, and the profile is read while the dialog is still open. Rejecting
    // it afterwards must not bring the old value back.
    welcome.ShowAtStartup()->click();
    EXPECT_EQ(GetProfileInt(QString(), "Show Welcome", 1), 0u);
    welcome.reject();
    EXPECT_EQ(GetProfileInt(QString(), "Show Welcome", 1), 0u);
}

// The object model reached from a script of the running program: a project's database, and
// the application of a session and of the database, all through the program's own hosts.
TEST_F(ShellTest, AutomationReachesTheDatabaseAndTheApplicationFromEveryObject) {
    ASSERT_TRUE(Start());
    CQuartoProject* project = m_app->OpenDocumentFile(MakeProject("a.orp", "Alpha"));
    ASSERT_NE(project, nullptr);
    // Tells whether two interface pointers belong to one object. COM promises that asking the same
    // object for IUnknown gives the same pointer each time, while its other interfaces may differ.
    // The reference is released at once, so the result is only good for comparing and the caller
    // must keep the object alive.
    auto identity = [](IUnknown* object) {
        IUnknown* unk = nullptr;
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
        unk->Release();
        return unk;
    };
    IApplication* app = m_app->GetApplicationInterface();
    ASSERT_NE(app, nullptr);
    // This pointer is used during the test but has no matching Release at the end, unlike the
    // interfaces obtained through QueryInterface and the get_ calls.
    auto* iproject = static_cast<IProject*>(project->GetInterfacePtr(IID_IProject, FALSE));
    ASSERT_NE(iproject, nullptr);

    IDispatch* database = nullptr;
    ASSERT_EQ(iproject->get_Database(&database), S_OK);
    ASSERT_NE(database, nullptr);
    IDatabase* idb = nullptr;
    ASSERT_EQ(database->QueryInterface(IID_IDatabase, reinterpret_cast<void**>(&idb)), S_OK);
    IDatabase* own = project->GetDatabase()->GetIDatabase();
    EXPECT_EQ(identity(idb), identity(own));
    own->Release();
    IDispatch* fromDatabase = nullptr;
    ASSERT_EQ(idb->get_Application(&fromDatabase), S_OK);
    EXPECT_EQ(identity(fromDatabase), identity(app));

    // The session starts with its creator's reference. GetISession must come before
    // ExternalRelease; in the other order the session could be destroyed before the interface was
    // taken.
    auto* session = new CSession(project, TRUE);
    ISession* isession = session->GetISession();
    session->ExternalRelease();  // the interface holds it now
    IDispatch* fromSession = nullptr;
    ASSERT_EQ(isession->get_Application(&fromSession), S_OK);
    EXPECT_EQ(identity(fromSession), identity(app));

    // All references are given back before TearDown shuts the application down, so no object of
    // the test outlives the program that serves it.
    fromSession->Release();
    isession->Release();
    fromDatabase->Release();
    idb->Release();
    database->Release();
    app->Release();
}

}  // namespace

// A disabled item's accelerator is as grey as its text, in the program's menus and in the
// system look alike.
TEST(MenuLook, ADisabledItemsShortcutIsGreyLikeItsText) {
    // The same menu is built twice, once converted by the menu manager and once left in the style
    // Qt gives it, and both must pass the same checks.
    for (const bool cool : {true, false}) {
        SCOPED_TRACE(cool ? "owner-drawn" : "system look");
        // Declared before the menu, so the menu is destroyed first and never outlives the manager
        // that converted it.
        CCoolMenu manager;
        QMenu menu;
        QAction* item = menu.addAction("&Save Project\tCtrl+S");
        item->setData(57603u);
        item->setEnabled(false);
        menu.addAction("&Open Project...")->setData(57601u);
        if (cool) manager.ConvertMenu(&menu, TRUE);
        menu.popup(QPoint(0, 0));
        Pump(50);
        // What the screen shows (the menu window's backing store).
        const QImage shot = menu.screen()->grabWindow(menu.winId()).toImage();
        const QRect row = menu.actionGeometry(item);
        // Finds the darkest grey level in a band of the row. Smoothed letters have many shades,
        // but their darkest pixel comes close to the colour of the pen, so two texts can be
        // compared without knowing their shapes.
        auto darkest = [&](int x0, int x1) {
            int dark = 255;
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = x0; x < x1; ++x) dark = std::min(dark, qGray(shot.pixel(x, y)));
            return dark;
        };
        // Starts 30 pixels in, past the image column, and ends at the middle of the row. The text
        // lies in the left half and the shortcut in the right half, whose last pixels are left out
        // to avoid the border.
        const int text = darkest(row.left() + 30, row.left() + row.width() / 2);
        const int shortcut = darkest(row.left() + row.width() / 2, row.right() - 4);
        EXPECT_LT(text, 250) << "the text is drawn";
        // Without these two limits, a row with nothing drawn on a white ground would give 255 on
        // both sides and satisfy the comparison below.
        EXPECT_LT(shortcut, 250) << "the shortcut is drawn";
        EXPECT_EQ(shortcut, text);
        menu.hide();
    }
}
