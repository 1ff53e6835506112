/*
 * Builds the designer's main window and carries its commands, menus, child windows and timers
 * through to shutdown. The constructor registers the command handlers first, then OnCreate makes
 * the menus, status bar, tool bar and client area and starts the wireless server and a one-second
 * timer. Menu choices and accelerators end in ExecuteCommand, while Route offers a command to the
 * active child, then to the frame, then to the application. The child registry m_children is the
 * shared state that project lookup, idle work, closing and teardown all walk. Menus are filled
 * lazily from resource tables and have their states refreshed just before they open. OnDestroy
 * runs once, from closeEvent or else from the destructor.
 */
#include "designer/shell/MainFrame.h"

#include "core/QuartoProject.h"
#include "designer/shell/AboutDlg.h"
#include "designer/shell/AutoLoadDlg.h"
#include "designer/shell/ChildWnd.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/CoolMenu.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/SingleInstance.h"
#include "designer/shell/UiServices.h"
#include "designer/shell/WelcomeDlg.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimerEvent>
#include <QToolBar>
#include <QUrl>

// Descriptions and patterns alternate, separated by '|', and "||" ends the list. One entry may
// hold several patterns separated by ';', as the open filter does to show both project types
// together.
const char* const CMainFrame::kNewProjectFilter =
    "Orrindale Projects|*.orp|Hollenby Projects|*.hbp|All Files|*.*||";
const char* const CMainFrame::kOpenProjectFilter = "Orrindale Projects|*.hbp;*.orp|All Files|*.*||";
const char* const CMainFrame::kLogFileFilter = "Log Files|*.log|Text Files|*.txt|All Files|*.*||";

namespace {
// A QAction's update: the command-update handlers set its state.
class CActionCmdUI : public CCmdUI {
public:
    // The command id is read back from the action's data, where FillMenu and FillRecentFiles put
    // it. The action is borrowed and must outlive this object, which UpdateMenu keeps on the stack
    // for a single update.
    explicit CActionCmdUI(QAction* action) : CCmdUI(action->data().toUInt()), m_action(action) {}
    void Enable(BOOL on) override {
        CCmdUI::Enable(on);
        m_action->setEnabled(on);
    }
    void SetCheck(int state) override {
        CCmdUI::SetCheck(state);
        // The action has to be checkable before a check mark can show. Any nonzero state counts as
        // checked, so an indeterminate 2 looks the same as 1.
        m_action->setCheckable(true);
        m_action->setChecked(state != 0);
    }
    void SetRadio(BOOL on) override { SetCheck(on ? 1 : 0); }
    void SetText(const QString& text) override {
        CCmdUI::SetText(text);
        m_action->setText(text);
    }

private:
    QAction* m_action;
};

// Builds the popups of a menu resource, starting at entries[*pos] (just after a kPopup).
void FillMenu(QMenu* menu, const MenuEntry* entries, size_t* pos) {
    // The position is shared with the recursive calls: a nested call consumes its own kEnd, and
    // the outer loop goes on with the entry after it. A kEnd is the only way out, so each popup in
    // the table must be closed by one.
    while (true) {
        const MenuEntry& e = entries[(*pos)++];
        switch (e.kind) {
        case MenuEntryKind::kEnd: return;
        case MenuEntryKind::kSeparator: menu->addSeparator(); break;
        case MenuEntryKind::kItem: {
            QAction* a = menu->addAction(QString::fromUtf8(e.text));
            a->setData(e.id);
            a->setStatusTip(CommandPrompt(e.id));
            break;
        }
        case MenuEntryKind::kPopup: {
            QMenu* sub = menu->addMenu(QString::fromUtf8(e.text));
            FillMenu(sub, entries, pos);
            break;
        }
        }
    }
}

// Moves *pos past the popup whose entries start there (just after its kPopup).
void SkipMenu(const MenuEntry* entries, size_t* pos) {
    // The depth starts at 1 for the popup already entered. With item, kPopup, item, kEnd, kEnd it
    // goes 1, 2, 2, 1, 0 and leaves *pos just behind the last kEnd, where the next top-level popup
    // may start.
    for (int depth = 1; depth > 0;) {
        const MenuEntryKind kind = entries[(*pos)++].kind;
        if (kind == MenuEntryKind::kPopup) ++depth;
        if (kind == MenuEntryKind::kEnd) --depth;
    }
}

// The popups of a menu resource with their titles only; (*starts)[i] is where the entries of
// popup i start, for FillMenu.
std::vector<QMenu*> TitledPopups(UINT resource, QWidget* parent, std::vector<size_t>* starts) {
    std::vector<QMenu*> popups;
    starts->clear();
    const MenuEntry* entries = FindMenuResource(resource);
    size_t pos = 0;
    // For the entries kPopup, kItem, kEnd, kPopup the first round stores start 1, and SkipMenu
    // moves pos to 3, the next popup. The first entry there that is not a kPopup ends the walk; a
    // resource that is not found gives an empty vector.
    while (entries && entries[pos].kind == MenuEntryKind::kPopup) {
        popups.push_back(new QMenu(QString::fromUtf8(entries[pos].text), parent));
        starts->push_back(++pos);
        SkipMenu(entries, &pos);
    }
    return popups;
}

std::vector<QMenu*> BuildPopups(UINT resource, QWidget* parent) {
    std::vector<size_t> starts;
    std::vector<QMenu*> popups = TitledPopups(resource, parent, &starts);
    const MenuEntry* entries = FindMenuResource(resource);
    // FillMenu moves starts[i] forward as it reads. That does no harm here because starts is a
    // local vector used for this one pass.
    for (size_t i = 0; i < popups.size(); ++i) FillMenu(popups[i], entries, &starts[i]);
    return popups;
}
}  // namespace

