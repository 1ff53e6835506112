/*
 * Puts the settings of the Boolean, Timestamp, File, Selection, Drop List, Edit and Link points on
 * property pages and takes them back again. The constructors build the controls, OnInitDialog
 * copies the point's fields into them, and OnOK copies them back, so edits live only in the
 * controls until OK. Each page fetches its point through Point<T>(this) and leaves everything as
 * it is when that yields null. Selection and Drop List share a base page that holds the rows,
 * their buttons and the import; the derived pages decide where a new row goes and whether the
 * items are code-based. Edit and Link also check their input in OnKillActive, where FALSE keeps
 * the user on the page.
 */
#include "designer/design/PointSheetPages.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/FilePoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/TimestampPoint.h"
#include "designer/design/ListItemDlg.h"
#include "designer/design/PointSheetControls.h"
#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace pointsheet;

namespace {

// An item file holds one item a line: larger ones are not item lists.
constexpr uint64_t kMaxItemFileBytes = 16u << 20;

// The picture of a Boolean style: the buttons it shows, tick, cross and NA.
QIcon StylePicture(int style) {
    // One row per style id, in the same order as the ids given to the style buttons. The rows must
    // agree with used[] in CBooleanPage::Enable: style 2 shows all three buttons here and enables
    // all three groups there.
    static const bool shown[4][3] = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 0}};
    // Three cells of 20 pixels, each holding a 16 pixel box, give 60 by 18, the icon size the
    // constructor sets on the radio buttons. All four pictures keep this width however many boxes
    // they draw, so the radio buttons line up.
    QPixmap pixmap(3 * 20, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    int x = 1;
    for (int b = 0; b < 3; ++b) {
        if (!shown[style][b]) continue;
        const QRect box(x, 1, 16, 16);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QPen(b == 0 ? QColor(0, 128, 0) : b == 1 ? QColor(192, 0, 0) : Qt::black, 2));
        if (b == 0) {
            p.drawPolyline(QPolygon({QPoint(x + 4, 9), QPoint(x + 7, 12), QPoint(x + 12, 5)}));
        } else if (b == 1) {
            p.drawLine(x + 4, 5, x + 12, 13);
            p.drawLine(x + 12, 5, x + 4, 13);
        } else {
            QFont f = AppNormalFont();
            f.setPixelSize(8);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("NA"));
        }
        // Moves on only after a box was drawn, because the continue above skips this step. The
        // boxes therefore pack to the left: style 3 draws its cross at x = 1, where the other
        // styles have their tick.
        x += 20;
    }
    return QIcon(pixmap);
}

}  // namespace

// ---- Boolean ----

CBooleanPage::CBooleanPage()
    : CPropertiesPage(kDialogId, QStringLiteral("Boolean")),
      m_style(new QButtonGroup(this)),
      m_default(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* styles = new QGroupBox(QStringLiteral("Style"), this);
    auto* styleRow = new QHBoxLayout(styles);
    for (int i = 0; i < 4; ++i) {
        auto* radio = Made(new QRadioButton(styles), kStyles[i]);
        radio->setIcon(StylePicture(i));
        radio->setIconSize(QSize(60, 18));
        // The button id is the style number itself; OnInitDialog looks the button up by it and
        // OnOK stores it unchanged.
        m_style->addButton(radio, i);
        styleRow->addWidget(radio);
    }
    layout->addWidget(styles);
    auto* none = Made(new QRadioButton(QStringLiteral("No Default"), this), kNoDefault);
    // Id 0 means no default, and ids 1 to 3 are the value groups shifted by one. OnInitDialog,
    // Enable and OnOK all count on this numbering.
    m_default->addButton(none, 0);
    const struct {
        const char* title;
        UINT combo, radio;
        QStringList values;
    } groups[3] = {
        {"Tick Value",
         kTick,
         kTickDefault,
         {QStringLiteral("Yes"), QStringLiteral("True"), QStringLiteral("Safe"),
          QStringLiteral("1")}},
        {"Cross Value",
         kCross,
         kCrossDefault,
         {QStringLiteral("No"), QStringLiteral("False"), QStringLiteral("Unsafe"),
          QStringLiteral("0")}},
        {"NA Value",
         kNA,
         kNADefault,
         {QStringLiteral("NA"), QStringLiteral("N/A"), QStringLiteral("99")}},
    };
    for (int i = 0; i < 3; ++i) {
        m_groups[i] = new QGroupBox(QString::fromLatin1(groups[i].title), this);
        auto* row = new QHBoxLayout(m_groups[i]);
        m_values[i] = Combo(m_groups[i], groups[i].combo, groups[i].values, true);
        auto* radio =
            Made(new QRadioButton(QStringLiteral("Default"), m_groups[i]), groups[i].radio);
        // The Default buttons sit in different group boxes, and Qt makes radio buttons exclusive
        // by themselves only among siblings. The shared button group is what lets a single default
        // be checked across the three boxes and No Default.
        m_default->addButton(radio, i + 1);
        row->addWidget(m_values[i], 1);
        row->addWidget(radio);
        layout->addWidget(m_groups[i]);
    }
    layout->addWidget(none);
    layout->addStretch(1);
    // idClicked comes from user clicks alone, not from setChecked, so OnInitDialog has to call
    // Enable itself after it has checked the stored style.
    QObject::connect(m_style, &QButtonGroup::idClicked, this, [this] { Enable(); });
}

