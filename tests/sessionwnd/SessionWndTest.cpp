// The Session window in the running program: a project opened from its file with its session
// database and data pathway, the window opened through the project's New Session command (or
// over a stored session), and every way of ending it: stored on closing, through the Send
// menu, the pathway, the cable link to a simulated handheld and a wireless dispatch. The
// database is read back after each; refusals must leave the window open with the session.
#include "designer/results/SessionWnd.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/points/LinkPoint.h"
#include "designer/ProgramParts.h"
#include "designer/device/DeviceDialogs.h"
#include "designer/results/GridCtrl.h"
#include "designer/results/ResultsWnd.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/rapi/SimulatedHandheld.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProgramRun.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace {

const QString kUnitKey = QStringLiteral("Software\\Tallowfen\\Orrindale\\Unit");

void Pump() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        PumpMessages();
    }
}

// The user's side of menus, modal dialogs and the Shift key.
class CSessionUi : public CUiServices {
public:
    CSessionUi() { SetUiServices(this); }
    ~CSessionUi() override { SetUiServices(nullptr); }
    int RunModal(QDialog* dialog) override {
        ++modal;
        return onModal ? onModal(dialog) : int(QDialog::Rejected);
    }
    UINT TrackPopupMenu(QMenu* menu, QPoint at) override {
        QStringList items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) items << a->text();
        menus.push_back(items);
        positions.push_back(at);
        if (choices.empty()) return 0;
        const UINT id = choices.front();
        choices.pop_front();
        return id;
    }
    BOOL IsShiftDown() override { return shift; }

    std::function<int(QDialog*)> onModal;
    int modal = 0;
    std::deque<UINT> choices;
    std::vector<QStringList> menus;
    std::vector<QPoint> positions;
    BOOL shift = FALSE;
};

// A wireless server whose Dispatch Sessions dialog either deletes the sessions after their
// dispatch or leaves them with the caller.
class CFakeWireless : public IWirelessServer {
public:
    void Start() noexcept override {}
    void Stop() noexcept override {}
    void PollClients() noexcept override {}
    void OnAccept(UINT_PTR, LONG_PTR) noexcept override {}
    void OnClientSocketEvent(UINT_PTR, LONG_PTR) noexcept override {}
    void Configure() noexcept override {}
    BOOL IsEnabled() noexcept override { return enabled; }
    void GetLogFileName(QString* name) noexcept override { name->clear(); }
    void SetLogFileName(const QString&) noexcept override {}
    BOOL DispatchSessions(std::vector<CSession*>& sessions,
                          const std::vector<CWirelessClient*>* targets) noexcept override {
        ++dispatches;
        lastTargets = targets ? *targets : std::vector<CWirelessClient*>();
        for (CSession* s : sessions) units << s->GetUnitId() + "=" + s->GetValueText("Name");
        if (deleteAfterDispatch) {
            for (CSession* s : sessions) s->ExternalRelease();
            sessions.clear();
        }
        return TRUE;
    }
    BOOL enabled = TRUE;
    BOOL deleteAfterDispatch = FALSE;
    int dispatches = 0;
    QStringList units;
    std::vector<CWirelessClient*> lastTargets;
};

class CTestParts : public CProgramParts {
public:
    IWirelessServer* CreateWirelessServer() override { return &wireless; }
    void DeleteWirelessServer(IWirelessServer*) override {}
    CFakeWireless wireless;
};

class SessionWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.filePath("Survey.orp");
        WriteProject();
    }
    void TearDown() override {
        if (app) {
            app->ExitInstance();
            app.reset();
        }
        Pump();
        CSimulatedHandheld::SetConfiguredFolder(QString());
    }
    // Three pages: a required Name, a Boolean, and a page of nothing stored.
    void WriteProject() {
        auto* p = new CQuartoProject();
        p->InitNew(path);
        p->m_title = "Survey";
        CPage* who = p->AddPage();
        who->m_caption = "Who";
        CBasePoint* name = who->CreatePoint(3);
        name->m_name = "Name";
        name->m_caption = "Name";
        name->m_required = 1;
        CPage* where = p->AddPage();
        where->m_caption = "Where";
        CBasePoint* outside = where->CreatePoint(1);
        outside->m_name = "Outside";
        outside->m_caption = "Outside";
        CPage* last = p->AddPage();
        last->m_caption = "Done";
        auto* jump = static_cast<CLinkPoint*>(where->CreatePoint(5));
        jump->m_name = "Jump";
        jump->m_caption = "To the end";
        jump->m_targetPage = last->m_unique;
        ASSERT_TRUE(p->Save());
        p->Detach();
        p->ExternalRelease();
    }
    void Start() {
        app = std::make_unique<COrdlApp>(&parts);
        app->SetSingleInstanceFolderForTest(run.RunFolder());
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        project = frame->FindOpenProject(path);
        ASSERT_NE(project, nullptr);
        projectWnd = frame->FindChild<CProjectWnd>(project);
        ASSERT_NE(projectWnd, nullptr);
    }
    // The New Session command of the project window.
    CSessionWnd* NewSession() {
        EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_NEW_SESSION));
        return Window();
    }
    CSessionWnd* Window() const { return frame->FindChild<CSessionWnd>(project); }
    CSessionDatabase* Db() const { return project->GetDatabase(); }
    CBasePoint* Point(const char* name) const { return project->FindPointByName(name, nullptr); }
    // A stored session with that Unit ID and Name.
    void Store(const QString& unit, const QString& name) {
        auto* s = new CSession(project, TRUE);
        s->SetUnitId(unit);
        s->SetValueText("Name", name);
        ASSERT_TRUE(Db()->SaveSession(s));
        s->ExternalRelease();
    }
    QString StoredName(int index) const {
        CSession* s = Db()->LoadSession(index);
        if (!s) return "<unreadable>";
        const QString text = s->GetUnitId() + "=" + s->GetValueText("Name");
        s->ExternalRelease();
        return text;
    }
    int PageIndex(CSessionWnd* w) const {
        return project->IndexOfPage(w->GetPageView()->GetPage());
    }
    QStringList Asked() const {
        QStringList out;
        for (const auto& p : prompts.Asked()) out << p.text;
        return out;
    }
    // The first message shown begins with begins; "" for none shown.
    void ExpectFirstMessage(const char* begins) const {
        const QStringList asked = Asked();
        if (*begins == 0) {
            EXPECT_TRUE(asked.isEmpty()) << asked.join("|").toStdString();
            return;
        }
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_TRUE(asked[0].startsWith(begins)) << asked[0].toStdString();
    }
    // The first message shown holds every one of the texts.
    void ExpectFirstMessageHolds(std::initializer_list<QString> parts) const {
        const QStringList asked = Asked();
        ASSERT_FALSE(asked.isEmpty());
        for (const QString& part : parts)
            EXPECT_TRUE(asked[0].contains(part))
                << asked[0].toStdString() << " lacks " << part.toStdString();
    }
    // Runs a command on the window the way its bar does, then lets posted closes run.
    void Run(CSessionWnd* w, UINT id) {
        EXPECT_TRUE(w->ExecuteCommand(id)) << id;
        Pump();
    }
    void CloseBox(CSessionWnd* w) {
        w->close();
        Pump();
    }

    CProgramRun run;
    const QTemporaryDir& dir = run.dir;
    QString path;
    CScriptedPrompts prompts;
    CSessionUi ui;
    CTestParts parts;
    std::unique_ptr<COrdlApp> app;
    CMainFrame* frame = nullptr;
    CQuartoProject* project = nullptr;
    CProjectWnd* projectWnd = nullptr;
};

TEST_F(SessionWndTest, ANewSessionOpensOnTheFirstPageAtTheSmallestSize) {
    Start();
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Survey - Session");
    ASSERT_NE(w->GetSession(), nullptr);
    EXPECT_TRUE(w->GetSession()->IsNew());
    EXPECT_EQ(w->GetSession()->GetUnitId(), "Local");
    EXPECT_EQ(w->GetUnitIdEdit()->text(), "Local");
    EXPECT_EQ(PageIndex(w), 0);
    EXPECT_NE(project->GetCurrentSession(), nullptr);
    // 240 by 290 client pixels: the two bars and the page view between them.
    const QWidget* body = w->widget();
    EXPECT_EQ(body->size(), QSize(CSessionWnd::kMinClientWidth, CSessionWnd::kMinClientHeight));
    EXPECT_EQ(w->GetTargetBar()->geometry(), QRect(0, 0, 240, 28));
    EXPECT_EQ(w->GetNavigationBar()->geometry(), QRect(0, 262, 240, 28));
    EXPECT_EQ(w->GetPageView()->GetWidget()->size(), QSize(240, 234));
    EXPECT_EQ(w->GetPageView()->GetWidget()->mapTo(body, QPoint(0, 0)), QPoint(0, 28));
    EXPECT_FALSE(w->IsCommandEnabled(ID_SESSION_PREVIOUS));
    EXPECT_TRUE(w->IsCommandEnabled(ID_SESSION_NEXT));
    // It cannot be made smaller.
    w->resize(100, 100);
    EXPECT_GE(body->width(), 240);
    EXPECT_GE(body->height(), 290);
    // The project's Design window stays shut while it is open.
    prompts.Clear();
    EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DESIGN));
    EXPECT_EQ(frame->FindChild(CChildWnd::kDesignWnd, project), nullptr);
    EXPECT_EQ(prompts.Asked().size(), 1u);
}

