/*
 * Runs a tabbed modal dialog over pages it does not own, keeping a tab bar, a widget stack and a
 * hand-placed button row in step. DoModal needs the pages added beforehand: it activates the start
 * page, lets the derived sheet finish the frame, fixes the size and enters the modal loop. Tab
 * clicks go through SetActivePage, where the current page can refuse to be left; OK, Cancel, Enter
 * and Escape end in PressButton. An index into m_pages is also the tab index, and m_active records
 * the page being shown.
 */
#include "designer/shell/PropertySheet.h"

#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 7;     // around the tabs and below the buttons
constexpr int kButtonGap = 6;  // between the default-placed buttons
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
}  // namespace

void SetDlgCtrlID(QWidget* control, UINT id) {
    if (control) control->setObjectName(QStringLiteral("id%1").arg(id));
}

UINT GetDlgCtrlID(const QWidget* control) {
    const QString name = control ? control->objectName() : QString();
    // "id1000" gives 1000; a name without the prefix, or with no number after it, gives 0.
    return name.startsWith(QLatin1String("id")) ? name.mid(2).toUInt() : 0;
}

QWidget* GetDlgItem(const QWidget* parent, UINT id) {
    return parent ? parent->findChild<QWidget*>(QStringLiteral("id%1").arg(id)) : nullptr;
}

// ---- CPropertyPage ----

CPropertyPage::CPropertyPage(UINT dialogId, const QString& caption)
    : QWidget(nullptr), m_dialogId(dialogId), m_caption(caption) {
    SetDlgCtrlID(this, dialogId);
}

CPropertyPage::~CPropertyPage() = default;

// ---- CPropertySheet ----

CPropertySheet::CPropertySheet() : QDialog(nullptr) { Construct(QString(), 0); }

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent, UINT selectPage)
    : QDialog(parent) {
    Construct(caption, selectPage);
}

CPropertySheet::CPropertySheet(UINT captionId, QWidget* parent, UINT selectPage) : QDialog(parent) {
    Construct(LoadString(captionId), selectPage);
}

CPropertySheet::~CPropertySheet() { DetachPages(); }

void CPropertySheet::Construct(const QString& caption, UINT selectPage) {
    m_caption = caption;
    m_startPage = selectPage;
    m_tabs = new QTabBar(this);
    m_tabs->setDrawBase(true);
    m_tabs->setExpanding(false);
    m_stack = new QStackedWidget(this);
    m_stack->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    // The buttons are outside the layout, so the bottom margin reserves their row: 2 * 7 + 23 = 37
    // pixels, which leaves 7 above and 7 below them.
    layout->setContentsMargins(kMargin, kMargin, kMargin, 2 * kMargin + kButtonHeight);
    layout->setSpacing(0);
    layout->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    const std::pair<int, const char*> buttons[] = {
        {kOk, "OK"}, {kCancel, "Cancel"}, {kApply, "&Apply"}, {kHelp, "Help"}};
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        SetDlgCtrlID(b, UINT(id));
        b->resize(kButtonWidth, kButtonHeight);
        // An auto-default button would take over Enter when focused; without it, OK stays the
        // default.
        b->setAutoDefault(false);
        m_buttons.push_back({id, b, -1});
    }
    GetButton(kOk)->setDefault(true);
    GetButton(kApply)->setEnabled(false);
    QObject::connect(GetButton(kOk), &QPushButton::clicked, this, [this] { PressButton(kOk); });
    QObject::connect(GetButton(kCancel), &QPushButton::clicked, this,
                     [this] { PressButton(kCancel); });
    // A tab click goes through the page's leave check: a refusal puts the tab back.
    QObject::connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index == m_active || index < 0) return;
        if (!SetActivePage(index)) {
            const QSignalBlocker block(m_tabs);
            m_tabs->setCurrentIndex(m_active);
        }
    });
}

void CPropertySheet::DetachPages() {
    // Pages belong to whoever made them: they leave the sheet's widget tree before it goes.
    for (QPointer<CPropertyPage>& page : m_pages) {
        // A page destroyed before the sheet reads as null here, because QPointer clears itself.
        if (!page) continue;
        page->m_sheet = nullptr;
        page->hide();
        page->setParent(nullptr);
    }
    m_pages.clear();
}

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page) return;
    page->m_sheet = this;
    m_pages.emplace_back(page);
    // The stack becomes the page's Qt parent and would delete it, which is why DetachPages has to
    // run before the sheet's widgets go.
    m_stack->addWidget(page);
    // The first tab added becomes current and would signal it, activating the page before DoModal.
    const QSignalBlocker block(m_tabs);
    m_tabs->addTab(page->GetCaption());
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[size_t(index)].data() : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_active); }

