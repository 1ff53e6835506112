// The program with its wireless server enabled: a handheld logs in, shows up in the Wireless
// Activity window, uploads a session that the Results window then lists, receives the
// project from the client menu and is disconnected from it; the window's first line says
// whether the server really listens.
#include "ServerPeer.h"

#include "core/Application.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/Telegram.h"
#include "designer/ProgramParts.h"
#include "designer/results/GridCtrl.h"
#include "designer/results/ResultsWnd.h"
#include "designer/results/SessionWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/UiServices.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace wtest;
using peer::Bytes;

namespace {

constexpr uint32_t kId = 0x0BADCAFE;

void SaveShot(const QImage& image, const char* name) {
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    image.save(QStringLiteral(ORDL_SHOTS_DIR "/%1.png").arg(QLatin1String(name)));
}

class ActivityWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("ORDL_REGISTRY_DIR", (dir.path() + "/registry").toLocal8Bit());
        RegistryResetForTest();
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(dir.path() + "/run", QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        WriteProfileInt(QString(), QStringLiteral("Show Welcome"), 0);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Enabled"), 1);
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"), 0);
        path = dir.filePath(QStringLiteral("Field.orp"));
        auto* p = new CQuartoProject();
        p->InitNew(path);
        p->m_title = QStringLiteral("Field");
        p->SetProjectId(kId);
        ASSERT_TRUE(p->Save());
        p->Detach();
        p->ExternalRelease();
    }
    void TearDown() override {
        PumpMessages();
        RegistryResetForTest();
    }
    // A new project of id kId saved at the path.
    static bool SaveNewProject(const QString& where) {
        auto* p = new CQuartoProject();
        p->InitNew(where);
        p->SetProjectId(kId);
        const bool saved = p->Save();
        p->Detach();
        p->ExternalRelease();
        return saved;
    }
    static CWireless& Server(COrdlApp& app) {
        return static_cast<CWirelessServerPart*>(app.GetWireless())->Server();
    }
    static CWirelessWnd* OpenWindow(CMainFrame* frame) {
        EXPECT_TRUE(frame->ExecuteCommand(ID_WIRELESS_MONITOR));
        return static_cast<CWirelessWnd*>(frame->FindChild(CWirelessWnd::kClassName, nullptr));
    }
    // A handheld's upload (packet 21) of a new session of the project, under
    // the project name as the handheld has it.
    static Bytes Upload(CQuartoProject* project, const std::u16string& name,
                        const QString& unit = QString()) {
        auto* s = new CSession(project, TRUE);
        if (!unit.isEmpty()) s->SetUnitId(unit);
        CMemFile record;
        {
            CArchive ar(&record, CArchive::store);
            s->Serialize(ar);
            ar.Close();
        }
        s->ExternalRelease();
        return peer::SessionUpload(name, kId,
                                   Bytes(record.GetData(), record.GetData() + record.GetLength()));
    }
    static QStringList Items(CWirelessWnd* wnd) {
        QStringList items;
        for (int i = 0; i < wnd->GetList()->count(); ++i) items << wnd->GetList()->item(i)->text();
        return items;
    }

    QTemporaryDir dir;
    QString path;
    CProgramParts parts;
};

