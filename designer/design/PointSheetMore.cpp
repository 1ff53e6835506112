/*
 * Supplies the type-specific pages of the point sheet for layout, Outlook, math, logic, sketch and
 * custom points. Each constructor only builds controls; OnInitDialog copies the point's fields
 * into them, and apart from the custom page OnOK copies them back, so whatever the user does in
 * between stays in the page. The point is fetched afresh through Point<T> in each handler, and a
 * NULL answer (another type, or no sheet) makes the handler return without touching anything.
 * Combos whose row is the stored value go through ShowIndex and ChosenIndex as a pair, with the
 * same offset on both sides where row and value differ. The custom page has no fields of its own
 * to write: it hands over to the plug-in, which changes the point directly.
 */
#include "designer/design/PointSheetMore.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/CustomPointHost.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/OutlookPoint.h"
#include "core/points/SketchPoint.h"
#include "designer/design/PointSheetControls.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace pointsheet;

namespace {

// The camera and file attachment plug-in's class: a Sketch point may draw over the picture
// such a point holds, as over a File point's.
constexpr CLSID kSnapwellClsid =
    ORDL_GUID(0x6722D125, 0x9222, 0x40E2, 0xAE, 0xE2, 0xB0, 0xA5, 0xB8, 0x6A, 0x4E, 0xC6);

// Gives a null image for empty bytes and for bytes that can't be decoded, so callers need only
// test isNull(). The empty case is settled first, before data() of an empty vector is handed to
// the decoder.
QImage DecodeToImage(const std::vector<BYTE>& bytes) {
    HBITMAP bitmap = nullptr;
    if (bytes.empty() ||
        !DecodeImageBytes(bytes.data(), LONG(bytes.size()), nullptr, nullptr, &bitmap))
        return QImage();
    QImage image = BitmapToImage(bitmap);
    // The decoder's bitmap is a GDI handle that belongs to this function once decoding succeeds;
    // without this call each decoded picture would leave one behind.
    DeleteObject(bitmap);
    return image;
}

// The operator combo: the name at the left in the dialog font, the symbol at the right in
// the project's bold font; an empty item is a black line.
class COperatorDelegate : public QStyledItemDelegate {
public:
    // The bold font is passed in because it depends on the point's visual style, which is known
    // only when the Math page is filled.
    COperatorDelegate(QObject* parent, QFont bold) : QStyledItemDelegate(parent), m_bold(bold) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect r = option.rect;
        // Pen and font are changed below; save and restore keep them from leaking into whatever
        // the view paints next with the same painter.
        p->save();
        // A separator is never drawn as chosen, even when the selection passes over it, so its
        // line stays on the plain background.
        const bool chosen = (option.state & QStyle::State_Selected) && !text.isEmpty();
        p->fillRect(r, option.palette.color(chosen ? QPalette::Highlight : QPalette::Base));
        if (text.isEmpty()) {
            p->setPen(Qt::black);
            p->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
        } else {
            p->setPen(option.palette.color(chosen ? QPalette::HighlightedText : QPalette::Text));
            const QRect inner = r.adjusted(2, 0, -2, 0);
            // The last blank splits name from symbol: "Greater or Equal >=" gives "Greater or
            // Equal" at the left and ">=" at the right. An entry without a blank would give -1,
            // and the whole text would be drawn on both sides, so every non-empty operator entry
            // must hold one.
            const qsizetype blank = text.lastIndexOf(u' ');
            p->setFont(AppNormalFont());
            p->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text.left(blank));
            p->setFont(m_bold);
            p->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, text.mid(blank + 1));
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(200, CPointComboDelegate::kItemHeight);
    }

private:
    QFont m_bold;
};

}  // namespace

// ---- Text ----

