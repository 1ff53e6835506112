/*
 * Creates the design window in two steps, construction and then Create, and passes the other
 * requests on; a null window or one that is no CDesignWnd is ignored.
 */
#include "designer/DesignerParts.h"

#include "designer/design/DesignWnd.h"
#include "designer/design/ProjectSheet.h"

CChildWnd* CDesignerParts::CreateDesignWnd(CMainFrame* frame, CQuartoProject* project) {
    auto* wnd = new CDesignWnd(frame, project);
    wnd->Create();
    return wnd;
}

void CDesignerParts::ShowDesignPageAgain(CChildWnd* design) {
    if (auto* wnd = dynamic_cast<CDesignWnd*>(design)) wnd->ShowPageAgain();
}

BOOL CDesignerParts::EditProjectProperties(CQuartoProject* project) {
    return ::EditProjectProperties(project);
}