TEST_F(SessionWndTest, PagesMoveWithValidationOfThePageLeft) {
    Start();
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    // The required Name refuses (the question is answered No).
    Run(w, ID_SESSION_NEXT);
    EXPECT_EQ(PageIndex(w), 0);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    Point("Name")->SetValue("Ada");
    Run(w, ID_SESSION_NEXT);
    EXPECT_EQ(PageIndex(w), 1);
    EXPECT_TRUE(w->IsCommandEnabled(ID_SESSION_PREVIOUS));
    Run(w, ID_SESSION_NEXT);
    EXPECT_EQ(PageIndex(w), 2);
    EXPECT_FALSE(w->IsCommandEnabled(ID_SESSION_NEXT));
    Run(w, ID_SESSION_PREVIOUS);
    EXPECT_EQ(PageIndex(w), 1);
    // A Link point's jump changes the page only (what it posts above the view goes nowhere).
    Point("Jump")->OnTap(0, 0);
    Pump();
    EXPECT_EQ(PageIndex(w), 2);
    EXPECT_EQ(Window(), w);
    EXPECT_NE(w->GetSession(), nullptr);
    Run(w, ID_SESSION_HOME);
    EXPECT_EQ(PageIndex(w), 0);
}

// Every way of storing: the close box, Save in Data Window and Save and Mark from the Send
// menu, and the refusals that keep the window (and the session) open.
TEST_F(SessionWndTest, EndingsThatStoreTheSessionOrKeepTheWindowOpen) {
    enum Setup { kFilled, kEmptyName, kSynchronising, kDatabaseClosed, kValueTooLarge };
    struct Case {
        const char* name;
        Setup setup;
        UINT command;  // 0: the close box
        bool stored;
        DWORD mark;
        const char* message;  // how the first message shown begins, "" for none
    };
    const Case cases[] = {
        {"close box", kFilled, 0, true, 0, ""},
        {"save in data window", kFilled, ID_SEND_SAVE, true, 0, ""},
        {"save and mark", kFilled, ID_SEND_SAVE_MARK, true, 2, ""},
        {"a required value is missing", kEmptyName, 0, false, 0, "The 'Name' field is required"},
        {"the project synchronises", kSynchronising, ID_SEND_SAVE, false, 0,
         "This project's session database has been temporarily locked"},
        {"the database cannot store", kDatabaseClosed, 0, false, 0, "The session {"},
        {"a value no record can hold", kValueTooLarge, ID_SEND_SAVE, false, 0, "The session {"},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (Db()->GetCount() > 0) Db()->DeleteSession(0, Db()->GetEntry(0)->guid);
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        if (c.setup != kEmptyName) Point("Name")->SetValue("Ada");
        if (c.setup == kSynchronising) project->SetSynchronising(TRUE);
        if (c.setup == kDatabaseClosed) Db()->Close();
        if (c.setup == kValueTooLarge) {
            // An array no session record can hold, put there through the object model.
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_ARRAY | VT_DISPATCH;
            v.parray = SafeArrayCreateVector(VT_DISPATCH, 0, 65537);
            w->GetSession()->SetValue(QStringLiteral("extra"), v);
            VariantClear(&v);
        }
        prompts.Clear();
        if (c.command)
            Run(w, c.command);
        else
            CloseBox(w);
        ExpectFirstMessage(c.message);
        if (c.setup == kDatabaseClosed || c.setup == kValueTooLarge) {
            // The window stays, and the message names its session and the cause.
            ASSERT_EQ(Window(), w);
            ASSERT_NE(w->GetSession(), nullptr);
            const QString guid = QString::fromStdString(GuidToStringA(w->GetSession()->GetGuid()));
            ExpectFirstMessageHolds({guid,
                                     c.setup == kDatabaseClosed ? QStringLiteral("not open")
                                                                : QStringLiteral("\"extra\""),
                                     QStringLiteral("It stays open in this window.")});
            if (c.setup == kValueTooLarge)
                w->GetSession()->Values().SetValueText(QStringLiteral("extra"), QString());
        }
        if (c.setup == kSynchronising) project->SetSynchronising(FALSE);
        if (c.setup == kDatabaseClosed) {
            ASSERT_TRUE(Db()->OpenDatabase());
        }
        EXPECT_EQ(Window() == nullptr, c.stored);
        EXPECT_EQ(Db()->GetCount(), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(StoredName(0), "Local=Ada");
            EXPECT_EQ(Db()->GetSessionMark(0), c.mark);
        } else {
            // Still there with its values, on a page, as the project's current session.
            ASSERT_EQ(Window(), w);
            ASSERT_NE(w->GetSession(), nullptr);
            EXPECT_NE(w->GetPageView()->GetPage(), nullptr);
            EXPECT_NE(project->GetCurrentSession(), nullptr);
            EXPECT_EQ(Point("Name")->GetValueText(), c.setup == kEmptyName ? "" : "Ada");
            // Once the cause is gone, closing stores it.
            Point("Name")->SetValue("Ada");
            prompts.Clear();
            CloseBox(w);
            EXPECT_EQ(Window(), nullptr);
            EXPECT_EQ(Db()->GetCount(), 1);
        }
    }
}