TEST_F(ActivityWindowTest, AHandheldUploadsReceivesTheProjectAndIsDisconnected) {
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(dir.path() + "/run");
    ASSERT_TRUE(app.InitInstance({path}));
    CMainFrame* frame = app.GetMainFrame();
    CQuartoProject* project = frame->FindOpenProject(path);
    ASSERT_NE(project, nullptr);
    CWireless& server = Server(app);
    ASSERT_TRUE(server.IsListening());

    CWirelessWnd* wnd = OpenWindow(frame);
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->windowTitle(), QStringLiteral("Wireless Activity"));
    EXPECT_TRUE(wnd->GetLog()->toPlainText().startsWith(
        QStringLiteral("The wireless synchronisation server is running")));
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("No Pocket PCs connected")});
    EXPECT_FALSE(wnd->IsCommandEnabled(CWirelessWnd::ID_CLIENT_DISCONNECT));

    // A connection that has not logged in is not shown.
    Peer idle(server.GetListeningPort());
    ASSERT_TRUE(Until([&] { return server.ClientCount() == 1; }));
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("No Pocket PCs connected")});

    Peer p(server.GetListeningPort());
    ASSERT_EQ(p.Login(u"PPC7", u""), 0);
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("PPC7")});
    EXPECT_TRUE(wnd->GetLog()->toPlainText().contains(
        QStringLiteral("PPC7: Handshake successful, unit online")));

    // An upload is stored and the Results window lists it.
    p.Send(21, Upload(project, u"Field.orp", QStringLiteral("PPC7")));
    peer::Frame answer = p.Expect(22);
    ASSERT_GE(answer.payload.size(), 2u);
    EXPECT_EQ(answer.payload[answer.payload.size() - 18], 0);  // status 0, then the GUID
    EXPECT_EQ(project->GetDatabase()->GetCount(), 1);
    CProjectWnd* projectWnd = frame->FindChild<CProjectWnd>(project);
    ASSERT_NE(projectWnd, nullptr);
    EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
    auto* results = frame->FindChild<CResultsWnd>(project);
    ASSERT_NE(results, nullptr);
    results->OnTimer();
    EXPECT_EQ(results->Grid()->GetSessionCount(), 1);

    // The client menu: the project under both submenus; Update Project sends it.
    wnd->GetList()->item(0)->setSelected(true);
    std::unique_ptr<QMenu> menu(wnd->BuildClientMenu());
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("&Send New Session"),
                                  QStringLiteral("&Update Project"), QString(),
                                  QStringLiteral("&Remote Assist"), QStringLiteral("&Disconnect"),
                                  QString(), QStringLiteral("&Properties...")}));
    QMenu* update = menu->actions()[1]->menu();
    ASSERT_EQ(update->actions().size(), 1);
    EXPECT_EQ(update->actions()[0]->text(), QStringLiteral("Field"));
    EXPECT_EQ(update->actions()[0]->data().toUInt(), UINT(CWirelessWnd::ID_UPDATE_PROJECT));
    wnd->RunCommand(CWirelessWnd::ID_UPDATE_PROJECT);
    peer::Frame projectFrame = p.Expect(14);  // goes out with the next second's pump
    EXPECT_GT(projectFrame.payload.size(), 20u);

    // Properties go through the hook the options area installs.
    uint32_t shown = 0;
    server.SetPropertiesHook([&](CWireless&, uint32_t id) { shown = id; });
    wnd->RunCommand(CWirelessWnd::ID_CLIENT_PROPERTIES);
    EXPECT_EQ(shown, server.FindClient(QStringLiteral("PPC7"))->GetClientId());

    wnd->resize(520, 320);
    SaveShot(wnd->grab().toImage(), "activity-window");

    // Disconnect: the handheld is closed and the placeholder comes back.
    EXPECT_TRUE(wnd->IsCommandEnabled(CWirelessWnd::ID_CLIENT_DISCONNECT));
    wnd->RunCommand(CWirelessWnd::ID_CLIENT_DISCONNECT);
    EXPECT_TRUE(p.Closed());
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("No Pocket PCs connected")});
    EXPECT_EQ(server.FindClient(QStringLiteral("PPC7")), nullptr);
    app.ExitInstance();
}

// The client list's labels show whole in the pane at the window's first size and when the
// pane is narrowed to its least: each label stays inside the list (no sideways scrolling)
// and its text, wrapped at blanks, fits the label's rectangle.
TEST_F(ActivityWindowTest, TheClientLabelsShowWhole) {
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(dir.path() + "/run");
    ASSERT_TRUE(app.InitInstance({path}));
    CMainFrame* frame = app.GetMainFrame();
    CWireless& server = Server(app);
    CWirelessWnd* wnd = OpenWindow(frame);
    ASSERT_NE(wnd, nullptr);
    QListWidget* list = wnd->GetList();
    auto* splitter = qobject_cast<QSplitter*>(list->parentWidget());
    ASSERT_NE(splitter, nullptr);
    auto labelShowsWhole = [&](const char* shot) {
        PumpMessages();
        ASSERT_EQ(list->count(), 1);
        QListWidgetItem* item = list->item(0);
        SaveShot(wnd->grab().toImage(), shot);
        const QRect label = list->visualItemRect(item);
        EXPECT_TRUE(list->viewport()->rect().contains(label)) << item->text().toStdString();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const QFontMetrics fm(list->font());
        const QRect text = fm.boundingRect(
            QRect(0, 0, label.width(), 1000),
            Qt::AlignHCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, item->text());
        EXPECT_LE(text.width(), label.width()) << item->text().toStdString();
        EXPECT_LE(text.height() + list->iconSize().height(), label.height())
            << item->text().toStdString();
    };
    for (const int paneWidth : {80, 64}) {
        SCOPED_TRACE(paneWidth);
        splitter->setSizes({paneWidth, wnd->width()});
        labelShowsWhole(paneWidth == 80 ? "activity-placeholder" : "activity-placeholder-narrow");
        EXPECT_TRUE(Items(wnd)[0].startsWith("No "));
        Peer p(server.GetListeningPort());
        ASSERT_EQ(p.Login(u"Inspector-07", u""), 0);
        ASSERT_TRUE(Until([&] { return Items(wnd) == QStringList{"Inspector-07"}; }));
        labelShowsWhole(paneWidth == 80 ? "activity-client" : "activity-client-narrow");
        list->item(0)->setSelected(true);
        wnd->RunCommand(CWirelessWnd::ID_CLIENT_DISCONNECT);
        ASSERT_TRUE(Until([&] { return Items(wnd) != QStringList{"Inspector-07"}; }));
    }
    app.ExitInstance();
}

