/*
 * Paints menus in a flat style with an image column on the left, and links menu commands to their
 * pictures. LoadToolbar adds to a list of picture commands; ConvertMenu puts icons on a menu's
 * actions and gives the menu the shared Style_, which Qt then calls to measure and paint the
 * items. Colours come from one file-wide set, computed on first use and renewed by
 * UpdateMenuColours. ConvertMenu does nothing while m_enabled is false, so Enable comes first.
 * Style_ points back to the manager, which must outlive the painting of converted menus.
 */
#include "designer/shell/CoolMenu.h"

#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "platform/mfc/Profile.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QtMath>

// Moves a towards b by w parts in 255: 0 gives a, 255 gives b. Each product is cut to a whole
// number by itself, so a blend can come out one lower than expected: mixing 100 with 100 at 39
// gives 84 + 15 = 99.
COLORREF Blend(COLORREF a, COLORREF b, int w) {
    auto mix = [w](int x, int y) { return x * (255 - w) / 255 + y * w / 255; };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

namespace {
MenuColours g_colours;
bool g_coloursComputed = false;

QColor Q(COLORREF c) { return ColorRefToQColor(c); }

}  // namespace

void UpdateMenuColours(BOOL keepHighlight) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
    // frame holds the unblended highlight, so the one from the last round can be kept; it must be
    // read before the assignments below replace it. Before any computation there is none to keep,
    // and the system colour is used.
    const COLORREF highlight =
        keepHighlight && g_coloursComputed ? g_colours.frame : GetSysColor(COLOR_HIGHLIGHT);
    g_colours.textBackground = Blend(face, window, 215);
    g_colours.imageColumn = Blend(face, window, 39);
    g_colours.selectionFill = Blend(highlight, window, 178);
    g_colours.checkFill = Blend(highlight, window, 200);
    g_colours.selectedCheckFill = Blend(highlight, window, 127);
    g_colours.imageShadow = Blend(highlight, GetSysColor(COLOR_BTNSHADOW), 200);
    g_colours.frame = highlight;
    g_colours.text = GetSysColor(COLOR_MENUTEXT);
    g_colours.grey = GetSysColor(COLOR_GRAYTEXT);
    g_coloursComputed = true;
}

const MenuColours& GetMenuColours() {
    if (!g_coloursComputed) UpdateMenuColours(FALSE);
    return g_colours;
}

BOOL IsCoolMenuEnabled() {
    return GetProfileInt(QString(), QStringLiteral("CoolMenuEnable"), 1) != 0;
}

// ---- shared drawing ----

QImage TintedPicture(const QImage& picture, COLORREF colour, int percent) {
    // Unpremultiplied ARGB lets the colour channels be mixed without regard to alpha, which passes
    // through unchanged. At 25 percent a channel of 200 moves towards 100 as (200 * 75 + 100 * 25)
    // / 100 = 175.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QColor c = Q(colour);
    auto mix = [percent](int a, int b) { return (a * (100 - percent) + b * percent) / 100; };
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(mix(qRed(p), c.red()), mix(qGreen(p), c.green()),
                           mix(qBlue(p), c.blue()), qAlpha(p));
        }
    }
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

// Turns the picture into a one-colour shape with hard edges: alpha 97 and above becomes opaque, 96
// and below fully transparent, so faint edge pixels do not blur the shadow.
QImage PictureSilhouette(const QImage& picture, COLORREF colour) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QColor c = Q(colour);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = qRgba(c.red(), c.green(), c.blue(), qAlpha(row[x]) > 96 ? 255 : 0);
    }
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

// percent matters for Tinted only, and Plain ignores colour as well. A null picture draws nothing,
// which DrawItem relies on for items without an image.
void DrawCommandPicture(QPainter& p, QPoint at, const QImage& picture, PictureLook look,
                        COLORREF colour, int percent) {
    if (picture.isNull()) return;
    switch (look) {
    case PictureLook::Plain: p.drawImage(at, picture); break;
    case PictureLook::Tinted: p.drawImage(at, TintedPicture(picture, colour, percent)); break;
    case PictureLook::Raised:
        p.drawImage(at + QPoint(1, 1), PictureSilhouette(picture, colour));
        p.drawImage(at - QPoint(1, 1), picture);
        break;
    }
}

