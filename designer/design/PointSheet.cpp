/*
 * Builds and runs the properties sheet of a point, and holds rules and widgets for its tabs: ID
 * names, number parsing, row moves, point combos and a colour swatch. EditPointProperties
 * registers the message texts, picks the tabs by the point's type code and stores the point in the
 * sheet. The General and Guidance tabs load from that point in OnInitDialog and write to it in
 * OnOK; General also refuses bad input in OnKillActive. InstallPointSheet puts EditPointProperties
 * into the design hooks, from where it can be called.
 */
#include "designer/design/PointSheet.h"
#include "designer/design/PointSheetControls.h"
#include "designer/design/PointSheetMore.h"
#include "designer/design/PointSheetPages.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "designer/design/DesignHooks.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// ---- strings ----

void RegisterPointSheetStrings() {
    // Texts with %i or %s are formats: a caller must supply arguments of that type, in the order
    // they appear. The reversed range message, for example, takes the minimum first and the
    // maximum second.
    RegisterStringTable(
        kHostStringModule,
        {
            {IDS_INVALID_ID_NAME,
             "You have not specified a valid ID name.  An unique ID name is required for each "
             "point so that it can be identified."},
            {IDS_ID_NAME_IN_USE,
             "The ID name you have specified is already in use by another point.  Each point "
             "must have a unique ID name assigned to it for identification."},
            {IDS_DEFAULT_NOT_NUMERIC,
             "The default value you have specified is not numeric.  Please enter a numeric "
             "default value."},
            {IDS_DEFAULT_OUT_OF_RANGE,
             "The default value you have specified is outside the range (%i to %i).  Please "
             "enter a default value within the range."},
            {IDS_NO_JUMP_PAGE,
             "You have created a page jump link, but have not selected a page to jump to."},
            {IDS_IMPORT_OPEN_FAILED, "Unable to open the import file."},
            {IDS_SHARED_DEPENDENTS,
             "Some of the points you selected as dependent on this logic point are also "
             "dependent on other logic points on the page.  This may cause unexpected "
             "results.\n\nIf a point needs to be controlled by two conditions, it is "
             "recommended that a hidden math point be used to combine the conditions and then "
             "operate a single logic point.\n\nClick OK to ignore and continue, or Cancel to "
             "correct.\n\nThe following points have other controlling logic points:\n"},
            {IDS_RANGE_REVERSED,
             "The range you have specified starts above its end: the minimum (%i) is greater "
             "than the maximum (%i).  Please enter a minimum that is not above the maximum."},
            {IDS_REMOVE_CONTACT_POINTS,
             "The contact fields you have unchecked remove these points from the project:\n\n"
             "%s\nAny references to them will no longer work.  Remove them?"},
        });
}

// ---- shared rules ----

QString IdFromCaption(const QString& caption) {
    // Keeps ASCII letters and digits and stops at the first '<', so markup and what follows it
    // never reach the name. "Room 2 (left)" gives "Room2left" and "Size<b>" gives "Size". The
    // result is empty when nothing usable comes before the '<', and it may begin with a digit.
    QString id;
    for (QChar c : caption) {
        if (c == u'<') break;
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
            id += c;
    }
    return id;
}

BOOL IsValidIdName(const QString& name) {
    // Only the listed characters are refused; the space is among them, the underscore and the full
    // stop are not. An empty name passes, so a caller that needs a name must test for that
    // separately.
    static const QString kRefused = QStringLiteral(" ^*/+-,\\!@#%&()=[]{}<>'\";:?");
    for (QChar c : name)
        if (kRefused.contains(c)) return FALSE;
    return TRUE;
}

