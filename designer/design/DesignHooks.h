// What the design window needs of a part built beside it: the point property sheet. The
// part sets the entry when it is linked in; while it is empty, a new point is kept with its
// defaults and Edit Point does nothing.
#pragma once

#include "platform/com/Base.h"

#include <functional>

class CBasePoint;

struct DesignHooks {
    // TRUE for OK (the point changed).
    std::function<BOOL(CBasePoint*)> editPointProperties;
};

DesignHooks& DesignPointHooks();
