/*
 * Shows a project's properties in a three-page sheet and writes the edits back when the user
 * accepts. EditProjectProperties hands the project to the sheet, and the pages reach it through
 * Sheet()->m_project. OnInitDialog copies the project's values into controls or page members, the
 * handlers change only those copies, and OnOK stores them. The Visual Style page keeps its
 * colours, fonts and encoded image bytes in members, since no control holds them, and its preview
 * widget calls back into the page to be drawn. Without a project, or a style on that page, loading
 * and storing do nothing.
 */
#include "designer/design/ProjectSheet.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace {
// Pairs of description and patterns separated by "|", closed by "||"; patterns within one entry
// are separated by ";".
const char* const kImageFilter =
    "Image Files|*.bmp;*.jpg;*.jpeg|Bitmap Files|*.bmp|JPEG Files|*.jpg;*.jpeg|All Files|*.*||";
// The box the default header is centred in and cropped to. In the 260 by 90 preview it starts at
// (10, 15).
constexpr int kDefaultAreaWidth = 240, kDefaultAreaHeight = 60;

QLineEdit* AddEdit(QFormLayout* form, QWidget* parent, const char* label, UINT id) {
    auto* edit = new QLineEdit(parent);
    SetDlgCtrlID(edit, id);
    auto* l = new QLabel(QString::fromLatin1(label), parent);
    l->setBuddy(edit);
    form->addRow(l, edit);
    return edit;
}

QCheckBox* AddCheck(QVBoxLayout* layout, QWidget* parent, const char* text, UINT id) {
    auto* check = new QCheckBox(QString::fromLatin1(text), parent);
    SetDlgCtrlID(check, id);
    layout->addWidget(check);
    return check;
}

QPushButton* AddButton(QWidget* parent, const char* text, UINT id) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    SetDlgCtrlID(b, id);
    // Qt makes push buttons in a dialog auto-default, so Enter could press one of these instead of
    // the sheet's default button.
    b->setAutoDefault(false);
    return b;
}

// Gives a null image when the bytes do not decode, which RenderPreview tests for. The bitmap
// handle belongs to this function and is deleted before the return, so the result must not depend
// on it.
QImage Decode(const std::vector<BYTE>& bytes) {
    HBITMAP bitmap = nullptr;
    if (!DecodeImageBytes(bytes.data(), LONG(bytes.size()), nullptr, nullptr, &bitmap))
        return QImage();
    QImage image = BitmapToImage(bitmap);
    DeleteObject(bitmap);
    return image;
}
}  // namespace

// ---- Information ----

CProjectInformationPage::CProjectInformationPage()
    : CPropertiesPage(kDialogId, QStringLiteral("Information")) {
    auto* form = new QFormLayout(this);
    // The index in m_edits is the only link between an edit and its project field. OnInitDialog
    // and OnOK list the fields in this same order, so a new or moved edit must change in all three
    // places.
    m_edits[0] = AddEdit(form, this, "&Title:", kTitle);
    m_edits[1] = AddEdit(form, this, "&Company:", kCompany);
    m_edits[2] = AddEdit(form, this, "&Author:", kAuthor);
    m_edits[3] = AddEdit(form, this, "C&opyright:", kCopyright);
    m_edits[4] = AddEdit(form, this, "&Web:", kWeb);
    setMinimumWidth(340);
}

BOOL CProjectInformationPage::OnInitDialog() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    if (!p) return TRUE;
    const QString* fields[] = {&p->m_title, &p->m_company, &p->m_author, &p->m_copyright,
                               &p->m_webUrl};
    for (int i = 0; i < 5; ++i) m_edits[i]->setText(*fields[i]);
    return TRUE;
}

void CProjectInformationPage::OnOK() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    if (!p) return;
    QString* fields[] = {&p->m_title, &p->m_company, &p->m_author, &p->m_copyright, &p->m_webUrl};
    // Texts are stored exactly as typed, with no trimming or checking; an emptied edit empties the
    // field.
    for (int i = 0; i < 5; ++i) *fields[i] = m_edits[i]->text();
}

// ---- Options ----