// Shows a page without asking the current one; SetActivePage does the asking, and DoModal has no
// page to ask.
BOOL CPropertySheet::Activate(int index) {
    CPropertyPage* page = GetPage(index);
    if (!page) return FALSE;
    m_active = index;
    // Selected by widget, not by index: the stack drops a destroyed page and renumbers the rest,
    // while m_pages keeps the empty slot.
    m_stack->setCurrentWidget(page);
    {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(index);
    }
    if (!page->m_created) {
        // Set before the call, so a nested activation from OnInitDialog cannot initialise the page
        // twice.
        page->m_created = TRUE;
        page->OnInitDialog();
    }
    page->OnSetActive();
    OnPageActivated(page);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (!GetPage(index)) return FALSE;
    // Choosing the page already shown succeeds without running its leave check.
    if (index == m_active) return TRUE;
    if (CPropertyPage* now = GetActivePage())
        if (!now->OnKillActive()) return FALSE;
    return Activate(index);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[size_t(i)] == page) return SetActivePage(i);
    return FALSE;
}

namespace {
// The first control of page that the Tab key reaches (NULL: none).
QWidget* FirstField(QWidget* page) {
    // The focus chain is a ring through the whole window, so the walk ends on returning to page
    // and has to filter out tabs, buttons and other pages. Visibility is tested relative to page
    // because the sheet is not on screen yet.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(page))
            return w;
    }
    return nullptr;
}
}  // namespace

int CPropertySheet::DoModal() {
    setWindowTitle(m_caption);
    // A start page past the end falls back to the first: with two pages, 5 opens page 0.
    const int start = int(m_startPage) < GetPageCount() ? int(m_startPage) : 0;
    // Without pages Activate fails and this stays -1, so GetActivePage returns NULL below.
    m_active = -1;
    Activate(start);
    OnInitDialog();
    // The sheet opens with the keyboard in the page's first field, as typing expects.
    if (CPropertyPage* page = GetActivePage())
        if (QWidget* first = FirstField(page)) first->setFocus(Qt::OtherFocusReason);
    adjustSize();
    setFixedSize(size());
    // A hidden widget gets its resize event only when shown, so the buttons are placed explicitly
    // for the final size.
    PlaceButtons();
    const int result = Ui().RunModal(this);
    return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

BOOL CPropertySheet::PressButton(int id) {
    if (id == kOk) {
        if (CPropertyPage* now = GetActivePage())
            if (!now->OnKillActive()) return FALSE;
        // If only pages 0 and 2 of three were visited, OnOK runs on those two; page 1 never loaded
        // its controls and has nothing to write.
        for (QPointer<CPropertyPage>& page : m_pages)
            if (page && page->m_created) page->OnOK();
        // Calls done directly, since accept() and reject() are overridden to come back to
        // PressButton.
        QDialog::done(QDialog::Accepted);
        return TRUE;
    }
    if (id == kCancel) {
        // Escape and the title bar's close button arrive through reject() even when the button is
        // disabled, so the state is checked here.
        if (QPushButton* cancel = GetButton(kCancel); cancel && !cancel->isEnabled()) return FALSE;
        for (QPointer<CPropertyPage>& page : m_pages)
            if (page && page->m_created) page->OnCancel();
        QDialog::done(QDialog::Rejected);
        return TRUE;
    }
    return FALSE;
}

void CPropertySheet::accept() { PressButton(kOk); }
void CPropertySheet::reject() { PressButton(kCancel); }

void CPropertySheet::CancelToClose() {
    // Only the label changes: the button still runs the OK path, with its leave check and every
    // created page's OnOK.
    if (QPushButton* ok = GetButton(kOk)) ok->setText(QStringLiteral("Close"));
    if (QPushButton* cancel = GetButton(kCancel)) cancel->setEnabled(false);
}

QPushButton* CPropertySheet::GetButton(int id) const {
    for (const Button& b : m_buttons)
        if (b.id == id) return b.button;
    return nullptr;
}

// An x of 0 or more pins the button through later resizes; a negative one returns it to the
// default row.
void CPropertySheet::MoveButton(int id, int x) {
    for (Button& b : m_buttons)
        if (b.id == id) b.x = x;
    PlaceButtons();
}

void CPropertySheet::PlaceButtons() {
    // Default places: the visible buttons right-aligned in OK, Cancel, Apply, Help order.
    int right = width() - kMargin;
    // Walks from Help back to OK, moving the right edge left each time. In a 400-pixel sheet with
    // Apply and Help hidden, Cancel lands at 393 - 75 = 318 and OK at 312 - 75 = 237. Hidden
    // buttons take no room, and pinned ones leave the edge where it was.
    for (auto it = m_buttons.rbegin(); it != m_buttons.rend(); ++it) {
        if (!it->button->isVisibleTo(this) && it->x < 0) continue;
        const int y = height() - kMargin - it->button->height();
        const int x = it->x >= 0 ? it->x : right - it->button->width();
        it->button->move(x, y);
        if (it->x < 0) right = x - kButtonGap;
    }
}

void CPropertySheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceButtons();
}