// Project names the code page cannot hold reach the handheld folded ("?") and
// come back so: the upload still finds the open project and is stored.
TEST_F(ActivityWindowTest, UploadsReachProjectsNamedOutsideTheCodePage) {
    for (const char16_t* name :
         {u"\u041e\u043f\u0440\u043e\u0441.orp", u"\u0141\u00f3d\u017a.orp"}) {
        const QString file = QString::fromUtf16(name);
        SCOPED_TRACE(file.toStdString());
        const QString where = dir.filePath(file);
        ASSERT_TRUE(SaveNewProject(where));
        COrdlApp app(&parts);
        app.SetSingleInstanceFolderForTest(dir.path() + "/run");
        ASSERT_TRUE(app.InitInstance({where}));
        CQuartoProject* project = app.GetMainFrame()->FindOpenProject(where);
        ASSERT_NE(project, nullptr);
        CWireless& server = Server(app);
        ASSERT_TRUE(server.IsListening());
        Peer p(server.GetListeningPort());
        ASSERT_EQ(p.Login(u"PPC7", u""), 0);
        p.Send(21, Upload(project, AnsiForm(file).toStdU16String()));  // as the handheld has it
        peer::Frame answer = p.Expect(22);
        ASSERT_GE(answer.payload.size(), 18u);
        EXPECT_EQ(answer.payload[answer.payload.size() - 18], 0);  // status 0, then the GUID
        EXPECT_EQ(project->GetDatabase()->GetCount(), 1);
        app.ExitInstance();
    }
}

// The first wide string of a packet (names here are shorter than 255 code units).
std::u16string LeadingName(const Bytes& payload) {
    std::u16string name;
    if (payload.empty() || payload[0] == 0xFF || payload.size() < 1 + 2 * size_t(payload[0]))
        return u"<bad>";
    for (size_t i = 0; i < payload[0]; ++i)
        name += char16_t(payload[1 + 2 * i] | payload[2 + 2 * i] << 8);
    return name;
}

// Texts from a handheld keep their characters: the answers to the upload, the project
// status and the project request carry the name as it came, and the Wireless Activity window
// and the log file (UTF-8) show the name and the Unit ID as they are.
TEST_F(ActivityWindowTest, HandheldTextsKeepTheirCharactersInAnswersWindowAndLogFile) {
    for (const char16_t* name :
         {u"\u0141\u00f3d\u017a.orp", u"\u041e\u043f\u0440\u043e\u0441.orp"}) {
        const QString file = QString::fromUtf16(name);
        const QString unit = QString::fromUtf16(u"\u0141-p2");
        SCOPED_TRACE(file.toStdString());
        const QString where = dir.filePath(file);
        ASSERT_TRUE(SaveNewProject(where));
        COrdlApp app(&parts);
        app.SetSingleInstanceFolderForTest(dir.path() + "/run");
        ASSERT_TRUE(app.InitInstance({where}));
        CQuartoProject* project = app.GetMainFrame()->FindOpenProject(where);
        ASSERT_NE(project, nullptr);
        CWireless& server = Server(app);
        ASSERT_TRUE(server.IsListening());
        const QString logPath = dir.filePath(QStringLiteral("wireless-%1.log").arg(file.size()));
        server.SetLogFile(logPath);
        // Open already when the last run left it open.
        auto* wnd = static_cast<CWirelessWnd*>(
            app.GetMainFrame()->FindChild(CWirelessWnd::kClassName, nullptr));
        if (!wnd) wnd = OpenWindow(app.GetMainFrame());
        ASSERT_NE(wnd, nullptr);
        Peer p(server.GetListeningPort());
        ASSERT_EQ(p.Login(unit.toStdU16String(), u""), 0);
        EXPECT_TRUE(Until([&] { return Items(wnd).contains(unit); }))
            << Items(wnd).join(',').toStdString();

        p.Send(21, Upload(project, name));
        const peer::Frame stored = p.Expect(22);
        EXPECT_EQ(LeadingName(stored.payload), std::u16string(name));
        EXPECT_EQ(stored.payload[stored.payload.size() - 18], 0);
        Bytes ask;
        peer::PutWide(ask, name);
        peer::PutU32(ask, kId);
        Bytes status = ask;
        peer::PutU32(status, project->GetRevision());
        p.Send(11, status);
        EXPECT_EQ(LeadingName(p.Expect(12).payload), std::u16string(name));
        p.Send(13, ask);
        EXPECT_EQ(LeadingName(p.Expect(14).payload), std::u16string(name));

        const QString line = QStringLiteral("127.0.0.1: ") + unit +
                             QStringLiteral(": Received and processed session");
        EXPECT_TRUE(Until([&] { return wnd->GetLog()->toPlainText().contains(line); }))
            << wnd->GetLog()->toPlainText().toStdString();
        EXPECT_TRUE(
            wnd->GetLog()->toPlainText().contains(QStringLiteral("for project \"") + file + u'"'));
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray bytes = log.readAll();
        EXPECT_TRUE(bytes.contains(line.toUtf8())) << bytes.toStdString();
        EXPECT_TRUE(bytes.contains(
            (QStringLiteral("Sending latest revision of project \"") + file + u'"').toUtf8()))
            << bytes.toStdString();
        app.ExitInstance();
    }
}

