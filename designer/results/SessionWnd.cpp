/*
 * Lets the user fill in one session page by page, in a page view between a target bar and a
 * navigation bar, and then store it or send it on. While m_running is set, the project reaches the
 * session through CRun, which forwards to m_session. Each way of ending takes the Unit ID text,
 * validates the shown page and calls EndRun before it saves or hands on the session. If the
 * session is left over, Resume starts it again on the first page. A null m_session means it was
 * given up, and OnClose then agrees at once.
 */
#include "designer/results/SessionWnd.h"

#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/device/DeviceDialogs.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace {

const QString kResults = QStringLiteral("Results");
const QString kWidthKey = QStringLiteral("SessionWidth");
const QString kHeightKey = QStringLiteral("SessionHeight");
const QString kCacheSection = QStringLiteral("Unit ID Cache");
const QString kCountKey = QStringLiteral("Count");
constexpr int kUnitIdEditWidth = 100;
// The bar item that is only a caption.
constexpr UINT kLabelItem = 1;
const char* const kPaneClass = "OrdlSessionPane";

const char* const kStaysOpen = "It stays open in this window.";
const char* const kPathwayKeptNothing =
    "The data processing pathway could neither store nor export the session. It stays open "
    "in this window.";

// Pads the number to at least three digits: 7 gives "007.UnitID", 1000 gives "1000.UnitID".
QString CacheEntry(int k) { return QString::asprintf("%.3i.UnitID", k); }

int CacheCount() { return int(GetProfileInt(kCacheSection, kCountKey, 0)); }

// Null when there is no application object or it has no server, so callers test the result before
// using it.
IWirelessServer* WirelessServer() {
    COrdlApp* app = COrdlApp::Instance();
    return app ? app->GetWireless() : nullptr;
}

}  // namespace

// The session as the project's run sees it.
class CSessionWnd::CRun : public CRunSession {
public:
    // Looks up m_session through the window at each call and keeps no pointer of its own. Once the
    // window has given the session up, GetValue leaves *out untouched, the setters do nothing and
    // IsStored answers FALSE.
    explicit CRun(CSessionWnd* wnd) : m_wnd(wnd) {}
    void GetValue(const QString& name, const QString& defaultText, VARIANT* out) override {
        if (CSession* s = m_wnd->m_session) s->GetValue(name, out, defaultText);
    }
    void SetValue(const QString& name, const VARIANT& value) override {
        if (CSession* s = m_wnd->m_session) s->SetValue(name, value);
    }
    BOOL IsStored() override { return m_wnd->m_session && m_wnd->m_session->IsStored(); }
    void SetLastSaved(const SYSTEMTIME& when) override {
        if (CSession* s = m_wnd->m_session) s->SetLastSaved(when);
    }

private:
    CSessionWnd* m_wnd;
};

// ---- creation ----

CSessionWnd* CSessionWnd::Open(CMainFrame* frame, CQuartoProject* project, CSession* session) {
    if (!project) return nullptr;
    auto* wnd = new CSessionWnd(frame, project, session);
    if (!wnd->Build()) {
        // The caller keeps a session it gave; a new one goes with the window.
        if (session) wnd->m_session = nullptr;
        // m_built is still false here, so the destructor skips OnDestroy and no window size is
        // written to the profile. It releases only a session that the constructor made.
        delete wnd;
        return nullptr;
    }
    wnd->Create();
    wnd->ApplySize();
    return wnd;
}

void CSessionWnd::ApplySize() {
    // The frame's parts are known once the window is in the frame's client area.
    ensurePolished();
    const QSize least = minimumSizeHint();
    setMinimumSize(least);
    // The first opening is as small as the window may be; later ones take the last size.
    resize(least);
    // Both values must be positive to count, and each is then raised to the minimum on its own.
    // With a minimum of 250 by 350, a stored 100 by 600 opens as 250 by 600.
    const int width = int(GetProfileInt(kResults, kWidthKey, 0));
    const int height = int(GetProfileInt(kResults, kHeightKey, 0));
    if (width > 0 && height > 0)
        resize(std::max(width, least.width()), std::max(height, least.height()));
}

CSessionWnd::CSessionWnd(CMainFrame* frame, CQuartoProject* project, CSession* session)
    : CChildWnd(frame, project, kClassName), m_session(session), m_run(new CRun(this)) {
    setWindowTitle(QStringLiteral("CSessionWnd"));
    if (!m_session) {
        m_session = new CSession(project, TRUE);
        m_session->SetUnitId(SessionHost().LocalUnitId());
    }
    RegisterCommands();
}

