/*
 * Runs the window in which a project's pages and points are edited: page list, live preview and
 * point list side by side above a command bar. Selecting a single page fills the point list
 * through SyncPointList and puts the page in the preview. The lists hold bare pointers into the
 * project, so they are rebuilt after pages or points come, go or move. m_focus tells copy, cut and
 * delete which list they concern, and m_contextMenu makes new items go in at the selected row.
 * Once OnDestroy sets m_closing, timer work and list synchronising stop.
 */
#include "designer/design/DesignWnd.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/points/CustomPointHost.h"
#include "core/points/DropListPoint.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/SelectionPoint.h"
#include "designer/design/AddPointDlg.h"
#include "designer/design/ClipboardBlock.h"
#include "designer/design/DesignHooks.h"
#include "designer/design/PageSheet.h"
#include "designer/design/ProjectStrings.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/FlatBar.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSaveFile>
#include <QSplitter>
#include <QStyle>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kDesign = QStringLiteral("Design");
const QString kResizableKey = QStringLiteral("Resizable");
const QString kShowCaptionsKey = QStringLiteral("Show Captions");
const QString kShowDependentKey = QStringLiteral("Show Dependent");
const char* const kStringsFilter = "Text Files|*.txt|All Files|*.*||";
// Compared with m_typeCode and passed to CreatePoint, so they must agree with the codes the point
// factory knows.
constexpr int kSelectionType = 2, kDropListType = 4, kLinkType = 5, kLayoutType = 7;
constexpr int kCustomType = 12;
// Page list, preview and point list, from left to right. They are starting widths; the splitter
// lets the user change them.
constexpr int kPaneWidths[3] = {140, 240, 140};
constexpr int kPaneMinimum = 50;
constexpr int kFixedContentHeight = 290;
constexpr UINT kPageViewId = 100;
const char* const kPaneClass = "OrdlDesignPreview";

QString ClipboardFormat() {
    COrdlApp* app = COrdlApp::Instance();
    return app ? app->GetClipboardFormat() : QStringLiteral("application/x-orrindale-object");
}

// Rows of the selected items, in list order; from the selection itself, so that the cost
// follows what is selected, not the length of the list.
std::vector<int> SelectedRows(const QListWidget* list) {
    std::vector<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    // The selection model gives no promise about order, while copying and pasting rely on list
    // order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns -1 both for no selection and for several rows, so a test for >= 0 means exactly one.
int OnlySelectedRow(const QListWidget* list) {
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    return selected.size() == 1 ? selected.front().row() : -1;
}

// The last visible row of a list (top index + items per page - 1).
int LastVisibleRow(const QListWidget* list) {
    const QModelIndex bottom = list->indexAt(QPoint(1, list->viewport()->height() - 1));
    // No item at the bottom edge means the list ends above it, so its last row is the answer; an
    // empty list gives -1.
    return bottom.isValid() ? bottom.row() : list->count() - 1;
}

void ScrollToRow(QListWidget* list, int row) {
    // The row was noted before a refill that may have shortened the list: row 9 of a list that now
    // has 5 items becomes 4, and an empty list stops at the next line.
    row = std::min(row, list->count() - 1);
    if (row < 0) return;
    list->scrollToItem(list->item(row));
}

// Accepts null, which QListWidget::item returns for a row out of range. PageAt(-1) and PointAt(-1)
// therefore give null, and so do GetSelectedPage and GetSelectedPoint when not exactly one row is
// selected.
void* ItemData(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).value<void*>() : nullptr;
}

void SetupList(QListWidget* list) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setIconSize(QSize(16, 16));
    list->setUniformItemSizes(true);
    list->setFont(AppNormalFont());
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}
}  // namespace

DesignHooks& DesignPointHooks() {
    static DesignHooks hooks;
    return hooks;
}

// ---- CPageList ----

CPageList::CPageList(CQuartoProject* project, QWidget* parent)
    : CDragListCtrl(parent), m_project(project) {
    SetupList(this);
}

CPage* CPageList::PageAt(int row) const { return static_cast<CPage*>(ItemData(item(row))); }

int CPageList::GetSelectedIndex() const { return OnlySelectedRow(this); }

CPage* CPageList::GetSelectedPage() const { return PageAt(GetSelectedIndex()); }

std::vector<CPage*> CPageList::GetSelectedPages() const {
    std::vector<CPage*> pages;
    for (int row : SelectedRows(this)) pages.push_back(PageAt(row));
    return pages;
}

// Rebuilds the list from the project. With select, that page alone is selected and scrolled to;
// with null, the pages selected before stay selected and the list scrolls back to about where it
// was. Old item pointers are compared by address and not followed, so pages may already have been
// removed from the project.
void CPageList::Refill(CPage* select) {
    const int show = LastVisibleRow(this);
    std::vector<CPage*> keep = select ? std::vector<CPage*>{select} : GetSelectedPages();
    // Sorted by address for the binary_search below, not for display.
    std::sort(keep.begin(), keep.end());
    {
        // Clearing and reselecting would signal a selection change at each step, with the list
        // half filled. Listeners hear of it once, after the block.
        const QSignalBlocker block(this);
        clear();
        static const QIcon icon(QPixmap::fromImage(DrawIconResource(IDI_PAGE, 16)));
        int showRow = show;
        for (int i = 0; i < m_project->GetPageCount(); ++i) {
            CPage* page = m_project->GetPage(i);
            auto* it = new QListWidgetItem(icon, page->m_caption, this);
            it->setData(Qt::UserRole, QVariant::fromValue<void*>(page));
            if (std::binary_search(keep.begin(), keep.end(), page)) {
                it->setSelected(true);
                if (select) {
                    showRow = i;
                    // NoUpdate moves the current item without touching the selection just made.
                    setCurrentItem(it, QItemSelectionModel::NoUpdate);
                }
            }
        }
        ScrollToRow(this, std::max(showRow, 0));
    }
    emit itemSelectionChanged();
}

// A negative target means the end of the list. Refill(page) then selects the moved page at its new
// row.
void CPageList::OnItemMoved(int from, int to) {
    CPage* page = PageAt(from);
    if (!page) return;
    m_project->MovePage(page, to < 0 ? m_project->GetPageCount() : to);
    m_project->SetModified();
    Refill(page);
}

// ---- CPointList ----