// Fills four one-pixel bars that lie inside r, since right() and bottom() name the last column and
// row: for x 2 and width 20 the right bar is column 21. An empty r is refused because its right()
// or bottom() would fall before its start.
void DrawFrame(QPainter& p, const QRect& r, COLORREF c) {
    if (r.width() <= 0 || r.height() <= 0) return;
    p.fillRect(r.x(), r.y(), r.width(), 1, Q(c));
    p.fillRect(r.x(), r.bottom(), r.width(), 1, Q(c));
    p.fillRect(r.x(), r.y(), 1, r.height(), Q(c));
    p.fillRect(r.right(), r.y(), 1, r.height(), Q(c));
}

// ---- the style ----

class CCoolMenu::Style_ : public QProxyStyle {
public:
    explicit Style_(CCoolMenu* owner)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_owner(owner) {}

    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        switch (m) {
        case PM_MenuPanelWidth: return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
        case PM_MenuDesktopFrameWidth: return 0;
        case PM_SmallIconSize: return 16;
        default: return QProxyStyle::pixelMetric(m, o, w);
        }
    }

    int styleHint(StyleHint h, const QStyleOption* o, const QWidget* w,
                  QStyleHintReturn* r) const override {
        if (h == SH_Menu_FlashTriggeredItem || h == SH_Menu_FadeOutOnHide) return 0;
        return QProxyStyle::styleHint(h, o, w, r);
    }

    // Fixes the heights DrawItem is laid out for: 2 pixels for a separator, whose line then falls
    // on the lower one, and 23 for other items. A separator keeps the width Qt proposes.
    QSize sizeFromContents(ContentsType type, const QStyleOption* o, const QSize& size,
                           const QWidget* w) const override {
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o);
        if (type != CT_MenuItem || !mi) return QProxyStyle::sizeFromContents(type, o, size, w);
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), 2);
        return QSize(ItemWidth(*mi), 23);
    }

    // The width an item needs as DrawItem lays it out: its text in the font that paints it,
    // measured on the kind of surface it is painted on, inside the text rectangle (x 32 to
    // w - 2); an accelerator ends 8 pixels before that edge, a submenu arrow takes 12 more.
    static int ItemWidth(const QStyleOptionMenuItem& mi) {
        static const QImage surface(1, 1, QImage::Format_ARGB32_Premultiplied);
        const QFontMetrics fm(ItemFont(mi), &surface);
        const QString text = VisibleText(mi.text);
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        int width = 32 + 2 + 1;  // the image column and gap, the right margin, rounding
        if (tab < 0) {
            width += fm.horizontalAdvance(text);
        } else {
            // A text 60 wide with an accelerator 40 wide needs 35 + 60 + 24 + 40 + 8 = 167. The
            // text then ends at 92 and the accelerator runs from 117 to 157, so they stay at least
            // 24 apart.
            width += fm.horizontalAdvance(text.left(tab)) + 24 +
                     fm.horizontalAdvance(text.mid(tab + 1)) + 8;
        }
        if (mi.menuItemType == QStyleOptionMenuItem::SubMenu) width += 12;
        return width;
    }

    static QFont ItemFont(const QStyleOptionMenuItem& mi) {
        return mi.menuItemType == QStyleOptionMenuItem::DefaultItem ? AppBoldFont()
                                                                    : AppNormalFont();
    }

    // The text as drawn: mnemonic markers hidden ("&&" stays one ampersand).
    static QString VisibleText(const QString& text) {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Skips the marker and copies the character after it, so "&Open" gives "Open". A lone
            // ampersand at the very end has nothing to mark and is copied.
            if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
            out += text[i];
        }
        return out;
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p,
                       const QWidget* w) const override {
        if (pe == PE_FrameMenu) {
            p->save();
            p->setPen(Q(GetMenuColours().grey));
            p->setBrush(Qt::NoBrush);
            p->drawRect(o->rect.adjusted(0, 0, -1, -1));
            p->restore();
            return;
        }
        if (pe == PE_PanelMenu) {
            p->fillRect(o->rect, Q(GetMenuColours().textBackground));
            return;
        }
        QProxyStyle::drawPrimitive(pe, o, p, w);
    }

    void drawControl(ControlElement ce, const QStyleOption* o, QPainter* p,
                     const QWidget* w) const override {
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o);
        if (ce == CE_MenuEmptyArea) {
            p->fillRect(o->rect, Q(GetMenuColours().textBackground));
            return;
        }
        if (ce != CE_MenuItem || !mi) {
            QProxyStyle::drawControl(ce, o, p, w);
            return;
        }
        DrawItem(*mi, p, w);
    }