// OnDestroy runs here only for a built window that has not been through it yet. It must come
// before LetSessionGo, because ending the run still needs the session. The page view goes before
// the pane that hosts it.
CSessionWnd::~CSessionWnd() {
    if (!IsDestroyed() && m_project && m_built) OnDestroy();
    LetSessionGo();
    if (m_pageView) m_pageView->DestroyWindow();
    if (m_pane) ::DestroyWindow(m_pane);
}

LRESULT CSessionWnd::PaneProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE) {
        // The page view is the pane's first child and is stretched over the whole client area.
        // WM_SIZE carries the width in the low word of lParam and the height in the high word.
        if (HWND view = GetWindow(wnd, GW_CHILD))
            MoveWindow(view, 0, 0, LOWORD(uintptr_t(lParam)), HIWORD(uintptr_t(lParam)), TRUE);
        return 0;
    }
    return DefWindowProc(wnd, msg, wParam, lParam);
}

// Any FALSE return leaves a half-built window. Open then deletes it, and the destructor checks
// each part for null before destroying it.
BOOL CSessionWnd::Build() {
    setWindowTitle(FormatString(IDS_TITLE_SESSION, {m_project->m_title}));
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(IDI_PROJECT_FILE, 16))));
    m_body = new QWidget(this);
    m_body->setMinimumSize(kMinClientWidth, kMinClientHeight);
    // LayoutBars uses both bars without a null check, so no resize of the body may reach this
    // filter before they exist. Setting the minimum size, which can itself resize the body,
    // therefore comes first.
    m_body->installEventFilter(this);

    // The page view fills a pane of the window's own: what a Link point posts two windows
    // above the view before it jumps goes nowhere here.
    RegisterClass(QString::fromLatin1(kPaneClass), &PaneProc);
    // Created without a parent and moved into the body further down. Its first height is what the
    // two bars leave: 290 - 2 * 28 = 234.
    m_pane = CreateWindowEx(0, QString::fromLatin1(kPaneClass), QString(), WS_CLIPCHILDREN, 0, 0,
                            kMinClientWidth, kMinClientHeight - 2 * kBarHeight, nullptr, 0);
    QWidget* pane = m_pane ? GetWindowWidget(m_pane) : nullptr;
    if (!pane) return FALSE;
    m_pageView = std::make_unique<CPageView>();
    if (!m_pageView->Create(m_pane, kPageViewId)) return FALSE;
    pane->setParent(m_body);
    // Qt hides a widget when its parent changes, so the pane has to be shown again.
    pane->show();

    CMainFrame* frame = GetMainFrame();
    const CCoolMenu* images = frame ? &frame->GetMenuManager() : nullptr;
    m_targetBar = new CFlatBar(m_body, this, images);
    m_targetBar->setFixedHeight(kBarHeight);
    m_targetBar->AddButton(kLabelItem, QStringLiteral("Target:"));
    m_unitIdEdit = new QLineEdit();
    m_unitIdEdit->setFont(AppNormalFont());
    m_unitIdEdit->setFrame(false);
    m_unitIdEdit->setText(m_session->GetUnitId());
    m_unitIdEdit->hide();  // the bar places and shows it
    m_unitIdEdit->installEventFilter(this);
    m_targetBar->AddControl(m_unitIdEdit, kUnitIdEditWidth)->m_controlId = int(kUnitIdEditId);
    QObject::connect(m_unitIdEdit, &QLineEdit::returnPressed, this,
                     [this] { TakeUnitIdEdit(true); });
    m_targetBar->AddButton(ID_SESSION_UNIT_IDS);
    m_targetBar->AddButton(ID_SESSION_HOME, QStringLiteral("Home"));

    m_navigationBar = new CFlatBar(m_body, this, images);
    m_navigationBar->setFixedHeight(kBarHeight);
    size_t count = 0;
    // The captions match the toolbar resource by position, and an id of 0 there becomes a
    // separator. Reordering the resource without the captions would put the wrong text on the
    // buttons; fewer than four entries make Build fail.
    const UINT* buttons = FindToolBarResource(IDR_TOOLBAR_SESSION, &count);
    const char* const captions[] = {"Previous", "Next", nullptr, "Save & Close"};
    if (!buttons || count < std::size(captions)) return FALSE;
    for (size_t i = 0; i < std::size(captions); ++i) {
        if (!buttons[i])
            m_navigationBar->AddSeparator();
        else
            m_navigationBar->AddButton(buttons[i], QString::fromLatin1(captions[i]));
    }
    setWidget(m_body);

    LayoutBars();

    // Set before Resume, so that from here on the destructor goes through OnDestroy and ends the
    // run that Resume begins.
    m_built = true;
    Resume();
    return TRUE;
}