// Accepts a fraction as well as a whole number: "-2,5" gives -2.5. Empty text counts as 0. On
// FALSE *out is left untouched, so the caller's earlier value survives.
BOOL ParseWholeNumber(const QString& text, double* out) {
    // number = ["-"] (digits [sep [digits]] | sep digits); sep = "." | ","
    if (text.isEmpty()) {
        *out = 0;
        return TRUE;
    }
    qsizetype i = 0;
    if (text.at(0) == u'-') ++i;
    qsizetype intDigits = 0, fracDigits = 0, sep = -1;
    // One pass counts the digits on each side of the separator. A second separator, a sign after
    // the first place, a blank or an exponent ends it with FALSE.
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= u'0' && c <= u'9') {
            (sep < 0 ? intDigits : fracDigits)++;
        } else if ((c == u'.' || c == u',') && sep < 0) {
            sep = i;
        } else {
            return FALSE;
        }
    }
    // Refuses "-", "." and "-,", which have a valid shape but no digit.
    if (intDigits + fracDigits == 0) return FALSE;
    // A comma followed by exactly three digits could be a thousands group, so "1,234" is refused
    // instead of being read as 1.234. "1,23", ",234" and "1.234" are not ambiguous in this way and
    // pass.
    if (sep >= 0 && text.at(sep) == u',' && intDigits > 0 && fracDigits == 3) return FALSE;
    QString c = text;
    if (sep >= 0) c[sep] = u'.';
    bool ok = false;
    const double v = c.toDouble(&ok);  // the C locale: "." is the point
    if (!ok) return FALSE;
    *out = v;
    return TRUE;
}

// Moves the selected rows one place and returns the new order, where order[new row] is the old
// row. The flags in selected move along, so they fit the new order afterwards. Rows 1 and 2
// selected out of four, moved up, give the order 1, 2, 0, 3 with rows 0 and 1 selected.
std::vector<int> MoveSelectedRows(std::vector<bool>& selected, BOOL up) {
    const int n = int(selected.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    auto swap = [&](int a, int b) {
        std::swap(order[size_t(a)], order[size_t(b)]);
        // vector<bool> hands out proxies instead of bool references, so the flags are exchanged
        // through a plain bool.
        const bool t = selected[size_t(a)];
        selected[size_t(a)] = selected[size_t(b)];
        selected[size_t(b)] = t;
    };
    if (up) {
        // Going from the top, a selected row frees its place before the next one is looked at, so
        // a block moves as one. A block already at the top stays, because its first row has no row
        // above and the others have a selected one.
        for (int i = 1; i < n; ++i)
            if (selected[size_t(i)] && !selected[size_t(i - 1)]) swap(i, i - 1);
    } else {
        // The mirror case runs from the bottom for the same reason. Rows 0 and 1 selected out of
        // three give the order 2, 0, 1.
        for (int i = n - 2; i >= 0; --i)
            if (selected[size_t(i)] && !selected[size_t(i + 1)]) swap(i, i + 1);
    }
    return order;
}

// ---- the combo look ----

void CPointComboDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QRect r = option.rect;
    painter->save();
    // A separator row is a line across the middle with no icon or text. This branch leaves early,
    // so it restores the painter itself.
    if (index.data(kSeparatorRole).toBool()) {
        painter->fillRect(r, option.palette.color(QPalette::Base));
        painter->setPen(Qt::black);
        const int y = r.top() + r.height() / 2;
        painter->drawLine(r.left(), y, r.right(), y);
        painter->restore();
        return;
    }
    const bool chosen = (option.state & QStyle::State_Selected) != 0;
    painter->fillRect(r, option.palette.color(chosen ? QPalette::Highlight : QPalette::Base));
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull())
        icon.paint(painter, QRect(r.left() + 1, r.top() + 1, 16, 16), Qt::AlignCenter,
                   chosen ? QIcon::Selected : QIcon::Normal);
    painter->setPen(option.palette.color(chosen ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(AppNormalFont());
    // The text starts 19 pixels in: 1 of margin, 16 of icon and 2 of gap. Another 2 stay free on
    // the right, which makes the 21 taken off here and added in sizeHint; the two must change
    // together.
    const QRect text(r.left() + 19, r.top(), r.width() - 21, r.height());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize CPointComboDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The width is what the text needs (the drop-down is never wider than it must be).
    return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 21, kItemHeight);
}

void UsePointComboLook(QComboBox* combo) {
    // The combo is the delegate's parent and deletes it. Each combo gets its own delegate.
    combo->setItemDelegate(new CPointComboDelegate(combo));
    combo->setIconSize(QSize(16, 16));
}

// Gives a null image when there is no application object or no image list, so callers must test
// for it as PointIcon does.
QImage PointImage(int index, UINT flags) {
    COrdlApp* app = COrdlApp::Instance();
    HIMAGELIST images = app ? app->GetPointImages() : nullptr;
    return images ? ImageList_GetImage(images, index, flags) : QImage();
}