// checkedId is -1 while no style is checked; that case is reported as style 0.
int CBooleanPage::GetStyle() const { return std::max(0, m_style->checkedId()); }

// Fills the three values first, then the style, then the default, and calls Enable last, since
// Enable reads both button groups. A stored style without a button leaves the style group
// unchecked, and OnOK then keeps the stored number.
BOOL CBooleanPage::OnInitDialog() {
    auto* point = Point<CBooleanPoint>(this);
    if (!point) return TRUE;
    m_values[0]->setCurrentText(point->m_tick);
    m_values[1]->setCurrentText(point->m_cross);
    m_values[2]->setCurrentText(point->m_na);
    if (QAbstractButton* b = m_style->button(point->m_style)) b->setChecked(true);
    // Compared exactly, in this order: a Default equal to two values shows the first.
    const int which = point->m_default == point->m_tick    ? 1
                      : point->m_default == point->m_cross ? 2
                      : point->m_default == point->m_na    ? 3
                                                           : 0;
    m_default->button(which)->setChecked(true);
    Enable();
    return TRUE;
}

// Enables the value groups the checked style uses. Example: with Cross as the default (id 2),
// switching to style 0 gives used = {true, false, false}, so the cross group is disabled and the
// default falls back to id 0.
void CBooleanPage::Enable() {
    const int style = m_style->checkedId();
    const bool used[3] = {style != 3, style != 0, style == 2};
    for (int i = 0; i < 3; ++i) {
        m_groups[i]->setEnabled(used[i]);
        // A default the style does not show could never be given by a tap.
        if (!used[i] && m_default->checkedId() == i + 1) m_default->button(0)->setChecked(true);
    }
}

void CBooleanPage::OnOK() {
    auto* point = Point<CBooleanPoint>(this);
    if (!point) return;
    // All three values are stored, also those of disabled groups, so a text typed for NA is still
    // there when the style is later changed to one that shows it.
    point->m_tick = m_values[0]->currentText();
    point->m_cross = m_values[1]->currentText();
    point->m_na = m_values[2]->currentText();
    if (m_style->checkedId() >= 0) point->m_style = m_style->checkedId();
    const int which = m_default->checkedId();
    // The point keeps the default as text, not as a button number, and it is read from the combo
    // box at this moment. If Tick is the default and its value was edited from "Yes" to "True",
    // the default becomes "True" as well. No Default is stored as an empty string.
    point->m_default = which > 0 ? m_values[which - 1]->currentText() : QString();
}

// ---- Timestamp ----

CTimestampPage::CTimestampPage() : CPropertiesPage(kDialogId, QStringLiteral("Timestamp")) {
    // The row number is what the point stores as its date format, 0 being no date and 3
    // MM-DD-YYYY. Inserting or reordering rows would change the meaning of points already stored;
    // the same holds for the time rows below.
    m_date =
        Combo(this, kDate,
              {QStringLiteral("No Date"), QStringLiteral("2002-04-20 (YYYY-MM-DD)"),
               QStringLiteral("20-04-2002 (DD-MM-YYYY)"), QStringLiteral("04-20-2002 (MM-DD-YYYY)"),
               QStringLiteral("20-Apr-2002 (DD-MMM-YYYY)")});
    m_time = Combo(this, kTime,
                   {QStringLiteral("No Time"), QStringLiteral("14:52 (HH:MM)"),
                    QStringLiteral("14:52:32 (HH:MM:SS)")});
    m_size = Combo(this, kSize, WidthChoices(10));
    m_autoSet = Made(
        new QCheckBox(QStringLiteral("&Automatically set date/time when page is opened."), this),
        kAutoSet);
    m_noChange =
        Made(new QCheckBox(QStringLiteral("Do &not allow date/time to be changed once set."), this),
             kNoChange);
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("&Date:"), m_date, this), m_date);
    form->addRow(Buddy(QStringLiteral("&Time:"), m_time, this), m_time);
    form->addRow(Buddy(QStringLiteral("Display &Size:"), m_size, this), m_size);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_autoSet);
    layout->addWidget(m_noChange);
    layout->addStretch(1);
}