// While a message box of the program is open, a handheld's upload and project
// status check are answered "busy" (4) and nothing is stored; once the box is
// closed the same upload is stored.
TEST_F(ActivityWindowTest, AnOpenMessageBoxMakesUploadsBusy) {
    InstallQtPromptService();  // the boxes the program shows, as its start-up installs them
    struct Restore {
        ~Restore() { SetPromptService(nullptr); }
    } restore;
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(dir.path() + "/run");
    ASSERT_TRUE(app.InitInstance({path}));
    CQuartoProject* project = app.GetMainFrame()->FindOpenProject(path);
    ASSERT_NE(project, nullptr);
    CWireless& server = Server(app);
    ASSERT_TRUE(server.IsListening());
    Peer p(server.GetListeningPort());
    ASSERT_EQ(p.Login(u"PPC7", u""), 0);
    const Bytes upload = Upload(project, u"Field.orp");
    Bytes status;
    peer::PutWide(status, u"Field.orp");
    peer::PutU32(status, kId);
    peer::PutU32(status, 0);

    std::vector<int> answered;
    bool sawBox = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        sawBox = box != nullptr;
        p.Send(21, upload);
        peer::Frame up = p.Expect(22);
        answered.push_back(up.payload.size() >= 2 ? up.payload[up.payload.size() - 2] : -1);
        p.Send(11, status);
        peer::Frame st = p.Expect(12);
        answered.push_back(st.payload.size() >= 2 ? st.payload[st.payload.size() - 2] : -1);
        if (box) box->close();
    });
    AfxMessageBox(QStringLiteral("A question for the user"), MB_OK);  // the program's own box
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(answered, (std::vector<int>{4, 4}));
    EXPECT_EQ(project->GetDatabase()->GetCount(), 0);

    p.Send(21, upload);
    peer::Frame answer = p.Expect(22);
    ASSERT_GE(answer.payload.size(), 18u);
    EXPECT_EQ(answer.payload[answer.payload.size() - 18], 0);
    EXPECT_EQ(project->GetDatabase()->GetCount(), 1);
    app.ExitInstance();
}

// A handheld that hangs up by itself leaves the window as one disconnected from it does.
TEST_F(ActivityWindowTest, AHandheldThatHangsUpLeavesTheList) {
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(dir.path() + "/run");
    ASSERT_TRUE(app.InitInstance({path}));
    CWireless& server = Server(app);
    ASSERT_TRUE(server.IsListening());
    CWirelessWnd* wnd = OpenWindow(app.GetMainFrame());
    ASSERT_NE(wnd, nullptr);

    Peer p(server.GetListeningPort());
    ASSERT_EQ(p.Login(u"PPC7", u""), 0);
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("PPC7")});
    p.Close();
    ASSERT_TRUE(Until([&] { return server.ClientCount() == 0; }));
    PumpMessages();
    EXPECT_EQ(Items(wnd), QStringList{QStringLiteral("No Pocket PCs connected")});
    app.ExitInstance();
}