// A body of 240 by 290 puts the target bar at y 0, the pane at y 28 with height 234, and the
// navigation bar at y 262. Below a height of 56 the pane gets height 0, not a negative one.
void CSessionWnd::LayoutBars() {
    if (!m_body) return;
    const int w = m_body->width(), h = m_body->height();
    m_targetBar->setGeometry(0, 0, w, kBarHeight);
    m_navigationBar->setGeometry(0, h - kBarHeight, w, kBarHeight);
    if (QWidget* pane = m_pane ? GetWindowWidget(m_pane) : nullptr)
        pane->setGeometry(0, kBarHeight, w, std::max(0, h - 2 * kBarHeight));
}

// Only watches: each event still goes on to the base class, so the edit and the body handle it as
// usual.
bool CSessionWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        LayoutBars();
    } else if (watched == m_unitIdEdit && event->type() == QEvent::FocusOut) {
        // The page view takes the focus unless it went somewhere of the user's choosing (a
        // point's control, another window).
        QWidget* now = QApplication::focusWidget();
        TakeUnitIdEdit(!now || now == m_body || now == m_targetBar || now == m_navigationBar);
    }
    return CChildWnd::eventFilter(watched, event);
}

// ---- commands ----

void CSessionWnd::RegisterCommands() {
    // A command without an update handler is always enabled.
    OnCommand(ID_SESSION_HOME, [this] { GoTo(m_project ? m_project->GetPage(0) : nullptr); });
    // GoTo ignores a null page, so this does nothing on the first page even if the command arrives
    // while its button is disabled.
    OnCommand(ID_SESSION_PREVIOUS, [this] { GoTo(m_pageView->GetPreviousPage()); });
    OnUpdate(ID_SESSION_PREVIOUS, [this](CCmdUI* ui) {
        ui->Enable(m_running && m_pageView && m_pageView->GetPreviousPage());
    });
    OnCommand(ID_SESSION_NEXT, [this] { GoTo(m_pageView->GetNextPage()); });
    OnUpdate(ID_SESSION_NEXT, [this](CCmdUI* ui) {
        ui->Enable(m_running && m_pageView && m_pageView->GetNextPage());
    });
    OnCommand(ID_SESSION_UNIT_IDS, [this] { OnUnitIdList(); });
    OnCommand(ID_SESSION_SAVE_CLOSE, [this] { OnSaveAndClose(); });
    OnCommand(ID_SEND_SAVE, [this] { PostClose(this); });
    OnCommand(ID_SEND_SAVE_MARK, [this] {
        // The mark must be on the session before the close, because OnClose is what saves it.
        if (m_session) m_session->SetMark(kMarkQueued);
        PostClose(this);
    });
    OnCommand(ID_SEND_PATHWAY, [this] { OnSendToPathway(); });
    OnCommand(ID_SEND_LOCAL, [this] { OnSendToHandheld(); });
    OnCommand(ID_SEND_WIRELESS, [this] { OnSendWireless(); });
    OnUpdate(ID_SEND_WIRELESS, [](CCmdUI* ui) {
        IWirelessServer* server = WirelessServer();
        ui->Enable(server && server->IsEnabled());
    });
}

// The page being left may refuse its values, and then stays shown. The buttons are updated in
// either case, so they match the page that is really there.
void CSessionWnd::GoTo(CPage* page) {
    if (m_running && page) m_pageView->SetPage(page, TRUE);
    m_navigationBar->UpdateCommands();
}

void CSessionWnd::FocusPageView() {
    if (m_pageView && m_pageView->GetHwnd()) SetFocus(m_pageView->GetHwnd());
}

void CSessionWnd::TakeUnitIdEdit(bool focusView) {
    if (m_session && m_unitIdEdit) m_session->SetUnitId(m_unitIdEdit->text());
    if (focusView) FocusPageView();
}

QPoint CSessionWnd::BelowItem(CFlatBar* bar, UINT id) const {
    const QRect r = bar->ItemRect(bar->IndexOf(id));
    // An item at left 10, top 2 and height 24 gives (11, 24) in the bar, which is then mapped to
    // the screen for the popup.
    return bar->mapToGlobal(QPoint(r.left() + 1, r.top() + r.height() - 2));
}

// ---- the Unit ID cache ----

QStringList CSessionWnd::ReadUnitIdCache() {
    QStringList ids;
    const int count = CacheCount();
    // Each number up to the count adds one string, so entry k is at index k - 1; OnUnitIdList
    // relies on this.
    for (int k = 1; k <= count; ++k) ids << GetProfileString(kCacheSection, CacheEntry(k));
    return ids;
}

