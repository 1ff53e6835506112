/*
 * Gives the program's MDI child windows their shared life cycle and project commands. Create puts
 * a window in the MDI area and the frame's registry; closing runs closeEvent, then OnClose, then
 * DestroyWindow, which takes it out of both and frees it later. The registry also answers which
 * windows a project has open, and the commands use it to reuse a window or to keep design and
 * session apart. Windows of other kinds are made through the shell parts, not directly.
 */
#include "designer/shell/ChildWnd.h"

#include "core/QuartoProject.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QCloseEvent>
#include <QMdiArea>

#include <cstring>

namespace {
// Before the application object exists, or after it has gone, callers get a default CShellParts,
// so the reference is valid at any time.
CShellParts& Parts() {
    static CShellParts none;
    COrdlApp* app = COrdlApp::Instance();
    return app ? app->Parts() : none;
}

// Counts the message boxes shown while it lives, passing each on.
class CPromptCounter : public CPromptService {
public:
    // m_previous is taken before the counter installs itself; the other way round it would pass
    // boxes to itself without end. Counters that overlap must end in reverse order, since each
    // puts back the service it found.
    CPromptCounter() : m_previous(Prompts()) { SetPromptService(this); }
    ~CPromptCounter() override { SetPromptService(&m_previous); }
    int MessageBox(const QString& text, const QString& caption, UINT type) override {
        ++m_count;
        return m_previous.MessageBox(text, caption, type);
    }
    int Count() const { return m_count; }

private:
    CPromptService& m_previous;
    int m_count = 0;
};
}  // namespace

CChildWnd::CChildWnd(CMainFrame* frame, CQuartoProject* project, const char* runtimeClass)
    : QMdiSubWindow(nullptr), m_project(project), m_frame(frame), m_class(runtimeClass) {
    // DestroyWindow frees the window with deleteLater, so Qt must not delete it on close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    RegisterCommands();
}

// For a window deleted without DestroyWindow: it leaves the frame's registry here, so no dangling
// pointer stays behind. One that was never created was not registered.
CChildWnd::~CChildWnd() {
    if (m_created && !m_destroyed) {
        m_destroyed = true;
        if (m_frame) m_frame->RemoveChild(this);
    }
}

// A null class matches any window. Otherwise the name must be the common base's or the window's
// own; classes in between are not known here.
BOOL CChildWnd::IsKindOf(const char* runtimeClass) const {
    if (!runtimeClass) return TRUE;
    return std::strcmp(runtimeClass, kClassName) == 0 || std::strcmp(runtimeClass, m_class) == 0;
}

void CChildWnd::Create() {
    if (m_created) return;
    m_created = true;
    if (m_frame && m_frame->MdiClient()) m_frame->MdiClient()->addSubWindow(this);
    if (m_frame) m_frame->AddChild(this);
    show();
}

// The flag makes a second call harmless. OnDestroy runs first, while the window is still in the
// MDI area, and deletion is deferred because this call may come from one of the window's own
// handlers, such as closeEvent.
void CChildWnd::DestroyWindow() {
    if (m_destroyed) return;
    OnDestroy();
    m_destroyed = true;
    hide();
    if (m_frame && m_frame->MdiClient()) m_frame->MdiClient()->removeSubWindow(this);
    deleteLater();
}

void CChildWnd::OnDestroy() {
    if (m_frame) m_frame->RemoveChild(this);
}

// A window already destroyed lets Qt close it. Otherwise OnClose may refuse, and then the window
// stays open and registered.
void CChildWnd::closeEvent(QCloseEvent* event) {
    if (m_destroyed) {
        event->accept();
        return;
    }
    if (!OnClose()) {
        event->ignore();
        return;
    }
    event->ignore();  // the window goes through DestroyWindow, not Qt's own close
    DestroyWindow();
}

void CChildWnd::BringToTop() {
    if (isMinimized()) showNormal();
    show();
    if (m_frame && m_frame->MdiClient()) m_frame->MdiClient()->setActiveSubWindow(this);
    raise();
}