QIcon PointIcon(CBasePoint* point, int overlay) {
    if (!point) return QIcon();
    const QImage image = PointImage(point->GetImageIndex(), INDEXTOOVERLAYMASK(overlay));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// Lists the named points a user can pick: first those of the point's own page without the point
// itself, then a separator, then those of the other pages in page order. Each row carries the raw
// point pointer, so the list must be filled again once a point is deleted.
void FillPointCombo(QComboBox* combo, CBasePoint* point) {
    // Clearing and adding change the current row; without the block, handlers would run on a half
    // filled list.
    const QSignalBlocker block(combo);
    combo->clear();
    CPage* own = point ? point->GetPage() : nullptr;
    CQuartoProject* project = own ? own->GetProject() : nullptr;
    if (!project) return;
    auto add = [combo](CBasePoint* p) {
        combo->addItem(PointIcon(p), p->m_name, QVariant::fromValue<void*>(p));
    };
    for (int i = 0; i < own->GetPointCount(); ++i) {
        CBasePoint* p = own->GetPoint(i);
        if (p != point && !p->m_name.isEmpty()) add(p);
    }
    // The separator's data is a null pointer, so PointOfRow answers null for it just as for a row
    // out of range. It is added even if no other page has a named point.
    combo->addItem(QString(), QVariant::fromValue<void*>(nullptr));
    combo->setItemData(combo->count() - 1, true, CPointComboDelegate::kSeparatorRole);
    for (int j = 0; j < project->GetPageCount(); ++j) {
        CPage* page = project->GetPage(j);
        if (page == own) continue;
        for (int i = 0; i < page->GetPointCount(); ++i)
            if (CBasePoint* p = page->GetPoint(i); !p->m_name.isEmpty()) add(p);
    }
    // The first item added to an empty combo becomes current. This undoes it, so nothing is chosen
    // until the caller or the user picks a row.
    combo->setCurrentIndex(-1);
}

CBasePoint* PointOfRow(const QComboBox* combo, int row) {
    if (row < 0 || row >= combo->count()) return nullptr;
    return static_cast<CBasePoint*>(combo->itemData(row).value<void*>());
}

// ---- swatch and buttons ----

CColourSwatch::CColourSwatch(QWidget* parent) : QWidget(parent) { setFixedSize(40, 20); }

void CColourSwatch::SetColour(COLORREF colour) {
    m_colour = colour;
    update();
}

BOOL CColourSwatch::Choose() {
    // The dialog works on a copy, so a cancelled choice leaves m_colour as it was.
    COLORREF colour = m_colour;
    if (!Ui().ChooseColor(this, &colour)) return FALSE;
    SetColour(colour);
    return TRUE;
}

void CColourSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorRefToQColor(m_colour));
}

QPushButton* PageButton(const QString& text, UINT id, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    SetDlgCtrlID(b, id);
    // Push buttons in a dialog are auto-default in Qt, and Enter could press this one instead of
    // OK.
    b->setAutoDefault(false);
    return b;
}

// ---- General ----

using pointsheet::Buddy;
using pointsheet::Point;

CPointGeneralPage::CPointGeneralPage()
    : CPropertiesPage(kDialogId, QStringLiteral("General")),
      m_captionEdit(new QLineEdit(this)),
      m_nameEdit(new QLineEdit(this)) {
    SetDlgCtrlID(m_captionEdit, kCaption);
    SetDlgCtrlID(m_nameEdit, kName);
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("&Caption:"), m_captionEdit, this), m_captionEdit);
    form->addRow(Buddy(QStringLiteral("&ID Name:"), m_nameEdit, this), m_nameEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // The position in this table is the index into m_checks. OnInitDialog and OnOK list the
    // point's flags in the same order, and OnInitDialog disables 0 to 2 by number, so a new entry
    // has to be added in all these places.
    const std::pair<const char*, UINT> checks[] = {{"&Bold", kBold},
                                                   {"&Required", kRequired},
                                                   {"Visible on &Page", kVisible},
                                                   {"Include in &Data Store", kDataStore},
                                                   {"Retain Session &Value", kRetain}};
    for (size_t i = 0; i < std::size(checks); ++i) {
        m_checks[i] = new QCheckBox(QString::fromLatin1(checks[i].first), this);
        SetDlgCtrlID(m_checks[i], checks[i].second);
        layout->addWidget(m_checks[i]);
    }
    layout->addStretch(1);
    setMinimumSize(320, 240);
    QObject::connect(m_captionEdit, &QLineEdit::textChanged, this,
                     [this](const QString& text) { OnCaptionChanged(text); });
}

