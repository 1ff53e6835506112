// The point factory: type code -> point class.
#pragma once

#include "platform/com/Base.h"

#include <cstdint>

class CBasePoint;
class CPage;

// A new point of the type for page (not yet inserted), NULL for an unknown
// code. plugin: the custom point's class, or NULL when its record gives it.
CBasePoint* CreatePointOfType(int32_t code, CPage* page, const CLSID* plugin);
// The type name of a code ("Boolean", ...), NULL for an unknown code.
const char* PointTypeName(int32_t code);