CTextPage::CTextPage() : CPropertiesPage(kDialogId, QStringLiteral("Text")) {
    m_text = Made(new QPlainTextEdit(this), kText);
    // Tab moves on to the next control instead of being typed into the text, which keeps the page
    // usable from the keyboard.
    m_text->setTabChangesFocus(true);
    m_formatting =
        Combo(this, kFormatting,
              {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")});
    QPushButton* font = PageButton(QStringLiteral("F&ont..."), kFont, this);
    QPushButton* colour = PageButton(QStringLiteral("&Colour..."), kColour, this);
    m_swatch = Made(new CColourSwatch(this), kSwatch);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    auto* row = new QHBoxLayout();
    row->addWidget(Buddy(QStringLiteral("&Alignment:"), m_formatting, this));
    row->addWidget(m_formatting);
    row->addStretch(1);
    row->addWidget(font);
    row->addWidget(colour);
    row->addWidget(m_swatch);
    layout->addLayout(row);
    setMinimumSize(360, 220);
    QObject::connect(font, &QPushButton::clicked, this, [this] { OnFont(); });
    // The swatch holds the page's working colour: this button and the font dialog both change it,
    // and OnOK reads it from there.
    QObject::connect(colour, &QPushButton::clicked, this, [this] { m_swatch->Choose(); });
}

// Collects the point's separate font fields into one LOGFONT, the form the font dialog works on;
// OnOK takes it apart again. Fields of the LOGFONT that the point doesn't store start at zero.
BOOL CTextPage::OnInitDialog() {
    auto* point = Point<CLayoutPoint>(this);
    if (!point) return TRUE;
    m_text->setPlainText(ToWidgetText(point->m_text));
    ShowIndex(m_formatting, point->m_formatting);
    m_swatch->SetColour(point->m_colour);
    // The zeroing also ends the face name: the copy below brings no terminator of its own, and the
    // name is cut to LF_FACESIZE - 1 units so that at least one zero always remains after it.
    m_font = LOGFONT{};
    m_font.lfHeight = point->m_fontHeight;
    m_font.lfWeight = point->m_bold ? FW_BOLD : FW_NORMAL;
    m_font.lfItalic = point->m_fontItalic ? 1 : 0;
    m_font.lfUnderline = point->m_fontUnderline ? 1 : 0;
    const std::u16string face = point->m_fontName.left(LF_FACESIZE - 1).toStdU16String();
    std::copy(face.begin(), face.end(), m_font.lfFaceName);
    return TRUE;
}

// Works on copies of font and colour, so a cancelled dialog leaves both as they were. The font
// dialog offers a colour too, which is why the swatch is read before and set after.
void CTextPage::OnFont() {
    LOGFONT font = m_font;
    COLORREF colour = m_swatch->GetColour();
    if (!Ui().ChooseFont(this, &font, &colour)) return;
    m_font = font;
    m_swatch->SetColour(colour);
}

void CTextPage::OnOK() {
    auto* point = Point<CLayoutPoint>(this);
    if (!point) return;
    point->m_text = FromWidgetText(m_text->toPlainText());
    // Keeps the stored alignment when the combo shows nothing, that is when the point came with a
    // value outside the three rows.
    point->m_formatting = ChosenIndex(m_formatting, point->m_formatting);
    point->m_colour = m_swatch->GetColour();
    point->m_fontName = QString::fromUtf16(m_font.lfFaceName);
    point->m_fontHeight = m_font.lfHeight;
    // Only a weight of exactly FW_BOLD counts as bold, matching OnInitDialog, which produces no
    // weight but FW_BOLD and FW_NORMAL.
    point->m_bold = m_font.lfWeight == FW_BOLD ? 1 : 0;
    point->m_fontItalic = m_font.lfItalic ? 1 : 0;
    point->m_fontUnderline = m_font.lfUnderline ? 1 : 0;
    // A layout point without a picture is captioned by the start of its text, at most
    // kCaptionLength characters. The test looks at the bytes stored in the point, not at the Image
    // page's working copy, so it depends on whether that page has already written.
    if (point->m_imageData.empty()) point->m_caption = point->m_text.left(kCaptionLength);
}

// ---- Image ----

class CImagePage::Preview : public QWidget {
public:
    // The fixed size is also the size of the image RenderPreview makes, so the picture is drawn at
    // 0, 0 without scaling.
    explicit Preview(CImagePage* page) : QWidget(page), m_page(page) { setFixedSize(240, 140); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, m_page->RenderPreview());
    }

private:
    // Not owned: the page is this widget's parent and deletes it.
    CImagePage* m_page;
};

CImagePage::CImagePage()
    : CPropertiesPage(kDialogId, QStringLiteral("Image")), m_preview(new Preview(this)) {
    SetDlgCtrlID(m_preview, kPreview);
    QPushButton* import = PageButton(QStringLiteral("&Import..."), kImport, this);
    QPushButton* remove = PageButton(QStringLiteral("&Remove"), kRemove, this);
    m_width = Made(new QLabel(this), kWidth);
    m_height = Made(new QLabel(this), kHeight);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_preview, 0, 0, 4, 1);
    grid->addWidget(import, 0, 1, 1, 2);
    grid->addWidget(remove, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Width:"), this), 2, 1);
    grid->addWidget(m_width, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Height:"), this), 3, 1);
    grid->addWidget(m_height, 3, 2);
    grid->setRowStretch(4, 1);
    QObject::connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
    QObject::connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
}

CImagePage::~CImagePage() = default;

// The one place that knows which field holds the picture for each type this page serves. It
// answers the point's own vector, not a copy, so writing through it changes the point at once;
// only OnOK does that.
std::vector<BYTE>* CImagePage::PointBytes() const {
    if (auto* layout = Point<CLayoutPoint>(this)) return &layout->m_imageData;
    if (auto* sketch = Point<CSketchPoint>(this)) return &sketch->m_backgroundImage;
    return nullptr;
}

BOOL CImagePage::OnInitDialog() {
    // From here on the page works on its own copy: Import and Remove change m_bytes, and the point
    // keeps its picture until OnOK.
    if (std::vector<BYTE>* bytes = PointBytes()) m_bytes = *bytes;
    Decode();
    return TRUE;
}

// Brings the decoded picture, both size labels and the preview into line with m_bytes, so it must
// follow every change of m_bytes. Bytes that can't be decoded give empty labels and a white
// preview, while m_bytes itself is left alone.
void CImagePage::Decode() {
    m_picture = DecodeToImage(m_bytes);
    m_width->setText(m_picture.isNull() ? QString() : QString::number(m_picture.width()));
    m_height->setText(m_picture.isNull() ? QString() : QString::number(m_picture.height()));
    m_preview->update();
}

QImage CImagePage::RenderPreview() const {
    QImage out(m_preview->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    if (m_picture.isNull()) return out;
    QPainter p(&out);
    p.setClipRect(out.rect());
    // The picture is centred at its own size, never scaled. In the 240 x 140 preview a 100 x 40
    // picture starts at 70, 50; one 640 wide starts at -200, so its middle 240 columns show and
    // the rest is clipped.
    p.drawImage((out.width() - m_picture.width()) / 2, (out.height() - m_picture.height()) / 2,
                m_picture);
    return out;
}

void CImagePage::OnImport() {
    const QString path =
        Ui().GetOpenFileName(this, QString::fromLatin1(kFilter), QStringLiteral("bmp"));
    // A cancelled file dialog keeps the current picture and the name of an earlier import.
    if (path.isEmpty()) return;
    // The name is forgotten before reading and set again only on success, so a file that could not
    // be read never becomes the caption.
    m_importedName.clear();
    if (ReadPictureFile(path, &m_bytes)) {
        // Cuts after the last separator of either kind: in "C:\pics\logo.bmp" that is position 7,
        // and mid(8) gives "logo.bmp". Without a separator cut is -1 and the whole path is taken
        // as the name.
        const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        m_importedName = path.mid(cut + 1);
    }
    Decode();
}

void CImagePage::OnRemove() {
    m_bytes.clear();
    // Without this, OnOK would still caption the point with the file name of a picture that has
    // just been removed.
    m_importedName.clear();
    Decode();
}

void CImagePage::OnOK() {
    std::vector<BYTE>* bytes = PointBytes();
    if (!bytes) return;
    *bytes = std::move(m_bytes);
    // A moved-from vector has no specified contents, so it is emptied explicitly. The page has
    // given its bytes away at this point and no longer holds a copy.
    m_bytes.clear();
    auto* layout = Point<CLayoutPoint>(this);
    // Only a layout point takes the imported file's name as its caption, and only when a file was
    // imported while the sheet was open; a sketch point keeps the caption it has.
    if (layout && !m_importedName.isEmpty()) layout->m_caption = m_importedName;
}

// ---- Outlook Contacts ----

CContactFieldList::CContactFieldList(QWidget* parent) : QListWidget(parent) {}

// A row outside the list has no item and is ignored.
void CContactFieldList::SetChecked(int row, bool checked) {
    if (QListWidgetItem* it = item(row)) it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// A row outside the list counts as unchecked.
bool CContactFieldList::IsChecked(int row) const {
    QListWidgetItem* it = item(row);
    return it && it->checkState() == Qt::Checked;
}

// The position in this list is the row in the page's list, and the text is the second half of the
// ID name of the point a row stands for. Respelling an entry would stop the page from finding
// points already made for it; the order also decides the order in which new points are created.
const QStringList& COutlookContactsPage::FieldNames() {
    static const QStringList names = {"Anniversary",
                                      "Birthday",
                                      "BusinessFaxNumber",
                                      "CompanyName",
                                      "Department",
                                      "Email1Address",
                                      "MobileTelephoneNumber",
                                      "OfficeLocation",
                                      "PagerNumber",
                                      "BusinessTelephoneNumber",
                                      "JobTitle",
                                      "HomeTelephoneNumber",
                                      "Email2Address",
                                      "Spouse",
                                      "Email3Address",
                                      "Home2TelephoneNumber",
                                      "HomeFaxNumber",
                                      "CarTelephoneNumber",
                                      "AssistantName",
                                      "AssistantTelephoneNumber",
                                      "Children",
                                      "Categories",
                                      "WebPage",
                                      "Business2TelephoneNumber",
                                      "RadioTelephoneNumber",
                                      "FileAs",
                                      "YomiCompanyName",
                                      "YomiFirstName",
                                      "YomiLastName",
                                      "Title",
                                      "FirstName",
                                      "MiddleName",
                                      "LastName",
                                      "Suffix",
                                      "HomeAddressStreet",
                                      "HomeAddressCity",
                                      "HomeAddressState",
                                      "HomeAddressPostalCode",
                                      "HomeAddressCountry",
                                      "OtherAddressStreet",
                                      "OtherAddressCity",
                                      "OtherAddressState",
                                      "OtherAddressPostalCode",
                                      "OtherAddressCountry",
                                      "BusinessAddressStreet",
                                      "BusinessAddressCity",
                                      "BusinessAddressState",
                                      "BusinessAddressPostalCode",
                                      "BusinessAddressCountry",
                                      "Body"};
    return names;
}

COutlookContactsPage::COutlookContactsPage()
    : CPropertiesPage(kDialogId, QStringLiteral("Outlook Contacts")) {
    m_allowNew =
        Made(new QCheckBox(QStringLiteral("Allow &new contacts to be added by the user."), this),
             kAllowNew);
    m_fields = Made(new CContactFieldList(this), kFields);
    // Rows are added in the order of FieldNames(), and the other methods use the row as an index
    // into it. The list must therefore not be sorted or filtered.
    for (const QString& field : FieldNames()) {
        auto* item = new QListWidgetItem(field, m_fields);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Fill these points from the chosen contact:"), this));
    layout->addWidget(m_fields, 1);
    layout->addWidget(m_allowNew);
    setMinimumSize(320, 280);
}

BOOL COutlookContactsPage::OnInitDialog() {
    auto* point = Point<COutlookPoint>(this);
    if (!point) return TRUE;
    m_allowNew->setChecked(point->m_allowNewContacts != 0);
    CheckExistingFields();
    return TRUE;
}

// Ticks the rows whose point exists in the project: with the prefix "Contact.", the row Birthday
// is ticked when "Contact.Birthday" is found. Every row is set, so ticks made by hand are lost;
// callers run it only on the first fill and when the prefix has changed.
void COutlookContactsPage::CheckExistingFields() {
    auto* point = Point<COutlookPoint>(this);
    CQuartoProject* project = point ? point->GetProject() : nullptr;
    if (!project) return;
    // Remembers which prefix the ticks were made for, so that OnSetActive can tell whether they
    // still fit.
    m_prefix = point->FieldPrefix();
    for (int row = 0; row < FieldNames().size(); ++row)
        m_fields->SetChecked(
            row, project->FindPointByName(m_prefix + FieldNames()[row], nullptr) != nullptr);
}

BOOL COutlookContactsPage::OnSetActive() {
    auto* point = Point<COutlookPoint>(this);
    // The ID name may have been changed on General since the page was last shown, and the ticks
    // then describe points of the old name. With the same prefix nothing is read again, so the
    // user's own ticks survive switching between pages.
    if (point && point->FieldPrefix() != m_prefix) CheckExistingFields();
    return TRUE;
}

void COutlookContactsPage::OnOK() {
    auto* point = Point<COutlookPoint>(this);
    CQuartoProject* project = point ? point->GetProject() : nullptr;
    CPage* page = point ? point->GetPage() : nullptr;
    if (!project || !page) return;
    point->m_allowNewContacts = m_allowNew->isChecked() ? 1 : 0;
    // The prefix as General left it: a name changed there was written at once.
    const QString prefix = point->FieldPrefix();
    // The points to remove are collected first, because the question must name all of them before
    // one is touched. Answering No keeps them all, and the creation of new points below still goes
    // ahead.
    std::vector<CBasePoint*> unchecked;
    QString names;
    for (int row = 0; row < FieldNames().size(); ++row) {
        CBasePoint* existing = project->FindPointByName(prefix + FieldNames()[row], nullptr);
        // A name such as "Contact.Body" is itself prefix + field: the point being edited
        // is never one of those it removes.
        if (existing && existing != point && !m_fields->IsChecked(row)) {
            unchecked.push_back(existing);
            names += existing->m_name + QStringLiteral("\n");
        }
    }
    // Removing a point leaves whatever refers to it without its target: the user decides.
    if (!unchecked.empty() && AfxMessageBox(FormatString(IDS_REMOVE_CONTACT_POINTS, {names}),
                                            MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // Each point is removed from the page it lies on, which need not be the page of the point
        // being edited, since the search runs over the project.
        for (CBasePoint* p : unchecked)
            if (p->GetPage()) p->GetPage()->RemovePoint(p);
    }
    // New points come at the end of the page in the order of the fields.
    for (int row = 0; row < FieldNames().size(); ++row) {
        const QString name = prefix + FieldNames()[row];
        // Creates only what is ticked and not there yet, so pressing OK again with the same ticks
        // adds nothing. Points kept by answering No are unticked and are passed over here as well.
        if (!m_fields->IsChecked(row) || project->FindPointByName(name, nullptr)) continue;
        // A field whose point can't be created is skipped and the others are still made.
        if (CBasePoint* created = page->CreatePoint(POINT_EDIT, -1)) {
            created->m_name = name;
            // The caption is the bare field name with a colon, as in "Birthday:", while the ID
            // name carries the prefix.
            created->m_caption = FieldNames()[row] + u':';
        }
    }
}

// ---- Math ----

const QStringList& CMathPage::Operators() {
    // Each entry is a name, a blank and the symbol; the symbol is whatever follows the last blank,
    // so it may not contain one itself. An empty entry is a separator. COperatorDelegate and
    // OperatorInsertion both rely on this form.
    static const QStringList items = {"Exponent ^",
                                      "Multiply *",
                                      "Divide /",
                                      "Modulus %",
                                      "Add +",
                                      "Subtract -",
                                      "",
                                      "Greater Than >",
                                      "Less Than <",
                                      "Greater or Equal >=",
                                      "Less or Equal <=",
                                      "Equal =",
                                      "Not Equal !=",
                                      "Logical And &",
                                      "Logical Or |",
                                      "If/Else ?x:y",
                                      "",
                                      "Absolute abs",
                                      "Inverse inv",
                                      "Integer int",
                                      "Square Root sqrt",
                                      "Log10 log",
                                      "Natural Log ln",
                                      "Exponential exp",
                                      "",
                                      "Sine sin",
                                      "Cosine cos",
                                      "Tangent tan",
                                      "Arcsine asin",
                                      "Arccosine acos",
                                      "Arctan atan",
                                      "Convert deg2rad",
                                      "Convert rad2deg"};
    return items;
}

// Turns a combo entry into the text put into the expression. A symbol starting with a letter or
// digit is a function and gets brackets: "Square Root sqrt" gives "sqrt()". Others go in as they
// are: "Greater or Equal >=" gives ">=" and "If/Else ?x:y" gives "?x:y". A separator gives an
// empty text.
QString CMathPage::OperatorInsertion(const QString& item) {
    if (item.isEmpty()) return QString();
    const QString symbol = item.mid(item.lastIndexOf(u' ') + 1);
    const QChar first = symbol.isEmpty() ? QChar() : symbol.at(0);
    return first.isLetterOrNumber() ? symbol + QStringLiteral("()") : symbol;
}

CMathPage::CMathPage() : CPropertiesPage(kDialogId, QStringLiteral("Math")) {
    m_expression = Made(new QPlainTextEdit(this), kExpression);
    m_expression->setTabChangesFocus(true);
    m_points = Made(new QComboBox(this), kPoints);
    UsePointComboLook(m_points);
    m_operators = Combo(this, kOperators, Operators());
    // Rows run one ahead of the stored accuracy: "Best" is row 0 for -1, "Integer" row 1 for 0, "1
    // digit" row 2 for 1, up to row 7 for 6. OnInitDialog adds the one and OnOK takes it off, so a
    // new entry must keep this sequence.
    QStringList accuracy{QStringLiteral("Best"), QStringLiteral("Integer")};
    for (int n = 1; n <= 6; ++n) accuracy << QStringLiteral("%1 digit").arg(n);
    m_accuracy = Combo(this, kAccuracy, accuracy);
    m_size = Combo(this, kSize, WidthChoices(10));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Buddy(QStringLiteral("&Expression:"), m_expression, this));
    layout->addWidget(m_expression, 1);
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("Insert &Point:"), m_points, this), m_points);
    form->addRow(Buddy(QStringLiteral("Insert &Operator:"), m_operators, this), m_operators);
    form->addRow(Buddy(QStringLiteral("&Decimal Accuracy:"), m_accuracy, this), m_accuracy);
    form->addRow(Buddy(QStringLiteral("&Size:"), m_size, this), m_size);
    layout->addLayout(form);
    setMinimumSize(360, 260);
    // activated comes only from a choice by the user, not from setCurrentIndex, so the handlers
    // can reset their combo to -1 without being called again.
    QObject::connect(m_points, &QComboBox::activated, this, [this](int r) { ChoosePoint(r); });
    QObject::connect(m_operators, &QComboBox::activated, this,
                     [this](int r) { ChooseOperator(r); });
}

BOOL CMathPage::OnInitDialog() {
    auto* point = Point<CMathPoint>(this);
    if (!point) return TRUE;
    CVisualStyle* style = point->GetVisualStyle();
    // The delegate is made here and not in the constructor because its bold font comes from the
    // point's visual style; without a style or a bold font the program's own bold font stands in.
    // The combo is its parent and deletes it.
    m_operators->setItemDelegate(new COperatorDelegate(
        m_operators, style && style->m_boldFont ? FontToQFont(style->m_boldFont) : AppBoldFont()));
    // The combo serves as an insertion menu, not as a setting, so it starts with nothing chosen.
    m_operators->setCurrentIndex(-1);
    FillPointCombo(m_points, point);
    m_expression->setPlainText(ToWidgetText(point->m_expression));
    ShowIndex(m_size, point->m_size);
    ShowIndex(m_accuracy, point->m_decimalAccuracy + 1);
    m_expression->setFocus();
    // With the caret at the end, the first point or operator picked is added after the existing
    // expression instead of before it.
    m_expression->moveCursor(QTextCursor::End);
    return TRUE;
}

// Inserts at the caret, replacing any selected text. The focus returns to the expression even when
// there was nothing to insert, so typing can go on after a pick from either combo.
void CMathPage::Insert(const QString& text) {
    if (!text.isEmpty()) m_expression->insertPlainText(text);
    m_expression->setFocus();
}

void CMathPage::ChoosePoint(int row) {
    if (CBasePoint* p = PointOfRow(m_points, row)) Insert(p->m_name);
    // Clears the choice so that the same point can be picked again and the combo never looks like
    // a stored setting. Picking the separator inserts nothing and only ends here.
    m_points->setCurrentIndex(-1);
}

void CMathPage::ChooseOperator(int row) {
    if (row >= 0 && row < m_operators->count())
        Insert(OperatorInsertion(m_operators->itemText(row)));
    m_operators->setCurrentIndex(-1);
}

void CMathPage::OnOK() {
    auto* point = Point<CMathPoint>(this);
    if (!point) return;
    point->m_expression = FromWidgetText(m_expression->toPlainText());
    point->m_size = ChosenIndex(m_size, point->m_size);
    // The fallback has to be in row terms, hence the + 1 inside and the - 1 outside. A stored 9
    // would need row 9 + 1 = 10, which doesn't exist, so nothing is shown and 10 - 1 = 9 is
    // written back unchanged.
    point->m_decimalAccuracy = ChosenIndex(m_accuracy, point->m_decimalAccuracy + 1) - 1;
}

// ---- Logic ----

CLogicPage::CLogicPage() : CPropertiesPage(kDialogId, QStringLiteral("Logic")) {
    m_condition = Made(new QComboBox(this), kCondition);
    UsePointComboLook(m_condition);
    // The row is what the point stores as its test, so the order is part of the saved data:
    // entries may be reworded but not moved.
    m_test = Combo(this, kTest,
                   {QStringLiteral("is equal to"), QStringLiteral("is not equal to"),
                    QStringLiteral("is less than"), QStringLiteral("is greater than"),
                    QStringLiteral("is <= than"), QStringLiteral("is >= than"),
                    QStringLiteral("contains"), QStringLiteral("doesn't contain")});
    const QStringList outputs{QStringLiteral("True"), QStringLiteral("False"),
                              QStringLiteral("Yes"),  QStringLiteral("No"),
                              QStringLiteral("1"),    QStringLiteral("0")};
    // This combo and the three output combos are editable and stored as text; their entries are
    // only suggestions, and their order carries no meaning.
    m_testValue = Combo(this, kTestValue,
                        {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("True"),
                         QStringLiteral("False"), QStringLiteral("Yes"), QStringLiteral("No")},
                        true);
    m_show = Made(new QListWidget(this), kShow);
    m_show->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_show->setIconSize(QSize(16, 16));
    // Lets the page see the list's keys before the list does; eventFilter turns most of them into
    // a toggle.
    m_show->installEventFilter(this);
    // The order true, false, indeterminate is the meaning of the indexes 0, 1 and 2 of m_outputs,
    // which OnInitDialog, OnOK and the labels below all use.
    const UINT ids[3] = {kTrue, kFalse, kIndeterminate};
    for (int i = 0; i < 3; ++i) m_outputs[i] = Combo(this, ids[i], outputs, true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Buddy(QStringLiteral("If &Point:"), m_condition, this), 0, 0);
    grid->addWidget(m_condition, 0, 1);
    grid->addWidget(m_test, 1, 1);
    grid->addWidget(m_testValue, 2, 1);
    grid->addWidget(Buddy(QStringLiteral("Then &Show Points:"), m_show, this), 3, 0, 1, 2);
    grid->addWidget(m_show, 4, 0, 1, 2);
    auto* form = new QFormLayout();
    form->addRow(Buddy(QStringLiteral("&True value:"), m_outputs[0], this), m_outputs[0]);
    form->addRow(Buddy(QStringLiteral("&False value:"), m_outputs[1], this), m_outputs[1]);
    form->addRow(Buddy(QStringLiteral("I&ndeterminate value:"), m_outputs[2], this), m_outputs[2]);
    grid->addLayout(form, 5, 0, 1, 2);
    grid->setRowStretch(4, 1);
    setMinimumSize(360, 340);
    QObject::connect(m_show, &QListWidget::itemDoubleClicked, this, [this] { ToggleSelected(); });
    QObject::connect(m_condition, &QComboBox::activated, this, [this](int row) {
        // A row without a point is the separator; choosing it leaves the combo empty, which OnOK
        // stores as no condition point.
        if (row >= 0 && !PointOfRow(m_condition, row)) m_condition->setCurrentIndex(-1);
    });
}

// Returning true ends the key's handling, so the list doesn't also act on it, for example by
// searching for a typed letter. Shift and Control are let through because the list's extended
// selection is built with them, Tab and Backtab so that the focus can leave.
bool CLogicPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_show && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Moving through the list stays moving; any other key toggles.
        if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End &&
            key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Tab &&
            key != Qt::Key_Backtab && key != Qt::Key_Shift && key != Qt::Key_Control) {
            ToggleSelected();
            return true;
        }
    }
    return CPropertiesPage::eventFilter(watched, event);
}

