// The parts the program runs with: the designer's own windows and sheets (CDesignerParts)
// with the areas that have been built put in (the data pathway's idle step, the Results
// window and the Data Pathway sheet). Tests use their own fakes instead.
#pragma once

#include "designer/DesignerParts.h"

class CProgramParts : public CDesignerParts {
public:
    CProgramParts();
    BOOL RunPathwayIdle(CQuartoProject* project) override;
    CChildWnd* CreateScriptWnd(CMainFrame* frame, CQuartoProject* project) override;
};
