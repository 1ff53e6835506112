// The parts the program runs with: the shell's null parts with the areas that
// have been built put in (the data pathway's idle step, the Results window and
// the Data Pathway sheet). Tests use their own fakes instead.
#pragma once

#include "designer/ShellParts.h"

class CProgramParts : public CShellParts {
public:
    CProgramParts();
    BOOL RunPathwayIdle(CQuartoProject* project) override;
    CChildWnd* CreateScriptWnd(CMainFrame* frame, CQuartoProject* project) override;
};