BOOL CPointGeneralPage::OnInitDialog() {
    CBasePoint* point = Point<CBasePoint>(this);
    if (!point) return TRUE;
    // Filling the edit emits textChanged. The flag makes OnCaptionChanged ignore it, so loading
    // does not derive a name.
    m_loading = true;
    m_captionEdit->setText(point->m_caption);
    m_nameEdit->setText(point->m_name);
    // The stored caption is the starting point for the comparison in OnCaptionChanged: a stored
    // name that matches it goes on following the caption, another one is left alone.
    m_lastCaption = point->m_caption;
    m_loading = false;
    const int32_t flags[] = {point->m_bold, point->m_required, point->m_visibleOnPage,
                             point->m_includeInDataStore, point->m_retainSessionValue};
    for (size_t i = 0; i < std::size(flags); ++i) m_checks[i]->setChecked(flags[i] != 0);
    if (point->m_typeCode == POINT_LOGIC) {
        // A Logic point is never seen: only its name matters.
        m_captionEdit->setEnabled(false);
        m_checks[0]->setEnabled(false);
        m_checks[1]->setEnabled(false);
        m_checks[2]->setEnabled(false);
        m_nameEdit->setFocus();
    }
    return TRUE;
}

// With the caption "Room" and the name "Room", typing on to "Room 2" makes the name "Room2". A
// name "R1" differs from what the old caption gives and stays. An empty name beside an empty
// caption counts as matching, so a new point gets its name while the caption is typed.
void CPointGeneralPage::OnCaptionChanged(const QString& caption) {
    if (m_loading) return;
    // The ID name follows the caption until the user gives it a name of their own.
    if (m_nameEdit->text() == IdFromCaption(m_lastCaption))
        m_nameEdit->setText(IdFromCaption(caption));
    // Kept up to date even when the name does not follow, because the next comparison needs the
    // caption just before the change.
    m_lastCaption = caption;
}

BOOL CPointGeneralPage::OnKillActive() {
    CBasePoint* point = Point<CBasePoint>(this);
    if (!point) return TRUE;
    const bool logic = point->m_typeCode == POINT_LOGIC;
    const QString name = m_nameEdit->text();
    // The first failed test decides the message and the control that gets the focus. The order is
    // caption, forbidden characters, name in use, empty name. A Logic point may leave both caption
    // and name empty, but a name it does have must still be valid and unused.
    UINT refusal = 0;
    QLineEdit* focus = m_nameEdit;
    if (!logic && m_captionEdit->text().isEmpty()) {
        refusal = IDS_NO_CAPTION;
        focus = m_captionEdit;
    } else if (!IsValidIdName(name)) {
        refusal = IDS_INVALID_ID_NAME;
    } else if (!name.isEmpty() && point->GetProject() &&
               point->GetProject()->FindPointByName(name, point)) {
        refusal = IDS_ID_NAME_IN_USE;
    } else if (!logic && name.isEmpty()) {
        refusal = IDS_INVALID_ID_NAME;
    }
    if (refusal) {
        AfxMessageBox(refusal, MB_ICONINFORMATION);
        focus->setFocus();
        return FALSE;
    }
    if (point->m_typeCode == POINT_OUTLOOK && point->m_name != name) {
        // The Outlook Contacts page names its points after the new name, so it is written
        // now; the project is marked so that the change is not lost unsaved on Cancel.
        point->m_name = name;
        if (CQuartoProject* project = point->GetProject()) project->SetModified();
    }
    return TRUE;
}

void CPointGeneralPage::OnOK() {
    CBasePoint* point = Point<CBasePoint>(this);
    if (!point) return;
    // Nothing is checked here: the tests are in OnKillActive. Disabled boxes are written back too,
    // with the values loaded from the point.
    point->m_name = m_nameEdit->text();
    point->m_caption = m_captionEdit->text();
    int32_t* flags[] = {&point->m_bold, &point->m_required, &point->m_visibleOnPage,
                        &point->m_includeInDataStore, &point->m_retainSessionValue};
    for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = m_checks[i]->isChecked() ? 1 : 0;
}

// ---- Guidance ----

