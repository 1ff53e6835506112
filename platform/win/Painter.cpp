/*
 * Opens a QPainter on a context's surface for one drawing call and sets it up from the context's
 * own clip, origin, pen and brush. The constructor leaves m_ok false when there is nothing to draw
 * on, so a caller checks Ok() before drawing. Pen and brush are read only when UsePen or
 * UsePenAndBrush is called, and Line draws with the pen set by then.
 */
#include "platform/win/Painter.h"

#include <QPen>

#include <cstdlib>
#include <vector>

namespace ordlwin {

Painter::Painter(HDC dc) : m_dc(Resolve(dc)) {
    if (!IsDc(m_dc) || m_dc->target == Target::Info) return;
    QPaintDevice* device = PaintDevice(m_dc);
    if (!device || !m_p.begin(device)) return;
    m_ok = true;
    // The clip is held in surface coordinates, so it has to be set before translate() moves the
    // origin.
    if (m_dc->s.clip) m_p.setClipRegion(*m_dc->s.clip);
    m_p.setRenderHint(QPainter::Antialiasing, false);
    m_p.translate(m_dc->Offset());
}

Painter::~Painter() {
    if (!m_ok) return;
    m_p.end();
    AfterDraw(m_dc);
}

namespace {

QPen PenOf(HPEN__* pen) {
    if (!pen || pen->style == PS_NULL) return QPen(Qt::NoPen);
    QPen p(Qc(pen->colour));
    p.setWidth(pen->width <= 1 ? 0 : pen->width);  // 0: cosmetic one-pixel pen
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    switch (pen->style) {
    case PS_DASH: p.setStyle(Qt::DashLine); break;
    case PS_DOT: p.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: p.setStyle(Qt::DashDotLine); break;
    default: break;
    }
    return p;
}

}  // namespace

void Painter::UsePen() {
    m_p.setPen(PenOf(m_dc->s.pen));
    m_p.setBrush(Qt::NoBrush);
}

void Painter::UsePenAndBrush() {
    m_p.setPen(PenOf(m_dc->s.pen));
    HBRUSH__* b = m_dc->s.brush;
    if (!b || b->null)
        m_p.setBrush(Qt::NoBrush);
    else
        m_p.setBrush(Qc(b->Colour()));
}

void Painter::Line(QPoint from, QPoint to) {
    QPen pen = m_p.pen();
    if (pen.style() == Qt::NoPen || from == to) return;
    if (pen.style() != Qt::SolidLine || pen.width() > 1) {
        m_p.drawLine(from, to);
        return;
    }
    // Bresenham from the start point up to, not including, the end point.
    std::vector<QPoint> pts;
    int dx = std::abs(to.x() - from.x()), dy = -std::abs(to.y() - from.y());
    int sx = from.x() < to.x() ? 1 : -1, sy = from.y() < to.y() ? 1 : -1;
    int err = dx + dy, x = from.x(), y = from.y();
    // From (0,0) to (3,1) this collects (0,0), (1,0) and (2,1); reaching the end point stops the
    // loop before it is added.
    while (x != to.x() || y != to.y()) {
        pts.emplace_back(x, y);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    QPen dotPen = pen;
    dotPen.setCapStyle(Qt::SquareCap);
    m_p.setPen(dotPen);
    m_p.drawPoints(pts.data(), static_cast<int>(pts.size()));
    m_p.setPen(pen);
}

}  // namespace ordlwin
