/*
 * Draws and runs a one-row command bar in which an item's id tells its kind: 0 is a separator, 1
 * an embedded control, anything above 1 a command. A timer runs the owner's update handlers over
 * the command items; the item setters note what changed, and one repaint follows if anything did.
 * Painting, hit testing and tooltips all take positions from ItemRect, so they agree and hidden
 * items close up. The paint pass also places the embedded controls. A command goes to the owner
 * when press and release fall on the same button.
 */
#include "designer/shell/FlatBar.h"

#include "designer/shell/CommandTarget.h"
#include "designer/shell/CoolMenu.h"
#include "designer/shell/OrdlApp.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
QColor Q(COLORREF c) { return ColorRefToQColor(c); }

struct Palette {
    // BarPalette fills these by position, so the order here and in its return list must stay the
    // same.
    COLORREF face, window, hotBorder, hotBg, checkedBg, pressedBg, idleTint, shadow, text, grey;
};
Palette BarPalette() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    const COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
    // A larger weight means more window colour. For a channel of 51 in the highlight and 255 in
    // the window, hotBg gives 15 + 178 = 193, checkedBg 11 + 200 = 211 and pressedBg 25 + 127 =
    // 152, so pressed is the strongest of the three.
    return {face,
            window,
            hl,
            Blend(hl, window, 178),
            Blend(hl, window, 200),
            Blend(hl, window, 127),
            Blend(face, window, 215),
            Blend(hl, GetSysColor(COLOR_BTNSHADOW), 200),
            GetSysColor(COLOR_MENUTEXT),
            GetSysColor(COLOR_GRAYTEXT)};
}

}  // namespace

// ---- items ----

CFlatBarItem::CFlatBarItem(UINT id, int image, int width)
    : CCmdUI(id), m_image(image), m_width(width) {}

void CFlatBarItem::Enable(BOOL on) {
    // Compared before the base class stores the new state; afterwards the difference would be
    // gone.
    if (bool(on) != bool(m_enabled)) m_changed = TRUE;
    CCmdUI::Enable(on);
}
void CFlatBarItem::SetCheck(int state) {
    // Only state 1 counts as checked; any other value, 2 included, is stored as 0.
    if ((state == 1) != (m_check == 1)) m_changed = TRUE;
    CCmdUI::SetCheck(state == 1 ? 1 : 0);
}
void CFlatBarItem::SetText(const QString& text) {
    if (text == m_caption) return;
    CCmdUI::SetText(text);
    m_caption = text;
    m_changed = TRUE;
    // A caption makes the button as wide as its text, and room for the image.
    m_width = QFontMetrics(AppNormalFont()).horizontalAdvance(text) + (m_image >= 0 ? 29 : 9);
}
void CFlatBarItem::SetVisible(BOOL on) {
    if (bool(on) == bool(m_visible)) return;
    m_visible = on;
    m_changed = TRUE;
    // Hiding takes effect at once, but showing again waits for Layout, which knows the rectangle.
    if (m_control && !on) m_control->hide();
}
void CFlatBarItem::SetTooltip(const QString& text) {
    if (text == m_tooltip) return;
    m_tooltip = text;
    m_changed = TRUE;
}
void CFlatBarItem::SetTextColour(COLORREF colour) {
    if (colour == m_textColour) return;
    m_textColour = colour;
    m_changed = TRUE;
}

// ---- the bar ----

CFlatBar::CFlatBar(QWidget* parent, CCommandTarget* owner, const CCoolMenu* images)
    : QWidget(parent), m_owner(owner), m_imageSource(images) {
    // Without tracking, moves arrive only while a button is held and nothing would light up under
    // the pointer.
    setMouseTracking(true);
    // Qt then skips erasing the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The class library updates bars when the program is idle; a short timer does it here.
    m_updateTimer = startTimer(250);
}

CFlatBar::~CFlatBar() = default;

QSize CFlatBar::sizeHint() const {
    // 9 pixels on the left hold the gripper, as in ItemRect, and 4 are spare on the right. Three
    // plain buttons and a separator ask for 9 + 75 + 7 + 4 = 95.
    int w = 9;
    for (const auto& item : m_items)
        if (item->m_visible) w += item->m_width;
    return QSize(w + 4, kHeight);
}

BOOL CFlatBar::AddButtonsFromToolBar(UINT resourceId) {
    size_t count = 0;
    const UINT* buttons = FindToolBarResource(resourceId, &count);
    if (!buttons) return FALSE;
    // A 0 in the resource stands for a separator. The buttons are appended to whatever the bar
    // already holds.
    for (size_t i = 0; i < count; ++i) {
        if (buttons[i])
            AddButton(buttons[i]);
        else
            AddSeparator();
    }
    return TRUE;
}