BOOL CChildWnd::Route(UINT id, CCmdUI* ui) {
    // The window's own handlers come first, so they take precedence over the application's for the
    // same command.
    if (RouteOwn(id, ui)) return TRUE;
    CCommandTarget* app = AppCommandTarget();
    return app && app->OnCmdMsg(id, ui);
}

BOOL CChildWnd::SaveProject(CQuartoProject* project) {
    // The counter must be in place before Save. If Save fails after showing a box, the user
    // already knows; the general warning appears only when the count is still 0.
    CPromptCounter counter;
    if (project->Save()) return TRUE;
    if (counter.Count() == 0) AfxMessageBox(IDS_SAVE_FAILED, MB_ICONWARNING);
    return FALSE;
}

CChildWnd* CChildWnd::ProjectWindow() const {
    return m_frame && m_project ? m_frame->FindChild(CProjectWnd::kClassName, m_project) : nullptr;
}

// TRUE tells the caller to stop: either there is no project, or it is synchronising, and only the
// second case shows a message.
BOOL CChildWnd::CheckDatabaseLocked() {
    if (!m_project) return TRUE;
    if (!m_project->IsSynchronising()) return FALSE;
    AfxMessageBox(IDS_DATABASE_LOCKED, MB_ICONINFORMATION);
    return TRUE;
}

void CChildWnd::RefreshResults() {
    if (!m_frame || !m_project) return;
    if (CChildWnd* results = m_frame->FindChild(kResultsWnd, m_project))
        Parts().RefreshResultsWnd(results);
}

// A null project means this window's own. A project has its design window or a session open, not
// both, so an open design window stops the call with a message.
CChildWnd* CChildWnd::OpenSessionWnd(void* session, CQuartoProject* project) {
    if (!project) project = m_project;
    if (!m_frame || !project) return nullptr;
    if (m_frame->FindChild(kDesignWnd, project)) {
        AfxMessageBox(IDS_DESIGN_OR_SESSION, MB_ICONINFORMATION);
        return nullptr;
    }
    if (CChildWnd* open = m_frame->FindChild(kSessionWnd, project)) {
        // Yes replaces the running session with a new one. Any other answer brings the old one
        // forward and returns null, as no new window was opened.
        if (AfxMessageBox(IDS_SESSION_OPEN, MB_ICONQUESTION | MB_YESNO) != IDYES) {
            open->BringToTop();
            return nullptr;
        }
        open->close();
        // A successful close takes the window off the registry at once, through OnDestroy, so one
        // still listed has refused. The object itself is freed later.
        if (m_frame->IsChild(open)) return nullptr;  // it refused to close
    }
    CChildWnd* wnd = Parts().CreateSessionWnd(m_frame, project, session);
    if (wnd) wnd->BringToTop();
    return wnd;
}

// While a session is open it is brought forward and the properties are not edited. If the editor
// reports no change, the project is not marked modified; otherwise the title and an open design
// page are brought up to date.
void CChildWnd::EditProperties() {
    if (!m_project || !m_frame) return;
    if (CChildWnd* session = m_frame->FindChild(kSessionWnd, m_project)) {
        session->BringToTop();
        return;
    }
    if (!Parts().EditProjectProperties(m_project)) return;
    m_project->SetModified();
    if (auto* pw = static_cast<CProjectWnd*>(ProjectWindow())) pw->UpdateTitle();
    if (CChildWnd* design = m_frame->FindChild(kDesignWnd, m_project))
        Parts().ShowDesignPageAgain(design);
}

void CChildWnd::OpenDesignWnd() {
    if (!m_project || !m_frame) return;
    if (m_frame->FindChild(kSessionWnd, m_project)) {
        AfxMessageBox(IDS_DESIGN_OR_SESSION, MB_ICONINFORMATION);
        return;
    }
    CChildWnd* design = m_frame->FindChild(kDesignWnd, m_project);
    if (!design) design = Parts().CreateDesignWnd(m_frame, m_project);
    if (design) design->BringToTop();
}

