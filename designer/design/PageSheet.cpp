/*
 * Edits one page's caption, introduction, reachability and help in a modal sheet with two tabs.
 * EditPageProperties stores the page in the sheet, each tab copies its values from there into its
 * controls in OnInitDialog, and OnOK writes them back. In between, the edits live in the controls
 * alone. Without a sheet or a page, OnInitDialog and OnOK leave everything as it is.
 */
#include "designer/design/PageSheet.h"

#include "core/Page.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
QLabel* Label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}
}  // namespace

CPageGeneralPage::CPageGeneralPage()
    : CPropertiesPage(kDialogId, QStringLiteral("General")),
      m_captionEdit(new QLineEdit(this)),
      m_textEdit(new QPlainTextEdit(this)),
      m_reachableCheck(
          new QCheckBox(QStringLiteral("This page can be reached with Previous/Next"), this)) {
    SetDlgCtrlID(m_captionEdit, kCaption);
    SetDlgCtrlID(m_textEdit, kText);
    SetDlgCtrlID(m_reachableCheck, kReachable);
    // Tab moves on to the next control instead of typing a tab into the text.
    m_textEdit->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label(QStringLiteral("&Caption:"), m_captionEdit, this));
    layout->addWidget(m_captionEdit);
    layout->addWidget(Label(QStringLiteral("&Introduction Text:"), m_textEdit, this));
    layout->addWidget(m_textEdit, 1);
    layout->addWidget(m_reachableCheck);
    setMinimumSize(300, 220);
}

BOOL CPageGeneralPage::OnInitDialog() {
    CPage* page = Sheet() ? Sheet()->m_page : nullptr;
    if (!page) return TRUE;
    m_captionEdit->setText(page->m_caption);
    m_textEdit->setPlainText(ToWidgetText(page->m_text));
    m_reachableCheck->setChecked(page->m_reachable != 0);
    return TRUE;
}

BOOL CPageGeneralPage::OnKillActive() {
    // The control is tested, not the page, which keeps its old caption until OnOK. A caption of
    // blanks passes.
    if (!m_captionEdit->text().isEmpty()) return TRUE;
    AfxMessageBox(IDS_NO_CAPTION, MB_ICONINFORMATION);
    m_captionEdit->setFocus();
    return FALSE;
}

void CPageGeneralPage::OnOK() {
    CPage* page = Sheet() ? Sheet()->m_page : nullptr;
    if (!page) return;
    page->m_caption = m_captionEdit->text();
    page->m_text = FromWidgetText(m_textEdit->toPlainText());
    page->m_reachable = m_reachableCheck->isChecked() ? 1 : 0;
}

CPageGuidancePage::CPageGuidancePage()
    : CPropertiesPage(kDialogId, QStringLiteral("Guidance")), m_helpEdit(new QPlainTextEdit(this)) {
    SetDlgCtrlID(m_helpEdit, kHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_helpEdit);
}

BOOL CPageGuidancePage::OnInitDialog() {
    CPage* page = Sheet() ? Sheet()->m_page : nullptr;
    if (!page) return TRUE;
    // The example is only shown: m_help stays empty unless OnOK finds a different text.
    const QString help = page->m_help.isEmpty() ? LoadString(IDS_GUIDANCE_EXAMPLE) : page->m_help;
    m_helpEdit->setPlainText(ToWidgetText(help));
    return TRUE;
}

void CPageGuidancePage::OnOK() {
    CPage* page = Sheet() ? Sheet()->m_page : nullptr;
    if (!page) return;
    const QString help = FromWidgetText(m_helpEdit->toPlainText());
    // The whole text is compared, so changing one character of the example turns it into real
    // help.
    page->m_help = help == LoadString(IDS_GUIDANCE_EXAMPLE) ? QString() : help;
}

BOOL EditPageProperties(CPage* page) {
    if (!page) return FALSE;
    CPageGeneralPage general;
    CPageGuidancePage guidance;
    CPropertiesSheet sheet(QStringLiteral("Page Properties"), nullptr, 0);
    // The tabs find their page through the sheet, so it is set before DoModal runs them.
    sheet.m_project = page->GetProject();
    sheet.m_page = page;
    sheet.AddPage(&general);
    sheet.AddPage(&guidance);
    return sheet.DoModal() == IDOK;
}
