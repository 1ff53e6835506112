// CChildWnd: every window inside the main frame. It knows the project it shows (none for
// the wireless windows), is in the frame's child registry from its creation to its
// destruction, and carries the project commands every child shares: save, close, save as,
// properties, design, install, synchronise, database, new session, data options and script.
// Opening one of a project's windows always goes through these, which keep the rules between
// the windows of one project.
#pragma once

#include "designer/shell/CommandTarget.h"

#include <QMdiSubWindow>

class CMainFrame;
class CQuartoProject;

class CChildWnd : public QMdiSubWindow, public CCommandTarget {
public:
    static constexpr const char* kClassName = "CChildWnd";
    // The class names of the windows other areas build (found through the registry).
    static constexpr const char* kDesignWnd = "CDesignWnd";
    static constexpr const char* kResultsWnd = "CResultsWnd";
    static constexpr const char* kSessionWnd = "CSessionWnd";
    static constexpr const char* kScriptWnd = "CScriptWnd";
    static constexpr const char* kWirelessWnd = "CWirelessWnd";
    static constexpr const char* kPeriscopeWnd = "CPeriscopeWnd";

    // runtimeClass names the window's class for the registry (a string literal).
    CChildWnd(CMainFrame* frame, CQuartoProject* project, const char* runtimeClass = kClassName);
    ~CChildWnd() override;

    const char* GetRuntimeClass() const { return m_class; }
    // TRUE for CChildWnd, for the window's own class and for kProjectWnd's base.
    BOOL IsKindOf(const char* runtimeClass) const;

    CMainFrame* GetMainFrame() const { return m_frame; }
    CQuartoProject* GetProject() const { return m_project; }
    // A remote screen window's handheld (NULL for every other window).
    const void* GetWirelessClient() const { return m_wirelessClient; }
    void SetWirelessClient(const void* client) { m_wirelessClient = client; }

    // Shows the window in the frame and registers it.
    void Create();
    // Destroys the window: OnDestroy once (the window leaves the registry), then it goes.
    void DestroyWindow();
    BOOL IsDestroyed() const { return m_destroyed; }
    void BringToTop();

    // Message 294 and TRUE while the project synchronises; TRUE without a project.
    BOOL CheckDatabaseLocked();
    void RefreshResults();
    // A Session window for session (NULL: a new one) of project (NULL: this window's).
    CChildWnd* OpenSessionWnd(void* session, CQuartoProject* project);
    void EditProperties();
    void OpenDesignWnd();

    // This window, then the application.
    BOOL Route(UINT id, CCmdUI* ui) override;
    // This window and the parts it carries commands for (its views), without the application:
    // the main frame's routing starts here for the active child.
    virtual BOOL RouteOwn(UINT id, CCmdUI* ui) { return OnCmdMsg(id, ui); }

protected:
    // WM_CLOSE: TRUE lets the window close.
    virtual BOOL OnClose() { return TRUE; }
    // WM_DESTROY: derived windows call this first.
    virtual void OnDestroy();
    void closeEvent(QCloseEvent* event) override;
    // Saves the project and tells the user when that failed and nobody said so.
    static BOOL SaveProject(CQuartoProject* project);

    CQuartoProject* m_project;

private:
    void RegisterCommands();
    CChildWnd* ProjectWindow() const;

    CMainFrame* m_frame;
    const char* m_class;
    const void* m_wirelessClient = nullptr;
    bool m_created = false;
    bool m_destroyed = false;
};