TEST_F(SessionWndTest, SaveAndCloseOfANewSessionOffersTheSendMenu) {
    Start();
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    Point("Name")->SetValue("Ada");
    // Choosing nothing leaves the window open.
    Run(w, ID_SESSION_SAVE_CLOSE);
    ASSERT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(
        ui.menus[0],
        QStringList({"&Save in Data Window", "Save and &Mark Session", "&Data Processing Pathway",
                     "&Locally Connected Pocket PC...", "&Wireless Pocket PCs..."}));
    // Just below the button: its bottom-left corner, one pixel right and two up.
    CFlatBar* bar = w->GetNavigationBar();
    const QRect button = bar->ItemRect(bar->IndexOf(ID_SESSION_SAVE_CLOSE));
    EXPECT_EQ(ui.positions[0], bar->mapToGlobal(QPoint(button.left() + 1, button.bottom() - 1)));
    EXPECT_EQ(Window(), w);
    EXPECT_EQ(Db()->GetCount(), 0);
    // The menu's command reaches the window through the main frame.
    ui.choices = {ID_SEND_SAVE};
    Run(w, ID_SESSION_SAVE_CLOSE);
    EXPECT_EQ(Window(), nullptr);
    ASSERT_EQ(Db()->GetCount(), 1);
    EXPECT_EQ(StoredName(0), "Local=Ada");
}

TEST_F(SessionWndTest, SaveAndCloseOfAStoredSessionStoresItAgain) {
    Start();
    Store("PPC1", "Bea");
    CSession* stored = Db()->LoadSession(0);
    ASSERT_NE(stored, nullptr);
    const GUID guid = stored->GetGuid();
    auto* w = static_cast<CSessionWnd*>(projectWnd->OpenSessionWnd(stored, nullptr));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Point("Name")->GetValueText(), "Bea");
    EXPECT_EQ(w->GetUnitIdEdit()->text(), "PPC1");
    Point("Name")->SetValue("Cy");
    Run(w, ID_SESSION_SAVE_CLOSE);
    EXPECT_TRUE(ui.menus.empty());
    EXPECT_EQ(Window(), nullptr);
    ASSERT_EQ(Db()->GetCount(), 1);
    EXPECT_EQ(StoredName(0), "PPC1=Cy");
    EXPECT_EQ(Db()->GetEntry(0)->guid, guid);
}

TEST_F(SessionWndTest, TheUnitIdHistoryRemembersEachIdOnceAndShiftRemovesAnEntry) {
    Start();
    // Two Save & Close runs with the same Unit ID in different case, then another.
    for (const char* unit : {"PPC1", "ppc1", "PPC7"}) {
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        Point("Name")->SetValue("Ada");
        // Typed into the box and confirmed with Enter.
        w->GetUnitIdEdit()->setFocus();
        w->GetUnitIdEdit()->setText(unit);
        QTest::keyClick(w->GetUnitIdEdit(), Qt::Key_Return);
        EXPECT_EQ(w->GetSession()->GetUnitId(), unit);
        ui.choices = {ID_SEND_SAVE};
        Run(w, ID_SESSION_SAVE_CLOSE);
    }
    EXPECT_EQ(CSessionWnd::ReadUnitIdCache(), QStringList({"PPC1", "PPC7"}));
    EXPECT_EQ(GetProfileString("Unit ID Cache", "001.UnitID"), "PPC1");
    EXPECT_EQ(GetProfileInt("Unit ID Cache", "Count", 0), 2u);
    // The list offers them in order below its button; choosing one uses it.
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    ui.menus.clear();
    ui.positions.clear();
    ui.choices = {CSessionWnd::kFirstUnitIdCommand + 1};
    Run(w, ID_SESSION_UNIT_IDS);
    ASSERT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(ui.menus[0], QStringList({"PPC1", "PPC7"}));
    CFlatBar* bar = w->GetTargetBar();
    const QRect button = bar->ItemRect(bar->IndexOf(ID_SESSION_UNIT_IDS));
    EXPECT_EQ(ui.positions[0], bar->mapToGlobal(QPoint(button.left() + 1, button.bottom() - 1)));
    EXPECT_EQ(w->GetUnitIdEdit()->text(), "PPC7");
    EXPECT_EQ(w->GetSession()->GetUnitId(), "PPC7");
    // With Shift held the entry goes instead, and the later ones move down.
    CSessionWnd::RememberUnitId("PPC9");
    ui.shift = TRUE;
    ui.choices = {CSessionWnd::kFirstUnitIdCommand};
    Run(w, ID_SESSION_UNIT_IDS);
    EXPECT_EQ(CSessionWnd::ReadUnitIdCache(), QStringList({"PPC7", "PPC9"}));
    EXPECT_EQ(w->GetSession()->GetUnitId(), "PPC7");
    // Choosing nothing changes nothing.
    ui.shift = FALSE;
    Run(w, ID_SESSION_UNIT_IDS);
    EXPECT_EQ(CSessionWnd::ReadUnitIdCache(), QStringList({"PPC7", "PPC9"}));
    // A Unit ID typed and left by the focus counts too.
    w->GetUnitIdEdit()->setFocus();
    w->GetUnitIdEdit()->setText("PPC3");
    SetFocus(w->GetPageView()->GetHwnd());
    EXPECT_EQ(w->GetSession()->GetUnitId(), "PPC3");
}