CPointList::CPointList(CDesignWnd* owner, QWidget* parent) : CDragListCtrl(parent), m_owner(owner) {
    SetupList(this);
    m_showCaptions = GetProfileInt(kDesign, kShowCaptionsKey, 0) != 0;
    m_referenceMode = int(GetProfileInt(kDesign, kShowDependentKey, 1));
}

// The view settings are written when the list goes, not at each change, and read back by the next
// list's constructor.
CPointList::~CPointList() {
    WriteProfileInt(kDesign, kShowCaptionsKey, m_showCaptions ? 1 : 0);
    WriteProfileInt(kDesign, kShowDependentKey, m_referenceMode);
}

CBasePoint* CPointList::PointAt(int row) const {
    return static_cast<CBasePoint*>(ItemData(item(row)));
}

int CPointList::GetSelectedIndex() const { return OnlySelectedRow(this); }

CBasePoint* CPointList::GetSelectedPoint() const { return PointAt(GetSelectedIndex()); }

std::vector<CBasePoint*> CPointList::GetSelectedPoints() const {
    std::vector<CBasePoint*> points;
    for (int row : SelectedRows(this)) points.push_back(PointAt(row));
    return points;
}

// Redraws an icon when its overlay changes. The overlay last set is kept in the item, so
// MarkReferences can run over the whole list at each selection change without making every icon
// anew.
void CPointList::SetOverlay(QListWidgetItem* it, CBasePoint* point, int overlay) {
    if (it->data(kOverlayRole).toInt() == overlay && !it->icon().isNull()) return;
    it->setData(kOverlayRole, overlay);
    COrdlApp* app = COrdlApp::Instance();
    HIMAGELIST images = app ? app->GetPointImages() : nullptr;
    // The overlay is already noted, but the icon stays null, so a later call with the same overlay
    // tries again.
    if (!images) return;
    it->setIcon(QIcon(QPixmap::fromImage(
        ImageList_GetImage(images, point->GetImageIndex(), INDEXTOOVERLAYMASK(overlay)))));
}

// Rebuilds the list for page and keeps or sets the selection as CPageList::Refill does. A null
// page leaves the list empty, with m_page null and no selection signal sent.
void CPointList::Refill(CPage* page, CBasePoint* select) {
    const int show = LastVisibleRow(this);
    std::vector<CBasePoint*> keep = select ? std::vector<CBasePoint*>{select} : GetSelectedPoints();
    std::sort(keep.begin(), keep.end());
    {
        const QSignalBlocker block(this);
        clear();
        // SyncPointList compares this with the selected page to see whether the list is up to
        // date.
        m_page = page;
        if (!page) return;
        int showRow = show;
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* point = page->GetPoint(i);
            QString text;
            point->GetDisplayName(text, m_showCaptions);
            auto* it = new QListWidgetItem(text, this);
            it->setData(Qt::UserRole, QVariant::fromValue<void*>(point));
            // -1 matches no real overlay, so the SetOverlay call below draws the first icon.
            it->setData(kOverlayRole, -1);
            // In mode 2 the mark does not depend on the selection, so it is settled here once;
            // mode 1 is handled by MarkReferences after the loop.
            const int overlay = m_referenceMode == 2 && !point->GetDependents().empty() ? 2 : 0;
            SetOverlay(it, point, overlay);
            if (std::binary_search(keep.begin(), keep.end(), point)) {
                it->setSelected(true);
                if (select) {
                    showRow = i;
                    setCurrentItem(it, QItemSelectionModel::NoUpdate);
                }
            }
        }
        MarkReferences();
        ScrollToRow(this, std::max(showRow, 0));
    }
    emit itemSelectionChanged();
}

// Works in mode 1 and compares each point with the selected ones in both directions. Overlay 2
// means the point's own GetDependents holds a selected point, 3 that a selected point's list holds
// this one, 4 both. If A is selected and its list holds B, B gets 3; if B's list also holds A, B
// gets 4.
void CPointList::MarkReferences() {
    if (m_referenceMode != 1) return;
    const std::vector<CBasePoint*> selected = GetSelectedPoints();
    for (int i = 0; i < count(); ++i) {
        CBasePoint* point = PointAt(i);
        bool refersToSelected = false, referredBySelected = false;
        for (CBasePoint* dep : point->GetDependents())
            if (std::find(selected.begin(), selected.end(), dep) != selected.end())
                refersToSelected = true;
        for (CBasePoint* s : selected) {
            const auto& deps = s->GetDependents();
            if (std::find(deps.begin(), deps.end(), point) != deps.end()) referredBySelected = true;
        }
        const int overlay = refersToSelected && referredBySelected ? 4
                            : refersToSelected                     ? 2
                            : referredBySelected                   ? 3
                                                                   : 0;
        SetOverlay(item(i), point, overlay);
    }
}

// Selects one point for a click in the preview; null, or a point not in the list, just clears the
// selection. Signals are blocked, so MarkReferences is called directly at the end.
void CPointList::SelectPoint(CBasePoint* point) {
    const QSignalBlocker block(this);
    clearSelection();
    setCurrentItem(nullptr);
    for (int i = 0; i < count(); ++i) {
        if (PointAt(i) != point) continue;
        item(i)->setSelected(true);
        setCurrentItem(item(i), QItemSelectionModel::NoUpdate);
        scrollToItem(item(i));
    }
    MarkReferences();
}

void CPointList::OnItemMoved(int from, int to) {
    CBasePoint* point = PointAt(from);
    if (!point || !m_page) return;
    m_page->MovePoint(point, to < 0 ? m_page->GetPointCount() : to);
    if (CQuartoProject* project = m_page->GetProject()) project->SetModified();
    Refill(m_page, point);
    // The preview is refreshed through a posted call, after the list has finished handling the
    // drop.
    if (m_owner) m_owner->PostTimer(CDesignWnd::kTimerShowAgain);
}

// ---- CDesignWnd: creation ----

