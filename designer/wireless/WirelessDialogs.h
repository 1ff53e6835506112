// The wireless server's three modal dialogs:
//   CDispatchDlg          (186) sends sessions to connected handhelds and waits until each
//                         handheld has acknowledged its copy;
//   CWirelessOptionsDlg   (168) edits the server's enable flag, password, port and
//                         encryption requirement;
//   CClientPropertiesDlg  (185) shows one connected handheld and gives it a new Unit ID.
// They see the server through IWirelessDialogServer; client pointers are used only while
// the server's list holds them. Everything runs on the user-interface thread.
#pragma once

#include "designer/results/ResultsWnd.h"
#include "exchange/wireless/RemoteScreen.h"
#include "exchange/wireless/Wireless.h"
#include "platform/com/Base.h"

#include <QDialog>
#include <QString>

#include <vector>

class CSession;
class CWirelessClient;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

// What the dialogs ask of the wireless server.
struct IWirelessDialogServer : IWirelessClientList {
    // Packet 23 with the session; FALSE when it could not be sent.
    virtual BOOL SendSession(CWirelessClient* client, CSession* session) noexcept = 0;
    // Asks the handheld to take a new Unit ID; FALSE when the client is not authenticated.
    virtual BOOL RequestUnitId(CWirelessClient* client, const QString& unitId) noexcept = 0;

protected:
    ~IWirelessDialogServer() = default;
};

class CDispatchDlg : public QDialog {
public:
    static constexpr UINT kDialogId = 186;
    enum : UINT {
        kProgress = 1027,
        kList = 1135,
        kToSelected = 1131,
        kByUnitId = 1134,
        kToAll = 1132,
        kRandom = 1133,
        kUniqueCopies = 1195,
        kDeleteAfter = 1196,
    };
    enum Method { kMethodSelected = 0, kMethodUnitId = 1, kMethodAll = 2, kMethodRandom = 3 };

    // sessions: the caller's, which keeps every session the dialog does not delete after
    // dispatching it (those it removes from the array and frees). preselected (or NULL):
    // the clients to select at first, which forces dispatching to the selection.
    CDispatchDlg(IWirelessDialogServer* server, std::vector<CSession*>* sessions,
                 const std::vector<CWirelessClient*>* preselected, QWidget* parent = nullptr);
    ~CDispatchDlg() override;

    // Rebuilds the list of handhelds (the server's list changed).
    void RefreshClients();
    // A handheld acknowledged the session with that GUID.
    void OnSessionAccepted(CWirelessClient* client, const GUID& guid);