// The mark itself is the kMarkRole flag; the red text and the overlay on the icon only show it.
// The item must already carry its point under Qt::UserRole, since the icon is made from that.
void CLogicPage::SetMarked(QListWidgetItem* item, bool marked) {
    item->setData(kMarkRole, marked);
    item->setForeground(marked ? QColor(255, 0, 0) : palette().color(QPalette::Text));
    item->setIcon(PointIcon(ShownPoint(item), marked ? 1 : 0));
}

// The pointer was put there by OnInitDialog and is not owned by the item.
CBasePoint* CLogicPage::ShownPoint(const QListWidgetItem* item) {
    return static_cast<CBasePoint*>(item->data(Qt::UserRole).value<void*>());
}

bool CLogicPage::IsMarked(int row) const {
    QListWidgetItem* item = m_show->item(row);
    return item && item->data(kMarkRole).toBool();
}

// Each selected row flips on its own: with one marked and one unmarked row selected, the two swap
// their states instead of both becoming marked.
void CLogicPage::ToggleSelected() {
    for (QListWidgetItem* item : m_show->selectedItems())
        SetMarked(item, !item->data(kMarkRole).toBool());
}

BOOL CLogicPage::OnInitDialog() {
    auto* point = Point<CLogicPoint>(this);
    CPage* page = point ? point->GetPage() : nullptr;
    if (!page) return TRUE;
    for (int i = 0; i < page->GetPointCount(); ++i) {
        CBasePoint* p = page->GetPoint(i);
        // A logic point can't show or hide itself, so it gets no row. List rows therefore don't
        // match page indexes; the point is read from the item instead.
        if (p == point) continue;
        QString text;
        p->GetDisplayName(text, FALSE);
        auto* item = new QListWidgetItem(text, m_show);
        // Must come before SetMarked, which reads the point back to choose the icon.
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(p));
        const auto& shown = point->m_showPoints;
        SetMarked(item, std::find(shown.begin(), shown.end(), p->m_unique) != shown.end());
    }
    FillPointCombo(m_condition, point);
    // The condition point is stored by name, so the row is found by its text; asking PointOfRow
    // first keeps the separator from matching. Unlike the points to show, it may lie on another
    // page.
    for (int row = 0; row < m_condition->count(); ++row)
        if (PointOfRow(m_condition, row) && m_condition->itemText(row) == point->m_conditionPoint)
            m_condition->setCurrentIndex(row);
    ShowIndex(m_test, point->m_test);
    m_testValue->setCurrentText(point->m_testValue);
    m_outputs[0]->setCurrentText(point->m_trueValue);
    m_outputs[1]->setCurrentText(point->m_falseValue);
    m_outputs[2]->setCurrentText(point->m_indeterminateValue);
    return TRUE;
}

