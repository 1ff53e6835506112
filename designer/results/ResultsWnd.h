// CResultsWnd: the window of a project's session database ("<Title> - Database"). It hosts
// the results grid under a command bar and above a one-pane status bar, keeps the grid up to
// date by watching the project's and the database's change counters every 250 ms, and
// carries the commands on the selected sessions: open, delete, mark for queued dispatch, send
// through the data pathway, to the handheld or to wireless handhelds, and the exports through
// the pathway's outputs.
//
// The dialogs those commands open belong to other areas and come through CResultsServices:
//
//   CreateProgress     the modeless progress dialog of a send or export
//   RunExportSetup     the Export Setup dialog (all or selected sessions, open when done)
//   SendToHandheld     the Send Sessions dialog of the device link
//   IsWirelessEnabled, DispatchWireless
//                      the wireless server's Dispatch Sessions dialog
//
// The defaults: the Processing Data dialog (CProgressDlg), the Export Setup dialog
// (CExportSetupDlg), the device link's Send Sessions dialog, and the application's wireless
// server (its Dispatch Sessions dialog).
#pragma once

#include "designer/shell/ChildWnd.h"

#include <QString>

#include <memory>
#include <vector>

class CGridCtrl;
class CFlatBar;
class CPathwayOutput;
class CSession;
class QStatusBar;
class QTimer;

class CProgress {
public:
    virtual ~CProgress() = default;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
    virtual void SetStatus(const QString& text) = 0;
};

class CResultsServices {
public:
    virtual ~CResultsServices() = default;
    // Shown over owner without a Cancel button; it goes when the pointer goes.
    virtual std::unique_ptr<CProgress> CreateProgress(QWidget* owner);
    // FALSE on Cancel. displayMode 1 lets the user choose *display (open the result when
    // done); 0 leaves it FALSE.
    virtual BOOL RunExportSetup(QWidget* owner, int displayMode, int total, int selected,
                                BOOL* selectedOnly, BOOL* display);
    // The Send Sessions dialog, run modally; it takes the sessions (one reference each).
    virtual void SendToHandheld(CQuartoProject* project, std::vector<CSession*> sessions);
    // The program's wireless server exists and is enabled.
    virtual BOOL IsWirelessEnabled();
    // The server's Dispatch Sessions dialog over the sessions. The dialog removes from the
    // array and frees the sessions it deleted after dispatching them; the caller keeps the rest.
    virtual void DispatchWireless(std::vector<CSession*>& sessions);
};
// The services in use (not owned); nullptr restores the defaults.
void SetResultsServices(CResultsServices* services) noexcept;
CResultsServices& ResultsServices() noexcept;

class CResultsWnd : public CChildWnd {
public:
    static constexpr const char* kClassName = kResultsWnd;
    static constexpr int kToolbarHeight = 28;
    static constexpr int kWatchMs = 250;
    static constexpr DWORD kMarkQueued = 2;

    CResultsWnd(CMainFrame* frame, CQuartoProject* project);
    ~CResultsWnd() override;

    // Rebuilds the columns when the project changed, then reloads the sessions.
    void Refresh();
    // The export driver: displayMode 0 never opens the result, 1 lets the user choose.
    void RunOutput(CPathwayOutput* output, int displayMode);
    // One step of the 250 ms watch.
    void OnTimer();

    CGridCtrl* Grid() const { return m_grid; }
    CFlatBar* ToolBar() const { return m_toolbar; }
    QString StatusText() const;

    // The grid's selection in display order.
    std::vector<GUID> SelectedInDisplayOrder() const;

protected:
    void OnDestroy() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The grid first: its view and sort commands.
    BOOL RouteOwn(UINT id, CCmdUI* ui) override;

private:
    void RegisterCommands();
    void OnOpen();
    void OnDelete();
    void OnMark();
    void OnUpdateMark(CCmdUI* ui);
    void OnSendToPathway();
    void OnSendToHandheld();
    void OnSendWireless();
    void ShowUnreadable(int count);
    int SelectedCount() const;

    CGridCtrl* m_grid;
    CFlatBar* m_toolbar;
    QStatusBar* m_status;
    QTimer* m_timer;
    uint32_t m_projectCounterSeen = 0;
    DWORD m_databaseCounterSeen = 0;
};
