#include "core/points/BoxLayout.h"

#include <algorithm>

namespace {

int BoxWidth(int32_t size) { return 15 * size + 10; }

}  // namespace

int BoxPointHeight(CBasePoint& point, HDC dc, int width, int32_t size) {
    if (size == 0) return point.CBasePoint::GetHeight(dc, width) + 20;
    return std::max(20, point.CBasePoint::GetHeight(dc, width - BoxWidth(size)));
}

RECT PaintCaptionAndBox(CBasePoint& point, HDC dc, int32_t size) {
    RECT full = point.m_rect;
    if (size == 0) {
        int caption = point.CBasePoint::Paint(dc);
        return RECT{full.left, full.top + caption, full.right, full.bottom};
    }
    point.m_rect.right -= BoxWidth(size);
    point.CBasePoint::Paint(dc);
    int narrowed = point.m_rect.right;
    point.m_rect = full;
    int centre = (full.top + full.bottom) / 2;
    return RECT{narrowed + 2, centre - 10, full.right, centre + 10};
}