// Asks before the page is left when a marked point is already shown by another logic point of the
// same page, since both would then decide about it. Cancel keeps the user on the page, OK accepts
// the sharing.
BOOL CLogicPage::OnKillActive() {
    auto* point = Point<CLogicPoint>(this);
    CPage* page = point ? point->GetPage() : nullptr;
    if (!page) return TRUE;
    QString lines;
    for (int i = 0; i < page->GetPointCount(); ++i) {
        auto* other = dynamic_cast<CLogicPoint*>(page->GetPoint(i));
        if (!other || other == point || other->m_showPoints.empty()) continue;
        // One line is added for each pair of other logic point and marked row, so a point shared
        // with two others is listed twice.
        for (uint32_t id : other->m_showPoints)
            for (int row = 0; row < m_show->count(); ++row)
                if (IsMarked(row) && ShownPoint(m_show->item(row))->m_unique == id)
                    lines += m_show->item(row)->text() + QStringLiteral("\r\n");
    }
    if (lines.isEmpty()) return TRUE;
    return AfxMessageBox(LoadString(IDS_SHARED_DEPENDENTS) + lines,
                         MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void CLogicPage::OnOK() {
    auto* point = Point<CLogicPoint>(this);
    if (!point) return;
    point->m_test = ChosenIndex(m_test, point->m_test);
    point->m_testValue = m_testValue->currentText();
    point->m_trueValue = m_outputs[0]->currentText();
    point->m_falseValue = m_outputs[1]->currentText();
    point->m_indeterminateValue = m_outputs[2]->currentText();
    // A combo with nothing chosen writes an empty name, so a condition is removed that way and not
    // kept as the ChosenIndex fields are.
    point->m_conditionPoint =
        m_condition->currentIndex() >= 0 ? m_condition->currentText() : QString();
    // The list is rebuilt from the marks in row order, which is page order. Points are kept by
    // their m_unique number, not by name, so renaming one doesn't break the link.
    point->m_showPoints.clear();
    for (int row = 0; row < m_show->count(); ++row)
        if (IsMarked(row)) point->m_showPoints.push_back(ShownPoint(m_show->item(row))->m_unique);
}

// ---- Sketch ----

CSketchPage::CSketchPage() : CPropertiesPage(kDialogId, QStringLiteral("Sketch")) {
    QStringList canvas{QStringLiteral("Single line")};
    // Row n stands for n + 1 lines, from row 0 for a single line to row 7 for 8 lines; the stored
    // size is the number of lines.
    for (int n = 2; n <= 6; ++n) canvas << QStringLiteral("%1 lines").arg(n);
    canvas << QStringLiteral("7 lines (full)") << QStringLiteral("8 lines");
    m_canvas = Combo(this, kCanvas, canvas);
    m_clearing = Combo(this, kClearing,
                       {QStringLiteral("Can't be cleared"), QStringLiteral("Tap and hold")});
    m_palette = Combo(this, kPalette,
                      {QStringLiteral("No palette (black)"), QStringLiteral("Four colours"),
                       QStringLiteral("Eight colours")});
    m_background = Made(new QComboBox(this), kBackground);
    UsePointComboLook(m_background);
    auto* form = new QFormLayout(this);
    form->addRow(Buddy(QStringLiteral("&Canvas Size:"), m_canvas, this), m_canvas);
    form->addRow(Buddy(QStringLiteral("C&learing:"), m_clearing, this), m_clearing);
    form->addRow(Buddy(QStringLiteral("Colour &Palette:"), m_palette, this), m_palette);
    form->addRow(Buddy(QStringLiteral("&Background:"), m_background, this), m_background);
    setMinimumWidth(320);
}

BOOL CSketchPage::OnInitDialog() {
    auto* point = Point<CSketchPoint>(this);
    CQuartoProject* project = point ? point->GetProject() : nullptr;
    if (!project) return TRUE;
    // Rows count from 0 and lines from 1: a stored 7 shows row 6, "7 lines (full)". OnOK adds the
    // one back.
    ShowIndex(m_canvas, point->m_canvasSize - 1);
    ShowIndex(m_clearing, point->m_clearing);
    ShowIndex(m_palette, point->m_colourPalette);
    // "None" must stay the first row, because OnOK reads row 0 as no background whatever its text
    // says.
    m_background->addItem(QStringLiteral("None"), QVariant::fromValue<void*>(nullptr));
    m_background->setCurrentIndex(0);
    // Pictures are offered from all pages of the project, in page and point order, and not just
    // from the sketch's own page.
    for (int j = 0; j < project->GetPageCount(); ++j) {
        CPage* page = project->GetPage(j);
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* p = page->GetPoint(i);
            auto* host = dynamic_cast<CCustomPointHost*>(p);
            const bool picture = p->m_typeCode == POINT_FILE ||
                                 (host && IsEqualGUID(host->m_classId, kSnapwellClsid));
            if (!picture) continue;
            m_background->addItem(PointIcon(p), p->m_name, QVariant::fromValue<void*>(p));
            // The stored name is matched without regard to case. An unnamed point is listed but
            // never preselected; otherwise an empty stored name, which means no background, would
            // choose it.
            if (p->m_name.compare(point->m_backgroundPoint, Qt::CaseInsensitive) == 0 &&
                !p->m_name.isEmpty())
                m_background->setCurrentIndex(m_background->count() - 1);
        }
    }
    return TRUE;
}

void CSketchPage::OnOK() {
    auto* point = Point<CSketchPoint>(this);
    if (!point) return;
    // For a size without a row the fallback is the stored value less one, so a stored 9 becomes 8
    // and is written back as 9.
    point->m_canvasSize = ChosenIndex(m_canvas, point->m_canvasSize - 1) + 1;
    point->m_clearing = ChosenIndex(m_clearing, point->m_clearing);
    point->m_colourPalette = ChosenIndex(m_palette, point->m_colourPalette);
    const int row = m_background->currentIndex();
    // The row is -1 when OnInitDialog found no project and never filled the combo; the stored name
    // is then left as it is.
    if (row >= 0) point->m_backgroundPoint = row == 0 ? QString() : m_background->itemText(row);
}

// ---- Custom ----

CCustomPage::CCustomPage() : CPropertiesPage(kDialogId, QStringLiteral("Custom")) {
    QPushButton* properties = PageButton(QStringLiteral("&Properties..."), kProperties, this);
    m_classId = Made(new QLabel(this), kClassId);
    m_className = Made(new QLabel(this), kClassName);
    m_icon = Made(new QLabel(this), kIcon);
    m_icon->setFixedSize(32, 32);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_className, 0, 1);
    grid->addWidget(m_classId, 1, 1);
    grid->addWidget(properties, 2, 1, Qt::AlignLeft);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(320);
    QObject::connect(properties, &QPushButton::clicked, this, [this] { OnProperties(); });
}

