/*
 * Shows a project's stored sessions in a grid with a toolbar and a status line, and carries out
 * the commands on them. A timer compares the change counters of the project and the database with
 * the last values seen, and rebuilds columns or refreshes rows when they differ. Commands work
 * from the GUIDs selected in the grid and fetch the sessions themselves, either from the grid's
 * cache under a temporary hold or from the database with a reference that must be given back.
 * Dialogs, progress and wireless dispatch go through a replaceable services object. OnDestroy must
 * run before the project goes, since it detaches the grid and clears the project pointer.
 */
#include "designer/results/ResultsWnd.h"

#include "designer/device/DeviceDialogs.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/results/ExportDialogs.h"
#include "designer/results/GridCtrl.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

namespace {
// Null means the built-in services. The pointer is not owned, so whoever sets it must keep the
// object alive until it is replaced.
CResultsServices* g_services = nullptr;

// The Processing Data dialog, created with the first range, status or position it is
// given (its range is taken when its window is made).
class CProgressWindow : public CProgress {
public:
    explicit CProgressWindow(QWidget* owner) : m_owner(owner) {}
    void SetRange(int low, int high) override {
        m_dialog.SetRange(low, high);
        Show();
    }
    void SetPos(int pos) override {
        Show();
        m_dialog.SetPos(pos);
    }
    void SetStatus(const QString& text) override {
        Show();
        m_dialog.SetStatus(text);
        // Lets the dialog repaint during a long loop on this thread. User input is held back, but
        // timers still fire, so OnTimer can run, and refresh the grid, in the middle of a command.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

private:
    void Show() {
        // Called from all three setters, so the window is created once, whichever comes first.
        if (!m_dialog.IsCreated()) m_dialog.Create(m_owner, FALSE);
    }
    QWidget* m_owner;
    CProgressDlg m_dialog;
};

// One reference on a session, given back when the holder goes.
class CSessionHold {
public:
    // Null is accepted, so the result of a failed lookup can be held without a test first.
    explicit CSessionHold(CSession* s) : m_s(s) {
        if (m_s) m_s->ExternalAddRef();
    }
    ~CSessionHold() {
        if (m_s) m_s->ExternalRelease();
    }
    // A copy would release the same reference twice.
    CSessionHold(const CSessionHold&) = delete;
    CSessionHold& operator=(const CSessionHold&) = delete;
    CSession* get() const { return m_s; }

private:
    CSession* m_s;
};

// Sessions loaded for a command, released when it ends.
struct CSessionBatch {
    // Takes over the reference that came with loading and adds none of its own. Entries must not
    // be null, and a session taken out of the vector is no longer released here.
    std::vector<CSession*> sessions;
    ~CSessionBatch() {
        for (CSession* s : sessions) s->ExternalRelease();
    }
};
}  // namespace

std::unique_ptr<CProgress> CResultsServices::CreateProgress(QWidget* owner) {
    return std::make_unique<CProgressWindow>(owner);
}

// The two results are written only after OK; on cancel the caller's variables keep their values.
BOOL CResultsServices::RunExportSetup(QWidget* owner, int displayMode, int total, int selected,
                                      BOOL* selectedOnly, BOOL* display) {
    CExportSetupDlg dialog(owner);
    dialog.m_displayMode = displayMode;
    dialog.m_totalCount = total;
    dialog.m_selectedCount = selected;
    if (dialog.DoModal() != IDOK) return FALSE;
    *selectedOnly = dialog.m_choice == 1 ? TRUE : FALSE;
    *display = dialog.m_display;
    return TRUE;
}

// Takes the vector by value and moves it on, so the caller is left with no sessions to release.
void CResultsServices::SendToHandheld(CQuartoProject* project, std::vector<CSession*> sessions) {
    RunSendSessionsDialog(project, std::move(sessions), FALSE);
}

// FALSE as well when there is no application object or no server, which lets the update handler
// call it at any time.
BOOL CResultsServices::IsWirelessEnabled() {
    COrdlApp* app = COrdlApp::Instance();
    IWirelessServer* server = app ? app->GetWireless() : nullptr;
    return server && server->IsEnabled();
}

// The vector is passed by reference so that the server can remove sessions from it; the caller
// then releases what remains.
void CResultsServices::DispatchWireless(std::vector<CSession*>& sessions) {
    COrdlApp* app = COrdlApp::Instance();
    if (IWirelessServer* server = app ? app->GetWireless() : nullptr)
        server->DispatchSessions(sessions, nullptr);
}

// Passing null brings the built-in services back.
void SetResultsServices(CResultsServices* services) noexcept { g_services = services; }

CResultsServices& ResultsServices() noexcept {
    static CResultsServices defaults;
    return g_services ? *g_services : defaults;
}

// ---- creation ----

CResultsWnd::CResultsWnd(CMainFrame* frame, CQuartoProject* project)
    : CChildWnd(frame, project, kClassName),
      m_grid(new CGridCtrl()),
      m_toolbar(nullptr),
      m_status(new QStatusBar()),
      m_timer(new QTimer(this)) {
    // Stands until the project's title replaces it below; without a project it remains.
    setWindowTitle(QStringLiteral("CResultsWnd"));
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new CFlatBar(body, this, frame ? &frame->GetMenuManager() : nullptr);
    // An id of 0 stands for a separator. The export buttons have empty captions.
    const struct {
        UINT id;
        const char* caption;
    } buttons[] = {{ID_RESULTS_OPEN, "Open"},
                   {ID_RESULTS_MARK, "Mark"},
                   {ID_RESULTS_DELETE, "Delete"},
                   {0, nullptr},
                   {ID_PROJECT_NEW_SESSION, "New Session"},
                   {0, nullptr},
                   {ID_PROJECT_SYNCHRONISE, "Synchronise"},
                   {0, nullptr},
                   {ID_EXPORT_HTML, ""},
                   {ID_EXPORT_XML, ""},
                   {ID_EXPORT_EXCEL, ""},
                   {ID_EXPORT_DATABASE, ""},
                   {0, nullptr},
                   {ID_DATA_OPTIONS, "Options"}};
    for (const auto& b : buttons) {
        if (b.id)
            m_toolbar->AddButton(b.id, QString::fromLatin1(b.caption));
        else
            m_toolbar->AddSeparator();
    }
    m_toolbar->setFixedHeight(kToolbarHeight);
    layout->addWidget(m_toolbar);
    m_grid->Create(project, body);
    m_grid->m_postCommand = [this](UINT id) { PostCommand(this, id); };
    m_grid->m_contextMenu = [this](QPoint screen) {
        // The frame is looked up when the menu is wanted, and without one no menu appears.
        if (CMainFrame* f = GetMainFrame())
            f->TrackPopup(f->GetContextMenu(kContextResults), screen);
    };
    layout->addWidget(m_grid, 1);
    m_status->setSizeGripEnabled(false);
    m_status->addWidget(new QLabel(), 1);
    layout->addWidget(m_status);
    setWidget(body);
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(IDI_TASK_DATA, 16))));
    if (project) setWindowTitle(FormatString(IDS_TITLE_DATABASE, {project->m_title}));
    resize(640, 400);
    RegisterCommands();
    // The columns are built at once, whatever the project's counter reads.
    m_projectCounterSeen = project ? project->GetChangeCounter() : 0;
    m_databaseCounterSeen = 0;
    m_grid->RebuildColumns(TRUE);
    m_grid->Refresh(TRUE);
    // Read after the grid has been filled, so that the first tick does not refresh again for rows
    // already shown.
    if (CSessionDatabase* db = project ? project->GetDatabase() : nullptr)
        m_databaseCounterSeen = db->GetChangeCounter();
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start(kWatchMs);
    // Focus given to the window goes to the grid, so that its key handling works straight away.
    setFocusProxy(m_grid);
}

