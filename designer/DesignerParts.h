// The parts of the program the shell reaches through CShellParts that live in the designer
// itself: the design window and the project property sheet. The program runs with these;
// parts built elsewhere override further members of CShellParts.
#pragma once

#include "designer/shell/ShellParts.h"

class CDesignerParts : public CShellParts {
public:
    CChildWnd* CreateDesignWnd(CMainFrame* frame, CQuartoProject* project) override;
    void ShowDesignPageAgain(CChildWnd* design) override;
    BOOL EditProjectProperties(CQuartoProject* project) override;
};