TEST_F(SessionWndTest, SendingThroughThePathwayClosesOnlyWhenSomethingKeptTheSession) {
    enum Setup { kStoreOn, kExportOnly, kDatabaseClosed, kSynchronising };
    struct Case {
        const char* name;
        Setup setup;
        bool closed;
        int stored;
        int exported;
        const char* message;  // how the first message begins, "" for none
    };
    const Case cases[] = {
        {"stored by the pathway", kStoreOn, true, 1, 0, ""},
        {"exported with the store off", kExportOnly, true, 0, 1, ""},
        {"neither stored nor exported", kDatabaseClosed, false, 0, 0,
         "The data processing pathway could neither store nor export the session."},
        {"the project synchronises", kSynchronising, false, 0, 0,
         "This project's session database has been temporarily locked"},
    };
    Start();
    CDataPathway* pathway = CDataPathway::Of(project);
    ASSERT_NE(pathway, nullptr);
    const QString out = dir.filePath("xml");
    QDir().mkpath(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (Db()->GetCount() > 0) Db()->DeleteSession(0, Db()->GetEntry(0)->guid);
        for (const QString& f : QDir(out).entryList(QDir::Files)) QFile::remove(out + "/" + f);
        pathway->m_storeSessions = c.setup != kExportOnly;
        pathway->GetXmlOutput()->SetEnabled(c.setup == kExportOnly);
        pathway->GetXmlOutput()->SetFolder(out);
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        Point("Name")->SetValue("Ada");
        if (c.setup == kDatabaseClosed) Db()->Close();
        if (c.setup == kSynchronising) project->SetSynchronising(TRUE);
        prompts.Clear();
        Run(w, ID_SEND_PATHWAY);
        project->SetSynchronising(FALSE);
        if (c.setup == kDatabaseClosed) {
            ASSERT_TRUE(Db()->OpenDatabase());
        }
        ExpectFirstMessage(c.message);
        EXPECT_EQ(Window() == nullptr, c.closed);
        EXPECT_EQ(Db()->GetCount(), c.stored);
        EXPECT_EQ(QDir(out).entryList({"*.xml"}, QDir::Files).size(), c.exported);
        if (c.stored) {
            EXPECT_EQ(StoredName(0), "Local=Ada");
        }
        if (!c.closed) {
            // The session is still here with its values: closing stores it.
            ASSERT_EQ(Window(), w);
            EXPECT_EQ(PageIndex(w), 0);
            EXPECT_EQ(Point("Name")->GetValueText(), "Ada");
            CloseBox(w);
            EXPECT_EQ(Window(), nullptr);
            EXPECT_EQ(Db()->GetCount(), 1);
        }
    }
}