// Covers a window deleted without OnDestroy having run. When it has run, m_project is null and
// nothing happens twice.
CResultsWnd::~CResultsWnd() {
    if (!IsDestroyed() && m_project) OnDestroy();
}

void CResultsWnd::OnDestroy() {
    // The window may outlive its project by a few events (the command bar's updates among
    // them): from here on it no longer reaches the project.
    m_timer->stop();
    // The grid drops its cached sessions while the project still exists; the base class follows,
    // and the pointer is cleared last.
    m_grid->ReleaseProject();
    CChildWnd::OnDestroy();
    // OnTimer, Refresh and several command handlers test this pointer, so a late call finds no
    // project and does nothing.
    m_project = nullptr;
}

void CResultsWnd::contextMenuEvent(QContextMenuEvent* event) {
    if (CMainFrame* f = GetMainFrame())
        f->TrackPopup(f->GetContextMenu(kContextResults), event->globalPos());
}

BOOL CResultsWnd::RouteOwn(UINT id, CCmdUI* ui) {
    // The grid has the first say: a command it handles does not reach the handlers registered on
    // this window.
    if (m_grid->OnCmdMsg(id, ui)) return TRUE;
    return CChildWnd::RouteOwn(id, ui);
}

// ---- watching ----

void CResultsWnd::Refresh() {
    // Columns depend on the project and are rebuilt only when its counter has moved, while the
    // rows are refreshed in either case. The database counter is left as it was, so the next tick
    // may refresh once more.
    if (m_project && m_project->GetChangeCounter() != m_projectCounterSeen) {
        m_projectCounterSeen = m_project->GetChangeCounter();
        m_grid->RebuildColumns(TRUE);
    }
    m_grid->Refresh(TRUE);
}