BOOL CTimestampPage::OnInitDialog() {
    auto* point = Point<CTimestampPoint>(this);
    if (!point) return TRUE;
    ShowIndex(m_date, point->m_dateFormat);
    ShowIndex(m_time, point->m_timeFormat);
    ShowIndex(m_size, point->m_displaySize);
    m_autoSet->setChecked(point->m_autoSet != 0);
    m_noChange->setChecked(point->m_noChange != 0);
    return TRUE;
}

void CTimestampPage::OnOK() {
    auto* point = Point<CTimestampPoint>(this);
    if (!point) return;
    // The stored value goes in along with the combo box, here and for the next two fields, and the
    // result replaces it.
    point->m_dateFormat = ChosenIndex(m_date, point->m_dateFormat);
    point->m_timeFormat = ChosenIndex(m_time, point->m_timeFormat);
    point->m_displaySize = ChosenIndex(m_size, point->m_displaySize);
    point->m_autoSet = m_autoSet->isChecked() ? 1 : 0;
    point->m_noChange = m_noChange->isChecked() ? 1 : 0;
}

// ---- File ----

CFilePage::CFilePage() : CPropertiesPage(kDialogId, QStringLiteral("File")) {
    // Each entry is a filter in the MFC form: pairs of description and patterns separated by bars,
    // with two bars at the end. The whole string is what the point stores, so a new entry has to
    // keep this form.
    m_filter = Combo(this, kFilter,
                     {QStringLiteral("All Files|*.*||"),
                      QStringLiteral("Image Files|*.jpg;*.png;*.gif;*.bmp;*.tif|All Files|*.*||"),
                      QStringLiteral("Document Files|*.doc;*.xls;*.ppt;*.txt|All Files|*.*||"),
                      QStringLiteral("Text Files|*.txt|All Files|*.*||")},
                     true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Buddy(QStringLiteral("File &Type Filter:"), m_filter, this));
    layout->addWidget(m_filter);
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(QStringLiteral("PC"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Pocket PC"), this), 0, 2);
    const char* rows[3] = {"Store files", "Extract files", "Open files"};
    for (int r = 0; r < 3; ++r) {
        // Row 0 and column 0 of the grid hold the headings, hence the + 1 on both positions. In
        // m_checks itself, column 0 is the PC and column 1 the Pocket PC.
        grid->addWidget(new QLabel(QString::fromLatin1(rows[r]), this), r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            m_checks[r][c] = Made(new QCheckBox(this), kChecks[r][c]);
            grid->addWidget(m_checks[r][c], r + 1, c + 1);
        }
    }
    layout->addLayout(grid);
    layout->addStretch(1);
}

BOOL CFilePage::OnInitDialog() {
    auto* point = Point<CFilePoint>(this);
    if (!point) return TRUE;
    m_filter->setCurrentText(point->m_fileTypeFilter);
    // Each of the three fields is a set of bits, one for the desktop and one for the handheld. The
    // order here must match the row labels in the constructor and the pointer array in OnOK.
    const int32_t flags[3] = {point->m_storeFiles, point->m_extractFiles, point->m_openFiles};
    for (int r = 0; r < 3; ++r) {
        m_checks[r][0]->setChecked((flags[r] & kFileOnDesktop) != 0);
        m_checks[r][1]->setChecked((flags[r] & kFileOnHandheld) != 0);
    }
    return TRUE;
}

void CFilePage::OnOK() {
    auto* point = Point<CFilePoint>(this);
    if (!point) return;
    point->m_fileTypeFilter = m_filter->currentText();
    int32_t* flags[3] = {&point->m_storeFiles, &point->m_extractFiles, &point->m_openFiles};
    // Builds each field anew from its two boxes: both checked gives the two bits combined, none
    // gives 0.
    for (int r = 0; r < 3; ++r)
        *flags[r] = (m_checks[r][0]->isChecked() ? kFileOnDesktop : 0) |
                    (m_checks[r][1]->isChecked() ? kFileOnHandheld : 0);
}

// ---- item lists ----

CItemListPage::CItemListPage(UINT dialogId, const QString& caption)
    : CPropertiesPage(dialogId, caption),
      m_list(Made(new QListWidget(this), kList)),
      m_buttons(new QWidget(this)) {
    // Extended selection lets Delete, Up and Down work on several rows at once, while Edit is
    // enabled for exactly one.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* column = new QVBoxLayout(m_buttons);
    column->setContentsMargins(0, 0, 0, 0);
    // The captureless lambdas convert to plain function pointers, so one loop can create and
    // connect all the buttons. Up and Down share OnMove and differ only in its argument.
    const struct {
        const char* text;
        UINT id;
        void (*run)(CItemListPage*);
    } buttons[] = {{"&Add...", kAdd, [](CItemListPage* p) { p->OnAdd(); }},
                   {"&Edit...", kEdit, [](CItemListPage* p) { p->OnEdit(); }},
                   {"&Delete", kDelete, [](CItemListPage* p) { p->OnDelete(); }},
                   {"&Up", kUp, [](CItemListPage* p) { p->OnMove(TRUE); }},
                   {"Do&wn", kDown, [](CItemListPage* p) { p->OnMove(FALSE); }},
                   {"&Import...", kImport, [](CItemListPage* p) { p->OnImport(); }}};
    for (const auto& b : buttons) {
        QPushButton* button = PageButton(QString::fromLatin1(b.text), b.id, m_buttons);
        column->addWidget(button);
        // The function pointer is copied into the lambda because the table and the loop variable
        // are gone by the time a button is clicked.
        QObject::connect(button, &QPushButton::clicked, this, [this, run = b.run] { run(this); });
    }
    column->addStretch(1);
    QObject::connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { EnableButtons(); });
    QObject::connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    // Has to follow the loop above, since EnableButtons looks the buttons up by their ids. With
    // the list still empty it disables Edit, Delete, Up and Down.
    EnableButtons();
}

// Installs the page's layout and hands it to the derived constructor, which puts its own options
// into row 2 across both columns. To be called once per page, as a widget takes only one layout.
QGridLayout* CItemListPage::ListLayout() {
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Items:"), this), 0, 0);
    layout->addWidget(m_list, 1, 0);
    layout->addWidget(m_buttons, 1, 1);
    return layout;
}

void CItemListPage::EnableButtons() {
    const int selected = int(m_list->selectedItems().size());
    Control<QPushButton>(kEdit)->setEnabled(selected == 1);
    for (UINT id : {kDelete, kUp, kDown}) Control<QPushButton>(id)->setEnabled(selected > 0);
}

void CItemListPage::SetRows(const std::vector<QString>& rows) {
    m_list->clear();
    for (const QString& row : rows) m_list->addItem(row);
}

QStringList CItemListPage::Rows() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i) out << m_list->item(i)->text();
    return out;
}