// The sessions a data-window output's file holds, read by an outside reader (openpyxl for
// the workbook, Python's HTML parser for the page), each as "Unit ID=Name": the rows of the
// vertical orientation whose first cell is a Unit ID of these tests.
QStringList SessionsInFile(const QString& path) {
    static const char* script = R"(
import html.parser, json, sys
path = sys.argv[1]
if path.endswith('.xlsx'):
    import openpyxl
    sheet = openpyxl.load_workbook(path).worksheets[0]
    rows = [['' if v is None else str(v) for v in r] for r in sheet.iter_rows(values_only=True)]
else:
    class P(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.rows, self.cell = [], None
        def handle_starttag(self, tag, attrs):
            if tag == 'tr': self.rows.append([])
            elif tag == 'td': self.cell = ''
        def handle_endtag(self, tag):
            if tag == 'td':
                self.rows[-1].append(self.cell.strip().replace('\xa0', ''))
                self.cell = None
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
    p = P()
    p.feed(open(path, encoding='ascii').read())
    rows = p.rows
print(json.dumps([r[0] + '=' + r[4] for r in rows if len(r) > 4 and r[0] in ('PPC1', 'Local')]))
)";
    QProcess py;
    py.start(QStringLiteral(ORDL_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(py.readAllStandardOutput()).array())
        out << v.toString();
    return out;
}

// In the running program the pathway's send only asks for the data-window outputs: the main
// frame's one-second timer writes them once the sessions pause, with every stored session.
TEST_F(SessionWndTest, TheDataWindowOutputsFollowThePathwaySendOnceTheSessionsPause) {
    Start();
    CFakeClock clock;
    Store("PPC1", "Bea");
    CDataPathway* pathway = CDataPathway::Of(project);
    ASSERT_NE(pathway, nullptr);
    const QString page = dir.filePath("Results.htm"), book = dir.filePath("Results.xlsx");
    pathway->GetHtmlResultsOutput()->SetEnabled(TRUE);
    pathway->GetHtmlResultsOutput()->SetFolder(dir.path());
    pathway->GetHtmlResultsOutput()->m_orientation = 1;
    pathway->GetExcelOutput()->SetEnabled(TRUE);
    pathway->GetExcelOutput()->SetTemplate(book);
    pathway->GetExcelOutput()->m_orientation = 1;
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    Point("Name")->SetValue("Ada");
    Run(w, ID_SEND_PATHWAY);
    EXPECT_EQ(Window(), nullptr);
    EXPECT_EQ(Db()->GetCount(), 2);
    clock.Advance(CDataPathway::kRebuildPauseMs - 1);
    frame->OnTimer(1);
    Pump();
    EXPECT_FALSE(QFile::exists(page));
    EXPECT_FALSE(QFile::exists(book));
    clock.Advance(1);
    frame->OnTimer(1);
    // The slices come from the event loop; the files are written by a worker thread, whose
    // end the next slice notices.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pathway->IsDataWindowRebuildRunning() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(pathway->IsDataWindowRebuildRunning());
    const QStringList expected{"PPC1=Bea", "Local=Ada"};
    EXPECT_EQ(SessionsInFile(page), expected);
    EXPECT_EQ(SessionsInFile(book), expected);
    ExpectFirstMessage("");
}

// With the store on, the session window's send stores the session and leaves its XML
// document to the pathway's writer: the document follows, and one that could not be written
// is said once the main frame's timer takes the answer in.
TEST_F(SessionWndTest, AStoredSessionsXmlDocumentFollowsItAndItsFailureComesWithTheTimer) {
    Start();
    CDataPathway* pathway = CDataPathway::Of(project);
    ASSERT_NE(pathway, nullptr);
    const QString out = dir.filePath("xml");
    QDir().mkpath(out);
    CXmlOutput* xml = pathway->GetXmlOutput();
    xml->SetEnabled(TRUE);
    xml->SetFolder(out);
    xml->SetTemplate("%.unitID%-%Name%.xml");
    auto send = [&](const char* name) {
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        Point("Name")->SetValue(name);
        Run(w, ID_SEND_PATHWAY);
        EXPECT_EQ(Window(), nullptr);
    };
    // The main frame's one-second timer until the condition holds (or 10 s went).
    auto tickUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            frame->OnTimer(1);
            Pump();
        }
        return done();
    };
    send("Ada");
    EXPECT_TRUE(tickUntil([&] { return QFile::exists(out + "/Local-Ada.xml"); }));
    xml->SetFolder(out + "/missing");
    send("Bea");
    EXPECT_EQ(Db()->GetCount(), 2);
    EXPECT_TRUE(tickUntil([&] { return !prompts.Asked().empty(); }));
    ExpectFirstMessage("Orrindale was unable to output results to \"XML\".");
}