void CResultsWnd::OnTimer() {
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    // Without a database the status line and the toolbar keep their last state.
    if (!db) return;
    const uint32_t projectCounter = m_project->GetChangeCounter();
    const DWORD dbCounter = db->GetChangeCounter();
    // A project change also refreshes the rows, so it covers a database change seen in the same
    // tick, and both counters are recorded. They hold the values read before the refresh; a change
    // made during it therefore shows up as a difference at the next tick.
    if (projectCounter != m_projectCounterSeen) {
        m_projectCounterSeen = projectCounter;
        m_databaseCounterSeen = dbCounter;
        m_grid->RebuildColumns(TRUE);
        m_grid->Refresh(TRUE);
    } else if (dbCounter != m_databaseCounterSeen) {
        m_databaseCounterSeen = dbCounter;
        m_grid->Refresh(TRUE);
    }
    const QString text =
        FormatString(IDS_SELECTION_STATUS, {m_grid->GetSelectedCount(), m_grid->GetSessionCount()});
    // The label added in the constructor, found by type.
    auto* pane = static_cast<QLabel*>(m_status->findChild<QLabel*>());
    // The comparison avoids setting the same text again at each tick.
    if (pane && pane->text() != text) pane->setText(text);
    m_toolbar->UpdateCommands();
}

QString CResultsWnd::StatusText() const {
    const QLabel* pane = m_status->findChild<QLabel*>();
    return pane ? pane->text() : QString();
}

// ---- commands ----

int CResultsWnd::SelectedCount() const { return m_grid->GetSelectedCount(); }

// May be shorter than SelectedCount(), because the grid leaves out GUIDs that are no longer
// stored. The send commands and exports therefore take their counts from this vector.
std::vector<GUID> CResultsWnd::SelectedInDisplayOrder() const {
    std::vector<GUID> out;
    m_grid->GetSelection(out, TRUE);
    return out;
}

