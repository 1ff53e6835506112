/*
 * Dresses the designer's property sheet with the dialog font, an icon, a title and a button pair
 * on the left, chosen from the object pointers set on the sheet. CPropertySheet::DoModal drives
 * it: the start page is activated first, so OnPageActivated gives that page its font before
 * OnInitDialog dresses the frame. The pointers have to be set before DoModal, since OnInitDialog
 * reads them only then.
 */
#include "designer/shell/PropertiesSheet.h"

#include "core/BasePoint.h"
#include "core/QuartoProject.h"
#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "platform/win/Gdi.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>

namespace {
constexpr UINT kPageIcon = 142, kPathwayIcon = 132, kProjectIcon = 146;
constexpr int kOkX = 6, kCancelGap = 11;
const char* const kMarked = "ordlFontSet";
}  // namespace

void SetDialogFont(QWidget* control) {
    if (!control || control->property("keepsFont").toBool()) return;
    control->setFont(AppNormalFont());
    // A child that is a window of its own, such as a popup, is left alone with everything below
    // it.
    for (QObject* child : control->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) SetDialogFont(w);
}

CPropertiesSheet::CPropertiesSheet() = default;

CPropertiesSheet::CPropertiesSheet(const QString& caption, QWidget* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage) {}

CPropertiesSheet::CPropertiesSheet(UINT captionId, QWidget* parent, UINT selectPage)
    : CPropertySheet(captionId, parent, selectPage) {}

CPropertiesSheet* CPropertiesSheet::Of(const CPropertyPage* page) {
    return page ? dynamic_cast<CPropertiesSheet*>(page->GetSheet()) : nullptr;
}

void CPropertiesSheet::SetIcon(const QImage& image, IconSize size) {
    m_iconImage = image;
    // A null image records kNone whatever size was asked for, and the window icon stays as it was.
    m_iconSize = image.isNull() ? IconSize::kNone : size;
    if (!image.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

BOOL CPropertiesSheet::OnInitDialog() {
    CPropertySheet::OnInitDialog();
    setFont(AppNormalFont());
    if (TabBar()) TabBar()->setFont(AppNormalFont());
    for (int id : {kOk, kCancel, kApply, kHelp})
        if (QPushButton* b = GetButton(id)) b->setFont(AppNormalFont());

    QString title = GetCaption();
    // The order matters because the pointers overlap: a point sheet has its page and project set
    // too, so testing m_project first would give it the project's icon and title.
    if (m_point) {
        // The generic image of the type, a custom point's too.
        COrdlApp* app = COrdlApp::Instance();
        HIMAGELIST images = app ? app->GetPointImages() : nullptr;
        SetIcon(images ? ImageList_GetImage(images, m_point->m_typeCode, 0) : QImage(),
                IconSize::kSmall);
        title = QString::fromLatin1(m_point->m_typeName) + GetCaption();
    } else if (m_page) {
        SetIcon(DrawIconResource(kPageIcon, 16), IconSize::kSmall);
    } else if (m_pathway) {
        SetIcon(DrawIconResource(kPathwayIcon, 32), IconSize::kLarge);
        if (m_project) title += m_project->m_title;
    } else if (m_project) {
        SetIcon(DrawIconResource(kProjectIcon, 32), IconSize::kLarge);
        title += m_project->m_title;
    }
    setWindowTitle(title);

    // OK and Cancel go to the left of the button row; Apply and Help are not used.
    if (QPushButton* apply = GetButton(kApply)) apply->hide();
    if (QPushButton* help = GetButton(kHelp)) help->hide();
    if (QPushButton* ok = GetButton(kOk)) {
        MoveButton(kOk, kOkX);
        // With the base class's 75-pixel buttons, OK covers x = 6 to 80 and Cancel starts at 75 +
        // 11 = 86.
        MoveButton(kCancel, ok->width() + kCancelGap);
    }
    return TRUE;
}

void CPropertiesSheet::OnPageActivated(CPropertyPage* page) {
    // The dialog font goes onto a page once, the first time it shows.
    if (!page || page->property(kMarked).toBool()) return;
    // The page's OnInitDialog and OnSetActive have already run, so controls they create get the
    // font too.
    page->setProperty(kMarked, true);
    SetDialogFont(page);
}
