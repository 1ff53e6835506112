// CSessionWnd: the window in which the user fills in one session of a project on the desktop,
// page by page, as the handheld shows it ("<Title> - Session"). A command bar at the top holds
// the session's target Unit ID with the list of Unit IDs used before; one at the bottom moves
// between the pages and ends the session. One per project at most; it excludes the project's
// Design window. CChildWnd::OpenSessionWnd is its only opener.
//
// The window holds its session (one reference) from its creation until the session is handed
// on, and while it holds it the session is the project's current session (its values are in
// the points):
//
//   filling in  --close, Save in Data Window, Save and Mark, Save & Close of a stored one-->
//               stored in the session database, window closed
//               --Send to the pathway--> taken or exported: window closed
//               --Send to the handheld, Send over the wireless link--> sent: window closed
//   Any of these that cannot finish (a page refuses its values, the database is locked or
//   cannot store, the pathway keeps nothing, the handheld or the wireless dispatch leaves the
//   session unsent) leaves the window open with the session, on its first page when the run
//   was ended for the attempt. A session is never freed unstored unless it was handed on.
//
// Profile: "Results"/"SessionWidth" and "SessionHeight" (the outer size it had when it last
// closed; the first is the value the results grid keeps its session column width under, so
// that each reads what the last of the two to close wrote); "Unit ID Cache": "Count" and the
// entries "001.UnitID", "002.UnitID", ... in the order they were first used.
#pragma once

#include "designer/shell/ChildWnd.h"
#include "platform/win/Window.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CFlatBar;
class CPage;
class CPageView;
class CSession;
class CWirelessClient;
class QLineEdit;

class CSessionWnd : public CChildWnd {
public:
    static constexpr const char* kClassName = kSessionWnd;
    static constexpr int kBarHeight = 28;
    // The smallest client area, and the one of a first opening.
    static constexpr int kMinClientWidth = 240;
    static constexpr int kMinClientHeight = 290;
    static constexpr UINT kPageViewId = 100;
    static constexpr UINT kUnitIdEditId = 112;
    // The Unit ID list's commands: entry k (from 1) is kFirstUnitIdCommand + k - 1.
    static constexpr UINT kFirstUnitIdCommand = 1000;
    static constexpr DWORD kMarkQueued = 2;

    // Opens the window over session (its reference is taken; NULL: a new session of the
    // project with a new identity and the desktop's Unit ID). NULL when the window could not
    // be built; the session then stays with the caller.
    static CSessionWnd* Open(CMainFrame* frame, CQuartoProject* project, CSession* session);
    ~CSessionWnd() override;

    // The session being filled in; NULL once it was handed on.
    CSession* GetSession() const { return m_session; }
    CPageView* GetPageView() const { return m_pageView.get(); }
    QLineEdit* GetUnitIdEdit() const { return m_unitIdEdit; }
    CFlatBar* GetTargetBar() const { return m_targetBar; }
    CFlatBar* GetNavigationBar() const { return m_navigationBar; }
    // The wireless handhelds preselected as the session's targets (not owned); the Wireless
    // Activity window sets them before the session is ended.
    void SetTargetClients(std::vector<CWirelessClient*> clients) { m_targets = std::move(clients); }
    const std::vector<CWirelessClient*>& GetTargetClients() const { return m_targets; }

    // The Unit ID cache in the profile, in order.
    static QStringList ReadUnitIdCache();
    // Adds id unless an entry equals it without regard to case.
    static void RememberUnitId(const QString& id);
    // Removes entry k (from 1); the later entries move one number down.
    static void ForgetUnitId(int k);

protected:
    BOOL OnClose() override;
    void OnDestroy() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSessionWnd(CMainFrame* frame, CQuartoProject* project, CSession* session);
    BOOL Build();
    // The smallest size, then the profile's size when it has one.
    void ApplySize();
    void RegisterCommands();
    void LayoutBars();

    // The Unit ID edit's text becomes the session's; then the page view gets the focus.
    void TakeUnitIdEdit(bool focusView);
    void OnUnitIdList();
    void OnSaveAndClose();
    void OnSendToPathway();
    void OnSendToHandheld();
    void OnSendWireless();
    // Shows page with validation of the page it leaves.
    void GoTo(CPage* page);

    // Leaves the current page, validating it; FALSE when it refused (it stays shown).
    BOOL ValidateForEnding();
    // The point values go into the session (its run ends).
    void EndRun();
    // The session becomes the project's current one (again) and its first page is shown.
    void Resume();
    // The session was handed on or stored: the window no longer holds it.
    void LetSessionGo();
    void FocusPageView();
    // Where a popup opens below a bar item: its bottom-left corner, 1 right and 2 up.
    QPoint BelowItem(CFlatBar* bar, UINT id) const;

    static LRESULT PaneProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

    class CRun;
    CFlatBar* m_targetBar = nullptr;
    CFlatBar* m_navigationBar = nullptr;
    HWND m_pane = nullptr;
    std::unique_ptr<CPageView> m_pageView;
    QLineEdit* m_unitIdEdit = nullptr;
    std::vector<CWirelessClient*> m_targets;
    CSession* m_session = nullptr;
    QWidget* m_body = nullptr;
    bool m_built = false;
    std::unique_ptr<CRun> m_run;
    bool m_running = false;
};