void CResultsWnd::RegisterCommands() {
    auto anySelected = [this](CCmdUI* ui) { ui->Enable(SelectedCount() > 0); };
    // The exports can write the whole database, so they need stored sessions but no selection.
    auto anyStored = [this](CCmdUI* ui) {
        CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
        ui->Enable(db && db->GetCount() > 0);
    };
    OnCommand(ID_RESULTS_OPEN, [this] { OnOpen(); });
    // Opening needs exactly one session; OnOpen checks again, as the selection may have changed
    // since the update.
    OnUpdate(ID_RESULTS_OPEN, [this](CCmdUI* ui) { ui->Enable(SelectedCount() == 1); });
    OnCommand(ID_RESULTS_DELETE, [this] { OnDelete(); });
    OnUpdate(ID_RESULTS_DELETE, anySelected);
    OnCommand(ID_EDIT_DELETE, [this] { OnDelete(); });
    OnUpdate(ID_EDIT_DELETE, anySelected);
    OnCommand(ID_RESULTS_MARK, [this] { OnMark(); });
    OnUpdate(ID_RESULTS_MARK, [this](CCmdUI* ui) { OnUpdateMark(ui); });
    OnCommand(ID_SEND_PATHWAY, [this] { OnSendToPathway(); });
    OnUpdate(ID_SEND_PATHWAY, anySelected);
    OnCommand(ID_SEND_LOCAL, [this] { OnSendToHandheld(); });
    OnUpdate(ID_SEND_LOCAL, anySelected);
    OnCommand(ID_SEND_WIRELESS, [this] { OnSendWireless(); });
    OnUpdate(ID_SEND_WIRELESS, [this](CCmdUI* ui) {
        ui->Enable(ResultsServices().IsWirelessEnabled() && SelectedCount() > 0);
    });
    // The display number is passed on to the export setup dialog. Outputs are given as functions
    // because the pathway is looked up when the command runs, not when it is registered.
    const struct {
        UINT id;
        int display;
        CPathwayOutput* (*output)(CDataPathway*);
    } exports[] = {
        {ID_EXPORT_HTML, 1,
         [](CDataPathway* p) -> CPathwayOutput* { return p->GetHtmlResultsOutput(); }},
        {ID_EXPORT_XML, 0, [](CDataPathway* p) -> CPathwayOutput* { return p->GetXmlOutput(); }},
        {ID_EXPORT_EXCEL, 1,
         [](CDataPathway* p) -> CPathwayOutput* { return p->GetExcelOutput(); }},
        {ID_EXPORT_DATABASE, 0,
         [](CDataPathway* p) -> CPathwayOutput* { return p->GetDatabaseOutput(); }},
    };
    for (const auto& e : exports) {
        // The entry is captured by value, since the table is local to this function and gone when
        // the command arrives.
        OnCommand(e.id, [this, e] {
            if (CDataPathway* p = CDataPathway::Of(m_project)) RunOutput(e.output(p), e.display);
        });
        OnUpdate(e.id, anyStored);
    }
}

void CResultsWnd::OnOpen() {
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    std::vector<GUID> selected;
    m_grid->GetSelection(selected, FALSE);
    if (!db || selected.size() != 1) return;
    // Loaded from the database rather than borrowed from the grid's cache, because the reference
    // is handed on to the new window.
    CSession* s = db->LoadSessionByGuid(selected[0]);
    if (!s) return;
    // The Session window takes the session; when none opens it goes.
    if (!OpenSessionWnd(s, nullptr)) s->ExternalRelease();
}

void CResultsWnd::OnDelete() {
    if (CheckDatabaseLocked()) return;
    CSessionDatabase* db = m_project->GetDatabase();
    const int n = SelectedCount();
    if (!db || n < 1) return;
    if (AfxMessageBox(FormatString(IDS_DELETE_SESSIONS, {n}), MB_ICONQUESTION | MB_YESNO) != IDYES)
        return;
    // Copied into a vector of its own, so the deletions do not disturb the list being walked.
    std::vector<GUID> selected;
    m_grid->GetSelection(selected, FALSE);
    for (const GUID& g : selected) db->DeleteSessionByGuid(g);
    // Shows the result now instead of at the next timer tick.
    m_grid->Refresh(TRUE);
}

// Flips the queued bit of the selected sessions. OnUpdateMark enables the command only when their
// bits agree, so two queued sessions both become unqueued; a mixed pair would merely swap states.
void CResultsWnd::OnMark() {
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    if (!db) return;
    std::vector<GUID> selected;
    m_grid->GetSelection(selected, FALSE);
    int any = -1;
    for (const GUID& g : selected) {
        const int i = db->FindSession(g);
        // A selected session that is no longer stored is skipped.
        if (i < 0) continue;
        db->SetSessionMark(i, db->GetSessionMark(i) ^ kMarkQueued, FALSE, FALSE);
        // Remembers an index that was found. Setting that session's mark to its present value
        // afterwards changes nothing but triggers the write, and when none was found there is no
        // write.
        any = i;
    }
    // The whole index is written once.
    if (any >= 0) db->SetSessionMark(any, db->GetSessionMark(any), FALSE, TRUE);
    m_grid->Refresh(TRUE);
}