CFlatBarItem* CFlatBar::AddButton(UINT id, const QString& caption) {
    // The image index is looked up once, here, so the image source must know the command before
    // the button is added.
    const int image = m_imageSource ? m_imageSource->GetCommandImage(id) : -1;
    m_items.push_back(std::make_unique<CFlatBarItem>(id, image, 25));
    if (!caption.isEmpty()) m_items.back()->SetText(caption);
    updateGeometry();
    update();
    // The pointer stays good while further items are added, since the vector moves only the
    // unique_ptrs; RemoveAll ends it.
    return m_items.back().get();
}

CFlatBarItem* CFlatBar::AddSeparator() {
    m_items.push_back(std::make_unique<CFlatBarItem>(0, -1, 7));
    update();
    return m_items.back().get();
}

CFlatBarItem* CFlatBar::AddControl(QWidget* control, int width) {
    // Every control has id 1, so FindItem(1) finds just the first; keep the returned pointer to
    // reach a particular one.
    m_items.push_back(std::make_unique<CFlatBarItem>(1, -1, width));
    control->setParent(this);
    m_items.back()->m_control = control;
    update();
    return m_items.back().get();
}

CFlatBarItem* CFlatBar::FindItem(UINT id) const {
    const int i = IndexOf(id);
    return i < 0 ? nullptr : m_items[i].get();
}
CFlatBarItem* CFlatBar::GetItem(int position) const {
    return position >= 0 && position < GetCount() ? m_items[position].get() : nullptr;
}
int CFlatBar::IndexOf(UINT id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (m_items[i]->m_nID == id) return i;
    return -1;
}
void CFlatBar::RemoveAll() {
    m_items.clear();
    // Both are positions in m_items; left standing, a later mouse release would index the emptied
    // vector.
    m_hot = m_pressed = -1;
    update();
}

// Adds up the widths of the visible items before position. With two 25-pixel buttons in front the
// third starts at 9 + 50 = 59; if one of them is hidden, at 34. A hidden or unknown position gives
// an empty rectangle.
QRect CFlatBar::ItemRect(int position) const {
    int x = 9;
    for (int i = 0; i < GetCount(); ++i) {
        const CFlatBarItem& item = *m_items[i];
        if (!item.m_visible) {
            if (i == position) return {};
            continue;
        }
        if (i == position) return QRect(x, 1, item.m_width, height() - 2);
        x += item.m_width;
    }
    return {};
}

int CFlatBar::HitTest(QPoint pos) const {
    for (int i = 0; i < GetCount(); ++i)
        if (ItemRect(i).contains(pos)) return i;
    return -1;
}

void CFlatBar::UpdateCommands() {
    if (!m_owner) return;
    bool repaint = false;
    for (int i = 0; i < GetCount(); ++i) {
        CFlatBarItem& item = *m_items[i];
        if (item.m_nID <= 1) continue;
        item.m_nIndex = i;
        item.m_nIndexMax = GetCount();
        // Cleared just before the handler runs, so that only what this run changes asks for a
        // repaint.
        item.m_changed = FALSE;
        item.DoUpdate(m_owner, TRUE);
        repaint = repaint || item.m_changed;
    }
    if (repaint) update();
}

void CFlatBar::Layout() {
    for (int i = 0; i < GetCount(); ++i) {
        CFlatBarItem& item = *m_items[i];
        if (!item.m_control) continue;
        if (!item.m_visible) {
            item.m_control->hide();
            continue;
        }
        const QRect r = ItemRect(i).adjusted(2, 3, -2, -3);
        // Set only when different, because this runs on every paint and needless geometry changes
        // would cause more events.
        if (item.m_control->geometry() != r) item.m_control->setGeometry(r);
        if (item.m_control->isHidden()) item.m_control->show();
    }
}