CDesignWnd::CDesignWnd(CMainFrame* frame, CQuartoProject* project)
    : CChildWnd(frame, project, kClassName) {
    m_resizable = GetProfileInt(kDesign, kResizableKey, 0) != 0;
    // The design window previews pages without session values.
    project->BeginSession(nullptr);
    setWindowTitle(FormatString(IDS_TITLE_DESIGN, {project->m_title}));
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(IDI_TASK_DESIGN, 16))));
    // Works with changeEvent, which restores the window if it gets maximized all the same.
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_splitter = new QSplitter(Qt::Horizontal, body);
    m_splitter->setChildrenCollapsible(false);
    m_pageList = new CPageList(project, m_splitter);
    // The preview sits two windows deep, as in a splitter pane of the design window: both
    // are of our own class whose procedure is this window's, so that what the page's points
    // post two levels above the view (WM_TIMER 2 before a Link point jumps) reaches it.
    RegisterClass(QString::fromLatin1(kPaneClass), &PaneProc);
    m_pane = CreateWindowEx(0, QString::fromLatin1(kPaneClass), QString(),
                            WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, kPaneWidths[1], 320, nullptr, 0);
    HWND inner = m_pane ? CreateWindowEx(0, QString::fromLatin1(kPaneClass), QString(),
                                         WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                         kPaneWidths[1], 320, m_pane, 0)
                        : nullptr;
    // Set after both windows exist. Until then PaneProc finds no owner and leaves messages to
    // DefWindowProc.
    for (HWND w : {m_pane, inner})
        if (w) SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_pageView = std::make_unique<CPageView>();
    m_pageView->Create(inner, kPageViewId);
    QWidget* view = m_pageView->GetWidget();
    m_splitter->addWidget(m_pageList);
    if (QWidget* pane = GetWindowWidget(m_pane)) m_splitter->addWidget(pane);
    m_pointList = new CPointList(this, m_splitter);
    m_splitter->addWidget(m_pointList);
    QList<int> sizes;
    for (int i = 0; i < m_splitter->count(); ++i) {
        m_splitter->widget(i)->setMinimumWidth(kPaneMinimum);
        // The index is capped at 2, the last entry of kPaneWidths.
        sizes << kPaneWidths[std::min(i, 2)];
    }
    m_splitter->setSizes(sizes);
    layout->addWidget(m_splitter, 1);

    CMainFrame* mainFrame = GetMainFrame();
    m_toolBar = new CFlatBar(body, this, mainFrame ? &mainFrame->GetMenuManager() : nullptr);
    size_t count = 0;
    const UINT* buttons = FindToolBarResource(IDR_TOOLBAR_DESIGN, &count);
    const char* const captions[] = {"Add Page",  "Edit Page",  "Delete Page", nullptr,
                                    "Add Point", "Edit Point", "Delete Point"};
    // Runs to the shorter of the resource and the caption table. A 0 in the resource is a
    // separator, which is why the fourth caption is null: the two tables are read by the same
    // index.
    for (size_t i = 0; buttons && i < std::min<size_t>(count, std::size(captions)); ++i) {
        if (!buttons[i])
            m_toolBar->AddSeparator();
        else
            m_toolBar->AddButton(buttons[i], QString::fromLatin1(captions[i]));
    }
    layout->addWidget(m_toolBar);
    setWidget(body);

    for (QWidget* w : {static_cast<QWidget*>(m_pageList), static_cast<QWidget*>(m_pointList)}) {
        w->installEventFilter(this);
        static_cast<QListWidget*>(w)->viewport()->installEventFilter(this);
    }
    if (view) view->installEventFilter(this);
    qApp->installEventFilter(this);  // the wheel does nothing anywhere in the window

    // The list that counts as focused follows the keyboard focus inside the window; focus
    // going elsewhere (a menu, another window) leaves it as it was.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null now means that no widget of the program has the focus, so the last list stays in
        // force.
        if (!now || m_closing) return;
        if (now == m_pageList)
            m_focus = Focus::kPages;
        else if (now == m_pointList)
            m_focus = Focus::kPoints;
        else if (isAncestorOf(now) && !m_toolBar->isAncestorOf(now) && now != m_toolBar)
            m_focus = Focus::kNone;
    });
    // The chain from page list to point list and preview starts here, and Refill relies on it by
    // emitting itemSelectionChanged itself.
    QObject::connect(m_pageList, &QListWidget::itemSelectionChanged, this,
                     [this] { SyncPointList(); });
    QObject::connect(m_pointList, &QListWidget::itemSelectionChanged, this,
                     [this] { m_pointList->MarkReferences(); });
    QObject::connect(m_pageList, &QListWidget::itemDoubleClicked, this, [this] {
        // Posted rather than called, so the dialog opens after the list has finished with the
        // double click.
        if (isVisible()) PostCommand(this, ID_PAGE_PROPERTIES);
    });
    QObject::connect(m_pointList, &QListWidget::itemDoubleClicked, this, [this] {
        if (isVisible()) PostCommand(this, ID_POINT_PROPERTIES);
    });

    RegisterCommands();
    // Wide enough for the panes' ideal widths and the whole command bar.
    const int panes = kPaneWidths[0] + kPaneWidths[1] + kPaneWidths[2] + 20;
    // The panes need 140 + 240 + 140 + 20 = 540 pixels; a wider command bar wins.
    resize(std::max(panes, m_toolBar->sizeHint().width() + 12), FixedHeight());
    ApplySizeLimits();

    // Must follow the connections above, as selecting the first row triggers SyncPointList through
    // them. The direct call below then finds the page already listed and returns.
    m_pageList->Refill(nullptr);
    if (project->GetPageCount() > 0) {
        m_pageList->item(0)->setSelected(true);
        SyncPointList();
    } else {
        // A project without pages starts by offering Add Page, posted so that it runs outside the
        // constructor.
        PostCommand(this, ID_PAGE_ADD);
    }
    m_tickTimer = startTimer(1000);
}

// Takes things apart from the inside out: the page leaves the view, the view is destroyed, and the
// panes lose their pointer to this window before they go. Messages sent while they are being
// destroyed then end in DefWindowProc instead of reaching a half-destroyed object.
CDesignWnd::~CDesignWnd() {
    if (qApp) qApp->removeEventFilter(this);
    if (m_pageView) {
        m_pageView->SetPage(nullptr, FALSE);
        m_pageView->DestroyWindow();
    }
    if (m_pane) {
        // With the view already gone, the walk down the first children covers the outer and the
        // inner pane.
        for (HWND w = m_pane; w; w = GetWindow(w, GW_CHILD)) SetWindowLongPtr(w, GWLP_USERDATA, 0);
        ::DestroyWindow(m_pane);
    }
}