// ---- the client area ----

CMdiClientWnd::CMdiClientWnd(QWidget* parent) : QMdiArea(parent) {
    m_icon = DrawIconResource(IDI_PROGRAM, 48);
    setBackground(ColorRefToQColor(GetSysColor(COLOR_APPWORKSPACE)));
}

void CMdiClientWnd::paintEvent(QPaintEvent* event) {
    QMdiArea::paintEvent(event);
    QPainter p(viewport());
    // The icon 10 pixels from the lower right corner, half faded into the background.
    p.setOpacity(0.5);
    // 58 is the 48-pixel icon plus the 10-pixel margin: in a viewport 800 wide the icon covers x
    // from 742 to 789.
    p.drawImage(viewport()->width() - 58, viewport()->height() - 58, m_icon);
}

void CMdiClientWnd::resizeEvent(QResizeEvent* event) {
    QMdiArea::resizeEvent(event);
    // The icon's place depends on the viewport's size, so the whole viewport is repainted;
    // repainting just the newly exposed strip would leave the icon's old picture behind.
    viewport()->update();
}

// ---- the frame ----

CMainFrame::CMainFrame(COrdlApp* app) : m_app(app), m_menus(new CCoolMenu(this)) {
    // The application learns of the frame before OnCreate, which already asks it for the wireless
    // server and its windows. The command handlers are likewise registered before the menus and
    // tool bar that refer to them are built.
    m_app->SetMainFrame(this);
    setWindowTitle(LoadString(IDS_MAINFRAME));
    setWindowIcon(ProgramIcon());
    resize(960, 640);
    FitToScreen();
    RegisterCommands();
    OnCreate();
}

void CMainFrame::FitToScreen() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    // The decorations are known once the frame is shown; before, they count as none.
    const QSize decorations = frameGeometry().size() - geometry().size();
    // Each dimension is cut to the space left inside the decorations, but the minimum size wins if
    // the screen is smaller still. With 1024 x 600 available and a 30-pixel title bar, 960 x 640
    // becomes 960 x 570.
    const QSize fit = size().boundedTo(area.size() - decorations).expandedTo(minimumSize());
    if (fit != size()) resize(fit);
    const QRect outer = frameGeometry();
    QPoint at = outer.topLeft();
    // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1023 a window
    // 960 wide at x = 100 moves to 1024 - 960 = 64. The outer max puts the left and top edges
    // first, so a window too large for the screen overhangs at the right and bottom and its title
    // bar stays in reach.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    if (at != outer.topLeft()) move(at);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Fitting is limited to shows made by the program, so a place chosen by the user is
    // not changed on such a restore.
    if (!event->spontaneous()) FitToScreen();
}

CMainFrame::~CMainFrame() {
    // A frame deleted without having been closed still needs its teardown. OnDestroy reaches
    // through m_app, so the application object must outlive the frame.
    if (!m_destroyed) OnDestroy();
}

