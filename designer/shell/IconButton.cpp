/*
 * Paints a push button around one 32 x 32 icon, with the edge, fill and icon treatment chosen from
 * hover, pressed, focus and enabled state. The enter, leave and enabled-change handlers keep the
 * hover flag and ask for a repaint; clicking itself is left to QAbstractButton.
 */
#include "designer/shell/IconButton.h"

#include "designer/shell/CoolMenu.h"
#include "designer/shell/Icons.h"
#include "platform/win/Gdi.h"

#include <QEvent>
#include <QPainter>

namespace {
QColor Q(COLORREF c) { return ColorRefToQColor(c); }
}

CIconButton::CIconButton(QWidget* parent) : QAbstractButton(parent) {
    // The colours are taken once, when the button is made, and paintEvent uses them as they are.
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    const COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
    m_face = Blend(face, window, 215);
    m_hoverColour = Blend(hl, window, 178);
    m_pressed = Blend(hl, window, 127);
    m_border = hl;
    m_shadow = Blend(hl, GetSysColor(COLOR_BTNSHADOW), 200);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void CIconButton::SetIcon(const QImage& icon) {
    // A null icon leaves m_icon null, so the next call can still supply the first real one.
    if (m_icon.isNull())
        m_icon = icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    update();
}

void CIconButton::SetIcon(UINT iconResource) {
    const QImage icon = DrawIconResource(iconResource, 32);
    // Must come before SetIcon, which fills m_icon and would make this test fail.
    if (m_icon.isNull() && !icon.isNull()) m_resource = iconResource;
    SetIcon(icon);
}

void CIconButton::enterEvent(QEnterEvent*) {
    if (!isEnabled()) return;
    m_hover = true;
    update();
}

void CIconButton::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

void CIconButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        // paintEvent tests hover before the disabled look, so a flag left set would keep a
        // disabled button lit.
        if (!isEnabled()) m_hover = false;
        update();
    }
    QAbstractButton::changeEvent(e);
}

void CIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool pressed = isDown();
    auto frame = [&](COLORREF edge, COLORREF fill) {
        // The whole area gets the edge colour, then all but one pixel around gets the fill.
        p.fillRect(r, Q(edge));
        p.fillRect(r.adjusted(1, 1, -1, -1), Q(fill));
    };
    // An icon resource is drawn for the device pixel ratio of the surface it goes to.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage icon = m_resource ? DrawIconResource(m_resource, 32, ratio) : m_icon;
    if (pressed && m_hover)
        frame(m_border, m_pressed);
    else if (m_hover || pressed)
        frame(m_border, m_hoverColour);
    else if (hasFocus() && isEnabled())
        frame(m_border, m_face);
    else {
        frame(m_shadow, m_face);
        // Disabled, the silhouette in the shadow colour; else half the shadow colour mixed in.
        if (!isEnabled())
            icon = PictureSilhouette(icon, m_shadow);
        else
            icon = TintedPicture(icon, m_shadow, 50);
    }
    // At 48 x 48 the centre is 23, so the icon starts at 8 and leaves 8 pixels on each side.
    if (!icon.isNull()) p.drawImage(r.center().x() - 15, r.center().y() - 15, icon);
}