// Runs the item dialog on a text that goes both in and out. The caller's text is written only when
// the dialog was accepted; on FALSE it is untouched. The code-based hint is asked for anew at each
// run, so it follows the state of the page's controls.
BOOL CItemListPage::RunItemDialog(QString* text) {
    CListItemDlg dialog(this);
    dialog.m_text = *text;
    dialog.m_codeBased = CodeBasedHint();
    if (Ui().RunModal(&dialog) != QDialog::Accepted) return FALSE;
    *text = dialog.m_text;
    return TRUE;
}

void CItemListPage::OnAdd() {
    QString text;
    // The derived page places the row: Selection appends it, Drop List puts it at the caret.
    if (RunItemDialog(&text)) InsertNewRow(text);
}

// Edits the row with the caret, not the selection, and is reached by the Edit button as well as by
// a double click. The text changes in place, so the row keeps its position.
void CItemListPage::OnEdit() {
    QListWidgetItem* caret = m_list->currentItem();
    if (!caret) return;
    QString text = caret->text();
    if (RunItemDialog(&text)) caret->setText(text);
}

void CItemListPage::OnDelete() {
    // Deleting a QListWidgetItem also takes it out of its list. The loop is not disturbed, because
    // selectedItems returns a list of its own.
    for (QListWidgetItem* item : m_list->selectedItems()) delete item;
    EnableButtons();
}

// Moves texts between the rows rather than moving the items. All texts and selection states are
// copied first, since the rows are overwritten one after the other. MoveSelectedRows yields, for
// each new position, the old row to take the text from: with A, B, C and the order {1, 0, 2} the
// list becomes B, A, C.
void CItemListPage::OnMove(BOOL up) {
    std::vector<bool> selected;
    QStringList texts;
    for (int i = 0; i < m_list->count(); ++i) {
        selected.push_back(m_list->item(i)->isSelected());
        texts << m_list->item(i)->text();
    }
    const std::vector<int> order = MoveSelectedRows(selected, up);
    // Keeps the selection changes in the loop from running EnableButtons at every row; the call
    // after the loop does it once for the final state.
    const QSignalBlocker block(m_list);
    for (int i = 0; i < int(order.size()); ++i) {
        QListWidgetItem* item = m_list->item(i);
        item->setText(texts[order[size_t(i)]]);
        const bool moved = order[size_t(i)] != i;
        item->setSelected(selected[size_t(i)] && (!moved || KeepsMovedSelected()));
    }
    EnableButtons();
}