    int Method() const;
    bool SendingStarted() const { return m_started; }
    size_t PendingCount() const { return m_pending.size(); }
    QListWidget* List() const { return m_list; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    // The clients of the selected items, in list order.
    std::vector<CWirelessClient*> SelectedClients() const;

protected:
    void accept() override;  // OK: the sending

private:
    struct Pending {
        CWirelessClient* client;
        GUID given;  // the session's own GUID
        GUID sent;   // the GUID of what was sent (a copy's with unique copies)
    };
    void ApplyMethod();
    void UpdateOk();
    void Advance();
    void EndWhenDone();

    IWirelessDialogServer* m_server;
    std::vector<CSession*>* m_sessions;
    std::vector<CWirelessClient*> m_preselected;
    bool m_hadPreselection;
    std::vector<Pending> m_pending;
    bool m_started = false;
    QButtonGroup* m_methods;
    QListWidget* m_list;
    QCheckBox* m_copies;
    QCheckBox* m_delete;
    QProgressBar* m_progress;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

class CWirelessOptionsDlg : public QDialog {
public:
    static constexpr UINT kDialogId = 168;
    enum : UINT {
        kEnabled = 1070,
        kPassword = 1071,
        kPort = 1072,
        kSpin = 1073,
        kEncryption = 1074
    };
    static constexpr int kSpinMax = 20000;
    static constexpr int kMinPort = 1, kMaxPort = 65535;
    static constexpr int kWeakPassword = 10;  // characters
    static constexpr UINT kMsgWeakPassword = 9128;

    // Edits the server's settings, which change only on OK.
    explicit CWirelessOptionsDlg(CWirelessSettings* settings, QWidget* parent = nullptr);

    QPushButton* OkButton() const { return m_ok; }

protected:
    void accept() override;

private:
    void UpdateEnabling();

    CWirelessSettings* m_settings;
    QCheckBox* m_enabled;
    QCheckBox* m_encryption;
    QLineEdit* m_password;
    QLineEdit* m_port;
    QSpinBox* m_spin;
    QPushButton* m_ok;
};

class CClientPropertiesDlg : public QDialog {
public:
    static constexpr UINT kDialogId = 185;
    enum : UINT { kUnitId = 1126, kAddress = 1127, kStatus = 1128, kAge = 1129, kUpdate = 1190 };
    static constexpr int kTimerMs = 1000;

    CClientPropertiesDlg(IWirelessDialogServer* server, CWirelessClient* client,
                         QWidget* parent = nullptr);

    // The client's state changed; without a client (or once it left the server's list)
    // the dialog ends.
    void Refresh();
    // The client has left.
    void ClientGone();
    // One tick of the 1000 ms timer: the connection's age.
    void OnTimer();
    void UpdateUnitId();
    CWirelessClient* GetClient() const { return m_client; }
    QPushButton* UpdateButton() const { return m_update; }

private:
    void ShowAge();
    void OnEdited();

    IWirelessDialogServer* m_server;
    CWirelessClient* m_client;
    DWORD m_connectedAt = 0;
    bool m_editPending = false;
    QLineEdit* m_unitId;
    QLineEdit* m_address;
    QLineEdit* m_status;
    QLineEdit* m_age;
    QPushButton* m_update;
    QTimer* m_timer;
};

// The connection's age as the Client Properties dialog shows it: "HH : MM : SS", the hours
// counted within a day.
QString FormatConnectionAge(DWORD seconds);
// The status text of a client's activity state (0 to 4).
QString ClientStatusText(int activity);

// The program's links between the wireless server and these dialogs and the remote screen
// window: the server's options and Properties hooks, its remote screen packets, the Wireless
// Activity window's Remote Assist, the Dispatch Sessions dialog of the results window, and
// the server's news for whichever of them is open. Made and destroyed with the server's part.
class CWirelessDialogLinks : public IWirelessDialogServer,
                             public IRemoteScreenViews,
                             public CWirelessObserver,
                             public CResultsServices {
public:
    explicit CWirelessDialogLinks(CWireless* server);
    ~CWirelessDialogLinks() override;
    CWirelessDialogLinks(const CWirelessDialogLinks&) = delete;
    CWirelessDialogLinks& operator=(const CWirelessDialogLinks&) = delete;

    // The Dispatch Sessions dialog, run modally; TRUE for OK. Sessions it deleted after
    // dispatching them leave the array (freed); the caller keeps the rest.
    BOOL DispatchSessions(std::vector<CSession*>& sessions,
                          const std::vector<CWirelessClient*>* preselected);
    CRemoteScreenHandlers& RemoteScreenHandlers() { return m_handlers; }

    // IWirelessDialogServer
    std::vector<CWirelessClient*> GetClients() noexcept override;
    BOOL SendSession(CWirelessClient* client, CSession* session) noexcept override;
    BOOL RequestUnitId(CWirelessClient* client, const QString& unitId) noexcept override;
    // IRemoteScreenViews: the client's window in the main frame's registry.
    CRemoteScreenView* FindRemoteScreenView(const CWirelessClient* client) noexcept override;
    // CWirelessObserver
    void OnClientsChanged(uint32_t clientId) override;
    void OnClientGone(uint32_t clientId) override;
    void OnSessionAccepted(uint32_t clientId, const GUID& guid) override;
    // CResultsServices: the results window's wireless send.
    BOOL IsWirelessEnabled() override;
    void DispatchWireless(std::vector<CSession*>& sessions) override;

private:
    BOOL RunOptions(CWirelessSettings& settings);
    void RunClientProperties(uint32_t clientId);

    CWireless* m_server;
    CRemoteScreenHandlers m_handlers;
    CDispatchDlg* m_dispatch = nullptr;            // while it runs
    CClientPropertiesDlg* m_properties = nullptr;  // while it runs
    uint32_t m_propertiesClient = 0;
};