void CSessionWnd::RememberUnitId(const QString& id) {
    const QStringList ids = ReadUnitIdCache();
    for (const QString& known : ids)
        if (known.compare(id, Qt::CaseInsensitive) == 0) return;
    const int count = int(ids.size()) + 1;
    // The entry is written before the count that covers it. With three entries known, a new id
    // becomes "004.UnitID" and the count 4.
    WriteProfileString(kCacheSection, CacheEntry(count), id);
    WriteProfileInt(kCacheSection, kCountKey, count);
}

void CSessionWnd::ForgetUnitId(int k) {
    const int count = CacheCount();
    if (k < 1 || k > count) return;
    // Forgetting entry 2 of 4 copies 3 to 2 and 4 to 3, then sets the count to 3. The old text of
    // entry 4 remains in the profile but is beyond the count, and the next new id overwrites it.
    for (int i = k; i < count; ++i)
        WriteProfileString(kCacheSection, CacheEntry(i),
                           GetProfileString(kCacheSection, CacheEntry(i + 1)));
    WriteProfileInt(kCacheSection, kCountKey, count - 1);
}

void CSessionWnd::OnUnitIdList() {
    const QStringList ids = ReadUnitIdCache();
    QMenu menu(this);
    for (int i = 0; i < ids.size(); ++i)
        menu.addAction(ids[i])->setData(kFirstUnitIdCommand + UINT(i));
    const UINT chosen = Ui().TrackPopupMenu(&menu, BelowItem(m_targetBar, ID_SESSION_UNIT_IDS));
    // Rejects any result outside the listed ids, such as a menu left without a choice. With three
    // ids the commands are 1000 to 1002, and 1001 means entry 2, ids[1].
    if (chosen < kFirstUnitIdCommand || chosen >= kFirstUnitIdCommand + UINT(ids.size())) return;
    const int k = int(chosen - kFirstUnitIdCommand) + 1;
    // Shift turns the choice into a removal from the list; the edit and the session keep their
    // Unit ID.
    if (Ui().IsShiftDown()) {
        ForgetUnitId(k);
    } else {
        m_unitIdEdit->setText(ids[k - 1]);
        if (m_session) m_session->SetUnitId(ids[k - 1]);
    }
    FocusPageView();
}

// ---- ending ----

BOOL CSessionWnd::ValidateForEnding() { return m_pageView->SetPage(nullptr, TRUE); }

// Does nothing when called twice, which lets OnDestroy call it after a way of ending already has.
// The project's session is ended only if it is still this window's run, so another run is left
// alone.
void CSessionWnd::EndRun() {
    if (!m_running) return;
    m_running = false;
    if (m_project && m_project->GetCurrentSession() == m_run.get()) m_project->EndSession();
}

// The run must begin before the page is set, so that the page is shown with this session current.
// No validation is asked for, since the callers have already left the page.
void CSessionWnd::Resume() {
    if (!m_session || !m_project) return;
    m_project->BeginSession(m_run.get());
    m_running = true;
    m_pageView->SetPage(m_project->GetPage(0), FALSE);
    m_navigationBar->UpdateCommands();
}

// Gives back the window's one reference. Clearing the pointer makes a second call harmless, such
// as the destructor's after OnClose.
void CSessionWnd::LetSessionGo() {
    if (m_session) m_session->ExternalRelease();
    m_session = nullptr;
}

BOOL CSessionWnd::OnClose() {
    // A session handed on leaves nothing to store.
    if (!m_session || !m_project) return TRUE;
    // What was typed into the Unit ID box counts, confirmed or not.
    TakeUnitIdEdit(false);
    // The lock, the database and the page are checked while the run is still going, so these
    // refusals need no Resume. After EndRun a failure has to call it.
    if (CheckDatabaseLocked()) return FALSE;
    CSessionDatabase* db = m_project->GetDatabase();
    if (!db) return FALSE;
    if (!ValidateForEnding()) return FALSE;
    EndRun();
    if (!db->SaveSession(m_session)) {
        AfxMessageBox(db->GetSaveError() + u' ' + QString::fromLatin1(kStaysOpen), MB_ICONWARNING);
        Resume();
        return FALSE;
    }
    RefreshResults();
    LetSessionGo();
    return TRUE;
}