void CFlatBar::DrawItem(QPainter& p, const CFlatBarItem& item, QRect r, bool hot, bool pressed) {
    const Palette c = BarPalette();
    if (item.m_nID == 0) {  // separator
        p.fillRect(r, Q(c.face));
        p.fillRect(r.left() + 3, r.top() + 2, 1, r.height() - 4, Q(c.grey));
        return;
    }
    p.fillRect(r, Q(c.face));
    if (item.m_control) {
        DrawFrame(p, r.adjusted(1, 2, -1, -2), c.window);
        return;
    }
    COLORREF bg = c.face;
    const bool enabled = item.IsEnabled();
    const bool checked = item.GetCheck() == 1;
    if (enabled && (hot || pressed || checked)) {
        DrawFrame(p, r, c.hotBorder);
        // A checked button darkens under the pointer. An unchecked one has the pressed fill only
        // while the pointer is on it; dragged off, it keeps the frame with the lighter hot fill.
        bg = checked ? (hot ? c.pressedBg : c.checkedBg) : (hot && pressed ? c.pressedBg : c.hotBg);
        p.fillRect(r.adjusted(1, 1, -1, -1), Q(bg));
    }
    const int mid = r.top() + r.height() / 2;
    // The picture is drawn for the device pixel ratio of the surface it goes to.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage image = m_imageSource ? m_imageSource->GetImage(item.m_image, ratio) : QImage();
    // In a 28-pixel item starting at y = 1, mid is 15 and the picture's top is 7.
    const QPoint at(r.left() + 3, mid - 8);
    if (!enabled)
        DrawCommandPicture(p, at, image, PictureLook::Tinted, c.shadow, 50);
    else if (checked || (pressed && hot))
        DrawCommandPicture(p, at, image, PictureLook::Plain);
    else if (hot)
        DrawCommandPicture(p, at, image, PictureLook::Raised, c.shadow);
    else
        DrawCommandPicture(p, at, image, PictureLook::Tinted, c.idleTint, 25);
    if (!item.m_caption.isEmpty()) {
        const int left = r.left() + (image.isNull() ? 1 : 20) + 2;
        COLORREF text = item.m_textColour != COLORREF(-1) ? item.m_textColour : c.text;
        // Grey wins over the item's own text colour when the button is disabled.
        if (!enabled) text = c.grey;
        p.setFont(AppNormalFont());
        p.setPen(Q(text));
        p.drawText(QRect(left, r.top(), r.right() - left, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item.m_caption);
    }
}

void CFlatBar::paintEvent(QPaintEvent*) {
    const Palette c = BarPalette();
    QPainter p(this);
    p.fillRect(rect(), Q(c.face));
    // The gripper: raised marks every two pixels.
    for (int y = 4; y + 2 <= height() - 4; y += 3) {
        p.fillRect(3, y, 2, 2, Q(c.grey));
        p.fillRect(4, y + 1, 2, 1, QColor(Qt::white));
    }
    for (int i = 0; i < GetCount(); ++i) {
        const QRect r = ItemRect(i);
        if (r.isEmpty()) continue;
        const CFlatBarItem& item = *m_items[i];
        const bool focused = item.m_control && item.m_control->hasFocus();
        DrawItem(p, item, r, i == m_hot || focused, i == m_pressed);
    }
    // A line below separates the bar from what follows.
    p.fillRect(0, height() - 1, width(), 1, Q(Blend(c.face, c.grey, 80)));
    // Controls follow the widths and visibility of the items before them, so they are placed again
    // after each paint; a newly added control first appears here.
    Layout();
}

void CFlatBar::SetHot(int item) {
    if (item == m_hot) return;
    m_hot = item;
    update();
}

void CFlatBar::mouseMoveEvent(QMouseEvent* e) {
    int i = HitTest(e->position().toPoint());
    if (i >= 0 && m_items[i]->m_nID <= 1) i = -1;
    // While a button is held, no other may light up. With item 2 pressed, moving over item 4 gives
    // -1, and coming back lights item 2 again.
    if (m_pressed >= 0 && i != m_pressed) i = -1;
    SetHot(i);
}

// The highlight goes when the pointer leaves, hides behind another window or a modal window
// blocks the bar: the toolkit says so, so nothing asks where the pointer is meanwhile.
void CFlatBar::leaveEvent(QEvent*) {
    if (m_pressed < 0) SetHot(-1);
}

void CFlatBar::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_updateTimer) UpdateCommands();
}

void CFlatBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int i = HitTest(e->position().toPoint());
    if (i < 0 || m_items[i]->m_nID <= 1 || !m_items[i]->IsEnabled()) return;
    m_pressed = m_hot = i;
    update();
}

void CFlatBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || m_pressed < 0) return;
    const int pressed = m_pressed;
    // The pressed state is cleared and the repaint requested before the command goes out.
    m_pressed = -1;
    const int under = HitTest(e->position().toPoint());
    m_hot = under;
    update();
    if (under == pressed && m_owner) {
        // A cross-cast: the owner is known only as a command target but may be a widget as well,
        // and PostCommand needs the widget.
        auto* window = dynamic_cast<QWidget*>(m_owner);
        if (window)
            PostCommand(window, m_items[pressed]->m_nID);
        else
            m_owner->ExecuteCommand(m_items[pressed]->m_nID);
    }
}

bool CFlatBar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int i = HitTest(help->pos());
        if (i >= 0 && m_items[i]->m_nID > 1) {
            const CFlatBarItem& item = *m_items[i];
            QToolTip::showText(
                help->globalPos(),
                item.m_tooltip.isEmpty() ? CommandTooltip(item.m_nID) : item.m_tooltip, this,
                ItemRect(i));
        } else {
            // Removes a tip still showing from a neighbouring button when the pointer rests on a
            // gap, separator or control.
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(e);
}
