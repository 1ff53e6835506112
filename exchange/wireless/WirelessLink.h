// What a wireless client needs from the server that owns it: the settings,
// the activity log, the client-list notification, the handlers of the
// packets after the login and the news that a client is gone. The server
// implements it; tests fake it.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <cstddef>

class CPacket;
class CQuartoProject;
class CWirelessClient;
class CWirelessDeliveries;

// The desktop as the packets of projects and sessions see it. The server
// implements it over the main frame; tests fake it.
class CWirelessDesktop {
public:
    // The open project a handheld names: a text with a backslash is compared
    // with the full paths, any other text with the file names, both without
    // regard to case. NULL when none is open.
    virtual CQuartoProject* FindOpenProject(const QString& name) = 0;
    // A modal dialog is open: uploads and project checks must wait.
    virtual BOOL IsMainWindowDisabled() = 0;

protected:
    ~CWirelessDesktop() = default;
};

// The open project of that name whose project id is the one given; NULL when
// there is no desktop, no such project, or it is another project of the name.
CQuartoProject* FindOpenProjectWithId(CWirelessDesktop* desktop, const QString& name, uint32_t id);

// The handlers of the packets after the login: projects, sessions, telegrams,
// upgrades, the Unit ID change and the remote screen view. A handler reads
// its fields with the CPacket readers and may let their CException escape:
// the receive pump logs it and ends the connection. FALSE also ends it.
class CWirelessPacketHandlers {
public:
    virtual BOOL OnPacket(CWirelessClient& client, CPacket& packet) = 0;

protected:
    ~CWirelessPacketHandlers() = default;
};

struct IWirelessLink {
    // The wireless password in clear (empty when none is set).
    virtual QString GetPassword() noexcept = 0;
    // Protocol-2 logins must encrypt; protocol-1 logins are refused.
    virtual BOOL GetEncryption() noexcept = 0;
    // Milliseconds without a received byte before a connection is closed.
    virtual DWORD GetIdleTimeout() noexcept = 0;
    // Milliseconds from the accept after which a connection that has sent nothing at all
    // is closed.
    virtual DWORD GetSilentTimeout() noexcept { return 10000; }
    // Milliseconds without a send before an authenticated client gets packet 1.
    virtual DWORD GetIdlePing() noexcept = 0;
    // One line of the activity log (window and log file).
    virtual void Log(const QString& text) noexcept = 0;
    // A line of a kind that one cause repeats (a disk that is full, a cap that is
    // reached): the first goes out at once, those after it within a second are counted
    // and the last of them written with their count when the second is over.
    virtual void LogRepeated(UINT /*kind*/, const QString& /*cause*/,
                             const QString& text) noexcept {
        Log(text);
    }
    // A client's state changed (login, Unit ID, activity); null for the list.
    virtual void NotifyClientsChanged(CWirelessClient* client) noexcept = 0;
    // The desktop program's version text, offered to older handhelds.
    virtual QString GetProgramVersion() noexcept = 0;
    // The program folder, which holds MobileSetup/ with the handheld software.
    virtual QString GetProgramFolder() noexcept = 0;
    // The handlers of the packets after the login; null ignores them.
    virtual CWirelessPacketHandlers* GetPacketHandlers() noexcept = 0;
    // The client is being destroyed: its remote screen window must close.
    virtual void OnClientGone(CWirelessClient* client) noexcept = 0;
    // The open projects and the main window; null: no project is open.
    virtual CWirelessDesktop* GetDesktop() noexcept { return nullptr; }
    // The sessions queued for and sent to handhelds; null: none is known, so
    // no acknowledgement is taken and nothing queued is sent.
    virtual CWirelessDeliveries* GetDeliveries() noexcept { return nullptr; }
    // The handheld acknowledged a session sent to it (packet 24, status 0).
    virtual void OnSessionDelivered(CWirelessClient*, const QString& /*projectName*/,
                                    uint32_t /*projectId*/, const GUID&) noexcept {}
    // A login attempt (a protocol-1 password or a proof) from the IPv4 address
    // (host byte order) under the Unit ID its hello gave arrives: false when it
    // must not even be checked (too many wrong ones wait for their answer); the
    // connection then ends.
    virtual bool AdmitLoginAttempt(uint32_t /*address*/, const QString& /*unitId*/) noexcept {
        return true;
    }
    // The attempt was checked. For a failure: the milliseconds before its answer
    // goes out (0: at once), and *summed true when it goes into the address's
    // summary line instead of a line of its own.
    virtual DWORD OnLoginChecked(uint32_t /*address*/, const QString& /*unitId*/, bool /*ok*/,
                                 bool* summed) noexcept {
        *summed = false;
        return 0;
    }
    // The bytes queued for the client's peer grew or shrank by delta (its
    // destructor reports what was still queued as gone).
    virtual void OnQueuedChanged(CWirelessClient* /*client*/, ptrdiff_t /*delta*/) noexcept {}
    // The client's upload waited for the session database and may go on now
    // (its answer is queued, or its next upload can be stored): the server
    // runs its Resume as it runs a socket event.
    virtual void ResumeClient(CWirelessClient* /*client*/) {}
};
