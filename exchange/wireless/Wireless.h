// CWireless: the desktop's wireless synchronisation server. It keeps the
// settings (profile section "Wireless"), listens on a TCP port, accepts
// handhelds and keeps one CWirelessClient per connection, routes their socket
// events and their packets, pumps them every second, and writes the activity
// log to its observers (the Wireless Activity window) and to the log file.
//
// The pump passes over a connection with nothing due (empty buffers, no time-out or
// keep-alive yet) after a look at its clock; its socket reports what its peer sends. After
// many clients were deleted the pump gives the heap they held back to the system; the
// mappings of the clients' buffers and zlib streams go back a few at a time from the event
// loop, never inside a pump slice or a client's handler.
//
// Clients are kept in the order of acceptance (for the pump and the windows)
// and found by socket (socket events) and by a stable client id (windows and
// dialogs keep the id, never the pointer) without a scan.
//
// A client's handlers never run twice at once: while one runs (a modal box
// inside a handler lets the event loop run), that client's socket events and
// pump are held back, and a client that must go meanwhile (Disconnect, Stop)
// is only marked; it is deleted once no handler runs any more.
//
// Outside the handhelds' control: at most PendingPerAddress (64) connections
// per address that have not logged in (further ones are closed at once), and at
// most PendingTotal (a quarter of the descriptor limit) from all addresses (past
// it a new one from an address that has one waiting is closed at once; one from
// another address is kept, and the oldest that has sent nothing, else the oldest,
// of the address holding the most makes room for it); after a round of accepts that
// refused any connection at these caps the listener rests 50 ms (the others waiting are
// accepted after it), so that peers that come straight back when refused cost a bounded
// number of accepts a second; a connection that sends nothing is closed after SilentTimeout (10 s); after
// FailedLoginLimit (5) failed logins from an address the answers to its wrong
// passwords wait, longer each time (see OnLoginChecked); when no descriptor is left for a new
// connection the listener rests a moment instead of waking the loop at once.
// Both are profile values set by hand, as IdleTimeout is.
//
// Lines that one cause repeats (uploads that cannot be stored, connections closed at a
// cap) are written once a second with the count of those held back.
//
// Log file lines: "yyyy-M-d HH:mm : text" and CR LF, local time, in UTF-8 (the names and
// Unit IDs of handhelds keep every character they have); the file stays
// open from its first line until the path is cleared or changed, and every
// line is flushed.
//
// Everything runs on the user-interface thread.
#pragma once

#include "exchange/pathway/PathwayParts.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessQueue.h"

#include <QFile>
#include <QString>

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CSession;
class CSocketNotifier;
class QTimer;
class CWirelessClient;

// The settings the Wireless Options dialog edits.
struct CWirelessSettings {
    BOOL enabled = FALSE;
    int port = 2001;
    QString password;
    BOOL encryption = FALSE;
};

// Told of the server's news; the Wireless Activity window and the Dispatch
// Sessions dialog are observers while they are open.
class CWirelessObserver {
public:
    virtual void OnWirelessLog(const QString& /*line*/) {}
    // A client's state changed (0: the list as a whole).
    virtual void OnClientsChanged(uint32_t /*clientId*/) {}
    // The client is about to be deleted.
    virtual void OnClientGone(uint32_t /*clientId*/) {}
    // The handheld acknowledged a session.
    virtual void OnSessionAccepted(uint32_t /*clientId*/, const GUID&) {}

protected:
    ~CWirelessObserver() = default;
};

class CWireless : public IWirelessLink, public CWirelessPacketHandlers, public CPathwayDispatch {
public:
    // Reads the settings; a stored password that cannot be unprotected is
    // remembered as such (Start then refuses).
    CWireless();
    ~CWireless() override;
    CWireless(const CWireless&) = delete;
    CWireless& operator=(const CWireless&) = delete;