// Adds the lines of a text file to the end of the list and keeps the rows already there. Rows are
// appended directly on both pages, without InsertNewRow, so the caret of a Drop List has no
// influence here. A cancelled file dialog gives an empty path and changes nothing.
void CItemListPage::OnImport() {
    const QString path =
        Ui().GetOpenFileName(this, QString::fromLatin1(kImportFilter), QStringLiteral("txt"));
    if (path.isEmpty()) return;
    // Whatever the user named: only a regular file is read, and a FIFO or a
    // device cannot hold the sheet up.
    CFile file;
    if (!file.OpenRegular(path, kMaxItemFileBytes)) {
        AfxMessageBox(IDS_IMPORT_OPEN_FAILED, MB_ICONWARNING);
        return;
    }
    QString line;
    // Blank lines are skipped, so the file's spacing does not turn into empty items.
    while (ReadTextFileLine(file, line))
        if (!line.isEmpty()) m_list->addItem(line);
}

// ---- Selection ----

CSelectionPage::CSelectionPage() : CItemListPage(kDialogId, QStringLiteral("Selection")) {
    m_multiple = Made(new QRadioButton(QStringLiteral("Multiple"), this), kMultiple);
    m_single = Made(new QRadioButton(QStringLiteral("Single"), this), kSingle);
    m_codeBased = Made(new QCheckBox(QStringLiteral("Code-based"), this), kCodeBased);
    QGridLayout* layout = ListLayout();
    auto* options = new QHBoxLayout();
    options->addWidget(m_multiple);
    options->addWidget(m_single);
    options->addWidget(m_codeBased);
    options->addStretch(1);
    layout->addLayout(options, 2, 0, 1, 2);
}

BOOL CSelectionPage::OnInitDialog() {
    auto* point = Point<CSelectionPoint>(this);
    if (!point) return TRUE;
    std::vector<QString> rows;
    for (int i = 0; i < point->GetItemCount(); ++i) rows.push_back(point->GetItem(i)->m_text);
    SetRows(rows);
    (point->m_single ? m_single : m_multiple)->setChecked(true);
    m_codeBased->setChecked(point->m_codeBased != FALSE);
    return TRUE;
}

// Reads the check box and not the point, so the item dialog follows a choice that has not been
// confirmed with OK yet.
BOOL CSelectionPage::CodeBasedHint() const { return m_codeBased->isChecked(); }

void CSelectionPage::InsertNewRow(const QString& text) { List()->addItem(text); }

void CSelectionPage::OnOK() {
    auto* point = Point<CSelectionPoint>(this);
    if (!point) return;
    // The point's items are thrown away and built again from the rows, in the order shown. Nothing
    // is lost by clearing first, because Rows reads the list control and not the point.
    point->RemoveAllItems();
    for (const QString& row : Rows()) point->AddItem(row);
    point->m_single = m_single->isChecked();
    point->m_codeBased = m_codeBased->isChecked();
}

// ---- Drop List ----

CDropListPage::CDropListPage() : CItemListPage(kDialogId, QStringLiteral("Drop List")) {
    // The row numbers are fixed in StyleIndex, StyleFlags and CodeBasedHint; a change to the order
    // here has to be made in all three.
    m_style = Combo(
        this, kStyle,
        {QStringLiteral("Single selection"), QStringLiteral("Single selection, code-based"),
         QStringLiteral("Single selection, editable"),
         QStringLiteral("Single selection, edit & save"), QStringLiteral("Multiple selection"),
         QStringLiteral("Multiple selection, code-based")});
    m_size = Combo(this, kSize, WidthChoices(16));
    QGridLayout* layout = ListLayout();
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("&Style:"), m_style, this), m_style);
    form->addRow(Buddy(QStringLiteral("Si&ze:"), m_size, this), m_size);
    layout->addLayout(form, 2, 0, 1, 2);
}

// Folds four flags into one row of the style box. Multiple is decided first, then editable, and
// code-based counts only where the style is not editable. Example: multiple, editable and
// code-based together give 5, and StyleFlags(5) then returns multiple and code-based without
// editable.
int CDropListPage::StyleIndex(BOOL multiple, BOOL editable, BOOL editAndSave, BOOL codeBased) {
    if (multiple) return codeBased ? 5 : 4;
    if (editable) return editAndSave ? 3 : 2;
    return codeBased ? 1 : 0;
}