private:
    void DrawItem(const QStyleOptionMenuItem& mi, QPainter* painter, const QWidget* w) const {
        const MenuColours& c = GetMenuColours();
        const QRect r = mi.rect;
        const int width = r.width(), h = r.height();
        // Every item is drawn into one buffer and copied in one step, so menus open without
        // flicker. The buffer has the device pixels of the surface it is copied to.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int bufferWidth = qCeil(width * ratio), bufferHeight = qCeil(h * ratio);
        if (m_buffer.devicePixelRatio() != ratio || m_buffer.width() < bufferWidth ||
            m_buffer.height() < bufferHeight) {
            // With an unchanged ratio each dimension keeps the larger of old and new: after 200 by
            // 23, an item of 250 by 2 gives 250 by 23. A new ratio starts from this item's size.
            const bool same = m_buffer.devicePixelRatio() == ratio;
            m_buffer = QImage(qMax(bufferWidth, same ? m_buffer.width() : 0),
                              qMax(bufferHeight, same ? m_buffer.height() : 0),
                              QImage::Format_ARGB32_Premultiplied);
            m_buffer.setDevicePixelRatio(ratio);
        }
        QPainter p(&m_buffer);
        // These two fills cover the item's whole area, which wipes whatever an earlier item left
        // in the shared buffer.
        p.fillRect(0, 0, 24, h, Q(c.imageColumn));
        p.fillRect(24, 0, width - 24, h, Q(c.textBackground));
        if (mi.menuItemType == QStyleOptionMenuItem::Separator) {
            p.fillRect(32, h / 2, width - 32, 1, Q(c.grey));
        } else {
            const bool selected = mi.state & State_Selected;
            const bool disabled = !(mi.state & State_Enabled);
            const bool checked = mi.checkType != QStyleOptionMenuItem::NotCheckable && mi.checked;
            // Matters for a selected item that is disabled: it gets a frame when the pointer is
            // elsewhere, as with keyboard selection, and none when the pointer is over it. Without
            // a widget the pointer counts as outside.
            bool pointerOutside = true;
            if (w)
                pointerOutside =
                    !QRect(w->mapToGlobal(r.topLeft()), r.size()).contains(QCursor::pos());
            if (selected && !disabled) {
                DrawFrame(p, QRect(1, 1, width - 2, h - 2), c.frame);
                p.fillRect(2, 2, width - 4, h - 4, Q(c.selectionFill));
            } else if (selected && disabled && pointerOutside) {
                DrawFrame(p, QRect(1, 1, width - 2, h - 2), c.frame);
                p.fillRect(2, 2, width - 4, h - 4, Q(c.textBackground));
            }
            if (checked) {
                DrawFrame(p, QRect(2, 2, 20, h - 4), c.frame);
                p.fillRect(3, 3, 18, h - 6,
                           Q(selected && !disabled ? c.selectedCheckFill : c.checkFill));
            }
            QImage image;
            if (!mi.icon.isNull())
                image = mi.icon.pixmap(QSize(16, 15), ratio).toImage();
            else if (checked && m_owner->m_defaultImage >= 0)
                image = m_owner->GetImage(m_owner->m_defaultImage, ratio);
            const QPoint at(4, (h - 15) / 2);
            // The order decides the look: disabled beats checked, and checked beats selected.
            if (disabled)
                DrawCommandPicture(p, at, image, PictureLook::Tinted, c.grey, 25);
            else if (checked)
                DrawCommandPicture(p, at, image, PictureLook::Plain);
            else if (selected)
                DrawCommandPicture(p, at, image, PictureLook::Raised, c.imageShadow);
            else
                DrawCommandPicture(p, at, image, PictureLook::Tinted, c.imageColumn, 25);
            p.setFont(ItemFont(mi));
            p.setPen(Q(disabled ? c.grey : c.text));
            const QRect textRect(32, 0, width - 2 - 32, h);
            const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic;
            const qsizetype tab = mi.text.indexOf(QLatin1Char('\t'));
            if (tab >= 0) {
                p.drawText(textRect, flags | Qt::AlignLeft, mi.text.left(tab));
                p.drawText(textRect.adjusted(0, 0, -8, 0), flags | Qt::AlignRight,
                           mi.text.mid(tab + 1));
            } else {
                p.drawText(textRect, flags | Qt::AlignLeft, mi.text);
            }
            if (mi.menuItemType == QStyleOptionMenuItem::SubMenu) {
                const int ax = width - 10, ay = h / 2;
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(Q(disabled ? c.grey : c.text));
                p.drawPolygon(
                    QPolygon({QPoint(ax, ay - 4), QPoint(ax + 4, ay), QPoint(ax, ay + 4)}));
            }
        }
        // Painting on the buffer has to end before it is used as a source. The source rectangle
        // counts device pixels, so the logical size is multiplied by ratio: 100 wide at 1.5 copies
        // 150.
        p.end();
        painter->drawImage(QRectF(r), m_buffer, QRectF(0, 0, width * ratio, h * ratio));
    }

    CCoolMenu* m_owner;
    mutable QImage m_buffer;  // only ever grows
};