void CMainFrame::OnCreate() {
    // The owner-drawn menus and their images, the status bar, the toolbar, the client area,
    // dropped files, the wireless server, timer 1. The context menus wait for the first time
    // one is asked for.
    UpdateMenuColours(FALSE);
    // The menu helper is set up and given its tool bar images before BuildMenus and the tool bar
    // below, since both are handed to it or use it.
    m_menus->Enable();
    m_menus->Attach(this);
    m_menus->LoadToolbar(IDR_TOOLBAR_MAIN, RGB(0xC0, 0xC0, 0xC0));
    m_menus->LoadToolbar(IDR_TOOLBAR_DESIGN, RGB(0xC0, 0xC0, 0xC0));
    m_menus->LoadToolbar(IDR_TOOLBAR_SESSION, RGB(0xC0, 0xC0, 0xC0));
    m_menus->LoadToolbar(IDR_TOOLBAR_RESULTS, RGB(0xC0, 0xC0, 0xC0));
    m_menus->LoadToolbar(IDR_TOOLBAR_MENU_IMAGES, RGB(0x00, 0xFF, 0x00));
    m_menus->SetDefaultImage(ID_MENU_CHECK_IMAGE);
    BuildMenus();

    statusBar()->showMessage(LoadString(IDS_IDLE_MESSAGE));
    statusBar()->setSizeGripEnabled(true);
    // A prompt (a menu item's status tip, a message) replaces the idle text for as long as it
    // shows; when it goes, the idle text comes back.
    QObject::connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        // showMessage emits messageChanged again, this time with the idle text; because that text
        // is not empty, the second call does nothing and the exchange stops.
        if (text.isEmpty()) statusBar()->showMessage(LoadString(IDS_IDLE_MESSAGE));
    });

    auto* dock = new QToolBar(QStringLiteral("Toolbar"), this);
    dock->setMovable(false);
    dock->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    dock->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    m_toolBar = new CFlatBar(dock, this, m_menus.get());
    m_toolBar->AddButtonsFromToolBar(IDR_TOOLBAR_MAIN);
    const std::pair<UINT, const char*> captions[] = {{ID_FILE_OPEN, "Open"},
                                                     {ID_FILE_SAVE, "Save"},
                                                     {ID_WIRELESS_ENABLE, "Server"},
                                                     {ID_WIRELESS_MONITOR, "Monitor"},
                                                     {ID_HELP_FINDER, "Help"}};
    // A caption whose command has no button on the bar is skipped, so the table may name more
    // commands than the tool bar resource holds.
    for (const auto& [id, text] : captions)
        if (CFlatBarItem* item = m_toolBar->FindItem(id)) item->SetText(QString::fromLatin1(text));
    dock->addWidget(m_toolBar);
    addToolBar(Qt::TopToolBarArea, dock);

    m_mdiClient = new CMdiClientWnd(this);
    setCentralWidget(m_mdiClient);
    setAcceptDrops(true);

    if (IWirelessServer* wireless = m_app->GetWireless()) {
        wireless->Start();
        // OnDestroy writes this value as 1 when a wireless window was open at shutdown. The window
        // then comes back minimised at the next start; a missing entry counts as 0.
        if (GetProfileInt(QStringLiteral("Wireless"), QStringLiteral("Window"), 0) != 0)
            if (CChildWnd* wnd = m_app->Parts().CreateWirelessWnd(this)) wnd->showMinimized();
    }
    // Timer 1 is the frame's tick: once a second OnTimer polls the wireless clients and gives the
    // project windows their idle step. OnDestroy stops it before it stops the server.
    SetTimer(1, 1000);
}

