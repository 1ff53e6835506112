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
// Whether points of the type have their own class (with its record and
// behaviour). A type without one is made as a placeholder that keeps only the
// base record, so a stored point of that type cannot be read without losing
// its fields: projects holding one are refused, and the type is not offered.
// Answered by the factory itself from what it makes for the code, so a type
// counts the moment its class is made above; FALSE for an unknown code.
BOOL PointTypeHasClass(int32_t code);
// Whether a point is such a placeholder.
BOOL IsPlaceholderPoint(const CBasePoint* point);