// The reverse of StyleIndex. Every flag is written for any index, so none keeps an old value:
// index 3 sets editable and editAndSave and clears the other two. Index -1, no row chosen, clears
// all four.
void CDropListPage::StyleFlags(int index, BOOL* multiple, BOOL* editable, BOOL* editAndSave,
                               BOOL* codeBased) {
    *multiple = index >= 4;
    *editable = index == 2 || index == 3;
    *editAndSave = index == 3;
    *codeBased = index == 1 || index == 5;
}

BOOL CDropListPage::OnInitDialog() {
    auto* point = Point<CDropListPoint>(this);
    if (!point) return TRUE;
    SetRows(point->m_items);
    m_style->setCurrentIndex(
        StyleIndex(point->m_multiple, point->m_editable, point->m_editAndSave, point->m_codeBased));
    ShowIndex(m_size, point->m_size);
    return TRUE;
}

BOOL CDropListPage::CodeBasedHint() const {
    // Rows 1 and 5 are the code-based styles, as in StyleFlags.
    return m_style->currentIndex() == 1 || m_style->currentIndex() == 5;
}

void CDropListPage::InsertNewRow(const QString& text) {
    QListWidget* list = List();
    const int caret = list->currentRow();
    // Before the row with the caret; at the end when no row or the last one has it.
    const int at = caret >= 0 && caret < list->count() - 1 ? caret : list->count();
    list->insertItem(at, text);
    // The new row becomes both the caret and the only selected row, so Edit, Up and Down apply to
    // it at once, and a following Add starts from it.
    list->clearSelection();
    list->setCurrentRow(at);
    list->item(at)->setSelected(true);
}

void CDropListPage::OnOK() {
    auto* point = Point<CDropListPoint>(this);
    if (!point) return;
    point->m_items.clear();
    for (const QString& row : Rows()) point->m_items.push_back(row);
    StyleFlags(m_style->currentIndex(), &point->m_multiple, &point->m_editable,
               &point->m_editAndSave, &point->m_codeBased);
    point->m_size = ChosenIndex(m_size, point->m_size);
}

// ---- Edit ----

CEditPage::CEditPage() : CPropertiesPage(kDialogId, QStringLiteral("Edit")) {
    m_style =
        Combo(this, kStyle, {QStringLiteral("Any text allowed"), QStringLiteral("Numbers only")});
    QStringList sizes;
    // Sixteen widths, from 32 down to 2 characters, fill rows 0 to 15; Single line is row 16, and
    // 2 to 16 lines are rows 17 to 31. The offset of 15 in OnInitDialog and OnOK depends on this
    // count.
    for (int n = 32; n >= 2; n -= 2) sizes << QStringLiteral("%1 characters").arg(n);
    sizes << QStringLiteral("Single line");
    for (int n = 2; n <= 16; ++n) sizes << QStringLiteral("%1 lines").arg(n);
    m_size = Combo(this, kSize, sizes);
    auto spin = [this](UINT id, int low, int high) {
        auto* s = Made(new QSpinBox(this), id);
        s->setRange(low, high);
        return s;
    };
    m_range = Made(new QCheckBox(QStringLiteral("&Range:"), this), kRange);
    m_min = spin(kMin, -10000, 10000);
    m_max = spin(kMax, -10000, 10000);
    m_arrows = Made(new QCheckBox(QStringLiteral("&Up/Down arrows."), this), kArrows);
    m_padTo = spin(kPadTo, 0, 32);
    m_default = Made(new QLineEdit(this), kDefault);
    m_limit = spin(kLimit, 0, 10240);
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("&Style:"), m_style, this), m_style);
    form->addRow(Buddy(QStringLiteral("&Size:"), m_size, this), m_size);
    auto* rangeRow = new QHBoxLayout();
    rangeRow->addWidget(m_min);
    rangeRow->addWidget(new QLabel(QStringLiteral("to"), this));
    rangeRow->addWidget(m_max);
    form->addRow(m_range, rangeRow);
    form->addRow(m_arrows);
    form->addRow(Buddy(QStringLiteral("&Pad to digits:"), m_padTo, this), m_padTo);
    form->addRow(Buddy(QStringLiteral("&Default Value:"), m_default, this), m_default);
    form->addRow(Buddy(QStringLiteral("&Maximum length:"), m_limit, this), m_limit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    // The style box signals changes made by code as well, but the range check box signals clicks
    // only. That is why OnInitDialog ends with its own call of Enable.
    QObject::connect(m_style, &QComboBox::currentIndexChanged, this, [this] { Enable(); });
    QObject::connect(m_range, &QCheckBox::clicked, this, [this] { Enable(); });
}