BOOL CCustomPage::OnInitDialog() {
    auto* host = Point<CCustomPointHost>(this);
    if (!host) return TRUE;
    m_classId->setText(QString::fromStdU16String(GuidToString(host->m_classId)));
    // Without a running program object only the class id is shown; name and icon come from its
    // plug-in tables.
    if (COrdlApp* app = COrdlApp::Instance()) {
        const QString key = COrdlApp::PluginClassText(host->m_classId);
        // A plug-in that isn't in the tables gives an empty name and image 0, and 0 is taken as
        // having no icon, so the page still opens for it.
        m_className->setText(app->PluginNameByClass().value(key));
        const int image = app->PluginImageByClass().value(key, 0);
        if (image != 0) m_icon->setPixmap(QPixmap::fromImage(PointImage(image)));
    }
    return TRUE;
}

// The first time the page is shown the plug-in's own dialog opens by itself; later visits leave
// that to the Properties button. The flag is set before the call, so the page being activated
// again while the dialog is up doesn't open a second one, and a cancelled dialog isn't offered
// again.
BOOL CCustomPage::OnSetActive() {
    if (!m_configured) {
        m_configured = TRUE;
        OnProperties();
    }
    return TRUE;
}

void CCustomPage::OnProperties() {
    auto* host = Point<CCustomPointHost>(this);
    // When Configure reports that nothing was applied, the sheet stays as it was and can still be
    // cancelled.
    if (!host || !host->Configure()) return;
    m_applied = TRUE;
    // The plug-in has already changed the point and the page holds nothing to restore it from, so
    // Cancel may no longer promise to undo.
    if (Sheet()) Sheet()->CancelToClose();
}