void CMainFrame::BuildMenus() {
    // The bar shows its titles at once; the items of a popup are made the first time it opens
    // or is asked for (a start opens none).
    m_barPopups = TitledPopups(IDR_MAINFRAME, this, &m_barPopupStarts);
    // The lambda keeps the index and not the popup, because BarPopup needs it to find the start
    // position and fill the popup on first use. Filling comes before UpdateMenu, which would
    // otherwise find no items to update.
    for (size_t i = 0; i < m_barPopups.size(); ++i) {
        menuBar()->addMenu(m_barPopups[i]);
        m_menus->ConvertMenu(m_barPopups[i], TRUE);
        QObject::connect(m_barPopups[i], &QMenu::aboutToShow, this,
                         [this, i] { UpdateMenu(BarPopup(i)); });
    }
    // Every command item runs through the frame's routing when chosen.
    QObject::connect(menuBar(), &QMenuBar::triggered, this, [this](QAction* a) {
        // An id of 0 means an action without a command. The entries of the window list are such
        // actions and act through their own triggered connection instead.
        if (const UINT id = a->data().toUInt()) ExecuteCommand(id);
    });
    // Accelerators.
    size_t count = 0;
    // The shortcuts belong to the frame and not to menu actions, so they work even while the
    // popups are still unfilled. Without a table count stays 0 and none are made.
    const AcceleratorEntry* accel = FindAcceleratorTable(IDR_MAINFRAME, &count);
    for (size_t i = 0; i < count; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(accel[i].key), this);
        const UINT id = accel[i].id;
        QObject::connect(shortcut, &QShortcut::activated, this, [this, id] { ExecuteCommand(id); });
    }
}

void CMainFrame::UpdateMenu(QMenu* menu) {
    // Both lists are rebuilt before the loop below, so that new recent file entries get their
    // state in the same pass. The popups are recognised by position, first for files and sixth for
    // windows, so reordering the top level of the menu resource means changing these indexes.
    if (menu == m_barPopups.front()) FillRecentFiles(menu);
    if (m_barPopups.size() > 5 && menu == m_barPopups[5]) FillWindowList(menu);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (QMenu* sub = action->menu()) {
            // A submenu's commands follow the same rule (no handler: disabled), and the submenu
            // opens only when one of them would run.
            UpdateMenu(sub);
            bool any = false;
            for (QAction* item : sub->actions())
                any = any || (!item->isSeparator() && item->isEnabled());
            action->setEnabled(any);
            continue;
        }
        // Actions without a command id keep the state they have. Routing them would find no
        // handler and disable the window list's entries.
        if (!action->data().toUInt()) continue;
        CActionCmdUI ui(action);
        ui.DoUpdate(this, TRUE);
    }
}

void CMainFrame::FillRecentFiles(QMenu* file) {
    // The recent entries sit between the two separators after Save Project As.
    QList<QAction*> actions = file->actions();
    QAction* firstSep = nullptr;
    QAction* secondSep = nullptr;
    for (QAction* a : actions) {
        if (!a->isSeparator()) continue;
        if (!firstSep)
            firstSep = a;
        else if (!secondSep)
            secondSep = a;
    }
    // A menu lacking either separator is left untouched, as there is no marked place for the
    // entries.
    if (!firstSep || !secondSep) return;
    bool inside = false;
    for (QAction* a : actions) {
        if (a == firstSep) {
            inside = true;
            continue;
        }
        if (a == secondSep) break;
        if (inside) {
            // The loop runs over a copy of the action list, so removal does not disturb it. The
            // action leaves the menu at once, while its deletion waits for the event loop.
            file->removeAction(a);
            a->deleteLater();
        }
    }
    CRecentFileList* recent = m_app->GetRecentFileList();
    int added = 0;
    for (int k = 0; recent && k < recent->GetSize(); ++k) {
        // An empty slot is skipped but still uses up its number. With slots 0 and 2 filled the
        // entries read 1 and 3 and carry ID_FILE_MRU_FIRST + 0 and + 2, so the command handler
        // gets the right slot back by subtraction.
        if ((*recent)[k].isEmpty()) continue;
        auto* a =
            new QAction(QStringLiteral("&%1 %2").arg(k + 1).arg(recent->GetDisplayName(k)), file);
        a->setData(ID_FILE_MRU_FIRST + UINT(k));
        a->setStatusTip((*recent)[k]);
        file->insertAction(secondSep, a);
        ++added;
    }
    // The disabled placeholder keeps the section from collapsing into two adjacent separators. It
    // takes the first recent file id, whose update handler keeps it disabled while slot 0 is
    // empty.
    if (!added) {
        auto* a = new QAction(QStringLiteral("Recent File"), file);
        a->setData(ID_FILE_MRU_FIRST);
        a->setEnabled(false);
        file->insertAction(secondSep, a);
    }
    m_menus->ConvertMenu(file, TRUE);
}