TEST_F(SessionWndTest, SendingToTheHandheldClosesOnlyWhenTheSessionWasSent) {
    CSimulatedHandheld handheld(dir.filePath("handheld"));
    ASSERT_TRUE(handheld.Create());
    CSimulatedHandheld::SetConfiguredFolder(handheld.Folder());
    handheld.WriteString(kUnitKey + "\\Version", GetFileVersionString());
    // The dialog plays out against the handheld: Send, then the timer's ticks.
    QString status;
    ui.onModal = [&status](QDialog* dialog) {
        auto* send = dynamic_cast<CSendSessionsDlg*>(dialog);
        if (!send) return int(QDialog::Rejected);
        send->Send();
        for (int i = 0; i < 100 && send->IsRunning(); ++i) send->Tick();
        status = send->Status();
        return int(QDialog::Rejected);
    };
    struct Case {
        const char* name;
        const char* handheldId;
        bool matchUnitId;
        bool sent;
        const char* status;
    };
    const Case cases[] = {
        {"no Unit ID on the handheld", "", false, false, "No Unit ID found."},
        {"another handheld's session is kept", "PPC1", true, false,
         "Finish: 0 sent, 1 of other Unit IDs kept."},
        {"sent", "PPC1", false, true, "Finish: 1 sent."},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProfileInt("Export", "Match UnitID", c.matchUnitId ? 1 : 0);
        handheld.WriteString(kUnitKey + "\\ID", c.handheldId);
        QDir(handheld.Folder() + "/received").removeRecursively();
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        Point("Name")->SetValue("Ada");
        Run(w, ID_SEND_LOCAL);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(handheld.Received().size(), c.sent ? 1 : 0);
        // Never stored on the desktop by the send itself.
        EXPECT_EQ(Db()->GetCount(), 0);
        EXPECT_EQ(Window() == nullptr, c.sent);
        if (!c.sent) {
            // Back on the first page with its values; the user may go on and store it.
            ASSERT_EQ(Window(), w);
            EXPECT_EQ(PageIndex(w), 0);
            EXPECT_EQ(Point("Name")->GetValueText(), "Ada");
            CloseBox(w);
            ASSERT_EQ(Db()->GetCount(), 1);
            EXPECT_EQ(StoredName(0), "Local=Ada");
            Db()->DeleteSession(0, Db()->GetEntry(0)->guid);
        }
    }
}

TEST_F(SessionWndTest, AWirelessDispatchClosesOnlyWhenTheSessionWasDeletedAfterIt) {
    int handhelds[2] = {};
    auto* first = reinterpret_cast<CWirelessClient*>(&handhelds[0]);
    auto* second = reinterpret_cast<CWirelessClient*>(&handhelds[1]);
    struct Case {
        const char* name;
        bool preselected;  // by the Wireless Activity window; ended with Save & Close
        bool deleteAfterDispatch;
    };
    const Case cases[] = {
        {"kept after the dispatch", false, false},
        {"deleted after the dispatch", false, true},
        {"preselected handhelds, kept", true, false},
        {"preselected handhelds, deleted", true, true},
    };
    Start();
    CFakeWireless& wireless = parts.wireless;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wireless.deleteAfterDispatch = c.deleteAfterDispatch;
        wireless.units.clear();
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        Point("Name")->SetValue("Ada");
        if (c.preselected) {
            w->SetTargetClients({first, second});
            Run(w, ID_SESSION_SAVE_CLOSE);
            EXPECT_TRUE(ui.menus.empty());
            EXPECT_EQ(wireless.lastTargets, std::vector<CWirelessClient*>({first, second}));
        } else {
            Run(w, ID_SEND_WIRELESS);
            EXPECT_TRUE(wireless.lastTargets.empty());
        }
        EXPECT_EQ(wireless.units, QStringList({"Local=Ada"}));
        EXPECT_EQ(Window() == nullptr, c.deleteAfterDispatch);
        if (!c.deleteAfterDispatch) {
            ASSERT_EQ(Window(), w);
            EXPECT_EQ(PageIndex(w), 0);
            EXPECT_EQ(Point("Name")->GetValueText(), "Ada");
            ui.choices = {ID_SEND_SAVE};
            w->SetTargetClients({});
            Run(w, ID_SESSION_SAVE_CLOSE);
            EXPECT_EQ(Window(), nullptr);
            EXPECT_EQ(Db()->GetCount(), 1);
            Db()->DeleteSession(0, Db()->GetEntry(0)->guid);
        }
        EXPECT_EQ(Db()->GetCount(), 0);
        ui.menus.clear();
    }
    // The command needs a server that is switched on.
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsCommandEnabled(ID_SEND_WIRELESS));
    wireless.enabled = FALSE;
    EXPECT_FALSE(w->IsCommandEnabled(ID_SEND_WIRELESS));
    EXPECT_TRUE(w->IsCommandEnabled(ID_SEND_LOCAL));
}

TEST_F(SessionWndTest, TheResultsWindowsWirelessSendGoesToTheSameServer) {
    Start();
    Store("PPC1", "Ada");
    Store("PPC2", "Bo");
    EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
    auto* results = frame->FindChild<CResultsWnd>(project);
    ASSERT_NE(results, nullptr);
    results->Grid()->SelectAll();
    // The dialog deletes what it dispatched: the results window must not free them again.
    parts.wireless.deleteAfterDispatch = TRUE;
    EXPECT_TRUE(results->ExecuteCommand(ID_SEND_WIRELESS));
    EXPECT_EQ(parts.wireless.dispatches, 1);
    EXPECT_EQ(parts.wireless.units, QStringList({"PPC1=Ada", "PPC2=Bo"}));
    EXPECT_TRUE(parts.wireless.lastTargets.empty());
    parts.wireless.enabled = FALSE;
    EXPECT_FALSE(results->IsCommandEnabled(ID_SEND_WIRELESS));
}