// Window procedure of both preview panes. The owner comes from GWLP_USERDATA, which is empty
// before the constructor has set it and after the destructor has cleared it.
LRESULT CDesignWnd::PaneProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDesignWnd*>(GetWindowLongPtr(wnd, GWLP_USERDATA));
    if (!self) return DefWindowProc(wnd, msg, wParam, lParam);
    if (msg == WM_TIMER) {
        // wParam of WM_TIMER is the timer's ID, so a message posted by a point takes the same way
        // as the window's own timers.
        self->OnTimer(UINT(wParam));
        return 0;
    }
    if (msg == WM_SIZE) {
        // Each level fills its parent: the inner pane, then the view.
        if (HWND child = GetWindow(wnd, GW_CHILD))
            MoveWindow(child, 0, 0, LOWORD(uintptr_t(lParam)), HIWORD(uintptr_t(lParam)), TRUE);
        return 0;
    }
    return DefWindowProc(wnd, msg, wParam, lParam);
}

BOOL CDesignWnd::OnClose() { return TRUE; }

void CDesignWnd::OnDestroy() {
    // The project goes right after its windows: from here on nothing may reach its pages
    // (the command bar keeps updating until the window is deleted).
    m_closing = TRUE;
    if (m_tickTimer) killTimer(m_tickTimer);
    m_tickTimer = 0;
    if (m_pageView) m_pageView->SetPage(nullptr, FALSE);
    {
        // With signals blocked, emptying the lists does not start another round of synchronising.
        const QSignalBlocker pages(m_pageList), points(m_pointList);
        m_pointList->Refill(nullptr);
        m_pageList->clear();
    }
    CChildWnd::OnDestroy();
}

// The outer height that leaves kFixedContentHeight for the content. With a title bar of 24 and a
// frame of 4 it is 24 + 2 * 4 + 290 = 322.
int CDesignWnd::FixedHeight() const {
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int frame = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
    return caption + 2 * frame + kFixedContentHeight;
}

// Equal minimum and maximum pin the height while the width stays free. The resizable setting lifts
// the maximum alone, so the window still cannot become lower than the fixed height.
void CDesignWnd::ApplySizeLimits() {
    setMinimumHeight(FixedHeight());
    setMaximumHeight(m_resizable ? QWIDGETSIZE_MAX : FixedHeight());
}

void CDesignWnd::changeEvent(QEvent* event) {
    // The window is never maximized: a request to is answered by restoring it.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
        PostCall(this, [this] { showNormal(); });
    CChildWnd::changeEvent(event);
}

void CDesignWnd::resizeEvent(QResizeEvent* event) {
    CChildWnd::resizeEvent(event);
    // The panes are drawn while the sizes are still being handed down (the preview paints
    // at once when it is laid out); once every part has its size, all of it again.
    if (m_layoutPosted) return;
    // Further resize events before the posted call runs add no second one, so a burst of them
    // costs one layout pass.
    m_layoutPosted = true;
    PostCall(this, [this] {
        m_layoutPosted = false;
        LayOutParts();
    });
}

void CDesignWnd::LayOutParts() {
    // The posted call may arrive after OnDestroy, when there is nothing left to lay out.
    if (m_closing || !widget()) return;
    if (QLayout* layout = widget()->layout()) layout->activate();
    if (HWND view = m_pageView ? m_pageView->GetHwnd() : nullptr) {
        RECT client{};
        GetClientRect(view, &client);
        // Sends the view its present client size again, so that it lays out its page for the final
        // size.
        SendMessage(view, WM_SIZE, 0, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
    }
    update();
    for (QWidget* part : widget()->findChildren<QWidget*>()) part->update();
}

// ---- timers and events ----

void CDesignWnd::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_tickTimer)
        OnTimer(kTimerTick);
    else
        CChildWnd::timerEvent(event);
}

void CDesignWnd::PostTimer(UINT id) {
    PostCall(this, [this, id] { OnTimer(id); });
}

// Common entry for the one-second tick, posted requests and the WM_TIMER messages caught by
// PaneProc. Whatever the ID, it first clears m_contextMenu, so the mark left by a context menu
// lasts until the next timer at most.
void CDesignWnd::OnTimer(UINT id) {
    m_contextMenu = FALSE;
    if (m_closing) return;
    if (id == kTimerShowAgain) {
        CPage* page = m_pageView->GetPage();
        const int scroll = ScrollPosition();
        // Taking the page out first makes the second call a real change of page, so that it is set
        // up anew. The scroll position is read before and put back after.
        ShowPage(nullptr);
        ShowPage(page);
        SetScrollPosition(scroll);
    } else if (id == kTimerLinkJump) {
        // The view has already changed its page by itself. Selecting that page in the list emits
        // the selection signal, and SyncPointList then brings the point list along.
        m_pageList->Refill(m_pageView->GetPage());
    }
}

void CDesignWnd::SetFocusList(Focus focus) {
    m_focus = focus;
    if (focus == Focus::kPages) m_pageList->setFocus();
    if (focus == Focus::kPoints) m_pointList->setFocus();
}

// Installed on the lists, their viewports, the preview and the application object, so it sees
// events of foreign widgets too and has to check watched before acting. Returning true stops an
// event from reaching its target.
bool CDesignWnd::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Wheel) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Since the filter sits on the application, the test for this window and its children
        // keeps the wheel working everywhere else.
        if (w && (w == this || isAncestorOf(w))) return true;
        return false;
    }
    // The sub-window filters its own widgets too, from before the panes exist.
    if (!m_pageList || !m_pointList) return CChildWnd::eventFilter(watched, event);
    QWidget* view = m_pageView ? m_pageView->GetWidget() : nullptr;
    // Mouse events of an item view arrive at its viewport and key events at the view itself, so
    // both objects count as the list.
    const bool onPages = watched == m_pageList || watched == m_pageList->viewport();
    const bool onPoints = watched == m_pointList || watched == m_pointList->viewport();
    if (type == QEvent::FocusIn || type == QEvent::MouseButtonPress) {
        if (onPages) m_focus = Focus::kPages;
        if (onPoints) m_focus = Focus::kPoints;
    }
    if (type == QEvent::KeyPress && (watched == m_pageList || watched == m_pointList) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && isVisible()) {
        // The list under the key decides what is deleted, not m_focus.
        PostCommand(this, watched == m_pageList ? ID_PAGE_DELETE : ID_POINT_DELETE);
        return true;
    }
    if (type == QEvent::ContextMenu && (onPages || onPoints || watched == view)) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        if (onPages) m_focus = Focus::kPages;
        if (onPoints) m_focus = Focus::kPoints;
        // m_focus is set first because OnContextMenu picks the menu by it.
        OnContextMenu(static_cast<QWidget*>(watched), e->pos());
        return true;
    }
    if (type == QEvent::ToolTip && watched == view) {
        auto* e = static_cast<QHelpEvent*>(event);
        const QString tip = TooltipAt(e->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(e->globalPos(), tip, view);
        return true;
    }
    return CChildWnd::eventFilter(watched, event);
}