// The overlays: one image per activity state, each different from the others.
TEST_F(ActivityWindowTest, AutomationSendsAndPrintsThroughTheProgramsServer) {
    COrdlApp app(&parts);
    app.SetSingleInstanceFolderForTest(dir.path() + "/run");
    ASSERT_TRUE(app.InitInstance({path}));
    CMainFrame* frame = app.GetMainFrame();
    CQuartoProject* project = frame->FindOpenProject(path);
    ASSERT_NE(project, nullptr);
    CWireless& server = Server(app);
    ASSERT_TRUE(server.IsListening());
    Peer p(server.GetListeningPort());
    ASSERT_EQ(p.Login(u"PPC7", u""), 0);
    CWirelessWnd* wnd = OpenWindow(frame);
    ASSERT_NE(wnd, nullptr);

    // ISession.SendToClient (Unit ID without regard to case) and SendToAll.
    auto* s = new CSession(project, TRUE);
    EXPECT_TRUE(SessionHost().SendToClient(*s, QStringLiteral("ppc7")));
    EXPECT_GT(p.Expect(23).payload.size(), 16u);
    EXPECT_FALSE(SessionHost().SendToClient(*s, QStringLiteral("PPC8")));
    EXPECT_TRUE(SessionHost().SendToAll(*s));
    EXPECT_GT(p.Expect(23).payload.size(), 16u);
    s->ExternalRelease();

    // ITelegram.SendToClient.
    auto* t = new CTelegram(project);
    EXPECT_TRUE(TelegramHost().SendToWirelessClient(QStringLiteral("PPC7"), *t));
    p.Expect(42);
    EXPECT_FALSE(TelegramHost().SendToWirelessClient(QStringLiteral("PPC8"), *t));
    t->ExternalRelease();

    // IApplication.Print: a line of the activity log.
    ASSERT_NE(CApplication::GetInstance(), nullptr);
    EXPECT_TRUE(CApplication::GetInstance()->Host().PrintLine(QStringLiteral("from a script")));
    EXPECT_TRUE(wnd->GetLog()->toPlainText().contains(QStringLiteral("from a script")));

    // Send New Session for the selected handheld: the session window sends to it.
    wnd->GetList()->item(0)->setSelected(true);
    std::unique_ptr<QMenu> menu(wnd->BuildClientMenu());  // lists the open projects
    wnd->RunCommand(CWirelessWnd::ID_SEND_NEW_SESSION);
    auto* sessionWnd =
        static_cast<CSessionWnd*>(frame->FindChild(CSessionWnd::kClassName, project));
    ASSERT_NE(sessionWnd, nullptr);
    ASSERT_EQ(sessionWnd->GetTargetClients().size(), 1u);
    EXPECT_EQ(sessionWnd->GetTargetClients()[0], server.FindClient(QStringLiteral("PPC7")));
    app.ExitInstance();
}

TEST_F(ActivityWindowTest, EveryActivityStateHasItsOwnOverlay) {
    std::vector<QImage> images;
    for (int state = 0; state <= 4; ++state) images.push_back(CWirelessWnd::ClientImage(state));
    for (size_t a = 0; a < images.size(); ++a)
        for (size_t b = a + 1; b < images.size(); ++b)
            EXPECT_NE(images[a], images[b]) << a << " and " << b;
    QImage strip(32 * 5, 32, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter p(&strip);
    for (size_t i = 0; i < images.size(); ++i) p.drawImage(int(i) * 32, 0, images[i]);
    p.end();
    SaveShot(strip.scaled(strip.size() * 3), "activity-overlays");
}

// Started with a low soft limit on open files, the program raises it to the hard one: the
// server's handhelds each take a descriptor.
TEST_F(ActivityWindowTest, TheProgramRaisesItsOpenFileLimitAtStartUp) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        COrdlApp app(&parts);
        app.SetSingleInstanceFolderForTest(dir.path() + "/run");
        ASSERT_TRUE(app.InitInstance({}));
        rlimit now{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, before.rlim_max);
        app.ExitInstance();
    }
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(ActivityWindowTest, TheFirstLineSaysTheServerDoesNotListenWhenThePortIsTaken) {
    const int taken = WirelessSocket::Listen(0, INADDR_ANY);
    ASSERT_GE(taken, 0);
    WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Port"),
                    WirelessSocket::LocalPort(taken));
    {
        COrdlApp app(&parts);
        app.SetSingleInstanceFolderForTest(dir.path() + "/run");
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_FALSE(Server(app).IsListening());
        CWirelessWnd* wnd = OpenWindow(app.GetMainFrame());
        ASSERT_NE(wnd, nullptr);
        EXPECT_TRUE(wnd->GetLog()->toPlainText().startsWith(
            QStringLiteral("The wireless synchronisation server is not running")));
        app.ExitInstance();
    }
    WirelessSocket::Close(taken);
}

}  // namespace