BOOL CEditPage::OnInitDialog() {
    auto* point = Point<CEditPoint>(this);
    if (!point) return TRUE;
    ShowIndex(m_style, point->m_styleNumbers);
    // The stored size is the row number less 15: -15 is 32 characters, 0 is 2 characters, 1 is a
    // single line, and from there on the number equals the count of lines, up to 16.
    ShowIndex(m_size, point->m_physicalSize + 15);
    m_range->setChecked(point->m_range != FALSE);
    m_min->setValue(point->m_rangeMin);
    m_max->setValue(point->m_rangeMax);
    m_arrows->setChecked(point->m_upDownArrows != FALSE);
    m_padTo->setValue(point->m_padTo);
    m_default->setText(point->m_default);
    m_limit->setValue(point->m_limit);
    Enable();
    return TRUE;
}

// Range, arrows and padding are for the numbers style only, and the limits also need the range box
// checked. Disabling a control keeps its value, and OnOK stores it all the same, so the settings
// return when the style is switched back.
void CEditPage::Enable() {
    const bool numbers = m_style->currentIndex() == 1;
    m_range->setEnabled(numbers);
    m_arrows->setEnabled(numbers);
    m_padTo->setEnabled(numbers);
    m_min->setEnabled(numbers && m_range->isChecked());
    m_max->setEnabled(numbers && m_range->isChecked());
}

// Checks numeric points only; with any text allowed the page can be left freely. A failed check
// shows its message, puts the focus on the field concerned and returns FALSE.
BOOL CEditPage::OnKillActive() {
    if (m_style->currentIndex() != 1) return TRUE;
    const bool range = m_range->isChecked();
    // Must come before the check of the default: with limits of 10 to 5 every number is below 10
    // or above 5, and the user would be told that the default is out of range instead of that the
    // limits are reversed. Equal limits are accepted.
    if (range && m_min->value() > m_max->value()) {
        AfxMessageBox(FormatString(IDS_RANGE_REVERSED, {m_min->value(), m_max->value()}),
                      MB_ICONWARNING);
        m_min->setFocus();
        return FALSE;
    }
    double value = 0;
    if (!ParseWholeNumber(m_default->text(), &value)) {
        AfxMessageBox(IDS_DEFAULT_NOT_NUMERIC, MB_ICONWARNING);
        m_default->setFocus();
        return FALSE;
    }
    // Both limits are included: with 1 to 10, the values 1 and 10 pass and 11 is refused.
    if (range && (value < m_min->value() || value > m_max->value())) {
        AfxMessageBox(FormatString(IDS_DEFAULT_OUT_OF_RANGE, {m_min->value(), m_max->value()}),
                      MB_ICONWARNING);
        m_default->setFocus();
        return FALSE;
    }
    return TRUE;
}

void CEditPage::OnOK() {
    auto* point = Point<CEditPoint>(this);
    if (!point) return;
    point->m_styleNumbers = ChosenIndex(m_style, point->m_styleNumbers);
    // Without a chosen row the index is -1, which would be stored as -16, a size that no row
    // stands for; the stored size is kept instead.
    if (m_size->currentIndex() >= 0) point->m_physicalSize = m_size->currentIndex() - 15;
    point->m_range = m_range->isChecked();
    point->m_rangeMin = m_min->value();
    point->m_rangeMax = m_max->value();
    point->m_upDownArrows = m_arrows->isChecked();
    point->m_default = m_default->text();
    point->m_limit = m_limit->value();
    point->m_padTo = m_padTo->value();
}

// ---- Link ----