// Gives the tip for the point under pos, or an empty text that hides the tip. A point of type Edit
// named Age with the value 42 shows [Edit] Age = "42"; without a value the part from the equals
// sign on is missing, and without a name the first 64 characters of the caption stand in for it.
QString CDesignWnd::TooltipAt(QPoint pos) const {
    CPage* page = m_pageView ? m_pageView->GetPage() : nullptr;
    if (!page || !m_pageView->GetGuidance().isEmpty()) return QString();
    CBasePoint* point = page->HitTest(pos.x(), pos.y());
    if (!point) return QString();
    const QString type = QString::fromLatin1(point->m_typeName);
    if (point->m_name.isEmpty())
        return QStringLiteral("[%1] %2").arg(type, point->m_caption.left(64));
    const QString value = point->GetValueText();
    if (value.isEmpty()) return QStringLiteral("[%1] %2").arg(type, point->m_name);
    return QStringLiteral("[%1] %2 = \"%3\"").arg(type, point->m_name, value);
}

// In the preview, the point under the mouse is selected first, so the menu's commands act on it. A
// click beside the points clears the point selection and brings up the page menu. Clicks in a list
// use the focus set by eventFilter.
void CDesignWnd::OnContextMenu(QWidget* widget, QPoint pos) {
    QWidget* view = m_pageView ? m_pageView->GetWidget() : nullptr;
    if (widget && widget == view && m_pageView->GetPage()) {
        CBasePoint* hit = m_pageView->GetPage()->HitTest(pos.x(), pos.y());
        m_pointList->SelectPoint(hit);
        SetFocusList(hit ? Focus::kPoints : Focus::kPages);
    }
    int menu = -1;
    if (m_focus == Focus::kPages) {
        menu = kContextPage;
    } else if (m_focus == Focus::kPoints) {
        CBasePoint* point = m_pointList->GetSelectedPoint();
        // With no point or several selected the type is 0, which leads to the general point menu.
        const int type = point ? point->m_typeCode : 0;
        menu = type == kSelectionType  ? kContextPointSelection
               : type == kDropListType ? kContextPointDropList
               : type == kCustomType   ? kContextPointCustom
                                       : kContextPoint;
    }
    CMainFrame* frame = GetMainFrame();
    // With the focus on neither list, no menu is shown.
    if (menu < 0 || !frame) return;
    m_contextMenu = TRUE;
    frame->TrackPopup(frame->GetContextMenu(menu), (widget ? widget : this)->mapToGlobal(pos));
    // Set once more because the tick may have cleared it while the menu was open, and the chosen
    // command still needs it to find its insert position.
    m_contextMenu = TRUE;
}

// ---- keeping lists and view in step ----

void CDesignWnd::ShowPage(CPage* page) {
    if (!m_pageView) return;
    // Showing a page puts the focus on its first edit; here the preview only shows the page,
    // and the list the user works in keeps the focus.
    const Focus focus = m_focus;
    m_pageView->SetPage(page, FALSE);
    // m_focus was copied before SetPage, whose focus changes would otherwise overwrite it through
    // the focusChanged handler.
    if (focus != Focus::kNone) SetFocusList(focus);
}

int CDesignWnd::ScrollPosition() const { return m_pageView->GetScrollPosition(); }

void CDesignWnd::SetScrollPosition(int position) {
    // The position travels in the high word of wParam, so 16 bits of it arrive.
    if (HWND wnd = m_pageView->GetHwnd())
        SendMessage(wnd, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, WORD(position)), 0);
}

// Brings the point list and preview to the selected page. With no page or several selected, both
// stay as they are; a page already listed is not loaded again, so repeated calls cost little.
void CDesignWnd::SyncPointList() {
    if (m_closing) return;
    CPage* page = m_pageList->GetSelectedPage();
    if (!page || page == m_pointList->GetPage()) return;
    m_pointList->Refill(page, nullptr);
    ShowPage(page);
}

void CDesignWnd::ShowPageAgain() { OnTimer(kTimerShowAgain); }

// ---- commands ----