TEST_F(SessionWndTest, OpeningAStoredSessionFromTheResultsStoresTheOpenOneFirst) {
    Start();
    Store("PPC1", "Bea");
    EXPECT_TRUE(projectWnd->ExecuteCommand(ID_PROJECT_DATABASE));
    auto* results = frame->FindChild<CResultsWnd>(project);
    ASSERT_NE(results, nullptr);
    CSessionWnd* first = NewSession();
    ASSERT_NE(first, nullptr);
    Point("Name")->SetValue("Ada");
    results->Grid()->SelectAll();
    prompts.Clear();
    prompts.Answer(IDYES);  // close the open session
    EXPECT_TRUE(results->ExecuteCommand(ID_RESULTS_OPEN));
    Pump();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    CSessionWnd* second = Window();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->GetSession()->IsNew());
    EXPECT_EQ(Point("Name")->GetValueText(), "Bea");
    ASSERT_EQ(Db()->GetCount(), 2);
    EXPECT_EQ(StoredName(1), "Local=Ada");
    // The results grid shows what the window stored.
    results->OnTimer();
    EXPECT_EQ(results->Grid()->GetSessionCount(), 2);
}

// Closing the project (its window, or the whole program) stores the open session first; a
// session that refuses keeps its window and the project open.
TEST_F(SessionWndTest, ClosingTheProjectStoresTheOpenSessionFirst) {
    struct Case {
        const char* name;
        bool frame;  // the program's close rather than the project window's
        bool filled;
    };
    const Case cases[] = {
        {"project window, stored", false, true},
        {"project window, a page refuses", false, false},
        {"program, stored", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        CSessionWnd* w = NewSession();
        ASSERT_NE(w, nullptr);
        if (c.filled) Point("Name")->SetValue("Ada");
        prompts.Clear();
        if (c.frame)
            frame->close();
        else
            projectWnd->close();
        Pump();
        if (!c.filled) {
            EXPECT_TRUE(frame->IsChild(projectWnd));
            EXPECT_EQ(Window(), w);
            ASSERT_EQ(prompts.Asked().size(), 1u);  // the required value's question
            Point("Name")->SetValue("Bo");
            projectWnd->close();
            Pump();
        }
        if (!c.frame) {
            EXPECT_EQ(frame->FindOpenProject(path), nullptr);
        }
        app->ExitInstance();
        app.reset();
        Pump();
        // The stored session is in the files.
        auto* p = new CQuartoProject();
        ASSERT_TRUE(p->Open(path));
        ASSERT_NE(p->GetDatabase(), nullptr);
        ASSERT_EQ(p->GetDatabase()->GetCount(), 1);
        CSession* s = p->GetDatabase()->LoadSession(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetValueText("Name"), c.filled ? "Ada" : "Bo");
        s->ExternalRelease();
        p->Detach();
        p->ExternalRelease();
        QFile::remove(dir.filePath("Survey.ord"));
        QFile::remove(dir.filePath("Survey.ori"));
    }
}

TEST_F(SessionWndTest, TheWindowOpensAtTheSizeItLastHad) {
    Start();
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    const QSize least = w->size();
    w->resize(least.width() + 160, least.height() + 210);
    Point("Name")->SetValue("Ada");
    CloseBox(w);
    EXPECT_EQ(GetProfileInt("Results", "SessionWidth", 0), UINT(least.width() + 160));
    EXPECT_EQ(GetProfileInt("Results", "SessionHeight", 0), UINT(least.height() + 210));
    w = NewSession();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(least.width() + 160, least.height() + 210));
    EXPECT_EQ(w->widget()->size(), QSize(400, 500));
    // A stored size below the smallest one is not taken (the results grid writes its session
    // column width under the same name).
    Point("Name")->SetValue("Ada");
    CloseBox(w);
    WriteProfileInt("Results", "SessionWidth", 60);
    w = NewSession();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size().width(), least.width());
}

TEST_F(SessionWndTest, LooksLikeAFormOnTheHandheld) {
    Start();
    CSessionWnd* w = NewSession();
    ASSERT_NE(w, nullptr);
    Point("Name")->SetValue("Ada Lovelace");
    w->GetUnitIdEdit()->setText("PPC1");
    Pump();
    QImage shot = w->grab().toImage();
    QDir().mkpath(ORDL_SHOTS_DIR);
    shot.save(QStringLiteral(ORDL_SHOTS_DIR "/session-window.png"));
    // The page view paints the form between the bars: it is not the bar's face colour.
    const QWidget* body = w->widget();
    const QPoint inView = body->mapTo(w, QPoint(120, 100));
    const QPoint inBar = body->mapTo(w, QPoint(230, 14));
    EXPECT_NE(shot.pixel(inView), shot.pixel(inBar));
}

}  // namespace
