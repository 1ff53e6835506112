/*
 * Plugs the program's windows, sheets and dialogs into the hooks through which other code reaches
 * them. The constructor registers the hooks and the destructor takes back those that must not
 * outlast this object; between the two, each override opens its window or runs its dialog for the
 * shell. The wireless calls belong together: the server made here is also deleted here, and the
 * activity window is opened on it.
 */
#include "designer/ProgramParts.h"

#include "designer/design/PointSheet.h"
#include "designer/device/DeviceDialogs.h"
#include "designer/results/DatabaseDialogs.h"
#include "designer/results/PathwaySheet.h"
#include "designer/results/ResultsWnd.h"
#include "designer/results/SessionWnd.h"
#include "designer/script/ScriptWnd.h"
#include "designer/shell/OrdlApp.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"

CProgramParts::CProgramParts() {
    InstallScriptServices();
    SetPathwaySheet(RunPathwaySheet);
    InstallPointSheet(TRUE);
    InstallDatabaseDialogs();
    SetOutputDialogs(&m_outputDialogs);
}

// The body runs before m_outputDialogs is destroyed, so clearing the output dialogs here keeps the
// registered pointer from outliving the member it points to.
CProgramParts::~CProgramParts() {
    SetOutputDialogs(nullptr);
    InstallPointSheet(FALSE);
    SetPathwaySheet(nullptr);
    SetDatabaseOptionsDialog(nullptr);
}

CChildWnd* CProgramParts::CreateScriptWnd(CMainFrame* frame, CQuartoProject* project) {
    return CScriptWnd::Open(frame, project);
}

BOOL CProgramParts::EditDataPathway(CQuartoProject* project) {
    CDataPathway* pathway = CDataPathway::Of(project);
    // A project without a pathway and a sheet that returns false both end here, before anything is
    // written.
    if (!pathway || !pathway->Edit()) return FALSE;
    pathway->LoadOrSave(TRUE);
    return TRUE;
}

BOOL CProgramParts::RunPathwayIdle(CQuartoProject* project) {
    CDataPathway* pathway = CDataPathway::Of(project);
    return pathway ? pathway->OnIdle() : FALSE;
}

CChildWnd* CProgramParts::CreateResultsWnd(CMainFrame* frame, CQuartoProject* project) {
    auto* window = new CResultsWnd(frame, project);
    window->Create();
    return window;
}

CChildWnd* CProgramParts::CreateSessionWnd(CMainFrame* frame, CQuartoProject* project,
                                           void* session) {
    return CSessionWnd::Open(frame, project, static_cast<CSession*>(session));
}

void CProgramParts::RefreshResultsWnd(CChildWnd* window) {
    // The class name is checked before the cast because static_cast does no check of its own; null
    // and windows of another class are passed over.
    if (window && window->IsKindOf(CResultsWnd::kClassName))
        static_cast<CResultsWnd*>(window)->Refresh();
}

void CProgramParts::RunInstallDialog(CQuartoProject* project) { RunInstallProjectDialog(project); }

void CProgramParts::RunDownloadDialog(CQuartoProject* project) {
    RunDownloadResultsDialog(project, FALSE);
}

void CProgramParts::RunAssignUnitIdDialog() { ::RunAssignUnitIdDialog(); }

BOOL CProgramParts::RunQuietDownload(CQuartoProject* project) {
    RunDownloadResultsDialog(project, TRUE);
    return TRUE;
}

BOOL CProgramParts::RunSendToLocal(CQuartoProject* project, CSession*& duplicate) {
    // The caller's pointer is cleared before the dialog runs, so the caller holds no session
    // afterwards, whatever the dialog returns.
    CSession* taken = duplicate;
    duplicate = nullptr;
    return RunSendSessionsDialog(project, {taken}, TRUE);
}

IWirelessServer* CProgramParts::CreateWirelessServer() { return new CWirelessServerPart(); }

void CProgramParts::DeleteWirelessServer(IWirelessServer* server) {
    // The cast back to the concrete type matches the new in CreateWirelessServer, so pass in
    // objects made there; null does nothing.
    delete static_cast<CWirelessServerPart*>(server);
}

CChildWnd* CProgramParts::CreateWirelessWnd(CMainFrame* frame) {
    auto* part = static_cast<CWirelessServerPart*>(COrdlApp::Instance()->GetWireless());
    // Without a wireless server the window is still opened, with a null server.
    return CWirelessWnd::Open(frame, part ? &part->Server() : nullptr);
}
