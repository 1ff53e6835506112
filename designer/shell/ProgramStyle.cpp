/*
 * Draws the double chevrons of the tool bar extension buttons and puts them into the application's
 * style. InstallProgramStyle wraps a new instance of the style in force in a proxy. Asked for one
 * of the two extension icons, the proxy answers with an icon engine; other icons come from the
 * base style. The engine stores no pixels: pixmap requests and direct painting both end in the
 * same Draw, at the size asked for.
 */
#include "designer/shell/ProgramStyle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>

#include <algorithm>

namespace {

// A double chevron pointing right (more items to the right) or down.
class ExtensionIconEngine : public QIconEngine {
public:
    explicit ExtensionIconEngine(bool vertical) : m_vertical(vertical) {}
    QIconEngine* clone() const override { return new ExtensionIconEngine(m_vertical); }
    QString key() const override { return QStringLiteral("ordl-extension"); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(16, 16));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(16, 16)}; }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size is in device pixels, scale the device pixel ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // Written as a negation so that NaN is replaced too, not only zero and negative ratios;
        // the division below needs a positive value.
        if (!(scale > 0)) scale = 1;
        QPixmap out(size.isValid() && !size.isEmpty() ? size : QSize(16, 16));
        out.fill(Qt::transparent);
        out.setDevicePixelRatio(scale);
        QPainter p(&out);
        // With its ratio set, the pixmap is painted in logical units, so the rectangle is divided
        // too: 32 x 32 pixels at scale 2 are drawn as 16 x 16.
        Draw(&p, QRectF(QPointF(0, 0), QSizeF(out.size()) / scale), mode);
        return out;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        Draw(painter, rect, mode);
    }

private:
    void Draw(QPainter* p, const QRectF& r, QIcon::Mode mode) const {
        // Read at each drawing, so a changed palette shows the next time the icon is drawn.
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = palette.color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Normal, QPalette::ButtonText);
        const qreal s = std::min(r.width(), r.height());
        const QPointF c = r.center();
        const qreal half = s * 0.22;  // half the height of one chevron
        const qreal step = s * 0.25;  // from one chevron to the next
        QPainterPath path;
        for (int i = 0; i < 2; ++i) {
            // The chevrons lie half a step either side of the centre. In a 16 unit square step is
            // 4 and half is 3.52, so at is -2, then 2, and the first right-pointing chevron runs
            // from -3.76 to -0.24 about the centre.
            const qreal at = (i - 0.5) * step;
            if (m_vertical) {
                path.moveTo(c.x() - half, c.y() + at - half / 2);
                path.lineTo(c.x(), c.y() + at + half / 2);
                path.lineTo(c.x() + half, c.y() + at - half / 2);
            } else {
                path.moveTo(c.x() + at - half / 2, c.y() - half);
                path.lineTo(c.x() + at + half / 2, c.y());
                path.lineTo(c.x() + at - half / 2, c.y() + half);
            }
        }
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(
            QPen(ink, std::max<qreal>(1.0, s / 12), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p->setBrush(Qt::NoBrush);
        p->drawPath(path);
        p->restore();
    }

    bool m_vertical;
};

class ProgramStyle : public QProxyStyle {
public:
    explicit ProgramStyle(QStyle* base) : QProxyStyle(base) {}
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        switch (icon) {
        // QIcon takes ownership of the engine, so each request gets its own.
        case SP_ToolBarHorizontalExtensionButton: return QIcon(new ExtensionIconEngine(false));
        case SP_ToolBarVerticalExtensionButton: return QIcon(new ExtensionIconEngine(true));
        default: return QProxyStyle::standardIcon(icon, option, widget);
        }
    }
};

}  // namespace

void InstallProgramStyle() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QStyle* current = QApplication::style();
    if (dynamic_cast<ProgramStyle*>(current)) return;
    // A fresh instance of the style in force (the desktop's, or the one asked for with
    // -style): the proxy owns its base.
    QStyle* base = QStyleFactory::create(current ? current->name() : QString());
    // create() returns null for a name it does not know; QProxyStyle then falls back on the
    // default native style.
    QApplication::setStyle(new ProgramStyle(base));
}