    // When enabled: stops, logs, and listens on the port; FALSE with a log
    // line when the password cannot be read or the port cannot be bound or
    // listened on. Not enabled: nothing, TRUE.
    BOOL Start();
    // When listening: logs, stops listening and deletes every client.
    void Stop();
    bool IsListening() const noexcept { return m_listener >= 0; }
    // The port listened on (the setting, or the one picked for port 0).
    uint16_t GetListeningPort() const noexcept;
    // The one-second pump of every client. It handles at most kPollSlice clients whose
    // clock came due, and none more once it has taken a tenth of a millisecond, and
    // goes on with the rest from the event loop, after what arrived meanwhile; a pump that
    // comes while one is still going on takes up where it is.
    void PollClients();
    static constexpr int kPollSlice = 64;
    // The longest one slice of the pump took since the last call (benchmarks read it), on
    // the clock and in the thread's own time (which leaves out the time the system gave to
    // others meanwhile).
    std::chrono::nanoseconds TakeLongestSlice() noexcept {
        return std::exchange(m_longestSlice, std::chrono::nanoseconds(0));
    }
    std::chrono::nanoseconds TakeLongestSliceWork() noexcept {
        return std::exchange(m_longestSliceWork, std::chrono::nanoseconds(0));
    }

    // ---- clients ----
    // The clients in the order of acceptance (those being removed left out).
    std::vector<CWirelessClient*> Clients() const;
    size_t ClientCount() const noexcept;
    CWirelessClient* ClientById(uint32_t id) const;
    // The first client whose Unit ID equals the text without regard to case.
    CWirelessClient* FindClient(const QString& unitId) const;
    // SendSession to every authenticated client; TRUE when one took it.
    BOOL SendSessionToAll(CSession* session);
    // One authenticated client, chosen as rand() modulo their number.
    CWirelessClient* PickRandomClient() const;
    // FALSE when the client is not in the list; else logs, removes it.
    BOOL Disconnect(CWirelessClient* client);
    BOOL Disconnect(uint32_t clientId);

    // ---- settings ----
    const CWirelessSettings& Settings() const noexcept { return m_settings; }
    BOOL IsEnabled() const noexcept { return m_settings.enabled; }
    // Runs the options hook on a copy of the settings; on OK writes them,
    // restarts and answers Start; FALSE for Cancel or without a hook.
    BOOL Configure();
    using ConfigureHook = std::function<BOOL(CWirelessSettings&)>;
    void SetConfigureHook(ConfigureHook hook) { m_configure = std::move(hook); }
    // The client menu's Properties (the Client Properties dialog).
    using PropertiesHook = std::function<void(CWireless&, uint32_t clientId)>;
    void SetPropertiesHook(PropertiesHook hook) { m_properties = std::move(hook); }
    BOOL ShowClientProperties(uint32_t clientId);
    const QString& GetLogFile() const noexcept { return m_logPath; }
    // Empty: no log file. The file in use is closed when the path changes.
    void SetLogFile(const QString& path);
    // A stored password that could not be unprotected.
    bool IsPasswordUnreadable() const noexcept { return m_passwordUnreadable; }

    // ---- what the designer provides ----
    void SetDesktop(CWirelessDesktop* desktop) noexcept { m_desktop = desktop; }
    // The remote screen view's packets 61 to 68 (null: ignored).
    void SetRemoteScreenHandlers(CWirelessPacketHandlers* handlers) noexcept {
        m_remoteScreen = handlers;
    }
    void SetProgram(const QString& version, const QString& folder);
    // Where to listen (host byte order); tests use the loopback address.
    void SetListenAddress(uint32_t address) noexcept { m_address = address; }
    void AddObserver(CWirelessObserver* observer);
    void RemoveObserver(CWirelessObserver* observer);