CPointGuidancePage::CPointGuidancePage()
    : CPropertiesPage(kDialogId, QStringLiteral("Guidance")), m_helpEdit(new QPlainTextEdit(this)) {
    SetDlgCtrlID(m_helpEdit, kHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_helpEdit);
}

BOOL CPointGuidancePage::OnInitDialog() {
    CBasePoint* point = Point<CBasePoint>(this);
    if (!point) return TRUE;
    // An empty help shows the example text, and OnOK turns an unchanged example back into an empty
    // help.
    const QString help = point->m_help.isEmpty() ? LoadString(IDS_GUIDANCE_EXAMPLE) : point->m_help;
    m_helpEdit->setPlainText(ToWidgetText(help));
    return TRUE;
}

void CPointGuidancePage::OnOK() {
    CBasePoint* point = Point<CBasePoint>(this);
    if (!point) return;
    const QString help = FromWidgetText(m_helpEdit->toPlainText());
    point->m_help = help == LoadString(IDS_GUIDANCE_EXAMPLE) ? QString() : help;
}

// ---- the sheet ----

BOOL EditPointProperties(CBasePoint* point) {
    if (!point) return FALSE;
    RegisterPointSheetStrings();
    // Every page is made; only those of the type go into the sheet.
    CPointGeneralPage general;
    // The pages are locals declared before the sheet, so they are destroyed after it and the
    // pointers it was given stay valid for its whole life.
    CPointGuidancePage guidance;
    CBooleanPage boolean;
    CTimestampPage timestamp;
    CFilePage file;
    CSelectionPage selection;
    CEditPage edit;
    CDropListPage dropList;
    CLinkPage link;
    CTextPage text;
    CImagePage image;
    COutlookContactsPage contacts;
    CMathPage math;
    CLogicPage logic;
    CSketchPage sketch;
    CCustomPage custom;

    std::vector<CPropertyPage*> pages;
    // The order in each list is the tab order, and the second entry is the one that Shift opens. A
    // type code not listed here gets no sheet and returns FALSE.
    switch (point->m_typeCode) {
    case POINT_BOOLEAN: pages = {&general, &boolean, &guidance}; break;
    case POINT_SELECTION: pages = {&general, &selection, &guidance}; break;
    case POINT_EDIT: pages = {&general, &edit, &guidance}; break;
    case POINT_DROPLIST: pages = {&general, &dropList, &guidance}; break;
    case POINT_LINK: pages = {&link}; break;
    case POINT_TIMESTAMP: pages = {&general, &timestamp, &guidance}; break;
    case POINT_LAYOUT: pages = {&text, &image, &guidance}; break;
    case POINT_OUTLOOK: pages = {&general, &contacts, &guidance}; break;
    case POINT_MATH: pages = {&general, &math, &guidance}; break;
    case POINT_LOGIC: pages = {&general, &logic}; break;
    case POINT_SKETCH: pages = {&general, &sketch, &image, &guidance}; break;
    case POINT_CUSTOM: pages = {&general, &custom, &guidance}; break;
    case POINT_FILE: pages = {&general, &file, &guidance}; break;
    default: return FALSE;
    }
    // Shift (or a Logic point) opens the second page; a Link point has only one.
    const BOOL second = Ui().IsShiftDown() || point->m_typeCode == POINT_LOGIC;
    // The start index is held to the last page: a Link point with Shift down gives min(1, 0) = 0,
    // a Logic point gives min(1, 1) = 1.
    const UINT start = std::min<UINT>(second ? 1 : 0, UINT(pages.size() - 1));
    CPropertiesSheet sheet(QStringLiteral(" Point Properties"), nullptr, start);
    // The tabs reach the point through the sheet, so this is set before DoModal. A point without a
    // page leaves the project null as well.
    sheet.m_page = point->GetPage();
    sheet.m_project = sheet.m_page ? sheet.m_page->GetProject() : nullptr;
    sheet.m_point = point;
    for (CPropertyPage* page : pages) sheet.AddPage(page);
    // Once the plug-in applied its settings the sheet could only be closed: the point has
    // changed either way.
    return sheet.DoModal() == IDOK || custom.Applied();
}

void InstallPointSheet(BOOL install) {
    // The hook is a single function pointer: installing replaces what it held, and FALSE clears
    // it, so callers of the hook must expect null.
    DesignPointHooks().editPointProperties = install ? EditPointProperties : nullptr;
}