void CChildWnd::RegisterCommands() {
    // These lambdas read m_project when the state is asked for, not when they are registered, so
    // the items turn grey once a window has let go of its project.
    auto needsProject = [this](CCmdUI* ui) { ui->Enable(m_project != nullptr); };
    auto unlockedPathway = [this](CCmdUI* ui) {
        ui->Enable(m_project && !m_project->m_lockDataPathway);
    };
    for (UINT id :
         {ID_FILE_SAVE, ID_FILE_CLOSE, ID_FILE_SAVE_AS, ID_PROJECT_PROPERTIES, ID_PROJECT_DESIGN,
          ID_PROJECT_INSTALL, ID_PROJECT_SYNCHRONISE, ID_PROJECT_DATABASE})
        OnUpdate(id, needsProject);
    OnUpdate(ID_PROJECT_NEW_SESSION,
             [this](CCmdUI* ui) { ui->Enable(m_project && m_project->GetPageCount() > 0); });
    OnUpdate(ID_DATA_OPTIONS, unlockedPathway);
    OnUpdate(ID_DATA_SCRIPT, unlockedPathway);

    OnCommand(ID_FILE_SAVE, [this] {
        if (m_project) SaveProject(m_project);
    });
    // This and Save As act on the project window, whichever of the project's windows the command
    // came from.
    OnCommand(ID_FILE_CLOSE, [this] { PostClose(ProjectWindow()); });
    OnCommand(ID_FILE_SAVE_AS, [this] { PostCommand(ProjectWindow(), ID_FILE_SAVE_AS); });
    OnCommand(ID_PROJECT_PROPERTIES, [this] { EditProperties(); });
    OnCommand(ID_PROJECT_DESIGN, [this] { OpenDesignWnd(); });
    OnCommand(ID_PROJECT_INSTALL, [this] {
        if (!m_project) return;
        SaveProject(m_project);
        Parts().RunInstallDialog(m_project);
    });
    OnCommand(ID_PROJECT_SYNCHRONISE, [this] {
        if (!m_project) return;
        if (m_project->IsSynchronising()) {
            AfxMessageBox(IDS_DATABASE_LOCKED, MB_ICONINFORMATION);
            return;
        }
        // The mark stays up while the download dialog runs, so a second synchronise or opening the
        // database is refused meanwhile. It is taken down before the results are refreshed.
        m_project->SetSynchronising(TRUE);
        Parts().RunDownloadDialog(m_project);
        m_project->SetSynchronising(FALSE);
        RefreshResults();
    });
    OnCommand(ID_PROJECT_DATABASE, [this] {
        if (!m_project || !m_frame) return;
        if (m_project->IsSynchronising()) {
            AfxMessageBox(IDS_DATABASE_LOCKED, MB_ICONINFORMATION);
            return;
        }
        // Without a database there is nothing to list, so no results window is made.
        if (!m_project->GetDatabase()) return;
        CChildWnd* results = m_frame->FindChild(kResultsWnd, m_project);
        if (!results) results = Parts().CreateResultsWnd(m_frame, m_project);
        if (results) results->BringToTop();
    });
    OnCommand(ID_PROJECT_NEW_SESSION, [this] { OpenSessionWnd(nullptr, nullptr); });
    OnCommand(ID_DATA_OPTIONS, [this] {
        if (m_project) Parts().EditDataPathway(m_project);
    });
    OnCommand(ID_DATA_SCRIPT, [this] {
        if (!m_project || !m_frame) return;
        // An open script window is reused, so a project does not get a second editor over the same
        // script.
        CChildWnd* script = m_frame->FindChild(kScriptWnd, m_project);
        if (!script) script = Parts().CreateScriptWnd(m_frame, m_project);
        if (script) script->BringToTop();
    });
}
