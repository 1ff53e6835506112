/*
 * Runs a project's main window: a list of task icons whose commands are posted back to the window,
 * and the closing of the project with everything that shows it. OnClose may refuse while nothing
 * is lost yet; OnDestroy then closes the other windows and gives up the project. Save As uses the
 * same path: it saves under the new name, notes that path in m_pendingPath and posts a close, and
 * OnDestroy opens the noted path at its end. A non-empty m_pendingPath therefore means that the
 * project is already saved and is to be reopened.
 */
#include "designer/shell/ProjectWnd.h"

#include "core/QuartoProject.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QListWidget>

const char* const CProjectWnd::kSaveAsFilter =
    "Orrindale Projects|*.orp|Hollenby Projects|*.hbp|All Files|*.*||";

CProjectWnd::CProjectWnd(CMainFrame* frame, CQuartoProject* project)
    : CChildWnd(frame, project, kClassName), m_tasks(new QListWidget(this)) {
    // This title stays only when there is no project; UpdateTitle replaces it below.
    setWindowTitle(QStringLiteral("CProjectWnd"));
    m_tasks->setViewMode(QListView::IconMode);
    m_tasks->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tasks->setResizeMode(QListView::Adjust);
    m_tasks->setMovement(QListView::Static);
    m_tasks->setIconSize(QSize(32, 32));
    m_tasks->setGridSize(QSize(74, 62));
    m_tasks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tasks->setWordWrap(true);
    m_tasks->setFont(AppNormalFont());
    struct Task {
        const char* text;
        UINT icon;
        UINT command;
    };
    const Task tasks[] = {
        {"Properties", IDI_TASK_PROPERTIES, ID_PROJECT_PROPERTIES},
        {"Design", IDI_TASK_DESIGN, ID_PROJECT_DESIGN},
        {"Install", IDI_TASK_INSTALL, ID_PROJECT_INSTALL},
        {"Synchronise", IDI_TASK_SYNCHRONISE, ID_PROJECT_SYNCHRONISE},
        {"Data", IDI_TASK_DATA, ID_PROJECT_DATABASE},
    };
    for (const Task& t : tasks) {
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(DrawIconResource(t.icon, 32))),
                                         QString::fromLatin1(t.text), m_tasks);
        // The command number travels with the item, and RunSelectedTasks reads it back from the
        // same role.
        item->setData(Qt::UserRole, t.command);
    }
    QObject::connect(m_tasks, &QListWidget::itemActivated, this,
                     [this](QListWidgetItem*) { RunSelectedTasks(); });
    m_tasks->installEventFilter(this);
    setWidget(m_tasks);
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(IDI_PROJECT_WINDOW, 16))));
    resize(400, 96);
    UpdateTitle();

    OnCommand(ID_PROJECT_PROPERTIES, [this] {
        EditProperties();
        if (m_newProject) {
            // Cleared before the design window opens, so only the first Properties command of a
            // new project goes on to the design.
            m_newProject = FALSE;
            OpenDesignWnd();
        }
    });
    OnCommand(ID_FILE_SAVE_AS, [this] { SaveAs(); });
}

CProjectWnd::~CProjectWnd() {
    // Covers a window deleted without having been destroyed first. It has to happen here, because
    // once this destructor has ended a virtual call no longer reaches this class's OnDestroy. The
    // project test keeps the release from running twice, as OnDestroy sets m_project to null.
    if (!IsDestroyed() && m_project) OnDestroy();
}

void CProjectWnd::UpdateTitle() {
    if (m_project) setWindowTitle(FormatString(IDS_TITLE_PROJECT, {m_project->m_title}));
}

void CProjectWnd::RunSelectedTasks() {
    for (QListWidgetItem* item : m_tasks->selectedItems())
        PostCommand(this, item->data(Qt::UserRole).toUInt());
}

bool CProjectWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tasks && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            RunSelectedTasks();
            // The key is consumed here. Passed on, it could make the list emit itemActivated as
            // well, and the task would be posted twice.
            return true;
        }
    }
    return CChildWnd::eventFilter(watched, event);
}

void CProjectWnd::contextMenuEvent(QContextMenuEvent* event) {
    if (GetMainFrame())
        GetMainFrame()->TrackPopup(GetMainFrame()->GetMenuBarPopup(2), event->globalPos());
}