void CDesignWnd::RegisterCommands() {
    auto always = [](CCmdUI* ui) { ui->Enable(TRUE); };
    auto onePage = [this](CCmdUI* ui) { ui->Enable(m_pageList->GetSelectedIndex() >= 0); };
    auto anyPage = [this](CCmdUI* ui) { ui->Enable(!SelectedRows(m_pageList).empty()); };
    auto onePoint = [this](CCmdUI* ui) { ui->Enable(m_pointList->GetSelectedIndex() >= 0); };
    auto anyPoint = [this](CCmdUI* ui) { ui->Enable(!SelectedRows(m_pointList).empty()); };
    // Edit commands are enabled by the list that counts as focused; a selection in the other list
    // does not matter.
    auto focusedSelection = [this](CCmdUI* ui) {
        ui->Enable((m_focus == Focus::kPages && !SelectedRows(m_pageList).empty()) ||
                   (m_focus == Focus::kPoints && !SelectedRows(m_pointList).empty()));
    };

    OnUpdate(ID_PAGE_ADD, always);
    OnCommand(ID_PAGE_ADD, [this] { OnAddPage(); });
    OnUpdate(ID_PAGE_PROPERTIES, onePage);
    OnCommand(ID_PAGE_PROPERTIES, [this] { OnEditPage(); });
    OnUpdate(ID_PAGE_DELETE, anyPage);
    OnCommand(ID_PAGE_DELETE, [this] { OnDelete(TRUE); });
    OnUpdate(ID_POINT_ADD, [this](CCmdUI* ui) {
        // The update handler also synchronises the lists, so the button's state and the point list
        // refer to the same page.
        SyncPointList();
        ui->Enable(m_pageList->GetSelectedIndex() >= 0);
    });
    OnCommand(ID_POINT_ADD, [this] { OnAddPoint(); });
    OnUpdate(ID_POINT_PROPERTIES, onePoint);
    OnCommand(ID_POINT_PROPERTIES, [this] { OnEditPoint(FALSE); });
    OnUpdate(ID_POINT_DELETE, anyPoint);
    OnCommand(ID_POINT_DELETE, [this] { OnDelete(FALSE); });
    OnUpdate(ID_EDIT_DELETE, focusedSelection);
    OnCommand(ID_EDIT_DELETE, [this] {
        if (m_focus == Focus::kPages)
            OnDelete(TRUE);
        else if (m_focus == Focus::kPoints)
            OnDelete(FALSE);
    });
    OnUpdate(ID_EDIT_COPY, focusedSelection);
    OnCommand(ID_EDIT_COPY, [this] { OnCopy(); });
    OnUpdate(ID_EDIT_CUT, focusedSelection);
    OnCommand(ID_EDIT_CUT, [this] {
        // Cut is a copy followed by a delete without the question. The focus is noted first so
        // that both halves concern the same list, and a failed copy leaves everything in place.
        const Focus focus = m_focus;
        if (!OnCopy()) return;
        m_noConfirmation = TRUE;
        OnDelete(focus == Focus::kPages);
        m_noConfirmation = FALSE;
    });
    OnUpdate(ID_EDIT_PASTE, [](CCmdUI* ui) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ui->Enable(data && data->hasFormat(ClipboardFormat()));
    });
    OnCommand(ID_EDIT_PASTE, [this] { OnPaste(); });
    OnUpdate(ID_DESIGN_CAPTIONS, [this](CCmdUI* ui) { ui->SetCheck(m_pointList->m_showCaptions); });
    OnCommand(ID_DESIGN_CAPTIONS, [this] {
        m_pointList->m_showCaptions = !m_pointList->m_showCaptions;
        m_pointList->Refill(m_pointList->GetPage());
    });
    OnUpdate(ID_DESIGN_SELECTED_REFS,
             [this](CCmdUI* ui) { ui->SetCheck(m_pointList->m_referenceMode == 1); });
    OnCommand(ID_DESIGN_SELECTED_REFS, [this] {
        // The two reference commands share one mode: 0 is off, 1 marks the selection's references,
        // 2 marks all. From 2 this command goes to 1, and from 1 back to 0. The refill is needed
        // to clear the old marks, as MarkReferences does nothing outside mode 1.
        m_pointList->m_referenceMode = m_pointList->m_referenceMode == 1 ? 0 : 1;
        m_pointList->Refill(m_pointList->GetPage());
    });
    OnUpdate(ID_DESIGN_ALL_REFS,
             [this](CCmdUI* ui) { ui->SetCheck(m_pointList->m_referenceMode == 2); });
    OnCommand(ID_DESIGN_ALL_REFS, [this] {
        m_pointList->m_referenceMode = m_pointList->m_referenceMode == 2 ? 0 : 2;
        m_pointList->Refill(m_pointList->GetPage());
    });
    OnUpdate(ID_POINT_SHOW, onePoint);
    OnCommand(ID_POINT_SHOW, [this] { OnShowPoint(); });
    OnUpdate(ID_POINT_SAVE_DEFAULT, anyPoint);
    OnCommand(ID_POINT_SAVE_DEFAULT, [this] { OnSaveDefault(); });
    OnUpdate(ID_POINT_CUSTOM, onePoint);
    OnCommand(ID_POINT_CUSTOM, [this] { OnEditPoint(TRUE); });
    OnUpdate(ID_POINT_TO_DROP, always);
    // OnConvert takes the type converted from, so the command to a drop list passes the selection
    // type, and the other way round below.
    OnCommand(ID_POINT_TO_DROP, [this] { OnConvert(kSelectionType); });
    OnUpdate(ID_POINT_TO_SELECTION, always);
    OnCommand(ID_POINT_TO_SELECTION, [this] { OnConvert(kDropListType); });
    OnUpdate(ID_EDIT_CONTENTS_PAGE, always);
    OnCommand(ID_EDIT_CONTENTS_PAGE, [this] { OnContentsPage(); });
    OnUpdate(ID_DESIGN_RESIZABLE, [this](CCmdUI* ui) { ui->SetCheck(m_resizable); });
    OnCommand(ID_DESIGN_RESIZABLE, [this] { OnResizable(); });
    OnUpdate(ID_EDIT_EXPORT_STRINGS, always);
    OnCommand(ID_EDIT_EXPORT_STRINGS, [this] { OnExportStrings(); });
    OnUpdate(ID_EDIT_IMPORT_STRINGS, always);
    OnCommand(ID_EDIT_IMPORT_STRINGS, [this] { OnImportStrings(); });
}

void CDesignWnd::OnAddPage() {
    // From a context menu the new page goes in at the selected row; otherwise -1 appends it. With
    // several rows selected the index is -1 as well.
    const int position = m_contextMenu ? m_pageList->GetSelectedIndex() : -1;
    CPage* page = m_project->AddPage(position);
    // The page already belongs to the project while its sheet is open, so Cancel has to take it
    // out again.
    if (!EditPageProperties(page)) {
        m_project->RemovePage(page);
        return;
    }
    m_project->SetModified();
    m_pageList->Refill(page);
    m_pointList->Refill(page, nullptr);
    ShowPage(page);
}

void CDesignWnd::OnEditPage() {
    CPage* page = m_pageList->GetSelectedPage();
    if (!page) return;
    const int scroll = ScrollPosition();
    if (!EditPageProperties(page)) return;
    m_project->SetModified();
    // A null argument keeps the selection while the row picks up a changed caption.
    m_pageList->Refill(nullptr);
    ShowPage(nullptr);
    ShowPage(page);
    SetScrollPosition(scroll);
}