CProjectOptionsPage::CProjectOptionsPage() : CPropertiesPage(kDialogId, QStringLiteral("Options")) {
    auto* layout = new QVBoxLayout(this);
    m_readOnly = AddCheck(layout, this,
                          "&Read Only - Once a session has been completed, the data cannot be "
                          "edited later.",
                          kReadOnly);
    m_startMenu = AddCheck(layout, this,
                           "Show in &Start Menu - The project name will appear on the Pocket "
                           "PC's start menu.",
                           kStartMenu);
    m_lockPathway =
        AddCheck(layout, this, "Lock &Data Pathway - Changes are not allowed.", kLockPathway);
    auto* group = new QGroupBox(QStringLiteral("Session List Columns"), this);
    auto* grid = new QGridLayout(group);
    m_columns = new QLineEdit(group);
    SetDlgCtrlID(m_columns, kColumns);
    m_insert = new QComboBox(group);
    SetDlgCtrlID(m_insert, kInsertPoint);
    m_insert->setIconSize(QSize(16, 16));
    auto* label = new QLabel(QStringLiteral("Insert &Point:"), group);
    label->setBuddy(m_insert);
    grid->addWidget(m_columns, 0, 0, 1, 2);
    grid->addWidget(label, 1, 0);
    grid->addWidget(m_insert, 1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
    // The activated signal comes only from a user's choice, also when the same item is chosen
    // again. Setting the index to -1 in code therefore does not call InsertPoint again.
    QObject::connect(m_insert, &QComboBox::activated, this, [this](int i) { InsertPoint(i); });
}

BOOL CProjectOptionsPage::OnInitDialog() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    if (!p) return TRUE;
    m_readOnly->setChecked(p->m_readOnly != 0);
    m_startMenu->setChecked(p->m_showInStartMenu != 0);
    m_lockPathway->setChecked(p->m_lockDataPathway != 0);
    m_columns->setText(p->m_sessionListColumns);
    COrdlApp* app = COrdlApp::Instance();
    // Without an application object or image list the points are still listed, just without icons.
    HIMAGELIST images = app ? app->GetPointImages() : nullptr;
    // Keeps the combo silent while it is emptied and refilled.
    const QSignalBlocker block(m_insert);
    m_insert->clear();
    for (int i = 0; i < p->GetPageCount(); ++i) {
        CPage* page = p->GetPage(i);
        for (int j = 0; j < page->GetPointCount(); ++j) {
            CBasePoint* point = page->GetPoint(j);
            // The name is what gets inserted into the columns text, so a point without one has
            // nothing to offer. Equal names on different pages are listed once for each point.
            if (point->m_name.isEmpty()) continue;
            QIcon icon;
            if (images)
                icon = QIcon(
                    QPixmap::fromImage(ImageList_GetImage(images, point->GetImageIndex(), 0)));
            // The item also carries the point's address, which the combo does not own; InsertPoint
            // works from the item text.
            m_insert->addItem(icon, point->m_name, QVariant::fromValue<void*>(point));
        }
    }
    // Adding the first item to an empty combo selects it. Clearing the selection lets the combo
    // act as a menu with nothing chosen.
    m_insert->setCurrentIndex(-1);
    return TRUE;
}

void CProjectOptionsPage::InsertPoint(int index) {
    if (index < 0 || index >= m_insert->count()) return;
    // With "Name;" in the edit and the caret at its end, choosing Date gives "Name;Date;".
    // Selected text is replaced, and the caret ends up after the semicolon, ready for the next
    // choice.
    m_columns->insert(m_insert->itemText(index) + u';');
    m_insert->setCurrentIndex(-1);
}

void CProjectOptionsPage::OnOK() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    if (!p) return;
    p->m_readOnly = m_readOnly->isChecked() ? 1 : 0;
    p->m_showInStartMenu = m_startMenu->isChecked() ? 1 : 0;
    p->m_lockDataPathway = m_lockPathway->isChecked() ? 1 : 0;
    p->m_sessionListColumns = m_columns->text();
}

// ---- Visual Style ----

class CImagePreview : public QWidget {
public:
    // Keeps a plain pointer to the page, separate from the widget's parent, because the page's
    // constructor moves the widget into a group box afterwards. The widget stays a descendant of
    // the page, so the page outlives it.
    explicit CImagePreview(CVisualStylePage* page) : QWidget(page), m_page(page) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // RenderPreview sizes its image to this widget, so drawing at the origin covers it.
        // Nothing is cached: a change to the images shows once update() is called.
        p.drawImage(0, 0, m_page->RenderPreview());
    }

