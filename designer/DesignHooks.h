// What the design window needs of parts built beside it: the point property sheet and the
// type-specific settings of the Layout and Link points (their Text, the contents page's
// heading style, a link's target page). Each part sets its entry when it is linked in; an
// empty entry means the part is not there:
//   editPointProperties  empty: a new point is kept with its defaults, Edit Point does nothing;
//   layout and link      empty: no Text lines in the strings file, and the contents page
//                        gets only the points the factory can make.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <functional>

class CBasePoint;

struct DesignHooks {
    // TRUE for OK (the point changed).
    std::function<BOOL(CBasePoint*)> editPointProperties;
    // FALSE: the point has no Text of its own.
    std::function<BOOL(CBasePoint*, QString*)> getLayoutText;
    std::function<void(CBasePoint*, const QString&)> setLayoutText;
    // The contents page's heading: Bold and underlined.
    std::function<void(CBasePoint*)> styleContentsHeading;
    std::function<void(CBasePoint*, uint32_t)> setLinkTarget;
};

DesignHooks& DesignPointHooks();
