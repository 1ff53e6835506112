// CDesignWnd: the project designer. Three panes: the project's pages (CPageList), a preview
// of the selected page as the handheld shows it (CPageView), the selected page's points
// (CPointList); a command bar at the bottom. It adds, edits, deletes, moves, copies, cuts and
// pastes pages and points, converts Selection and Drop List points into each other, builds
// a contents page, keeps a point's value as its default, marks the points that refer to each
// other, and exports and imports the project's texts (ProjectStrings.h).
//
// The context-menu flag: Add Page, Add Point and Paste insert at the selected item only when
// chosen from one of the window's context menus. Showing a menu sets the flag; every timer
// event of the window clears it (timer 3 runs every second for that).
//
// While the window exists the project runs no session. The point list always lists the page
// selected in the page list once the command update has run (the command bar updates its
// buttons four times a second); the preview shows the same page, except while an edit is
// under way.
#pragma once

#include "designer/design/DragListCtrl.h"
#include "designer/shell/ChildWnd.h"
#include "platform/win/Window.h"

#include <QByteArray>

#include <memory>
#include <vector>

class CBasePoint;
class CDesignWnd;
class CFlatBar;
class CPage;
class CPageView;
class CQuartoProject;
class QSplitter;

class CPageList : public CDragListCtrl {
public:
    explicit CPageList(CQuartoProject* project, QWidget* parent = nullptr);
    // Fills the list again; select: the page to select (NULL: the pages selected now).
    void Refill(CPage* select = nullptr);
    // The only selected page, or NULL (none or several).
    CPage* GetSelectedPage() const;
    int GetSelectedIndex() const;
    std::vector<CPage*> GetSelectedPages() const;
    CPage* PageAt(int row) const;

protected:
    void OnItemMoved(int from, int to) override;

private:
    CQuartoProject* m_project;
};

class CPointList : public CDragListCtrl {
public:
    // The data role that holds an item's overlay state (0 none, 2, 3 or 4).
    static constexpr int kOverlayRole = Qt::UserRole + 1;

    CPointList(CDesignWnd* owner, QWidget* parent = nullptr);
    ~CPointList() override;

    // Lists page (NULL: empty); select: the point to select (NULL: those selected now).
    void Refill(CPage* page, CBasePoint* select = nullptr);
    void MarkReferences();
    void SelectPoint(CBasePoint* point);
    CPage* GetPage() const { return m_page; }
    CBasePoint* GetSelectedPoint() const;
    int GetSelectedIndex() const;
    std::vector<CBasePoint*> GetSelectedPoints() const;
    CBasePoint* PointAt(int row) const;

    BOOL m_showCaptions;
    int m_referenceMode;  // 0 none, 1 selected references, 2 all referenced points

protected:
    void OnItemMoved(int from, int to) override;

private:
    void SetOverlay(QListWidgetItem* item, CBasePoint* point, int overlay);

    CDesignWnd* m_owner;
    CPage* m_page = nullptr;
};

class CDesignWnd : public CChildWnd {
public:
    static constexpr const char* kClassName = kDesignWnd;
    static constexpr UINT kTimerShowAgain = 1, kTimerLinkJump = 2, kTimerTick = 3;

    CDesignWnd(CMainFrame* frame, CQuartoProject* project);
    ~CDesignWnd() override;

    CPageList* PageList() const { return m_pageList; }
    CPointList* PointList() const { return m_pointList; }
    CPageView* PageView() const { return m_pageView.get(); }
    CFlatBar* ToolBar() const { return m_toolBar; }
    QSplitter* Splitter() const { return m_splitter; }

    // Timer events: 1 shows the page again, 2 follows the page the view shows (a Link point
    // jumped), 3 ticks; each clears the context-menu flag. Posted ones go through PostTimer.
    void OnTimer(UINT id);
    void PostTimer(UINT id);
    // Which list counts as focused for Copy, Cut, Delete and the context menus.
    enum class Focus { kNone, kPages, kPoints };
    Focus GetFocusList() const { return m_focus; }
    void SetFocusList(Focus focus);
    BOOL& ContextMenuFlag() { return m_contextMenu; }
    BOOL IsResizable() const { return m_resizable; }
    // The height the window keeps while it is not resizable.
    int FixedHeight() const;

    // The context menu for a click at a point of the window (client coordinates of widget).
    void OnContextMenu(QWidget* widget, QPoint pos);
    // The tooltip text for a point of the page view (empty: none).
    QString TooltipAt(QPoint viewPos) const;
    // The clipboard block Copy would place, for the focused list's selection.
    QByteArray CopyBlock() const;
    // Lists and preview in step: the page list's single page is the point list's.
    void SyncPointList();

    // The view's page and scroll position, shown again (ShellParts: after project properties).
    void ShowPageAgain();

protected:
    BOOL OnClose() override;
    void OnDestroy() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    static LRESULT PaneProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void RegisterCommands();
    void ApplySizeLimits();
    // After a size change: the panes and the command bar take the new client area and are
    // drawn again whole, the preview laid out again at its scroll position.
    void LayOutParts();
    void ShowPage(CPage* page);
    int ScrollPosition() const;
    void SetScrollPosition(int position);

    void OnAddPage();
    void OnEditPage();
    void OnAddPoint();
    void OnEditPoint(BOOL custom);
    BOOL OnDelete(BOOL pages);
    BOOL OnCopy();
    void OnPaste();
    void OnConvert(int32_t fromType);
    void OnContentsPage();
    void OnShowPoint();
    void OnSaveDefault();
    void OnResizable();
    void OnExportStrings();
    void OnImportStrings();

    QSplitter* m_splitter = nullptr;
    HWND m_pane = nullptr;  // the outer of the preview's two parent windows
    CPageList* m_pageList = nullptr;
    CPointList* m_pointList = nullptr;
    std::unique_ptr<CPageView> m_pageView;
    CFlatBar* m_toolBar = nullptr;
    BOOL m_resizable = FALSE;
    BOOL m_noConfirmation = FALSE;
    BOOL m_contextMenu = FALSE;
    BOOL m_closing = FALSE;
    Focus m_focus = Focus::kNone;
    int m_tickTimer = 0;
    bool m_layoutPosted = false;
};
