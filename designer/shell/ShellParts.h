// The parts of the program that the shell starts, drives and stops but that are built
// elsewhere: the wireless server, the custom point host's plug-in registration, each
// project's data pathway idle step, and the windows and dialogs of other areas (design,
// results, session, script and wireless windows; the property sheets; the device dialogs).
//
// The application gets one CShellParts; its defaults are the null parts (no wireless server,
// no plug-ins, no pathway work, no such windows), which is what the program runs with until
// those areas land, and what tests replace with fakes.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <vector>

class CChildWnd;
class CMainFrame;
class CQuartoProject;
class CSession;
class CTelegram;
class CWirelessClient;

// The wireless server as the shell uses it.
struct IWirelessServer {
    virtual void Start() noexcept = 0;
    virtual void Stop() noexcept = 0;
    virtual void PollClients() noexcept = 0;
    virtual void OnAccept(UINT_PTR wParam, LONG_PTR lParam) noexcept = 0;
    virtual void OnClientSocketEvent(UINT_PTR wParam, LONG_PTR lParam) noexcept = 0;
    // The Wireless Options dialog.
    virtual void Configure() noexcept = 0;
    virtual BOOL IsEnabled() noexcept = 0;
    virtual void GetLogFileName(QString* name) noexcept = 0;
    virtual void SetLogFileName(const QString& name) noexcept = 0;
    // The Dispatch Sessions dialog over sessions, run modally. Each session the dialog
    // deletes after its dispatch it removes from sessions and frees; the caller keeps the
    // rest. targets: the handhelds chosen beforehand (NULL: the user chooses); one that has
    // disconnected since is skipped. TRUE when the dialog ended with OK. The default (no
    // dialog yet) sends nothing and keeps every session with the caller.
    virtual BOOL DispatchSessions(std::vector<CSession*>& /*sessions*/,
                                  const std::vector<CWirelessClient*>* /*targets*/) noexcept {
        return FALSE;
    }
    // What automation sends through the server (ISession.SendToClient and SendToAll,
    // ITelegram.SendToClient, IApplication.Print): the first connected handheld with that Unit
    // ID (without regard to case), every logged-in one, a line of the activity log. FALSE
    // when nothing was sent or there is no server; the defaults have none.
    virtual BOOL SendSessionToUnit(CSession& /*session*/, const QString& /*unitId*/) noexcept {
        return FALSE;
    }
    virtual BOOL SendSessionToAll(CSession& /*session*/) noexcept { return FALSE; }
    virtual BOOL SendTelegramToUnit(CTelegram& /*telegram*/, const QString& /*unitId*/) noexcept {
        return FALSE;
    }
    virtual BOOL LogLine(const QString& /*text*/) noexcept { return FALSE; }
};

// Receives the classes of the custom point category.
struct IPointClassSink {
    virtual void RegisterPointClass(REFCLSID clsid) noexcept = 0;
};

// The custom point host's registration of plug-ins.
struct IPointPluginHost {
    virtual void RegisterPointCategory(BOOL registerIt) noexcept = 0;
    // Every plug-in object directly in folder.
    virtual void RegisterPointPlugins(const QString& folder, BOOL registerIt) noexcept = 0;
    virtual void EnumeratePointPlugins(IPointClassSink* sink) noexcept = 0;
};

class CShellParts {
public:
    virtual ~CShellParts() = default;

    // Made at start-up after the automation root, deleted at exit (NULL: no server).
    virtual IWirelessServer* CreateWirelessServer() { return nullptr; }
    virtual void DeleteWirelessServer(IWirelessServer*) {}
    // NULL: no plug-in host.
    virtual IPointPluginHost* PluginHost() { return nullptr; }
    // A project's data pathway idle step; TRUE when sessions were imported.
    virtual BOOL RunPathwayIdle(CQuartoProject*) { return FALSE; }

    // Windows of other areas; each returns the new window or NULL.
    virtual CChildWnd* CreateDesignWnd(CMainFrame*, CQuartoProject*) { return nullptr; }
    virtual CChildWnd* CreateResultsWnd(CMainFrame*, CQuartoProject*) { return nullptr; }
    virtual CChildWnd* CreateSessionWnd(CMainFrame*, CQuartoProject*, void* /*session*/) {
        return nullptr;
    }
    virtual CChildWnd* CreateScriptWnd(CMainFrame*, CQuartoProject*) { return nullptr; }
    virtual CChildWnd* CreateWirelessWnd(CMainFrame*) { return nullptr; }
    // The open Results window refreshes its grid.
    virtual void RefreshResultsWnd(CChildWnd*) {}
    // The open Design window shows its page again (after the project's properties changed).
    virtual void ShowDesignPageAgain(CChildWnd*) {}

    // Dialogs and sheets of other areas. TRUE for OK.
    virtual BOOL EditProjectProperties(CQuartoProject*) { return FALSE; }
    virtual BOOL EditDataPathway(CQuartoProject*) { return FALSE; }
    virtual void RunInstallDialog(CQuartoProject*) {}
    virtual void RunDownloadDialog(CQuartoProject*) {}
    virtual void RunAssignUnitIdDialog() {}
    // IProject.Synchronise: the quiet Download Results dialog; FALSE when there is none.
    virtual BOOL RunQuietDownload(CQuartoProject*) { return FALSE; }
    // ISession.SendToLocal: the Send Sessions dialog over the session's duplicate, started at
    // once. It takes the duplicate and sets it to NULL; TRUE when the session was sent.
    // Without the dialog the duplicate stays with the caller: FALSE.
    virtual BOOL RunSendToLocal(CQuartoProject*, CSession*& /*duplicate*/) { return FALSE; }
};
