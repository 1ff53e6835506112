// CWirelessWnd: the Wireless Activity window, an MDI child without a project. The left pane
// shows the authenticated handhelds as icons (a placeholder item when there is none), each
// with an overlay for its activity (1 sending, 2 receiving, 3 both, 4 remote assistance);
// the right pane is the server's log. The client menu sends a new session or the latest
// revision of a project to the selected handhelds, opens their remote screens, disconnects
// them and shows a handheld's properties.
//
// List items hold the server's stable client id (0 for the placeholder), never a pointer:
// a command on an item whose handheld has gone meanwhile skips it.
#pragma once

#include "designer/shell/ChildWnd.h"
#include "designer/shell/ShellParts.h"
#include "exchange/pathway/PathwayParts.h"
#include "exchange/wireless/Wireless.h"

#include <QImage>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QSplitter;

class CWirelessWnd : public CChildWnd, public CWirelessObserver {
public:
    static constexpr const char* kClassName = kWirelessWnd;
    // Commands of the client menu.
    enum : UINT {
        ID_CLIENT_DISCONNECT = 32831,
        ID_CLIENT_PROPERTIES = 32832,
        ID_CLIENT_REMOTE_ASSIST = 32860,
        ID_SEND_NEW_SESSION = 2000,  // + the project's index, up to 2099
        ID_UPDATE_PROJECT = 2100,    // + the project's index, up to 2199
    };

    CWirelessWnd(CMainFrame* frame, CWireless* server);
    ~CWirelessWnd() override;

    // The window of the frame, opened when there is none.
    static CWirelessWnd* Open(CMainFrame* frame, CWireless* server);

    // The list after a change of the client (0: of the list).
    void RefreshClients(uint32_t clientId = 0);
    void AppendLog(const QString& text);

    // The client menu as it would be shown now (its commands carry the ids above).
    QMenu* BuildClientMenu();
    // Runs one of the menu's commands on the selected items.
    void RunCommand(UINT id);
    BOOL IsCommandEnabled(UINT id) const;

    QListWidget* GetList() const { return m_list; }
    QPlainTextEdit* GetLog() const { return m_log; }
    // The client ids of the selected items.
    std::vector<uint32_t> SelectedClients() const;
    // The item image of an activity state (the handheld with its overlay).
    static QImage ClientImage(int activity);

    // The remote screen window of a handheld; installed by the area that builds it.
    using RemoteAssistHook = std::function<void(CMainFrame*, CWireless*, uint32_t clientId)>;
    static void SetRemoteAssistHook(RemoteAssistHook hook);

    // CWirelessObserver
    void OnWirelessLog(const QString& line) override { AppendLog(line); }
    void OnClientsChanged(uint32_t clientId) override { RefreshClients(clientId); }

protected:
    void OnDestroy() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Labels wrap within the list's width below their icon, as many lines as they need.
    void FitLabels();
    void FitLabel(QListWidgetItem* item);
    QObject* m_listViewport = nullptr;  // compared only
    void OnDoubleClick(QListWidgetItem* item);
    // The item of one client as it is now: made, changed, or dropped once the client has
    // gone or is not logged in. TRUE when the order may have changed.
    bool UpdateItem(uint32_t clientId);
    // The placeholder item exactly while no handheld is shown.
    void UpdatePlaceholder();
    // The project windows' projects in the frame's child order.
    std::vector<CQuartoProject*> OpenProjects() const;

    CWireless* m_server;
    QSplitter* m_splitter;
    QListWidget* m_list;
    QPlainTextEdit* m_log;
    std::vector<CQuartoProject*> m_projects;                 // behind the menu's project items
    std::unordered_map<uint32_t, QListWidgetItem*> m_items;  // by client id
    QListWidgetItem* m_placeholder = nullptr;
    bool m_doubleClick = false;
};

// The wireless server as the shell drives it (start, stop, the one-second pump, the options,
// the log file), seeing the desktop through the main frame: the open projects and whether a
// modal dialog is up. While it lives the data pathway dispatches sessions through it.
class CWirelessDialogLinks;

class CWirelessServerPart : public IWirelessServer,
                            public CWirelessDesktop,
                            public CPathwayServices {
public:
    CWirelessServerPart();
    ~CWirelessServerPart() override;
    CWireless& Server() { return m_server; }

    // IWirelessServer
    void Start() noexcept override;
    void Stop() noexcept override { m_server.Stop(); }
    void PollClients() noexcept override { m_server.PollClients(); }
    // The socket notifications come through the event loop; a message routed here carries the
    // socket in wParam and the event in the low word of lParam.
    void OnAccept(UINT_PTR, LONG_PTR) noexcept override { m_server.OnAccept(); }
    void OnClientSocketEvent(UINT_PTR wParam, LONG_PTR lParam) noexcept override {
        m_server.OnClientSocketEvent(int(wParam), int(lParam & 0xFFFF));
    }
    void Configure() noexcept override { m_server.Configure(); }
    BOOL IsEnabled() noexcept override { return m_server.IsEnabled(); }
    void GetLogFileName(QString* name) noexcept override { *name = m_server.GetLogFile(); }
    void SetLogFileName(const QString& name) noexcept override { m_server.SetLogFile(name); }
    BOOL DispatchSessions(std::vector<CSession*>& sessions,
                          const std::vector<CWirelessClient*>* targets) noexcept override;
    BOOL SendSessionToUnit(CSession& session, const QString& unitId) noexcept override;
    BOOL SendSessionToAll(CSession& session) noexcept override {
        return m_server.SendSessionToAll(&session);
    }
    BOOL SendTelegramToUnit(CTelegram& telegram, const QString& unitId) noexcept override;
    BOOL LogLine(const QString& text) noexcept override {
        m_server.Log(text);
        return TRUE;
    }

    // CWirelessDesktop
    CQuartoProject* FindOpenProject(const QString& name) override;
    BOOL IsMainWindowDisabled() override;

    // CPathwayServices: the pathway's wireless dispatch.
    CPathwayDispatch* Wireless() override { return &m_server; }

private:
    CWireless m_server;
    // The options, Properties, remote screen and dispatch dialogs over the server.
    std::unique_ptr<CWirelessDialogLinks> m_dialogs;
};