void CMainFrame::FillWindowList(QMenu* window) {
    QList<QAction*> actions = window->actions();
    // The first three entries stay; everything after them, including the separator added below, is
    // thrown away and rebuilt. A fourth fixed entry in the resource would be lost here unless the
    // index is raised with it.
    for (int i = 3; i < actions.size(); ++i) {
        window->removeAction(actions[i]);
        actions[i]->deleteLater();
    }
    const QList<QMdiSubWindow*> subs = m_mdiClient->subWindowList();
    if (subs.isEmpty()) return;
    window->addSeparator();
    int n = 1;
    for (QMdiSubWindow* sub : subs) {
        QAction* a = window->addAction(QStringLiteral("&%1 %2").arg(n++).arg(sub->windowTitle()));
        a->setCheckable(true);
        a->setChecked(sub == m_mdiClient->activeSubWindow());
        // The subwindow is the connection's context object, so the connection goes when the window
        // is deleted and a leftover entry cannot activate a window that is gone.
        QObject::connect(a, &QAction::triggered, sub,
                         [this, sub] { m_mdiClient->setActiveSubWindow(sub); });
    }
}

void CMainFrame::RegisterCommands() {
    OnCommand(ID_FILE_NEW, [this] {
        const QString path =
            WithDefaultExtension(Ui().GetSaveFileName(this, QString::fromLatin1(kNewProjectFilter),
                                                      QStringLiteral("orp"), TRUE),
                                 QStringLiteral("orp"));
        if (!path.isEmpty()) m_app->NewProject(path);
    });
    OnCommand(ID_FILE_OPEN, [this] {
        const QString path = Ui().GetOpenFileName(this, QString::fromLatin1(kOpenProjectFilter),
                                                  QStringLiteral("orp"));
        if (!path.isEmpty()) m_app->OpenDocumentFile(path);
    });
    OnCommandRange(ID_FILE_MRU_FIRST, ID_FILE_MRU_LAST, [this](UINT id) {
        CRecentFileList* recent = m_app->GetRecentFileList();
        const int k = int(id - ID_FILE_MRU_FIRST);
        // The id's distance from ID_FILE_MRU_FIRST is the slot in the recent list, the reverse of
        // the sum made in FillRecentFiles.
        if (!recent || (*recent)[k].isEmpty()) return;
        // A recent project that cannot be opened leaves the list.
        if (!m_app->OpenDocumentFile((*recent)[k])) {
            recent->Remove(k);
            recent->WriteList();
        }
    });
    OnUpdateRange(ID_FILE_MRU_FIRST, ID_FILE_MRU_LAST, [this](UINT id, CCmdUI* ui) {
        CRecentFileList* recent = m_app->GetRecentFileList();
        ui->Enable(recent && !(*recent)[int(id - ID_FILE_MRU_FIRST)].isEmpty());
    });
    OnCommand(ID_APP_EXIT, [this] { PostClose(this); });
    OnCommand(ID_HELP_FINDER, [this] {
        Ui().OpenUrl(
            QUrl::fromLocalFile(m_app->GetProgramFolder() + QStringLiteral("/Help/index.html")));
    });
    OnCommand(ID_APP_ABOUT, [this] {
        CAboutDlg dlg(this);
        Ui().RunModal(&dlg);
    });
    OnCommand(ID_WELCOME, [this] {
        CWelcomeDlg dlg(this);
        Ui().RunModal(&dlg);
    });
    OnCommand(ID_TOOLS_AUTOLOAD, [this] {
        CAutoLoadDlg dlg(this);
        Ui().RunModal(&dlg);
    });
    OnCommand(ID_TOOLS_UNIT_ID, [this] { m_app->Parts().RunAssignUnitIdDialog(); });
    OnCommand(ID_WIRELESS_ENABLE, [this] {
        if (IWirelessServer* w = m_app->GetWireless()) w->Configure();
    });
    OnUpdate(ID_WIRELESS_ENABLE, [this](CCmdUI* ui) {
        IWirelessServer* w = m_app->GetWireless();
        ui->Enable(w != nullptr);
        // Without a server the item is just disabled and keeps its last text and check mark.
        if (!w) return;
        const BOOL on = w->IsEnabled();
        ui->SetCheck(on ? 1 : 0);
        ui->SetText(on ? QStringLiteral("Server Online") : QStringLiteral("Server Offline"));
    });
    OnCommand(ID_WIRELESS_MONITOR, [this] {
        // The command is a toggle: it closes the monitor window if there is one and creates it
        // otherwise. The update handler below shows the check mark by the same search.
        if (CChildWnd* wnd = FindChild(CChildWnd::kWirelessWnd, nullptr))
            PostClose(wnd);
        else
            m_app->Parts().CreateWirelessWnd(this);
    });
    OnUpdate(ID_WIRELESS_MONITOR, [this](CCmdUI* ui) {
        ui->SetCheck(FindChild(CChildWnd::kWirelessWnd, nullptr) ? 1 : 0);
    });
    OnCommand(ID_WIRELESS_LOG, [this] { OnLogFile(); });
    OnUpdate(ID_WIRELESS_LOG, [this](CCmdUI* ui) {
        IWirelessServer* w = m_app->GetWireless();
        ui->Enable(w != nullptr);
        QString name;
        if (w) w->GetLogFileName(&name);
        ui->SetCheck(name.isEmpty() ? 0 : 1);
    });
    OnCommand(ID_WINDOW_CASCADE, [this] { m_mdiClient->cascadeSubWindows(); });
    OnCommand(ID_WINDOW_TILE_HORZ, [this] { TileWindows(true); });
    OnCommand(ID_WINDOW_TILE_VERT, [this] { TileWindows(false); });
}

