// The dialogs around the data pathway's file outputs:
//
//   CExportSetupDlg    "Export Setup": all sessions or the selected ones, and whether the
//                      result is opened when done (shown before an Export To command)
//   CProgressDlg       "Processing Data...": modeless, with a status line and a bar, shown
//                      while sessions pass through the pathway or an output
//   CExcelOptionsDlg, CHtmlOptionsDlg, CXmlOptionsDlg
//                      the outputs' options, run by their Configure
//   ShowPlaceholderMenu
//                      the file-name placeholders of the HTML and XML dialogs
//
// The options dialogs copy the output's values into their controls when built and back
// only at OK (the XML dialog's schema buttons excepted, which take the root element name
// and the pages flag into the output at once). Nothing is validated.
#pragma once

#include "exchange/pathway/OutputDialogs.h"
#include "platform/com/Base.h"

#include <QDialog>
#include <QString>

#include <memory>

class CExcelOutput;
class CHtmlOutput;
class CIconButton;
class CXmlOutput;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// ---- Export Setup (dialog 173) ----

class CExportSetupDlg : public QDialog {
public:
    explicit CExportSetupDlg(QWidget* parent = nullptr);

    // Set by the caller before DoModal: display mode 0 shows the check cleared and
    // disabled, 1 lets the user choose, any other value shows it set and disabled.
    int m_displayMode = 1;
    int m_totalCount = 0;
    int m_selectedCount = 0;
    // Read after OK: 0 all sessions, 1 the selected ones only; open the result when done.
    int m_choice = 1;
    BOOL m_display = FALSE;

    // Fills the controls from the members and the stored choices, then runs the dialog
    // modally; IDOK or IDCANCEL.
    int DoModal();
    // Fills the controls (DoModal does it first).
    void InitDialog();
    void accept() override;

    QRadioButton* AllButton() const { return m_all; }
    QRadioButton* SelectedButton() const { return m_selected; }
    QCheckBox* DisplayCheck() const { return m_displayCheck; }

private:
    QRadioButton* m_all;
    QRadioButton* m_selected;
    QCheckBox* m_displayCheck;
};

// ---- Processing Data (dialog 175) ----

class CProgressDlg {
public:
    explicit CProgressDlg(QWidget* parent = nullptr);
    ~CProgressDlg();  // closes it
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    // The range of the bar, the smaller value as its low end; taken when the window is
    // created, so it is set before Create. Any int range: a run of more sessions than a
    // 16-bit bar counts keeps moving.
    void SetRange(int low, int high);
    // Shows the dialog over window (NULL: the window in the foreground), disabling that
    // window while the dialog exists (unless it was disabled already); the wait cursor is
    // shown meanwhile.
    BOOL Create(QWidget* window = nullptr, BOOL cancelEnabled = FALSE);
    // Moves the bar and repaints it at once; nothing happens for the current position.
    void SetPos(int pos);
    // The status line, repainted at once.
    void SetStatus(const QString& text);
    // Gives the window back and destroys the dialog.
    void Close();

    BOOL IsCreated() const { return m_created; }
    // Set by Cancel (when enabled) while the dialog exists.
    BOOL IsCancelled() const { return m_cancelled; }
    int GetPos() const { return m_pos; }
    int GetLow() const { return m_low; }
    int GetHigh() const { return m_high; }

    QDialog* Dialog() const { return m_dialog.get(); }
    QProgressBar* Bar() const { return m_bar; }
    QLabel* StatusText() const { return m_status; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    class CWindow;
    QWidget* m_parent;
    std::unique_ptr<QDialog> m_dialog;
    QProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_disabled = nullptr;  // the window Create disabled
    BOOL m_created = FALSE;
    BOOL m_cancelled = FALSE;
    BOOL m_waitCursor = FALSE;
    int m_pos = 0;
    int m_low = 0;
    int m_high = 100;
};

// ---- output options ----

// The placeholder menu beside a file-name edit: "%.guid%", "%.date%", "%.time%" and
// "%.unitID%", shown right-aligned below button; the choice replaces the edit's selection
// and the edit takes the focus.
void ShowPlaceholderMenu(QWidget* button, QLineEdit* fileName);

// Excel Output Options (dialog 150).
class CExcelOptionsDlg : public QDialog {
public:
    explicit CExcelOptionsDlg(CExcelOutput* output, QWidget* parent = nullptr);
    void accept() override;
    // The save dialog for the workbook's name.
    void Browse();

    QLineEdit* FileName() const { return m_fileName; }
    QRadioButton* Horizontal() const { return m_horizontal; }
    QRadioButton* Vertical() const { return m_vertical; }
    CIconButton* BrowseButton() const { return m_browse; }

private:
    CExcelOutput* m_output;
    QLineEdit* m_fileName;
    QRadioButton* m_horizontal;
    QRadioButton* m_vertical;
    CIconButton* m_browse;
};

// HTML Output Options (dialog 161).
class CHtmlOptionsDlg : public QDialog {
public:
    explicit CHtmlOptionsDlg(CHtmlOutput* output, QWidget* parent = nullptr);
    void accept() override;
    void BrowseFolder();
    void BrowseTemplate();

    QLineEdit* Folder() const { return m_folder; }
    QLineEdit* FileName() const { return m_fileName; }
    QRadioButton* Horizontal() const { return m_horizontal; }
    QRadioButton* Vertical() const { return m_vertical; }
    QCheckBox* UseTemplate() const { return m_useTemplate; }
    QLineEdit* TemplateFile() const { return m_templateFile; }
    CIconButton* TemplateBrowse() const { return m_templateBrowse; }
    CIconButton* PlaceholderButton() const { return m_placeholders; }

private:
    void EnableTemplate();

    CHtmlOutput* m_output;
    QLineEdit* m_folder;
    QLineEdit* m_fileName;
    QRadioButton* m_horizontal;
    QRadioButton* m_vertical;
    QCheckBox* m_useTemplate;
    QLineEdit* m_templateFile;
    CIconButton* m_templateBrowse;
    CIconButton* m_placeholders;
};

// XML Output Options (dialog 174).
class CXmlOptionsDlg : public QDialog {
public:
    explicit CXmlOptionsDlg(CXmlOutput* output, QWidget* parent = nullptr);
    void accept() override;
    void BrowseFolder();
    // "Save XSD Schema..." and "Save BizTalk Schema...".
    void SaveXsd();
    void SaveBizTalk();

    QLineEdit* Folder() const { return m_folder; }
    QLineEdit* FileName() const { return m_fileName; }
    QLineEdit* RootName() const { return m_rootName; }
    QCheckBox* PagesAsElements() const { return m_pages; }
    CIconButton* PlaceholderButton() const { return m_placeholders; }

private:
    void SaveSchema(BOOL xsd);

    CXmlOutput* m_output;
    QLineEdit* m_folder;
    QLineEdit* m_fileName;
    QLineEdit* m_rootName;
    QCheckBox* m_pages;
    CIconButton* m_placeholders;
};

// The dialogs the outputs' Configure runs, as the program installs them.
class CExportOptionDialogs : public COutputDialogs {
public:
    BOOL ConfigureXml(CXmlOutput* output) override;
    BOOL ConfigureHtml(CHtmlOutput* output) override;
    BOOL ConfigureExcel(CExcelOutput* output) override;
};