// Enables Mark only for a non-empty selection whose queued bits are all equal, and ticks it when
// they are set. Bits 1, 1 give enabled and ticked; 0, 0 enabled and unticked; 1, 0 stop the loop
// at the second session and disable it.
void CResultsWnd::OnUpdateMark(CCmdUI* ui) {
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    std::vector<GUID> selected;
    m_grid->GetSelection(selected, FALSE);
    int bit = -1;
    bool same = !selected.empty() && db;
    for (size_t k = 0; same && k < selected.size(); ++k) {
        const int b = (db->GetSessionMarkByGuid(selected[k]) & kMarkQueued) ? 1 : 0;
        // The first session sets the value that the others are compared with; -1 means none has
        // been read yet.
        if (bit < 0) bit = b;
        same = bit == b;
    }
    ui->Enable(same);
    ui->SetCheck(same && bit == 1 ? 1 : 0);
}

// Silent for a count of zero, so callers need no test.
void CResultsWnd::ShowUnreadable(int count) {
    if (count > 0) AfxMessageBox(FormatString(IDS_SESSIONS_UNREADABLE, {count}), MB_ICONWARNING);
}

void CResultsWnd::OnSendToPathway() {
    const CUserCommandScope user;  // what goes wrong is said in boxes
    if (CheckDatabaseLocked()) return;
    const std::vector<GUID> selected = SelectedInDisplayOrder();
    CDataPathway* pathway = CDataPathway::Of(m_project);
    if (selected.empty() || !m_project->GetDatabase() || !pathway) return;
    const int n = int(selected.size());
    std::unique_ptr<CProgress> progress = ResultsServices().CreateProgress(this);
    // Two steps more than there are sessions: with 5 the range is 0 to 7, the loop ends at 5 and
    // the finishing stage stands at 6, so the bar is not full while work goes on.
    progress->SetRange(0, n + 2);
    progress->SetStatus(QStringLiteral("Initializing..."));
    BOOL any = FALSE;
    int unreadable = 0;
    CPathwayBatch batch(pathway);  // the data-window outputs follow once, at its end
    for (int k = 1; k <= n; ++k) {
        progress->SetStatus(QStringLiteral("%1 of %2").arg(k).arg(n));
        progress->SetPos(k);
        // The pathway may show message boxes, whose event loop repaints the grid and runs
        // the watch: the session is held so that the cache cannot free it meanwhile.
        const CSessionHold session(m_grid->GetSessionByGuid(selected[size_t(k - 1)]));
        // An unreadable session is counted and passed over; the others still go through.
        if (!session.get()) {
            ++unreadable;
            continue;
        }
        // One success is enough to refresh the grid at the end.
        if (pathway->ProcessSession(session.get())) any = TRUE;
    }
    progress->SetStatus(QStringLiteral("Finishing"));
    progress->SetPos(n + 1);
    // End reports its own unreadable sessions here. The number matters only when a session was
    // processed; with 2 found in the loop and 3 by End, the message then says 3, not 5.
    int windowUnreadable = 0;
    batch.End(&windowUnreadable);
    if (any) {
        // The same damaged session may be counted by both runs.
        unreadable = std::max(unreadable, windowUnreadable);
        m_grid->Refresh(TRUE);
    }
    // Takes the progress object away before the message box, so the two are not shown together.
    progress.reset();
    ShowUnreadable(unreadable);
}

void CResultsWnd::OnSendToHandheld() {
    if (CheckDatabaseLocked()) return;
    CSessionDatabase* db = m_project->GetDatabase();
    const std::vector<GUID> selected = SelectedInDisplayOrder();
    if (!db || selected.empty()) return;
    std::vector<CSession*> sessions;
    for (const GUID& g : selected)
        if (CSession* s = db->LoadSessionByGuid(g)) sessions.push_back(s);
    // Must come before the move below, which hands the vector's contents over. With 5 selected and
    // 4 loaded it gives 1.
    const int unreadable = int(selected.size() - sessions.size());
    ResultsServices().SendToHandheld(m_project, std::move(sessions));
    ShowUnreadable(unreadable);
}

