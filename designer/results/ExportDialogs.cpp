/*
 * Builds and runs the dialogs around exporting: the setup choice, the progress window and the
 * options of the Excel, HTML and XML outputs. The small helpers in the unnamed namespace make the
 * rows, button boxes and orientation groups that the options dialogs share. Each options dialog
 * holds a pointer to its output, fills its controls from it in the constructor and writes them
 * back in accept, so the output must outlive the dialog. CExportOptionDialogs makes such a dialog
 * on the stack for each configure call and turns its result into TRUE or FALSE. The progress
 * window is different: its owner creates it, updates it during the work and closes it, and Close
 * undoes what Create did to the cursor and the disabled window.
 */
#include "designer/results/ExportDialogs.h"

#include "designer/shell/IconButton.h"
#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QApplication>
#include <QCloseEvent>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The profile section under which CExportSetupDlg keeps its two remembered choices, "Selection"
// and "Display".
const QString kExport = QStringLiteral("Export");
constexpr UINT kSetupIcon = 132;
constexpr UINT kBrowseIcon = 174;
constexpr UINT kPlaceholderIcon = 175;

// The signals go to QDialog's virtual accept and reject, so a dialog that overrides accept has its
// own version run on OK and can store its values before it closes.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

CIconButton* IconButton(QWidget* parent, UINT icon) {
    auto* button = new CIconButton(parent);
    button->SetIcon(icon);
    return button;
}

// A click on the placeholder button leaves the focus, and so the selection the menu's
// choice replaces, in the file-name edit.
CIconButton* MakePlaceholderButton(QWidget* parent) {
    CIconButton* button = IconButton(parent, kPlaceholderIcon);
    // Tab can still reach the button; only a mouse click no longer moves the focus.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A caption over an edit with its buttons to the right.
QWidget* LabelledEdit(QWidget* parent, const QString& caption, QLineEdit* edit,
                      std::initializer_list<QWidget*> buttons) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, box);
    // With the buddy set, the letter after "&" in the caption becomes a shortcut that moves the
    // focus to the edit.
    label->setBuddy(edit);
    grid->addWidget(label, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    for (QWidget* b : buttons) row->addWidget(b);
    // The row has no parent while it is filled; adding it to the grid here makes the edit and the
    // buttons children of box, although the callers created them as children of the dialog.
    grid->addLayout(row, 1, 0);
    return box;
}

// Two radio buttons in a group box, the first for 0 and the second for 1.
QGroupBox* Orientation(QWidget* parent, const QString& across, const QString& down,
                       QRadioButton** first, QRadioButton** second) {
    // The buttons exclude each other because they share this group box as parent. The two out
    // pointers are filled here, so SetOrientation may only be called once this has returned.
    auto* group = new QGroupBox(QStringLiteral("Orientation"), parent);
    auto* layout = new QVBoxLayout(group);
    *first = new QRadioButton(across, group);
    *second = new QRadioButton(down, group);
    layout->addWidget(*first);
    layout->addWidget(*second);
    return group;
}

// Any value but 1 checks the first button. A stored 7, for example, shows as horizontal and is
// written back as 0 at OK.
void SetOrientation(QRadioButton* first, QRadioButton* second, int32_t value) {
    (value == 1 ? second : first)->setChecked(true);
}

QString ChooseFolder() {
    return Ui().BrowseForFolder(QApplication::activeWindow(), QStringLiteral("Select folder:"));
}

// An empty path means that nothing was chosen, and the text already in the edit is then kept.
void PutPath(QLineEdit* edit, const QString& path) {
    if (!path.isEmpty()) edit->setText(path);
}
}  // namespace

// ---- Export Setup ----