private:
    CVisualStylePage* m_page;
};

CVisualStylePage::CVisualStylePage() : CPropertiesPage(kDialogId, QStringLiteral("Visual Style")) {
    auto* layout = new QVBoxLayout(this);
    auto* fonts = new QGroupBox(QStringLiteral("Colours and Fonts"), this);
    auto* row = new QHBoxLayout(fonts);
    QPushButton* background = AddButton(fonts, "Background...", kBackground);
    QPushButton* text = AddButton(fonts, "Text...", kText);
    QPushButton* captions = AddButton(fonts, "Captions...", kCaptions);
    row->addWidget(background);
    row->addWidget(text);
    row->addWidget(captions);
    layout->addWidget(fonts);
    auto* graphics = new QGroupBox(QStringLiteral("Graphics"), this);
    auto* grid = new QGridLayout(graphics);
    m_graphics = new QComboBox(graphics);
    SetDlgCtrlID(m_graphics, kGraphics);
    m_graphics->addItem(QStringLiteral("Header Image"));
    m_graphics->addItem(QStringLiteral("Background Pattern"));
    QPushButton* import = AddButton(graphics, "Import...", kImport);
    QPushButton* remove = AddButton(graphics, "Remove", kRemove);
    m_preview = new CImagePreview(this);
    m_preview->setParent(graphics);
    SetDlgCtrlID(m_preview, kPreview);
    m_preview->setFixedSize(260, 90);
    grid->addWidget(m_graphics, 0, 0);
    grid->addWidget(import, 0, 1);
    grid->addWidget(remove, 0, 2);
    grid->addWidget(m_preview, 1, 0, 1, 3, Qt::AlignCenter);
    layout->addWidget(graphics);
    layout->addStretch(1);
    QObject::connect(background, &QPushButton::clicked, this, [this] { OnBackground(); });
    QObject::connect(text, &QPushButton::clicked, this, [this] { OnTextFont(); });
    QObject::connect(captions, &QPushButton::clicked, this, [this] { OnCaptionFont(); });
    QObject::connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
    QObject::connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // Switching between header and pattern changes what ChosenImage returns, so the preview has to
    // be redrawn.
    QObject::connect(m_graphics, &QComboBox::currentIndexChanged, this,
                     [this] { m_preview->update(); });
}

CVisualStylePage::~CVisualStylePage() = default;

BOOL CVisualStylePage::OnInitDialog() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    CVisualStyle* style = p ? p->GetVisualStyle() : nullptr;
    if (!style) return TRUE;
    m_backgroundColour = style->m_backgroundColour;
    m_textColour = style->m_textColour;
    m_captionColour = style->m_captionColour;
    m_textFace = style->m_textFace;
    m_textSize = style->m_textSize;
    m_captionFace = style->m_captionFace;
    m_captionSize = style->m_captionSize;
    // Slot 0 is the header and slot 1 the background pattern, matching the combo's item order and
    // ChosenImage.
    m_images[0] = style->GetTitleImage();
    m_images[1] = style->GetBackgroundImage();
    m_graphics->setCurrentIndex(0);
    return TRUE;
}

// No selection (-1) counts as the header, so the result is always a valid index into m_images.
int CVisualStylePage::ChosenImage() const { return m_graphics->currentIndex() == 1 ? 1 : 0; }

void CVisualStylePage::OnBackground() {
    // The dialog works on a local copy, so cancelling leaves the page's colour alone.
    COLORREF colour = m_backgroundColour;
    if (Ui().ChooseColor(this, &colour)) m_backgroundColour = colour;
}

void CVisualStylePage::ChooseFontFor(QString* face, int32_t* size, COLORREF* colour) {
    LOGFONT lf{};
    // In a LOGFONT a negative height means character height, a positive one cell height. Size 12
    // goes in as -12 and comes back through labs as 12, whichever sign the dialog returns.
    lf.lfHeight = -*size;
    lf.lfWeight = FW_NORMAL;
    // Cutting the name to LF_FACESIZE - 1 characters leaves room for the terminating zero, which
    // the zeroed structure already provides.
    const std::u16string f = face->left(LF_FACESIZE - 1).toStdU16String();
    std::copy(f.begin(), f.end(), lf.lfFaceName);
    COLORREF c = *colour;
    // Face, size and colour are replaced together after OK; a cancelled dialog changes none of
    // them.
    if (!Ui().ChooseFont(this, &lf, &c)) return;
    *face = QString::fromUtf16(lf.lfFaceName);
    *size = int32_t(std::labs(lf.lfHeight));
    *colour = c;
}