BOOL CProjectWnd::OnClose() {
    if (!m_project) return TRUE;
    // After Save As the project has just been written, so a pending path skips the question.
    // Answering No goes on and drops the changes.
    if (m_project->IsModified() && m_pendingPath.isEmpty()) {
        const int answer = AfxMessageBox(FormatString(IDS_SAVE_CHANGES, {m_project->m_title}),
                                         MB_ICONQUESTION | MB_YESNOCANCEL);
        if (answer == IDCANCEL) return FALSE;
        // A save that fails keeps the window, so that no change is lost unseen.
        if (answer == IDYES && !SaveProject(m_project)) return FALSE;
    }
    if (CheckDatabaseLocked()) {
        // A refused close also gives up the reopening. Were the path kept, a later ordinary close
        // would skip the save question and open the project again.
        m_pendingPath.clear();
        return FALSE;
    }
    // A session being filled in is stored before its project goes; one that cannot be
    // stored (a page refuses its values, no database) keeps its window and the project.
    CMainFrame* frame = GetMainFrame();
    if (CChildWnd* session = frame ? frame->FindChild(kSessionWnd, m_project) : nullptr) {
        // The session may refuse to close; that the frame still lists it afterwards is the sign of
        // it, and this window then stays as well.
        session->close();
        if (frame->IsChild(session)) {
            m_pendingPath.clear();
            return FALSE;
        }
    }
    return TRUE;
}

void CProjectWnd::OnDestroy() {
    CChildWnd::OnDestroy();
    CMainFrame* frame = GetMainFrame();
    CQuartoProject* project = m_project;
    if (!project) return;
    // The project's other windows close with it, without questions.
    while (frame) {
        CChildWnd* other = frame->FindChild(nullptr, project);
        if (!other) break;
        // Taken off the frame's list first, so that the next FindChild finds another window and
        // the loop comes to an end.
        frame->RemoveChild(other);
        other->DestroyWindow();
    }
    // The path is copied and the members are cleared before the project is let go, so code that
    // runs during the release finds neither in this window. The reopening comes last, when this
    // window no longer holds the old project.
    const QString pending = m_pendingPath;
    m_pendingPath.clear();
    m_project = nullptr;
    project->Detach();
    project->ExternalRelease();
    if (!pending.isEmpty())
        if (COrdlApp* app = COrdlApp::Instance()) app->OpenDocumentFile(pending);
}

void CProjectWnd::SaveAs() {
    if (!m_project) return;
    const QString path = WithDefaultExtension(
        Ui().GetSaveFileName(this, QString::fromLatin1(kSaveAsFilter), QStringLiteral("orp"), TRUE),
        QStringLiteral("orp"));
    if (path.isEmpty()) return;
    // Saving under the current path is a plain save: the identity stays and the window is not
    // closed.
    if (path == m_project->GetPathName()) {
        SaveProject(m_project);
        return;
    }
    // The project is written under the new path with a new identity before this window
    // closes; when that fails it stays open under its old name and path.
    const QString oldPath = m_project->GetPathName();
    // These values are kept so that a failed save can put them back after InitNew has given the
    // project its new path and identity.
    const uint32_t oldId = m_project->GetProjectId();
    const uint32_t oldCreated = m_project->m_created, oldRevision = m_project->m_revision;
    const uint32_t oldReserved = m_project->m_reserved;
    const BOOL wasModified = m_project->IsModified();
    m_project->InitNew(path);
    if (!SaveProject(m_project)) {
        // The project leaves the map while it still has the new path and identity, and is added
        // again only after the old ones are back, so its entry is made from the restored values.
        ProjectHost().RemoveFromProjectMap(m_project);
        m_project->SetPathName(oldPath);
        m_project->SetProjectId(oldId);
        m_project->m_created = oldCreated;
        m_project->m_revision = oldRevision;
        m_project->m_reserved = oldReserved;
        ProjectHost().AddToProjectMap(m_project);
        // Marks the unsaved changes again, so that closing the window still asks about them.
        if (wasModified) m_project->SetModified();
        return;
    }
    // Set before the close is posted, since OnClose and OnDestroy both read it. Saving a.orp as
    // b.orp writes b.orp, closes this window without a question and opens b.orp in a new one; if
    // OnClose refuses, this window stays with the project already under b.orp.
    m_pendingPath = path;
    PostClose(this);
}