void CMainFrame::OnLogFile() {
    IWirelessServer* w = m_app->GetWireless();
    if (!w) return;
    QString name;
    w->GetLogFileName(&name);
    // The command toggles logging. A current name is cleared, which the server and the profile
    // then receive as an empty name; without one the user is asked for a file. The menu's check
    // mark follows the same test.
    if (!name.isEmpty()) {
        name.clear();
    } else {
        name =
            WithDefaultExtension(Ui().GetSaveFileName(nullptr, QString::fromLatin1(kLogFileFilter),
                                                      QStringLiteral("log"), TRUE),
                                 QStringLiteral("log"));
        if (name.isEmpty()) return;  // Cancel changes nothing
    }
    w->SetLogFileName(name);
    WriteProfileString(QStringLiteral("Wireless"), QStringLiteral("LogFile"), name);
}

void CMainFrame::TileWindows(bool horizontal) {
    QList<QMdiSubWindow*> subs;
    // Hidden and minimised windows are left out, so they neither move nor take up a share of the
    // area.
    for (QMdiSubWindow* s : m_mdiClient->subWindowList())
        if (s->isVisible() && !s->isMinimized()) subs.append(s);
    if (subs.isEmpty()) return;
    const QRect area = m_mdiClient->viewport()->rect();
    const int n = int(subs.size());
    for (int i = 0; i < n; ++i) {
        // The offsets multiply before dividing, so rounding does not add up from window to window.
        // With a height of 100 and three windows the tops are 0, 33 and 66 and each is 33 high,
        // leaving one row free at the bottom.
        QRect r = horizontal ? QRect(0, area.height() * i / n, area.width(), area.height() / n)
                             : QRect(area.width() * i / n, 0, area.width() / n, area.height());
        subs[i]->showNormal();
        subs[i]->setGeometry(r);
    }
}

// ---- registry ----

void CMainFrame::AddChild(CChildWnd* child) { m_children.push_back(child); }

void CMainFrame::RemoveChild(CChildWnd* child) { std::erase(m_children, child); }

