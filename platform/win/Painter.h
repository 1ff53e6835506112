// One drawing operation on a device context: a QPainter opened on the context's surface with
// its clip and origin, closed (and the bitmap brought back in step) when the operation ends.
// Painters live for one call only, so no painter is ever left open on a surface that another
// context or the caller reads.
#pragma once

#include "platform/win/GdiObjects.h"

#include <QPainter>

namespace ordlwin {

class Painter {
public:
    explicit Painter(HDC dc);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool Ok() const { return m_ok; }
    QPainter* operator->() { return &m_p; }
    QPainter& Q() { return m_p; }
    HDC Dc() const { return m_dc; }
    QColor Colour(COLORREF c) const { return Qc(c); }
    void UsePen();          // the selected pen, no brush
    void UsePenAndBrush();  // the selected pen and brush
    // A line without its end point, as Windows draws it, in the current pen.
    void Line(QPoint from, QPoint to);

private:
    HDC m_dc;
    QPainter m_p;
    bool m_ok = false;
};

// Calls fn(logicalX, logicalY, pixel) for every pixel of the logical rectangle that lies on
// the surface and inside the clip, then brings the bitmap back in step. Image surfaces only.
template <class Fn>
BOOL ForEachPixel(HDC dc, const QRect& logical, Fn fn) {
    dc = Resolve(dc);
    if (!IsDc(dc)) return FALSE;
    QImage* img = TargetImage(dc);
    if (!img) return FALSE;
    QPoint o = dc->Offset();
    QRegion area = QRegion(logical.translated(o)).intersected(img->rect());
    if (dc->s.clip) area = area.intersected(*dc->s.clip);
    if (area.isEmpty()) return TRUE;
    for (const QRect& r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img->scanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) fn(x - o.x(), y - o.y(), line[x]);
        }
    }
    AfterDraw(dc);
    return TRUE;
}

}  // namespace ordlwin