void CResultsWnd::OnSendWireless() {
    if (CheckDatabaseLocked()) return;
    CSessionDatabase* db = m_project->GetDatabase();
    const std::vector<GUID> selected = SelectedInDisplayOrder();
    if (!db || selected.empty()) return;
    // Releases on return whatever the dispatch has left in the vector.
    CSessionBatch batch;
    for (const GUID& g : selected)
        if (CSession* s = db->LoadSessionByGuid(g)) batch.sessions.push_back(s);
    // Counted before the dispatch, which takes away the sessions it deleted.
    const int unreadable = int(selected.size() - batch.sessions.size());
    if (!batch.sessions.empty()) ResultsServices().DispatchWireless(batch.sessions);
    ShowUnreadable(unreadable);
}

// Runs one output over the selected sessions or the whole database. The user can cancel in the
// setup dialog or in the output's own options, both of which come before Begin, so a cancelled
// export has started nothing. After that come Begin, one ExportSession for each readable session,
// and End.
void CResultsWnd::RunOutput(CPathwayOutput* output, int displayMode) {
    const CUserCommandScope user;  // what goes wrong is said in boxes
    if (!output || CheckDatabaseLocked()) return;
    const std::vector<GUID> selected = SelectedInDisplayOrder();
    CSessionDatabase* db = m_project->GetDatabase();
    // The toolbar state may be out of date by the time the command runs, so an empty database is
    // tested for again.
    if (!db || db->GetCount() < 1) return;
    BOOL selectedOnly = FALSE, display = FALSE;
    if (!ResultsServices().RunExportSetup(this, displayMode, db->GetCount(), int(selected.size()),
                                          &selectedOnly, &display))
        return;
    if (!output->Configure()) return;
    if (CDataPathway* pathway = CDataPathway::Of(m_project)) pathway->LoadOrSave(TRUE);
    // The selected count is that of the display-order list, which holds stored sessions only, so
    // it is also the loop's bound for indexing that list.
    const int n = selectedOnly ? int(selected.size()) : db->GetCount();
    std::unique_ptr<CProgress> progress = ResultsServices().CreateProgress(this);
    progress->SetRange(0, n + 2);
    progress->SetStatus(QStringLiteral("Initializing..."));
    // The progress object goes first, so that the failure message is not shown beside it.
    if (!output->Begin(nullptr)) {
        progress.reset();
        AfxMessageBox(FormatString(IDS_OUTPUT_FAILED, {output->GetDisplayName()}), MB_ICONWARNING);
        return;
    }
    // A session stays in memory until End has returned, unless the output is done with
    // each one as it comes (a long run then holds one session at a time).
    CSessionBatch kept;
    const BOOL keep = output->KeepsSessions();
    int unreadable = 0;
    // Puts a loaded session into a batch before exporting it, so its reference is given back in
    // either mode: through kept when the output needs it until the end, otherwise through the
    // local batch as soon as this call returns.
    auto exportOne = [&](CSession* s) {
        if (!s) {
            ++unreadable;
            return;
        }
        CSessionBatch one;
        (keep ? kept : one).sessions.push_back(s);
        output->ExportSession(s);
    };
    for (int k = 1; k <= n; ++k) {
        progress->SetStatus(QStringLiteral("%1 of %2").arg(k).arg(n));
        progress->SetPos(k);
        // Selected sessions come by GUID in display order. A full export goes by database index
        // from 0 to n - 1, whatever order the grid shows.
        exportOne(selectedOnly ? db->LoadSessionByGuid(selected[size_t(k - 1)])
                               : db->LoadSession(k - 1));
    }
    progress->SetStatus(QStringLiteral("Finishing"));
    progress->SetPos(n + 1);
    // The kept sessions are still held here; they are released when this function returns.
    output->End(display);
    progress.reset();
    ShowUnreadable(unreadable);
}