    // ---- IWirelessLink ----
    QString GetPassword() noexcept override { return m_settings.password; }
    BOOL GetEncryption() noexcept override { return m_settings.encryption; }
    DWORD GetIdleTimeout() noexcept override { return m_idleTimeout; }
    DWORD GetIdlePing() noexcept override { return m_idlePing; }
    DWORD GetSilentTimeout() noexcept override { return m_silentTimeout; }
    void Log(const QString& text) noexcept override;
    void LogRepeated(UINT kind, const QString& cause, const QString& text) noexcept override;
    void NotifyClientsChanged(CWirelessClient* client) noexcept override;
    QString GetProgramVersion() noexcept override { return m_version; }
    QString GetProgramFolder() noexcept override { return m_folder; }
    CWirelessPacketHandlers* GetPacketHandlers() noexcept override { return this; }
    void OnClientGone(CWirelessClient* client) noexcept override;
    void ResumeClient(CWirelessClient* client) override;
    // Past QueuedTotal bytes of answers queued for all connections together, the slowest
    // readers are closed (from the event loop) until the rest is back under it.
    void OnQueuedChanged(CWirelessClient* client, ptrdiff_t delta) noexcept override;
    size_t QueuedTotal() const noexcept { return m_queued; }
    CWirelessDesktop* GetDesktop() noexcept override { return m_desktop; }
    CWirelessDeliveries* GetDeliveries() noexcept override { return &m_deliveries; }
    void OnSessionDelivered(CWirelessClient* client, const QString& projectName, uint32_t projectId,
                            const GUID& guid) noexcept override;
    // Every attempt is checked when it arrives, and the right password logs in at once.
    // After FailedLoginLimit wrong ones from an address (forgotten once it was quiet for ten
    // minutes) each further wrong one is answered only after a wait, 1 s for the first and
    // twice as long for each next up to a minute, counted from its arrival; at most
    // WaitingLoginsPerAddress of them wait at once (each until its answer is due, even when
    // its connection went), and attempts beyond are closed unchecked, so that a guesser
    // gets a few tries a minute however many connections it opens. A Unit ID that logged
    // in from the address before (the last 16 are kept) has as many places of its own, so
    // that the owner's handheld is not kept out by a guesser under other names. The
    // failures are then summed up in one line per minute.
    bool AdmitLoginAttempt(uint32_t address, const QString& unitId) noexcept override;
    DWORD OnLoginChecked(uint32_t address, const QString& unitId, bool ok,
                         bool* summed) noexcept override;

    // ---- CWirelessPacketHandlers: the packets after the login ----
    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override;

    // ---- CPathwayDispatch ----
    BOOL SendToRandomClient(CQuartoProject* project, CSession* session) override;
    int SendToAllClients(CSession* session) override;
    BOOL SendToUnit(const QString& unitId, CSession* session) override;

    // Socket events (the accept and the clients' events reach these through
    // the event loop; tests may call them).
    void OnAccept();
    void OnClientSocketEvent(int socket, int event);

private:
    struct Entry {
        std::unique_ptr<CWirelessClient> client;
        std::unique_ptr<CSocketNotifier> notifier;
        bool busy = false;
        bool doomed = false;
        // An event came while busy: the notifier is held off until the handler is done.
        bool heldOff = false;
        // Counted among its address's connections that have not logged in, and its place
        // in their order of acceptance.
        bool pending = false;
        std::list<std::list<Entry>::iterator>::iterator pendingAt;
    };
    using Iter = std::list<Entry>::iterator;
    // The total of connections not logged in is at its cap: of the address that holds the
    // most of them, the oldest that has sent nothing (else the oldest) goes to make room
    // for a new one.
    void MakePendingRoom();

    // Runs a handler of one client under its busy guard; FALSE from it, or a
    // removal asked for meanwhile, removes the client.
    void Done(Iter it, BOOL ok);
    template <class F>
    void RunGuarded(Iter it, F&& handler);
    // Removes at once, or marks for later while a handler runs.
    void Remove(Iter it);
    void Erase(Iter it);
    // Deletes what was marked once no handler runs.
    void Sweep();
    void WriteLogFile(const QString& text);
    // Writes the count of the repeated lines whose second is over (all: every one).
    void FlushRepeats(bool all);
    // The connection left the count of its address's connections not logged in.
    void Uncount(Entry& e);
    // Out of descriptors, or after refusing connections at a cap: the listener rests for ms
    // instead of waking the loop at once.
    void RestListener(int ms);
    // The summary lines of the failed logins, and forgetting addresses gone quiet.
    void SweepLogins(DWORD now);
    // From its own event, outside the pump's slices: the mappings the clients let go are
    // unmapped a bite at a time, and after many clients were deleted (once a pump pass is
    // over) the heap they held goes back to the system.
    void ReturnFreedMemory();
    // Mappings wait to be given back: the step above comes soon.
    void GiveBackSoon();
    // Closes the slowest readers while the answers queued pass their cap.
    void CapQueued();
    // One slice of the pump's pass over the list.
    void PollSlice();