CLinkPage::CLinkPage() : CPropertiesPage(kDialogId, QStringLiteral("Link")) {
    m_caption = Made(new QLineEdit(this), kCaption);
    m_pageCheck = Made(new QCheckBox(QStringLiteral("&Page:"), this), kPageCheck);
    m_pages = Made(new QComboBox(this), kPageCombo);
    UsePointComboLook(m_pages);
    m_urlCheck = Made(new QCheckBox(QStringLiteral("&URL:"), this), kUrlCheck);
    m_url = Made(new QLineEdit(this), kUrl);
    m_automatic = Made(
        new QCheckBox(QStringLiteral("Jump &automatically when activated by Logic point."), this),
        kAutomatic);
    QPushButton* colour = PageButton(QStringLiteral("&Colour..."), kColour, this);
    m_swatch = Made(new CColourSwatch(this), kSwatch);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Buddy(QStringLiteral("&Caption:"), m_caption, this), 0, 0);
    grid->addWidget(m_caption, 0, 1, 1, 2);
    grid->addWidget(m_pageCheck, 1, 0);
    grid->addWidget(m_pages, 1, 1, 1, 2);
    grid->addWidget(m_urlCheck, 2, 0);
    grid->addWidget(m_url, 2, 1, 1, 2);
    grid->addWidget(m_automatic, 3, 0, 1, 3);
    grid->addWidget(colour, 4, 0);
    grid->addWidget(m_swatch, 4, 1, Qt::AlignLeft);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);
    setMinimumWidth(340);
    QObject::connect(m_pageCheck, &QCheckBox::clicked, this, [this] { Enable(); });
    QObject::connect(m_urlCheck, &QCheckBox::clicked, this, [this] { Enable(); });
    QObject::connect(colour, &QPushButton::clicked, this, [this] { m_swatch->Choose(); });
    // activated fires only when the user picks a row, so opening the page does not replace the
    // stored caption. Picking a page copies its caption into the link's; the blank row has id 0
    // and leaves the caption alone.
    QObject::connect(m_pages, &QComboBox::activated, this, [this](int row) {
        CQuartoProject* project = Sheet() ? Sheet()->m_project : nullptr;
        const uint32_t id = m_pages->itemData(row).toUInt();
        if (CPage* page = project && id ? project->FindPageByUnique(id) : nullptr)
            m_caption->setText(page->m_caption);
    });
}

BOOL CLinkPage::OnInitDialog() {
    auto* point = Point<CLinkPoint>(this);
    CQuartoProject* project = Sheet() ? Sheet()->m_project : nullptr;
    if (!point || !project) return TRUE;
    m_caption->setText(point->m_caption);
    const QIcon pageIcon(QPixmap::fromImage(DrawIconResource(IDI_PAGE, 16)));
    // The blank row carries id 0, which stands for no page throughout this class. The other rows
    // carry the page's unique number, so a link is matched by that number and not by its position
    // or caption.
    m_pages->addItem(QString(), 0u);
    // Stays -1 when the point has no target or when no page has the stored number. The combo box
    // then shows no choice, and OnKillActive refuses the page for as long as the Page box is
    // checked.
    int chosen = -1;
    for (int i = 0; i < project->GetPageCount(); ++i) {
        CPage* page = project->GetPage(i);
        m_pages->addItem(pageIcon, page->m_caption, page->m_unique);
        if (point->m_targetPage != 0 && page->m_unique == point->m_targetPage)
            chosen = m_pages->count() - 1;
    }
    m_pages->setCurrentIndex(chosen);
    // A point with neither a target nor a URL starts with the Page box checked. A point that has
    // both gets both boxes checked, as the two do not exclude each other.
    m_pageCheck->setChecked(point->m_targetPage != 0 || point->m_url.isEmpty());
    m_urlCheck->setChecked(!point->m_url.isEmpty());
    m_url->setText(point->m_url);
    // The field has the opposite sense of the check box: automatic jumping is stored as 0 and a
    // link without it as 1. OnOK turns it round in the same way.
    m_automatic->setChecked(point->m_visibleOnPage == 0);
    m_swatch->SetColour(point->m_colour);
    Enable();
    return TRUE;
}

void CLinkPage::Enable() {
    m_pages->setEnabled(m_pageCheck->isChecked());
    m_url->setEnabled(m_urlCheck->isChecked());
}

BOOL CLinkPage::OnKillActive() {
    if (m_caption->text().isEmpty()) {
        AfxMessageBox(IDS_NO_CAPTION, MB_ICONINFORMATION);
        m_caption->setFocus();
        return FALSE;
    }
    // Catches the blank row and an empty choice alike: itemData for index -1 is an invalid
    // QVariant, whose toUInt is 0.
    if (m_pageCheck->isChecked() && m_pages->itemData(m_pages->currentIndex()).toUInt() == 0) {
        AfxMessageBox(IDS_NO_JUMP_PAGE, MB_ICONWARNING);
        m_pages->setFocus();
        return FALSE;
    }
    return TRUE;
}

void CLinkPage::OnOK() {
    auto* point = Point<CLinkPoint>(this);
    if (!point) return;
    point->m_caption = m_caption->text();
    // An unchecked box clears its target, whatever its disabled control still shows: the page
    // becomes 0 and the URL below becomes empty. OnInitDialog derives the state of the boxes from
    // exactly these values.
    point->m_targetPage =
        m_pageCheck->isChecked() ? m_pages->itemData(m_pages->currentIndex()).toUInt() : 0;
    point->m_url = m_urlCheck->isChecked() ? m_url->text() : QString();
    point->m_visibleOnPage = m_automatic->isChecked() ? 0 : 1;
    point->m_colour = m_swatch->GetColour();
}