CExportSetupDlg::CExportSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export Setup"));
    setFont(AppNormalFont());
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(kSetupIcon, 32))));
    m_all = new QRadioButton(this);
    m_selected = new QRadioButton(this);
    // The ids 0 and 1 match the values of m_choice. The buttons get their texts in InitDialog,
    // since the counts are not known while the dialog is being built.
    auto* group = new QButtonGroup(this);
    group->addButton(m_all, 0);
    group->addButton(m_selected, 1);
    m_displayCheck = new QCheckBox(QStringLiteral("Display resulting file after exporting."), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Export which sessions?"), this));
    layout->addWidget(m_all);
    layout->addWidget(m_selected);
    layout->addSpacing(8);
    layout->addWidget(m_displayCheck);
    layout->addWidget(OkCancel(this));
}

// Works out both choices from the profile first, then corrects them for what the caller allows,
// and only then sets the controls. The caller's counts and display mode must therefore be set
// beforehand.
void CExportSetupDlg::InitDialog() {
    m_all->setText(QStringLiteral("All %1 sessions from the internal database.").arg(m_totalCount));
    m_selected->setText(QStringLiteral("%1 selected session(s) only.").arg(m_selectedCount));
    m_selected->setEnabled(m_selectedCount > 0);
    m_choice = int(GetProfileInt(kExport, QStringLiteral("Selection"), 1));
    m_display = GetProfileInt(kExport, QStringLiteral("Display"), 0) ? TRUE : FALSE;
    // With nothing selected the stored choice cannot apply: a stored 1 becomes 0 here, and "all
    // sessions" is checked beside a disabled second button.
    if (m_selectedCount == 0) m_choice = 0;
    // Mode 1 keeps the stored value; otherwise the mode decides. Mode 0 gives FALSE and mode 2
    // gives TRUE, whatever the profile holds.
    if (m_displayMode != 1) m_display = m_displayMode != 0 ? TRUE : FALSE;
    (m_choice == 0 ? m_all : m_selected)->setChecked(true);
    m_displayCheck->setChecked(m_display != FALSE);
    m_displayCheck->setEnabled(m_displayMode == 1);
}