    CWirelessSettings m_settings;
    bool m_passwordUnreadable = false;
    DWORD m_idleTimeout = 140000;
    DWORD m_idlePing = 40000;
    QString m_logPath;
    QFile m_logFile;
    bool m_logFileFailed = false;
    DWORD m_logFileFailedAt = 0;  // tick of the failed open
    int m_listener = -1;
    uint32_t m_address = INADDR_ANY;
    std::unique_ptr<CSocketNotifier> m_acceptNotifier;
    std::unique_ptr<QTimer> m_acceptRest;
    // The timer that takes the pump's pass on once the events waiting have been handled.
    std::unique_ptr<QTimer> m_pollRest;
    std::chrono::nanoseconds m_longestSlice{0};
    std::chrono::nanoseconds m_longestSliceWork{0};
    // The timer that gives freed memory back once a pass is over.
    std::unique_ptr<QTimer> m_trimTimer;
    bool m_outOfDescriptors = false;  // logged for this run of failed accepts
    // Connections not logged in per address, and the addresses refused since their last
    // admitted connection (one line each).
    std::unordered_map<uint32_t, int> m_pending;
    std::unordered_map<uint32_t, bool> m_refusing;
    int m_pendingPerAddress = 64;
    // Connections not logged in from every address, oldest first, and their cap (0 until
    // Start: a quarter of the descriptor limit).
    std::list<Iter> m_pendingOrder;
    int m_pendingTotalSetting = 0;
    int m_pendingTotal = 0;
    DWORD m_silentTimeout = 10000;
    // Bytes queued for every peer together, their cap, and the timer that enforces it.
    size_t m_queued = 0;
    size_t m_queuedCap = size_t(256) << 20;
    std::unique_ptr<QTimer> m_queuedCapTimer;
    // Repeated lines per kind and cause: when the first of the second went out, how many
    // came after it, the last of them.
    struct Repeat {
        bool started = false;
        DWORD since = 0;
        int count = 0;
        QString last;
    };
    std::map<std::pair<UINT, QString>, Repeat> m_repeats;
    std::unique_ptr<QTimer> m_repeatTimer;
    std::list<Entry> m_clients;
    // The next client the pump's pass looks at; the end of the list: no pass under way.
    Iter m_pollNext = m_clients.end();
    std::unordered_map<int, Iter> m_bySocket;
    std::unordered_map<uint32_t, Iter> m_byId;
    uint32_t m_nextId = 1;
    size_t m_clientsGone = 0;  // deleted since the heap was last given back
    int m_running = 0;         // handlers running (nested through modal loops)
    // The clients removed while a handler ran, by id: the sweep deletes them, not a walk of
    // every connection.
    std::vector<uint32_t> m_doomedIds;
    // Login attempts per address.
    struct LoginRecord {
        int failures = 0;  // wrong ones since the address was last forgotten
        // The wrong ones waiting: when the answer is due, and the known Unit ID whose
        // places it takes (empty: the places of every other one).
        struct Waiting {
            DWORD due;
            QString unit;
        };
        std::vector<Waiting> waiting;
        std::vector<QString> known;  // Unit IDs that logged in from here, oldest first
        DWORD lastAt = 0;            // when the last attempt arrived
        int unlogged = 0;            // failures waiting for the summary line
        DWORD windowStart = 0;       // the first of them
    };
    std::unordered_map<uint32_t, LoginRecord> m_logins;
    int m_failedLoginLimit = 5;
    int m_waitingLoginsPerAddress = 4;
    CWirelessDeliveries m_deliveries;
    CWirelessDesktop* m_desktop = nullptr;
    CWirelessPacketHandlers* m_remoteScreen = nullptr;
    QString m_version;
    QString m_folder;
    ConfigureHook m_configure;
    PropertiesHook m_properties;
    std::vector<CWirelessObserver*> m_observers;
};