BOOL CMainFrame::IsChild(const CChildWnd* child) const {
    // Just the addresses are compared and the window is not touched. Callers rely on this to ask
    // about a window that may have been deleted in the meantime, as closeEvent does after close().
    return std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

CChildWnd* CMainFrame::FindChild(const char* runtimeClass, CQuartoProject* project) const {
    // A null argument leaves that criterion out, and the first match in order of registration
    // wins. Two nulls give the oldest registered child.
    for (CChildWnd* child : m_children) {
        if (runtimeClass && !child->IsKindOf(runtimeClass)) continue;
        if (project && child->GetProject() != project) continue;
        return child;
    }
    return nullptr;
}

CQuartoProject* CMainFrame::FindOpenProject(const QString& text) const {
    // A slash decides the kind of lookup: "jobs/a.orp" is compared with full path names, "a" with
    // project names, both without regard to case. Several windows may share a project, and the
    // first one found is enough.
    const bool byPath = text.contains(QLatin1Char('/'));
    // A name from a handheld comes through the code page: both sides are
    // compared in that form, so that a name it cannot hold still matches.
    const QString name = byPath ? QString() : AnsiForm(text);
    for (CChildWnd* child : m_children) {
        CQuartoProject* p = child->GetProject();
        if (!p) continue;
        if (byPath ? p->GetPathName().compare(text, Qt::CaseInsensitive) == 0
                   : AnsiForm(p->GetName()).compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    return nullptr;
}

CChildWnd* CMainFrame::FindPeriscopeWnd(const void* client) const {
    for (CChildWnd* child : m_children)
        if (child->IsKindOf(CChildWnd::kPeriscopeWnd) && child->GetWirelessClient() == client)
            return child;
    return nullptr;
}

CChildWnd* CMainFrame::ActiveChild() const {
    // The result is null before the client area exists, when no subwindow is active, and when the
    // active one is not a CChildWnd.
    return dynamic_cast<CChildWnd*>(m_mdiClient ? m_mdiClient->activeSubWindow() : nullptr);
}

BOOL CMainFrame::Route(UINT id, CCmdUI* ui) {
    // The first target that handles the command ends the walk, so a child's handler takes
    // precedence over the frame's for the same id. The IsChild test leaves out a subwindow that is
    // still active in the client area but has already left the registry.
    if (CChildWnd* child = ActiveChild(); child && IsChild(child) && child->RouteOwn(id, ui))
        return TRUE;
    if (OnCmdMsg(id, ui)) return TRUE;
    CCommandTarget* app = AppCommandTarget();
    return app && app->OnCmdMsg(id, ui);
}

void CMainFrame::BuildContextMenus() {
    // The root menu is never shown here; it is the parent that owns the context popups, and its
    // being set tells GetContextMenu that they are built.
    m_contextRoot = new QMenu(this);
    m_contextMenus = BuildPopups(IDR_CONTEXT_MENUS, m_contextRoot);
    for (QMenu* popup : m_contextMenus) {
        m_menus->ConvertMenu(popup, TRUE);
        QObject::connect(popup, &QMenu::aboutToShow, this, [this, popup] { UpdateMenu(popup); });
    }
}

QMenu* CMainFrame::GetContextMenu(int position) {
    if (!m_contextRoot) BuildContextMenus();
    return position >= 0 && position < int(m_contextMenus.size()) ? m_contextMenus[position]
                                                                  : nullptr;
}

QMenu* CMainFrame::BarPopup(size_t position) {
    QMenu* popup = m_barPopups[position];
    // kFilled marks a popup whose items exist, so a second request does not append them again.
    // FillMenu moves the stored position, which is why it is overwritten afterwards. ConvertMenu
    // runs again because at its first call, in BuildMenus, the popup had no items.
    if (m_barPopupStarts[position] != kFilled) {
        FillMenu(popup, FindMenuResource(IDR_MAINFRAME), &m_barPopupStarts[position]);
        m_barPopupStarts[position] = kFilled;
        m_menus->ConvertMenu(popup, TRUE);
    }
    return popup;
}

QMenu* CMainFrame::GetMenuBarPopup(int position) {
    return position >= 0 && position < int(m_barPopups.size()) ? BarPopup(size_t(position))
                                                               : nullptr;
}

UINT CMainFrame::TrackPopup(QMenu* menu, QPoint screenPos) {
    if (!menu) return 0;
    // The context popups have no triggered connection to ExecuteCommand, so the chosen command is
    // run here. The id is returned as well; 0 means that nothing was chosen or there was no menu.
    UpdateMenu(menu);
    const UINT id = Ui().TrackPopupMenu(menu, screenPos);
    if (id) ExecuteCommand(id);
    return id;
}

// ---- timers ----

BOOL CMainFrame::SetTimer(UINT id, UINT elapseMs) {
    // Setting an id that is already running replaces its timer, so an id has at most one Qt timer.
    // If the new one cannot be started, the id is left without any.
    KillTimer(id);
    // Qt fires a timer of 0 ms on every pass of the event loop, so the period is at least 1 ms.
    // The requested value is what gets stored: after a request for 0 the timer runs at 1 ms while
    // TimerPeriod reports 0.
    const int qtId = startTimer(int(qMax<UINT>(elapseMs, 1)));
    if (!qtId) return FALSE;
    m_timers[id] = {qtId, elapseMs};
    return TRUE;
}

void CMainFrame::KillTimer(UINT id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second.first);
    m_timers.erase(it);
}

UINT CMainFrame::TimerPeriod(UINT id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second.second;
}

void CMainFrame::timerEvent(QTimerEvent* event) {
    for (const auto& [id, timer] : m_timers) {
        if (timer.first == event->timerId()) {
            // The return must follow at once: the handler may set or kill timers and so change
            // m_timers, after which the loop could not go on.
            OnTimer(id);
            return;
        }
    }
    QMainWindow::timerEvent(event);
}

void CMainFrame::OnTimer(UINT id) {
    // Ids from kFirstTimerId upwards belong to the automation side and are passed on there. Any
    // lower id is treated as the frame's tick.
    if (id >= CApplication::kFirstTimerId) {
        if (CApplication* root = m_app->GetAutomationRoot()) root->DispatchTimer(id);
        return;
    }
    if (IWirelessServer* w = m_app->GetWireless()) w->PollClients();
    // A copy: an idle step may open or close windows.
    const std::vector<CChildWnd*> children = m_children;
    for (CChildWnd* child : children) {
        // IsChild comes first, because an earlier idle step may have destroyed this window and
        // IsKindOf would then read freed memory.
        if (!IsChild(child) || !child->IsKindOf(CProjectWnd::kClassName)) continue;
        if (m_app->Parts().RunPathwayIdle(child->GetProject())) child->RefreshResults();
    }
}

// ---- messages ----

void CMainFrame::OnCopyData(uint32_t dwData, const QString& text) {
    // A second start raises the running window whether or not it brings a file.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (dwData == kHandOffMagic && !text.isEmpty()) m_app->OpenDocumentFile(text);
}

void CMainFrame::OnDropFiles(const QStringList& paths) {
    for (const QString& path : paths) m_app->OpenDocumentFile(path);
}

void CMainFrame::OnSocketAccept(UINT_PTR wParam, LONG_PTR lParam) {
    if (IWirelessServer* w = m_app->GetWireless()) w->OnAccept(wParam, lParam);
}

void CMainFrame::OnSocketEvent(UINT_PTR wParam, LONG_PTR lParam) {
    if (IWirelessServer* w = m_app->GetWireless()) w->OnClientSocketEvent(wParam, lParam);
}

void CMainFrame::OnSysColorChange() {
    UpdateMenuColours(FALSE);
    // A palette change can arrive before OnCreate has made the client area.
    if (m_mdiClient) m_mdiClient->setBackground(ColorRefToQColor(GetSysColor(COLOR_APPWORKSPACE)));
    update();
}

void CMainFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) OnSysColorChange();
    QMainWindow::changeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    QStringList paths;
    // dragEnterEvent accepts any URL, and the choice is made here: a dropped web link gives an
    // empty list and opens nothing.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Each project window in turn asks whether to save; one that stays open keeps the frame.
    while (CChildWnd* wnd = FindChild(CProjectWnd::kClassName, nullptr)) {
        wnd->close();
        // A window that closed has left the registry, so the search finds the next one and the
        // loop comes to an end. If a later window refuses, those closed before it stay closed.
        if (IsChild(wnd)) {
            event->ignore();
            return;
        }
    }
    OnDestroy();
    event->accept();
}

void CMainFrame::OnDestroy() {
    // The order below matters. The timer stops before the server so that no poll reaches a stopped
    // one, and the profile entry is written while the wireless window is still registered; after
    // the final loop it would always be 0. That loop ends because DestroyWindow takes the child
    // out of m_children, which it must keep doing.
    if (m_destroyed) return;
    m_destroyed = true;
    if (IWirelessServer* w = m_app->GetWireless()) {
        KillTimer(1);
        w->Stop();
        WriteProfileInt(QStringLiteral("Wireless"), QStringLiteral("Window"),
                        FindChild(CChildWnd::kWirelessWnd, nullptr) ? 1 : 0);
    }
    for (auto& [id, timer] : m_timers) killTimer(timer.first);
    m_timers.clear();
    // The remaining children (wireless windows) go with the frame.
    while (!m_children.empty()) m_children.front()->DestroyWindow();
}