// Creates the point straight after the type dialog and then lets the user edit its properties.
// Cancel there removes the point again, and the page returns to the preview either way.
void CDesignWnd::OnAddPoint() {
    CPage* page = m_pageList->GetSelectedPage();
    if (!page) return;
    const int position = m_contextMenu ? m_pointList->GetSelectedIndex() : -1;
    CAddPointDlg dialog(this);
    if (Ui().RunModal(&dialog) != QDialog::Accepted || !dialog.m_typeCode) return;
    const int scroll = ScrollPosition();
    // The preview lets go of the page before its points change, so it does not draw a point that
    // is still being set up or about to be removed.
    ShowPage(nullptr);
    const CLSID plugin = dialog.m_pluginClass;
    CBasePoint* point = page->CreatePoint(dialog.m_typeCode, position,
                                          dialog.m_typeCode == kCustomType ? &plugin : nullptr);
    if (point) {
        const DesignHooks& hooks = DesignPointHooks();
        if (!hooks.editPointProperties || hooks.editPointProperties(point)) {
            m_project->SetModified();
            m_pointList->Refill(page, point);
        } else {
            page->RemovePoint(point);
            point = nullptr;
        }
    }
    ShowPage(page);
    SetScrollPosition(scroll);
    // Runs after the page is shown again and the old scroll position is back, because OnShowPoint
    // starts from both.
    if (point) OnShowPoint();
}

// Opens the plug-in's own configuration when custom is set, otherwise the property sheet. Custom
// editing needs a CCustomPointHost, and the sheet needs its hook to be installed; without them
// nothing happens.
void CDesignWnd::OnEditPoint(BOOL custom) {
    CBasePoint* point = m_pointList->GetSelectedPoint();
    if (!point) return;
    auto* host = dynamic_cast<CCustomPointHost*>(point);
    if (custom && !host) return;
    const auto& sheet = DesignPointHooks().editPointProperties;
    if (!custom && !sheet) return;
    CPage* page = point->GetPage();
    const int scroll = ScrollPosition();
    ShowPage(nullptr);
    // Taken before the dialog, so that a later difference shows the project was marked meanwhile.
    // A changed counter together with an unmodified project means it was marked and then saved.
    const uint32_t changes = m_project->GetChangeCounter();
    if (custom ? host->Configure() : sheet(point)) {
        // A plug-in may mark and save the project itself after its OK (a Cascadel point
        // reloading its watched desktop file): the file then holds the new settings, and
        // marking it again would raise the revision handhelds compare for no change.
        const bool savedByPlugin =
            custom && m_project->GetChangeCounter() != changes && !m_project->IsModified();
        if (!savedByPlugin) m_project->SetModified();
        m_pointList->Refill(m_pageList->GetSelectedPage());
    }
    ShowPage(page);
    SetScrollPosition(scroll);
}

// Deletes the selected pages or points and returns FALSE when nothing is selected or the user
// declines. Cut sets m_noConfirmation to skip the question.
BOOL CDesignWnd::OnDelete(BOOL pages) {
    const int count = int(SelectedRows(pages ? static_cast<QListWidget*>(m_pageList)
                                             : static_cast<QListWidget*>(m_pointList))
                              .size());
    if (count == 0) return FALSE;
    if (!m_noConfirmation &&
        AfxMessageBox(FormatString(pages ? IDS_DELETE_PAGES : IDS_DELETE_POINTS, {count}),
                      MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
        return FALSE;
    // Done before the removal, as the page shown or its points may be among those deleted.
    ShowPage(nullptr);
    if (pages) {
        // GetSelectedPages returns its own vector, so removing pages does not disturb the loop.
        for (CPage* page : m_pageList->GetSelectedPages()) m_project->RemovePage(page);
        m_project->SetModified();
        m_pageList->Refill(nullptr);
        // The old point list may belong to a deleted page, so it is emptied rather than refilled.
        m_pointList->Refill(nullptr);
    } else {
        CPage* page = m_pointList->GetPage();
        for (CBasePoint* point : m_pointList->GetSelectedPoints())
            if (point->GetPage()) point->GetPage()->RemovePoint(point);
        m_project->SetModified();
        m_pointList->Refill(page);
        ShowPage(m_pageList->GetSelectedPage());
    }
    return TRUE;
}

QByteArray CDesignWnd::CopyBlock() const {
    if (m_focus == Focus::kPages) return WritePageBlock(m_pageList->GetSelectedPages());
    if (m_focus == Focus::kPoints) return WritePointBlock(m_pointList->GetSelectedPoints());
    return QByteArray();
}

BOOL CDesignWnd::OnCopy() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard || m_focus == Focus::kNone) return FALSE;
    auto* data = new QMimeData;
    data->setData(ClipboardFormat(), CopyBlock());
    // The clipboard takes ownership of data, so it is not deleted here.
    clipboard->setMimeData(data);
    return TRUE;
}

// Pastes points onto the selected page or pages into the project. Points need exactly one selected
// page. Only a damaged block brings up a message; one that holds another kind is passed over in
// silence.
void CDesignWnd::OnPaste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(ClipboardFormat())) return;
    const QByteArray block = data->data(ClipboardFormat());
    CPage* page = m_pageList->GetSelectedPage();
    // The kind decides where the records go; peek at it before anything changes.
    const bool points = block.size() >= 2 && block[0] == char(1) && block[1] == char(0);
    // A points block starts with the 16-bit little-endian kind 1, the bytes 01 00. Anything else
    // takes the page branch, where PasteBlock checks the kind itself.
    if (points) {
        if (!page) return;
        const int position = m_contextMenu ? m_pointList->GetSelectedIndex() : -1;
        const int scroll = ScrollPosition();
        ShowPage(nullptr);
        const PasteResult r = PasteBlock(block, m_project, page, position);
        if (r.status == PasteStatus::kPasted) {
            m_project->SetModified();
            m_pointList->Refill(page, r.points.empty() ? nullptr : r.points.front());
        }
        // Runs after a failed paste too, since the preview was emptied before the attempt.
        ShowPage(page);
        SetScrollPosition(scroll);
        if (r.status == PasteStatus::kPasted && !r.points.empty()) OnShowPoint();
        if (r.status == PasteStatus::kDamaged)
            AfxMessageBox(QStringLiteral("The clipboard does not hold pages or points that can "
                                         "be pasted."),
                          MB_ICONWARNING);
        return;
    }
    const int position = m_contextMenu ? m_pageList->GetSelectedIndex() : -1;
    // No page is passed, so PasteBlock would refuse a points block on this path.
    const PasteResult r = PasteBlock(block, m_project, nullptr, position);
    if (r.status == PasteStatus::kPasted) {
        m_project->SetModified();
        m_pageList->Refill(nullptr);
    } else if (r.status == PasteStatus::kDamaged) {
        AfxMessageBox(QStringLiteral("The clipboard does not hold pages or points that can be "
                                     "pasted."),
                      MB_ICONWARNING);
    }
}

