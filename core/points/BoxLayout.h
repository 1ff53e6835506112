// The layout that the Timestamp and Math points share: a caption with a box
// either below it over the full width (size 0) or beside it, 15 x size + 10
// pixels wide, 20 pixels high and centred on the point's height.
#pragma once

#include "core/BasePoint.h"

// The point's height for a width: caption height + 20 below, else the larger
// of 20 and the caption height in the narrowed width.
int BoxPointHeight(CBasePoint& point, HDC dc, int width, int32_t size);

// Paints the caption (base paint, narrowed when the box stands beside it) and
// answers the box's rectangle, which reaches the point rectangle's bottom.
RECT PaintCaptionAndBox(CBasePoint& point, HDC dc, int32_t size);