// The controls are filled again on each run, so a dialog object used twice picks up new counts and
// the choices stored by the first run.
int CExportSetupDlg::DoModal() {
    InitDialog();
    return Ui().RunModal(this) == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CExportSetupDlg::accept() {
    m_choice = m_selected->isChecked() ? 1 : 0;
    m_display = m_displayCheck->isChecked() ? TRUE : FALSE;
    // A choice is stored only when the user really had one. With no selected sessions m_choice is
    // forced to 0, and writing that would wipe out a remembered 1.
    if (m_selectedCount > 0) WriteProfileInt(kExport, QStringLiteral("Selection"), m_choice);
    // Likewise, a check mark fixed by the display mode must not replace the user's own stored
    // preference.
    if (m_displayMode == 1) WriteProfileInt(kExport, QStringLiteral("Display"), m_display);
    QDialog::accept();
}

// ---- Processing Data ----

// The dialog's window: Cancel and Escape only raise the cancelled flag, the window stays.
class CProgressDlg::CWindow : public QDialog {
public:
    // The owner holds this window in m_dialog and destroys it in Close, so the plain back pointer
    // stays valid for the window's life.
    CWindow(CProgressDlg* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    // QDialog::reject is deliberately not called, as it would hide the window while the work goes
    // on. When Cancel is disabled, Escape and the close button do nothing at all.
    void reject() override {
        if (m_owner->m_cancel && m_owner->m_cancel->isEnabled()) m_owner->m_cancelled = TRUE;
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        reject();
    }

private:
    CProgressDlg* m_owner;
};

CProgressDlg::CProgressDlg(QWidget* parent) : m_parent(parent) {}

// Leaving the scope early still gives back the disabled window and the normal cursor.
CProgressDlg::~CProgressDlg() { Close(); }

// SetRange(10, 0) is stored as 0 to 10. Only the members change here; a bar that already exists
// keeps its range until the next Create.
void CProgressDlg::SetRange(int low, int high) {
    m_low = std::min(low, high);
    m_high = std::max(low, high);
}

BOOL CProgressDlg::Create(QWidget* window, BOOL cancelEnabled) {
    // Calling Create again first undoes the previous one, so neither a second wait cursor nor a
    // forgotten disabled window is left behind.
    Close();
    if (!window) window = m_parent ? m_parent : QApplication::activeWindow();
    // A disabled widget disables its children, so the dialog is not a child of the
    // window it disables: it belongs to that window's top-level window, or stands alone
    // when the window is a top-level one itself.
    QWidget* top = window ? window->window() : nullptr;
    auto* dialog = new CWindow(this, top != window ? top : nullptr);
    m_dialog.reset(dialog);
    dialog->setWindowTitle(QStringLiteral("Processing Data..."));
    dialog->setFont(AppNormalFont());
    dialog->setModal(false);
    auto* text = new QLabel(
        QStringLiteral("Orrindale is processing session data using the Data Pathway you have "
                       "configured."),
        dialog);
    text->setWordWrap(true);
    m_status = new QLabel(QStringLiteral("Ready..."), dialog);
    m_bar = new QProgressBar(dialog);
    m_bar->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    m_cancel->setEnabled(cancelEnabled != FALSE);
    // Nothing in this class runs an event loop. A click is noticed only when events are processed
    // elsewhere during the work, and the caller must then ask IsCancelled and stop by itself.
    QObject::connect(m_cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    auto* layout = new QGridLayout(dialog);
    layout->addWidget(text, 0, 0);
    layout->addWidget(m_cancel, 0, 1, Qt::AlignTop);
    layout->addWidget(m_status, 1, 0, 1, 2);
    layout->addWidget(m_bar, 2, 0, 1, 2);
    dialog->resize(380, dialog->sizeHint().height());
    // When it opens: centred, the range and position set, the status empty.
    m_pos = m_low;
    m_bar->setRange(m_low, m_high);
    // The bar is set directly because m_pos already equals m_low, and SetPos would return without
    // touching it.
    m_bar->setValue(m_pos);
    m_status->clear();
    // Qt stacks override cursors, so each one set needs exactly one restore; m_waitCursor records
    // that Close still owes it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waitCursor = TRUE;
    m_created = TRUE;
    const QRect over = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                              : (QGuiApplication::primaryScreen()
                                     ? QGuiApplication::primaryScreen()->availableGeometry()
                                     : QRect());
    // Centres the dialog on the window or, without one, on the screen. A window at (100, 100) of
    // 800 by 600 has its centre at (499, 399); a dialog of 380 by 120 has its own at (189, 59), so
    // it moves to (310, 340). An invalid rectangle leaves the placement to the system.
    if (over.isValid()) dialog->move(over.center() - dialog->rect().center());
    dialog->show();
    // Paints at once, because the caller usually starts its work without returning to the event
    // loop.
    dialog->repaint();
    m_cancelled = FALSE;
    // Only a window that was enabled is disabled and remembered. One that somebody else had
    // disabled is left alone, so Close does not enable it by mistake.
    if (window && window->isEnabled()) {
        window->setEnabled(false);
        m_disabled = window;
    }
    return TRUE;
}

void CProgressDlg::SetPos(int pos) {
    if (pos == m_pos) return;
    m_pos = pos;
    if (m_bar) {
        // QProgressBar ignores a value outside its range, while m_pos keeps it: with 0 to 100,
        // SetPos(120) makes GetPos return 120 and leaves the bar where it was.
        m_bar->setValue(pos);
        m_bar->repaint();
    }
}

void CProgressDlg::SetStatus(const QString& text) {
    // There is no label before Create or after Close, and the text is then dropped.
    if (!m_status) return;
    m_status->setText(text);
    m_status->repaint();
}

// May be called at any time and more than once, since each part is undone only if it is still
// marked as done. m_cancelled and m_pos are kept, so the caller can still ask after closing
// whether the run was cancelled.
void CProgressDlg::Close() {
    // The window is enabled before the dialog goes, so that it can take the activation back.
    if (m_disabled) m_disabled->setEnabled(true);
    m_disabled = nullptr;
    if (m_dialog) {
        // These widgets are children of the dialog and die with it; clearing the pointers first
        // keeps SetPos, SetStatus and reject from reaching deleted objects.
        m_bar = nullptr;
        m_status = nullptr;
        m_cancel = nullptr;
        m_dialog.reset();
        m_created = FALSE;
    }
    if (m_waitCursor) QApplication::restoreOverrideCursor();
    m_waitCursor = FALSE;
}

// ---- placeholders ----

void ShowPlaceholderMenu(QWidget* button, QLineEdit* fileName) {
    static const char* const kItems[][2] = {
        {"%.guid%", "Tracking ID"},
        {"%.date%", "Date (YYYY-MM-DD)"},
        {"%.time%", "Time (HH-MM)"},
        {"%.unitID%", "UnitID"},
    };
    QMenu menu(button);
    // The ids start at 1 so that 0 can stand for no choice; id n belongs to row n - 1 of kItems.
    for (UINT id = 1; id <= 4; ++id) {
        // The two-argument arg fills both markers in one pass, so the percent signs in the
        // placeholders are not taken for markers. The tab puts the description in the menu's
        // right-hand column.
        QAction* item = menu.addAction(QStringLiteral("%1\t: %2")
                                           .arg(QString::fromLatin1(kItems[id - 1][0]),
                                                QString::fromLatin1(kItems[id - 1][1])));
        item->setData(id);
    }
    // Right-aligned at the button's bottom right corner.
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // The position is the menu's top left corner, hence the shift by its width: with the button's
    // right edge at 500 and a menu 180 wide, it starts at 320.
    const UINT chosen = Ui().TrackPopupMenu(&menu, corner - QPoint(menu.sizeHint().width(), 0));
    // Also keeps the index below inside kItems.
    if (chosen < 1 || chosen > 4) return;
    // Choosing id 2, for example, inserts "%.date%", at the cursor when nothing is selected.
    fileName->insert(QString::fromLatin1(kItems[chosen - 1][0]));
    fileName->setFocus();
}

// ---- Excel Output Options ----

CExcelOptionsDlg::CExcelOptionsDlg(CExcelOutput* output, QWidget* parent)
    : QDialog(parent), m_output(output) {
    setWindowTitle(QStringLiteral("Excel Output Options"));
    setFont(AppNormalFont());
    m_fileName = new QLineEdit(output->GetTemplate(), this);
    m_browse = IconButton(this, kBrowseIcon);
    connect(m_browse, &QAbstractButton::clicked, this, [this] { Browse(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("Save as F&ilename:"), m_fileName, {m_browse}));
    layout->addWidget(Orientation(
        this, QStringLiteral("Horizontal: sessions flow across the worksheet."),
        QStringLiteral("Vertical: sessions flow down the worksheet."), &m_horizontal, &m_vertical));
    SetOrientation(m_horizontal, m_vertical, output->m_orientation);
    layout->addWidget(OkCancel(this));
    resize(420, sizeHint().height());
}

void CExcelOptionsDlg::Browse() {
    FileDialogRequest request;
    request.save = TRUE;
    // The workbooks are written in the current format, so that is the type offered; a
    // name the user types keeps whatever extension it has.
    request.filter = QStringLiteral("Excel Workbook|*.xlsx|All Files|*.*||");
    request.defaultExt = QStringLiteral("xlsx");
    request.proposedName = m_fileName->text();
    request.promptOverwrite = TRUE;
    request.hideReadOnly = TRUE;
    // The chosen name goes only into the edit; the output gets it in accept, so Cancel still
    // discards it.
    PutPath(m_fileName, FileDialogs().Run(request, this));
}

void CExcelOptionsDlg::accept() {
    m_output->SetTemplate(m_fileName->text());
    m_output->m_orientation = m_vertical->isChecked() ? 1 : 0;
    QDialog::accept();
}

// ---- HTML Output Options ----

CHtmlOptionsDlg::CHtmlOptionsDlg(CHtmlOutput* output, QWidget* parent)
    : QDialog(parent), m_output(output) {
    setWindowTitle(QStringLiteral("HTML Output Options"));
    setFont(AppNormalFont());
    m_folder = new QLineEdit(output->GetFolder(), this);
    m_fileName = new QLineEdit(output->GetTemplate(), this);
    m_useTemplate = new QCheckBox(QStringLiteral("Format with a template:"), this);
    m_useTemplate->setChecked(output->m_useTemplate != 0);
    m_templateFile = new QLineEdit(output->m_templateFile, this);
    CIconButton* folderBrowse = IconButton(this, kBrowseIcon);
    m_templateBrowse = IconButton(this, kBrowseIcon);
    m_placeholders = MakePlaceholderButton(this);
    connect(folderBrowse, &QAbstractButton::clicked, this, [this] { BrowseFolder(); });
    connect(m_templateBrowse, &QAbstractButton::clicked, this, [this] { BrowseTemplate(); });
    connect(m_placeholders, &QAbstractButton::clicked, this,
            [this] { ShowPlaceholderMenu(m_placeholders, m_fileName); });
    // The clicked signal comes from the user only, not from setChecked, so the constructor has to
    // call EnableTemplate itself for the first state.
    connect(m_useTemplate, &QCheckBox::clicked, this, [this] { EnableTemplate(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("Save to &Folder:"), m_folder, {folderBrowse}));
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("Save as F&ilename:"), m_fileName, {m_placeholders}));
    layout->addWidget(Orientation(
        this, QStringLiteral("Horizontal: sessions flow across the page."),
        QStringLiteral("Vertical: sessions flow down the page."), &m_horizontal, &m_vertical));
    SetOrientation(m_horizontal, m_vertical, output->m_orientation);
    layout->addWidget(m_useTemplate);
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("&Template:"), m_templateFile, {m_templateBrowse}));
    layout->addWidget(OkCancel(this));
    EnableTemplate();
    resize(440, sizeHint().height());
}

// Disabling leaves the template's name in the edit, and accept stores it even when the check is
// off, so it is there again when the user turns templates back on.
void CHtmlOptionsDlg::EnableTemplate() {
    const bool on = m_useTemplate->isChecked();
    m_templateFile->setEnabled(on);
    m_templateBrowse->setEnabled(on);
}

void CHtmlOptionsDlg::BrowseFolder() { PutPath(m_folder, ChooseFolder()); }

void CHtmlOptionsDlg::BrowseTemplate() {
    FileDialogRequest request;
    request.filter = QStringLiteral("Web Pages|*.htm;*.html|ASP Files|*.asp|All Files|*.*||");
    request.defaultExt = QStringLiteral("htm");
    request.proposedName = m_templateFile->text();
    request.hideReadOnly = TRUE;
    PutPath(m_templateFile, FileDialogs().Run(request, this));
}

void CHtmlOptionsDlg::accept() {
    m_output->SetFolder(m_folder->text());
    m_output->SetTemplate(m_fileName->text());
    m_output->m_orientation = m_vertical->isChecked() ? 1 : 0;
    m_output->m_useTemplate = m_useTemplate->isChecked() ? 1 : 0;
    m_output->m_templateFile = m_templateFile->text();
    QDialog::accept();
}

// ---- XML Output Options ----

CXmlOptionsDlg::CXmlOptionsDlg(CXmlOutput* output, QWidget* parent)
    : QDialog(parent), m_output(output) {
    setWindowTitle(QStringLiteral("XML Output Options"));
    setFont(AppNormalFont());
    m_folder = new QLineEdit(output->GetFolder(), this);
    m_fileName = new QLineEdit(output->GetTemplate(), this);
    m_rootName = new QLineEdit(output->m_rootName, this);
    m_pages = new QCheckBox(QStringLiteral("&Treat pages as discrete elements."), this);
    m_pages->setChecked(output->m_pagesAsElements != 0);
    CIconButton* folderBrowse = IconButton(this, kBrowseIcon);
    m_placeholders = MakePlaceholderButton(this);
    auto* xsd = new QPushButton(QStringLiteral("Save &XSD Schema..."), this);
    auto* bizTalk = new QPushButton(QStringLiteral("Save &BizTalk Schema..."), this);
    connect(folderBrowse, &QAbstractButton::clicked, this, [this] { BrowseFolder(); });
    connect(m_placeholders, &QAbstractButton::clicked, this,
            [this] { ShowPlaceholderMenu(m_placeholders, m_fileName); });
    connect(xsd, &QPushButton::clicked, this, [this] { SaveXsd(); });
    connect(bizTalk, &QPushButton::clicked, this, [this] { SaveBizTalk(); });
    auto* root = new QHBoxLayout;
    auto* rootLabel = new QLabel(QStringLiteral("&Root element name:"), this);
    rootLabel->setBuddy(m_rootName);
    root->addWidget(rootLabel);
    root->addWidget(m_rootName, 1);
    auto* schemas = new QHBoxLayout;
    schemas->addWidget(xsd);
    schemas->addWidget(bizTalk);
    schemas->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("Save to &Folder:"), m_folder, {folderBrowse}));
    layout->addWidget(
        LabelledEdit(this, QStringLiteral("Save as F&ilename:"), m_fileName, {m_placeholders}));
    layout->addLayout(root);
    layout->addWidget(m_pages);
    layout->addLayout(schemas);
    layout->addWidget(OkCancel(this));
    resize(440, sizeHint().height());
}