void CSessionWnd::OnSaveAndClose() {
    if (!m_session) {
        PostClose(this);
        return;
    }
    TakeUnitIdEdit(false);
    RememberUnitId(m_session->GetUnitId());
    // Preselected targets come first, so even a stored session is dispatched to them. Without
    // targets, a new session gets the popup and a stored one is closed, which saves it.
    if (!m_targets.empty()) {
        OnSendWireless();
        return;
    }
    if (m_session->IsNew()) {
        // The user chooses where a new session goes; choosing nothing leaves it here.
        if (CMainFrame* frame = GetMainFrame())
            frame->TrackPopup(frame->GetContextMenu(kContextSend),
                              BelowItem(m_navigationBar, ID_SESSION_SAVE_CLOSE));
        return;
    }
    PostClose(this);
}

void CSessionWnd::OnSendToPathway() {
    const CUserCommandScope user;  // what goes wrong is said in boxes
    if (!m_session || CheckDatabaseLocked()) return;
    CDataPathway* pathway = CDataPathway::Of(m_project);
    if (!pathway) return;
    TakeUnitIdEdit(false);
    if (!ValidateForEnding()) return;
    EndRun();
    // Starts as Failed, so a FALSE from the pathway without an outcome keeps the session here.
    // FALSE with another outcome still lets it go, but without refreshing the results.
    SessionOutcome outcome = SessionOutcome::Failed;
    if (pathway->ProcessSession(m_session, &outcome)) {
        RefreshResults();
    } else if (outcome == SessionOutcome::Failed) {
        // Nothing kept the session: it stays here, so that it can still be stored or sent.
        AfxMessageBox(QString::fromLatin1(kPathwayKeptNothing), MB_ICONWARNING);
        Resume();
        return;
    }
    LetSessionGo();
    // m_session is null by now, so OnClose agrees without saving the session a second time.
    PostClose(this);
}

void CSessionWnd::OnSendToHandheld() {
    if (!m_session) return;
    TakeUnitIdEdit(false);
    if (!ValidateForEnding()) return;
    EndRun();
    // The modal dialog runs its own event loop, in which this window can be deleted. The guard is
    // tested before any member is touched, and the project is copied to a local.
    QPointer<CSessionWnd> self(this);
    CQuartoProject* project = m_project;
    std::vector<CSession*> back;
    {
        CSendSessionsDlg dlg(project, FALSE, GetMainFrame());
        dlg.AddSession(m_session);  // the dialog deletes it once sent
        m_session = nullptr;
        Ui().RunModal(&dlg);
        // A window that went meanwhile cannot take the session back; the dialog frees it.
        if (!self || self->IsDestroyed()) return;
        dlg.DetachSessions(back);
    }
    // An empty list means the dialog kept nothing back, so the session was sent and the window can
    // close.
    if (back.empty()) {
        PostClose(this);
        return;
    }
    m_session = back.front();
    // The window holds a single session, so any further ones that came back are released here.
    for (size_t i = 1; i < back.size(); ++i) back[i]->ExternalRelease();
    Resume();
}

void CSessionWnd::OnSendWireless() {
    if (!m_session) return;
    TakeUnitIdEdit(false);
    if (!ValidateForEnding()) return;
    EndRun();
    CSession* session = m_session;
    std::vector<CSession*> sessions{session};
    m_session = nullptr;
    // A local copy, because the server gets a pointer to the list and the window with its
    // m_targets may go during the dispatch.
    const std::vector<CWirelessClient*> targets = m_targets;
    QPointer<CSessionWnd> self(this);
    if (IWirelessServer* server = WirelessServer())
        server->DispatchSessions(sessions, targets.empty() ? nullptr : &targets);
    // The server removes a deleted session from the array, so the pointer is only compared here
    // and is used only if found. Without a server the array is unchanged and the session counts as
    // kept.
    const bool kept = std::find(sessions.begin(), sessions.end(), session) != sessions.end();
    if (!self || self->IsDestroyed()) {
        // With the window gone, nobody else holds the reference it had, so it is released here.
        if (kept) session->ExternalRelease();
        return;
    }
    if (kept) {
        // Not deleted after its dispatch: the user can still store it.
        m_session = session;
        Resume();
        return;
    }
    PostClose(this);
}

// ---- destruction ----

void CSessionWnd::OnDestroy() {
    // A window being destroyed cannot stay open for a refused page, so the page is left without
    // validation. This comes before EndRun, as in the other ways of ending.
    if (m_pageView) m_pageView->SetPage(nullptr, FALSE);
    EndRun();
    WriteProfileInt(kResults, kWidthKey, width());
    WriteProfileInt(kResults, kHeightKey, height());
    CChildWnd::OnDestroy();
    // The project may go right after its windows: nothing reaches it from here on (the
    // command bars keep updating until the window is deleted).
    m_project = nullptr;
}
