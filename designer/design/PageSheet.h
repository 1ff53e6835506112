// The Page Properties sheet: General (caption, introduction text, whether Previous and Next
// reach the page) and Guidance (the page's help text).
#pragma once

#include "designer/shell/PropertiesSheet.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

// Dialog 112.
class CPageGeneralPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 112;
    static constexpr UINT kCaption = 1000, kText = 1001, kReachable = 1191;
    CPageGeneralPage();

protected:
    BOOL OnInitDialog() override;
    // An empty Caption is refused: the user stays on the page.
    BOOL OnKillActive() override;
    void OnOK() override;

private:
    QLineEdit* m_captionEdit;
    QPlainTextEdit* m_textEdit;
    QCheckBox* m_reachableCheck;
};

// Dialog 111. A page without help shows an example text (string 274); leaving that text as
// it is keeps the help empty.
class CPageGuidancePage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 111;
    static constexpr UINT kHelp = 1019;
    CPageGuidancePage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QPlainTextEdit* m_helpEdit;
};

// Runs the sheet on page (start page General). TRUE when it ended with OK (the page changed).
BOOL EditPageProperties(CPage* page);