// ---- the manager ----

CCoolMenu::CCoolMenu(QWidget* owner) : m_owner(owner), m_style(new Style_(this)) {
    GetMenuColours();
    SetDefaultImage(ID_MENU_CHECK_IMAGE);
}

CCoolMenu::~CCoolMenu() = default;

void CCoolMenu::Enable() { m_enabled = IsCoolMenuEnabled(); }

void CCoolMenu::Attach(QWidget* owner) {
    if (owner) m_owner = owner;
    GetMenuColours();
}

QStyle* CCoolMenu::Style() const { return m_style.get(); }

// Draws each picture once per index and ratio. The ratio enters the key in thousandths, 1.5 as
// 1500, so that tiny floating-point differences do not cause a second drawing. An index out of
// range gives a null image.
QImage CCoolMenu::GetImage(int index, qreal ratio) const {
    if (index < 0 || index >= m_imageCommands.size()) return QImage();
    const QPair<int, int> key(index, qRound(ratio * 1000));
    auto found = m_drawn.constFind(key);
    if (found == m_drawn.constEnd())
        found = m_drawn.insert(key, DrawCommandImage(m_imageCommands[index], ratio));
    return *found;
}

// With convertTopLevel FALSE the outermost menu keeps its style. The recursion passes TRUE,
// because a style set on a widget does not reach its children. The result tells whether the menu
// was processed, not whether a picture was found.
BOOL CCoolMenu::ConvertMenu(QMenu* menu, BOOL convertTopLevel) {
    if (!m_enabled || !menu) return FALSE;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const UINT id = action->data().toUInt();
        // Action data of 0 or none means the item has no command. Texts are keyed by the low 16
        // bits of the id.
        if (id) {
            m_texts.insert(quint16(id), action->text());
            const int image = GetCommandImage(id);
            if (image >= 0) action->setIcon(CommandIcon(m_imageCommands[image]));
        }
        if (QMenu* sub = action->menu()) ConvertMenu(sub, TRUE);
    }
    if (convertTopLevel) menu->setStyle(m_style.get());
    return TRUE;
}

BOOL CCoolMenu::LoadToolbar(UINT resourceId, COLORREF /*maskColour*/) {
    size_t count = 0;
    const UINT* buttons = FindToolBarResource(resourceId, &count);
    if (!buttons) return FALSE;
    for (size_t i = 0; i < count; ++i) {
        // Zero ids and commands without a picture take no place: for buttons 5, 0 and 7, where 5
        // and 7 have pictures, an empty list gets indexes 0 and 1.
        if (!buttons[i] || !HasCommandImage(buttons[i])) continue;
        // The index is the list's size before the append, so it names the entry added next.
        // Appending leaves older indexes, such as m_defaultImage, valid.
        m_images.insert(quint16(buttons[i]), int(m_imageCommands.size()));
        m_imageCommands.push_back(buttons[i]);
    }
    return TRUE;
}

// An id without an image leaves the former default in place.
BOOL CCoolMenu::SetDefaultImage(UINT id) {
    const int image = GetCommandImage(id);
    if (image < 0) return FALSE;
    m_defaultImage = image;
    return TRUE;
}
