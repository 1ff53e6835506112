#include "designer/ProgramParts.h"

#include "designer/ScriptWnd.h"
#include "exchange/DataPathway.h"

CProgramParts::CProgramParts() { InstallScriptServices(); }

CChildWnd* CProgramParts::CreateScriptWnd(CMainFrame* frame, CQuartoProject* project) {
    return CScriptWnd::Open(frame, project);
}

BOOL CProgramParts::RunPathwayIdle(CQuartoProject* project) {
    CDataPathway* pathway = CDataPathway::Of(project);
    return pathway ? pathway->OnIdle() : FALSE;
}