void CXmlOptionsDlg::BrowseFolder() { PutPath(m_folder, ChooseFolder()); }

void CXmlOptionsDlg::SaveXsd() { SaveSchema(TRUE); }
void CXmlOptionsDlg::SaveBizTalk() { SaveSchema(FALSE); }

// Runs from the open dialog and leaves it open. Cancelling the file dialog returns before anything
// in the output is touched.
void CXmlOptionsDlg::SaveSchema(BOOL xsd) {
    FileDialogRequest request;
    request.save = TRUE;
    request.filter = xsd ? QStringLiteral("XML Schema|*.xsd|All Files|*.*||")
                         : QStringLiteral("XML Files|*.xml|All Files|*.*||");
    request.defaultExt = xsd ? QStringLiteral("xsd") : QStringLiteral("xml");
    request.promptOverwrite = TRUE;
    const QString path = FileDialogs().Run(request, this);
    if (path.isEmpty()) return;
    // The schema describes the documents as these options would write them; the two
    // values go into the output now, whatever becomes of the dialog.
    m_output->m_rootName = m_rootName->text();
    m_output->m_pagesAsElements = m_pages->isChecked() ? 1 : 0;
    // The two members must be set before this, because the output is given only the path. The
    // folder and file name edits are not stored here.
    const BOOL ok = xsd ? m_output->WriteXsdSchema(path) : m_output->WriteBizTalkSchema(path);
    // A failure is only reported; the two values stay in the output and the user can try again
    // from the open dialog.
    if (!ok) AfxMessageBox(IDS_XML_SCHEMA_FAILED, MB_ICONWARNING);
}