// Replaces the one selected point by one of the other type, drop list for selection or the
// reverse, and copies over what both have in common. It does nothing unless the point has the type
// the command expects.
void CDesignWnd::OnConvert(int32_t fromType) {
    CBasePoint* old = m_pointList->GetSelectedPoint();
    if (!old || old->m_typeCode != fromType) return;
    CPage* page = old->GetPage();
    ShowPage(nullptr);
    const int32_t toType = fromType == kSelectionType ? kDropListType : kSelectionType;
    // Goes in at the old point's index and pushes that one down a row; removing the old point
    // afterwards leaves the new one in its place.
    CBasePoint* made = page->CreatePoint(toType, page->IndexOfPoint(old), nullptr);
    if (!made) {
        ShowPage(page);
        return;
    }
    // The unique id is carried over along with the name, so the new point keeps the old one's
    // identity.
    made->m_unique = old->m_unique;
    made->m_name = old->m_name;
    made->m_caption = old->m_caption;
    made->m_visibleOnPage = old->m_visibleOnPage;
    made->m_includeInDataStore = old->m_includeInDataStore;
    made->m_required = old->m_required;
    made->m_bold = old->m_bold;
    if (auto* selection = dynamic_cast<CSelectionPoint*>(old)) {
        auto* drop = static_cast<CDropListPoint*>(made);
        drop->m_codeBased = selection->m_codeBased;
        // The two types store the same choice with opposite meaning: m_single on a selection point
        // is the reverse of m_multiple on a drop list.
        drop->m_multiple = !selection->m_single;
        // Drops any items a newly created point comes with before the copied ones are added.
        drop->RemoveAllItems();
        for (int i = 0; i < selection->GetItemCount(); ++i)
            drop->m_items.push_back(selection->GetItem(i)->m_text);
    } else if (auto* drop = dynamic_cast<CDropListPoint*>(old)) {
        auto* sel = static_cast<CSelectionPoint*>(made);
        sel->m_codeBased = drop->m_codeBased;
        sel->m_single = !drop->m_multiple;
        sel->RemoveAllItems();
        // Only the first column of each drop list item is copied, as a selection item takes a
        // single text.
        for (int i = 0; i < drop->GetItemCount(); ++i) sel->AddItem(drop->GetItemText(i, 0));
    }
    page->RemovePoint(old);
    m_pointList->Refill(page, made);
    ShowPage(page);
    m_project->SetModified();
}

// Inserts a page at the front with a heading and one link for each other page, in page order. Each
// run adds another such page, and the links of a later run include the earlier contents page.
void CDesignWnd::OnContentsPage() {
    CPage* contents = m_project->AddPage(0);
    contents->m_caption = m_project->m_title;
    if (auto* heading =
            dynamic_cast<CLayoutPoint*>(contents->CreatePoint(kLayoutType, -1, nullptr))) {
        heading->m_text = QStringLiteral("CONTENTS");
        heading->m_bold = 1;
        heading->m_fontUnderline = TRUE;
    }
    // Starts at 1 because the contents page itself is now page 0.
    for (int i = 1; i < m_project->GetPageCount(); ++i) {
        CPage* target = m_project->GetPage(i);
        auto* link = dynamic_cast<CLinkPoint*>(contents->CreatePoint(kLinkType, -1, nullptr));
        if (!link) break;
        link->m_caption = target->m_caption;
        // The link stores the target's unique id, not its index, so it does not depend on the page
        // order.
        link->m_targetPage = target->m_unique;
    }
    m_project->SetModified();
    // Selecting the new page emits the selection signal, which fills the point list and the
    // preview.
    m_pageList->Refill(contents);
}

// Scrolls the selected point to the top of the preview. m_rect counts from the visible top, so it
// is added to the present position: at scroll 100, a point with top 50 gives 150. Hidden points
// are skipped.
void CDesignWnd::OnShowPoint() {
    CBasePoint* point = m_pointList->GetSelectedPoint();
    if (!point || !point->m_visibleOnPage || !point->m_shown) return;
    SetScrollPosition(ScrollPosition() + point->m_rect.top);
}

void CDesignWnd::OnSaveDefault() {
    // The value each point holds now, as entered in the preview, becomes its default.
    for (CBasePoint* point : m_pointList->GetSelectedPoints())
        point->m_default = point->GetValueText();
    m_project->SetModified();
}

void CDesignWnd::OnResizable() {
    m_resizable = !m_resizable;
    WriteProfileInt(kDesign, kResizableKey, m_resizable ? 1 : 0);
    ApplySizeLimits();
    if (!m_resizable) resize(width(), FixedHeight());
}

void CDesignWnd::OnExportStrings() {
    const QString path =
        WithDefaultExtension(Ui().GetSaveFileName(this, QString::fromLatin1(kStringsFilter),
                                                  QStringLiteral("txt"), TRUE),
                             QStringLiteral("txt"));
    if (path.isEmpty()) return;
    const QByteArray text = ExportProjectStrings(m_project);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed export
    // leaves an existing file as it was. The size check also catches a short write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        AfxMessageBox(QStringLiteral("Unable to create file."), MB_ICONWARNING);
}

void CDesignWnd::OnImportStrings() {
    const QString path =
        Ui().GetOpenFileName(this, QString::fromLatin1(kStringsFilter), QStringLiteral("txt"));
    if (path.isEmpty()) return;
    QByteArray bytes;
    // The file is read in full before the preview or the project is touched, so an unreadable one
    // changes nothing.
    if (!CStringsImport::ReadFile(path, &bytes)) {
        AfxMessageBox(QStringLiteral("Unable to open file."), MB_ICONWARNING);
        return;
    }
    const int scroll = ScrollPosition();
    ShowPage(nullptr);
    CStringsImport import(m_project);
    import.ReadAll(bytes);
    m_project->SetModified();
    CPage* page = m_pageList->GetSelectedPage();
    // Captions may have changed, so both lists are rebuilt with their selections kept, and the
    // page returns to the preview at its old scroll position.
    m_pageList->Refill(nullptr);
    m_pointList->Refill(page);
    ShowPage(page);
    SetScrollPosition(scroll);
}
