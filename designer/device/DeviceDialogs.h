// The four dialogs that carry out every exchange with a handheld over the cable: Send
// Sessions, Assign Unit ID, Install Project and Download Results. Each owns a CDeviceLink and
// runs its exchange as a state machine on a 500 ms timer, one step per tick, only while the
// link reports itself connected and no step of the same dialog is running. Every exchange
// first checks the handheld software's version and its Unit ID. A stop ends the exchange
// (timer killed, link disconnected); the dialog then shows its last status.
//
// Beside them: InstallDeviceSoftware (offers the handheld software installer) and
// AskAssignUnitId.
#pragma once

#include "exchange/device/DeviceLink.h"

#include <QDialog>
#include <QString>

#include <vector>

class CQuartoProject;
class CSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The handheld's own values, under its HKEY_CURRENT_USER.
inline constexpr const char kHandheldUnitKey[] = "Software\\Tallowfen\\Orrindale\\Unit";
inline constexpr const char kDefaultHandheldFolder[] = "\\Program Files\\ORDL";

class CDeviceDialog : public QDialog {
public:
    static constexpr int kTimerMs = 500;

    ~CDeviceDialog() override;

    // One timer tick: the next step when connected and not already in a step.
    void Tick();
    QString Status() const;
    int State() const { return m_state; }
    bool IsRunning() const;
    CDeviceLink& Link() { return m_link; }
    QPushButton* CancelButton() const { return m_cancel; }
    QProgressBar* Progress() const { return m_progress; }

protected:
    // icon: the big icon's resource (IDI_TASK_INSTALL, or IDI_TASK_SYNCHRONISE for the
    // download).
    CDeviceDialog(QWidget* parent, const QString& title, bool progress, UINT icon);
    virtual void Step() = 0;
    // Connects; on failure shows message 9007 (unless quiet) and answers FALSE.
    BOOL Connect(bool quiet = false);
    void StartTimer();
    void Stop();
    void SetStatus(const QString& text);
    void Advance(int by = 1);
    // The handheld's Version; TRUE when present and not older than the desktop's.
    BOOL SoftwareFound(bool shiftCountsAsMissing);
    // The handheld's Unit ID; TRUE when not empty.
    BOOL UnitIdFound();
    // The steps every exchange starts with. The software step shows what it checks and finds;
    // when the software is missing it stops the timer (the link stays, for the installer) and
    // answers FALSE. The Unit ID step stops the exchange when there is none.
    BOOL SoftwareStep(bool shiftCountsAsMissing);
    BOOL UnitIdStep();
    // Connects (message 9007 unless quiet), then runs the timer from state 0.
    BOOL StartExchange(bool quiet = false);
    QString UnitValue(const char* name) const;
    void reject() override;  // Cancel
    void PostResult(int result);

    CDeviceLink m_link;
    int m_state = 0;
    bool m_inStep = false;
    QString m_version;
    QString m_unitId;
    QLabel* m_status;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel;
    QTimer* m_timer;
    // What Cancel does during an exchange; FALSE lets the dialog close.
    virtual BOOL CancelExchange();
};

// Dialog 187: the sessions go to the handheld one per tick. Sessions skipped because they
// belong to another Unit ID, and those not sent, stay with the dialog for its opener.
class CSendSessionsDlg : public CDeviceDialog {
public:
    CSendSessionsDlg(CQuartoProject* project, BOOL startAtOnce, QWidget* parent = nullptr);
    ~CSendSessionsDlg() override;

    // The dialog takes the session (one reference).
    void AddSession(CSession* session);
    // Sessions still held: 0 after a run that sent them all.
    int GetSessionCount() const;
    // Moves the sessions still held to the caller, who then frees them.
    void DetachSessions(std::vector<CSession*>& out);
    int SentCount() const { return m_sent; }
    QCheckBox* MatchBox() const { return m_match; }
    void Send();

protected:
    void Step() override;
    void showEvent(QShowEvent* event) override;

private:
    CQuartoProject* m_project;
    BOOL m_startAtOnce;
    std::vector<CSession*> m_sessions;  // still to send
    std::vector<CSession*> m_kept;      // skipped for another Unit ID
    int m_sent = 0;
    QCheckBox* m_match;
    QPushButton* m_send;
};

// Dialog 148.
class CAssignUnitIdDlg : public CDeviceDialog {
public:
    static constexpr int kMaxUnitId = 15;
    explicit CAssignUnitIdDlg(QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* SetButton() const { return m_set; }
    // Starts the exchange (done on opening).
    void Begin();
    void SetId();

protected:
    void Step() override;
    void showEvent(QShowEvent* event) override;
    BOOL CancelExchange() override;

private:
    void Validate();
    QLineEdit* m_edit;
    QPushButton* m_set;
    bool m_begun = false;
};

// Dialog 147: the project file goes to the handheld's data folder.
class CInstallProjectDlg : public CDeviceDialog {
public:
    explicit CInstallProjectDlg(CQuartoProject* project, QWidget* parent = nullptr);
    QPushButton* InstallButton() const { return m_install; }
    void Install();

protected:
    void Step() override;
    BOOL CancelExchange() override;

private:
    CQuartoProject* m_project;
    QString m_folder;
    QPushButton* m_install;
};

// Dialog 149: the handheld's session files come to the desktop and through the pathway.
class CDownloadResultsDlg : public CDeviceDialog {
public:
    CDownloadResultsDlg(CQuartoProject* project, BOOL quiet, QWidget* parent = nullptr);
    ~CDownloadResultsDlg() override;

    // Starts the exchange (done on opening).
    void Begin();
    // The folder the handheld's files are copied to (private to this download).
    const QString& TempFolder() const { return m_tempFolder; }
    BOOL AssimilateSessions();
    int FailedCount() const { return m_failed; }

protected:
    void Step() override;
    void showEvent(QShowEvent* event) override;
    BOOL CancelExchange() override;

private:
    void Close(int result);
    QString DevicePath(const char* extension) const;

    CQuartoProject* m_project;
    BOOL m_quiet;
    QString m_folder;
    QString m_tempFolder;
    bool m_begun = false;
    bool m_keepTemp = false;
    int m_failed = 0;
};

// Offers the handheld software installer; TRUE when it ran to its end (or, with Shift held,
// the desktop's version was recorded on the handheld).
BOOL InstallDeviceSoftware(CDeviceLink& link, const QString& handheldVersion,
                           QWidget* parent = nullptr);
// The handheld's rule for a Unit ID: 1 to 15 characters, none of them blank.
BOOL IsValidUnitId(const QString& unitId);
// Message 9008; on Yes runs the Unit ID dialog and answers TRUE.
BOOL AskAssignUnitId(QWidget* parent = nullptr);

// The openers. The send dialog takes the sessions (one reference each); TRUE when every one
// was sent.
BOOL RunSendSessionsDialog(CQuartoProject* project, std::vector<CSession*> sessions,
                           BOOL startAtOnce, QWidget* parent = nullptr);
void RunInstallProjectDialog(CQuartoProject* project, QWidget* parent = nullptr);
void RunDownloadResultsDialog(CQuartoProject* project, BOOL quiet, QWidget* parent = nullptr);
void RunAssignUnitIdDialog(QWidget* parent = nullptr);

// The desktop registry value naming the handheld software installer (per-user application
// paths; its default value is the program's path).
inline constexpr const char16_t kInstallerAppPath[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