void CXmlOptionsDlg::accept() {
    m_output->SetFolder(m_folder->text());
    m_output->SetTemplate(m_fileName->text());
    m_output->m_rootName = m_rootName->text();
    m_output->m_pagesAsElements = m_pages->isChecked() ? 1 : 0;
    QDialog::accept();
}

// ---- the outputs' Configure ----

BOOL CExportOptionDialogs::ConfigureXml(CXmlOutput* output) {
    CXmlOptionsDlg dialog(output);
    // FALSE does not mean an unchanged output here: a schema saved before Cancel has already
    // stored the root element name and the pages flag.
    return Ui().RunModal(&dialog) == QDialog::Accepted ? TRUE : FALSE;
}

BOOL CExportOptionDialogs::ConfigureHtml(CHtmlOutput* output) {
    CHtmlOptionsDlg dialog(output);
    return Ui().RunModal(&dialog) == QDialog::Accepted ? TRUE : FALSE;
}

BOOL CExportOptionDialogs::ConfigureExcel(CExcelOutput* output) {
    CExcelOptionsDlg dialog(output);
    // On TRUE, accept has already stored the name and the orientation; on FALSE the dialog has
    // written nothing to the output.
    return Ui().RunModal(&dialog) == QDialog::Accepted ? TRUE : FALSE;
}
