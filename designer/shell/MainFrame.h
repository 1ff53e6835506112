// CMainFrame: the program's main window, an MDI frame with the menu bar, the flat toolbar,
// a one-pane status bar and a client area that shows the program's icon. It keeps the
// registry of open child windows (through which projects and windows are found), owns
// timer 1 (every second: the wireless clients, then each project's data pathway), passes
// timers 50 and above to the automation root, opens dropped and handed-over files and
// carries the owner-drawn menus and the shared context menus (menu resource 178).
#pragma once

#include "core/Application.h"
#include "designer/shell/CommandTarget.h"

#include <QMainWindow>
#include <QMdiArea>

#include <map>
#include <memory>
#include <vector>

class CChildWnd;
class CCoolMenu;
class CFlatBar;
class COrdlApp;
class CQuartoProject;
class QMenu;

// The MDI client area: the program icon drawn faintly in its lower right corner.
class CMdiClientWnd : public QMdiArea {
public:
    explicit CMdiClientWnd(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_icon;
};

class CMainFrame : public QMainWindow, public CCommandTarget, public CTimerHost {
public:
    // Builds the frame (its creation steps) and makes it the application's main window.
    explicit CMainFrame(COrdlApp* app);
    ~CMainFrame() override;

    // ---- child registry ----
    void AddChild(CChildWnd* child);
    void RemoveChild(CChildWnd* child);
    // The first registered child of runtimeClass (or derived from it; nullptr: any class)
    // and of project (nullptr: any project).
    CChildWnd* FindChild(const char* runtimeClass, CQuartoProject* project) const;
    template <class T>
    T* FindChild(CQuartoProject* project) const {
        return static_cast<T*>(FindChild(T::kClassName, project));
    }
    // By full path when text holds a '/', else by file name; without regard to case.
    CQuartoProject* FindOpenProject(const QString& text) const;
    CChildWnd* FindPeriscopeWnd(const void* wirelessClient) const;
    const std::vector<CChildWnd*>& Children() const { return m_children; }
    BOOL IsChild(const CChildWnd* child) const;

    CMdiClientWnd* MdiClient() const { return m_mdiClient; }
    CChildWnd* ActiveChild() const;

    // ---- timers (the automation root's timer host) ----
    BOOL SetTimer(UINT id, UINT elapseMs) override;
    void KillTimer(UINT id) override;
    // The period of a running timer, 0 when it does not run.
    UINT TimerPeriod(UINT id) const;
    void OnTimer(UINT id);

    // ---- messages ----
    // A hand-off from a second start ('OPEN' with the name).
    void OnCopyData(uint32_t dwData, const QString& text);
    void OnDropFiles(const QStringList& paths);
    void OnSocketAccept(UINT_PTR wParam, LONG_PTR lParam);
    void OnSocketEvent(UINT_PTR wParam, LONG_PTR lParam);
    void OnSysColorChange();

    // Active child, then the frame, then the application.
    BOOL Route(UINT id, CCmdUI* ui) override;

    // The popups of menu resource 178, by position; made the first time one is asked for
    // (a start shows none of them).
    QMenu* GetContextMenu(int position);
    // The menu bar's popup at position (2: Project), its items made if they were not yet.
    QMenu* GetMenuBarPopup(int position);
    // Shows a popup with the frame as owner and runs the chosen command through the
    // frame's routing. Answers the command (0 for none).
    UINT TrackPopup(QMenu* menu, QPoint screenPos);
    CCoolMenu& GetMenuManager() const { return *m_menus; }
    CFlatBar* GetToolBar() const { return m_toolBar; }

    // The Save As / Open dialogs of the New Project and Open Project commands.
    static const char* const kNewProjectFilter;
    static const char* const kOpenProjectFilter;
    static const char* const kLogFileFilter;

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Keeps the frame, with its decorations, inside the screen's available area: smaller
    // when it does not fit, moved in when it reaches out.
    void FitToScreen();
    void OnCreate();
    void OnDestroy();
    void RegisterCommands();
    void BuildMenus();
    void BuildContextMenus();
    // The bar's popup at position with its items (made the first time).
    QMenu* BarPopup(size_t position);
    void UpdateMenu(QMenu* menu);
    void FillRecentFiles(QMenu* file);
    void FillWindowList(QMenu* window);
    void TileWindows(bool horizontal);
    void OnLogFile();

    COrdlApp* m_app;
    std::vector<CChildWnd*> m_children;
    CMdiClientWnd* m_mdiClient = nullptr;
    CFlatBar* m_toolBar = nullptr;
    std::unique_ptr<CCoolMenu> m_menus;
    std::vector<QMenu*> m_barPopups;
    // Where the entries of each bar popup start in the menu resource; kFilled once made.
    static constexpr size_t kFilled = size_t(-1);
    std::vector<size_t> m_barPopupStarts;
    std::vector<QMenu*> m_contextMenus;
    QMenu* m_contextRoot = nullptr;
    std::map<UINT, std::pair<int, UINT>> m_timers;  // our id -> (Qt timer id, period)
    bool m_destroyed = false;
};