void CVisualStylePage::OnTextFont() { ChooseFontFor(&m_textFace, &m_textSize, &m_textColour); }

void CVisualStylePage::OnCaptionFont() {
    ChooseFontFor(&m_captionFace, &m_captionSize, &m_captionColour);
}

void CVisualStylePage::OnImport() {
    const QString path =
        Ui().GetOpenFileName(this, QString::fromLatin1(kImageFilter), QStringLiteral("bmp"));
    // An empty path means no file was chosen, and the current image stays.
    if (path.isEmpty()) return;
    ReadPictureFile(path, &m_images[ChosenImage()]);
    m_preview->update();
}

void CVisualStylePage::OnRemove() {
    // Only the page's copy is emptied; the style keeps its image until OnOK.
    m_images[ChosenImage()].clear();
    m_preview->update();
}

QImage CVisualStylePage::RenderPreview() const {
    QImage out(m_preview->size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.setClipRect(out.rect());
    const int which = ChosenImage();
    QImage image = Decode(m_images[which]);
    if (!image.isNull()) {
        // Images are drawn unscaled. One 300 pixels wide in the 260 pixel preview starts at -20,
        // so 20 pixels are cut from each side. A pattern that does not decode leaves the preview
        // white.
        p.drawImage((out.width() - image.width()) / 2, (out.height() - image.height()) / 2, image);
    } else if (which == 0) {
        // The default header, centred in the area a handheld's title takes.
        HBITMAP bitmap = LoadResourceBitmap(IDB_TITLE);
        // If the resource cannot be loaded the title is a null image, and drawing it has no
        // effect.
        const QImage title = bitmap ? BitmapToImage(bitmap) : QImage();
        if (bitmap) DeleteObject(bitmap);
        const QRect area((out.width() - kDefaultAreaWidth) / 2,
                         (out.height() - kDefaultAreaHeight) / 2, kDefaultAreaWidth,
                         kDefaultAreaHeight);
        // Replaces the clip set above, so a title larger than the area is cropped to it rather
        // than to the whole preview.
        p.setClipRect(area.intersected(out.rect()));
        p.drawImage(area.center().x() - title.width() / 2, area.center().y() - title.height() / 2,
                    title);
    }
    return out;
}

void CVisualStylePage::OnOK() {
    CQuartoProject* p = Sheet() ? Sheet()->m_project : nullptr;
    CVisualStyle* style = p ? p->GetVisualStyle() : nullptr;
    if (!style) return;
    style->m_backgroundColour = m_backgroundColour;
    style->m_textColour = m_textColour;
    style->m_captionColour = m_captionColour;
    style->m_textFace = m_textFace;
    style->m_textSize = m_textSize;
    style->m_captionFace = m_captionFace;
    style->m_captionSize = m_captionSize;
    // The bytes are handed over, not kept: after OK both slots are empty and ImageBytes returns
    // nothing. Clearing them below makes that certain, whatever the setters left behind.
    style->SetTitleImage(std::move(m_images[0]));
    style->SetBackgroundImage(std::move(m_images[1]));
    m_images[0].clear();
    m_images[1].clear();
    // Comes last, once the colours, fonts and both images are in the style.
    style->Build();
}

BOOL EditProjectProperties(CQuartoProject* project) {
    if (!project) return FALSE;
    CProjectInformationPage information;
    CProjectOptionsPage options;
    CVisualStylePage visual;
    CPropertiesSheet sheet(QStringLiteral("Project Properties for "), nullptr, 0);
    // Must be set before DoModal, because the pages look the project up when they load and when
    // they store. A null here would show empty pages and save nothing.
    sheet.m_project = project;
    sheet.AddPage(&information);
    sheet.AddPage(&options);
    sheet.AddPage(&visual);
    return sheet.DoModal() == IDOK;
}
