// The point factory. Until a type has its own class, its points are base
// points carrying the type's code and name.
#include "core/PointFactory.h"

#include "core/BasePoint.h"
#include "core/points/BooleanPoint.h"
#include "core/points/CustomPointHost.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/SketchPoint.h"

namespace {

constexpr const char* kTypeNames[] = {
    "Boolean", "Selection", "Edit",  "Drop List", "Link",   "Timestamp", "Layout",
    "Outlook", "Math",      "Logic", "Sketch",    "Custom", "File",
};

class CTypedPoint final : public CBasePoint {
public:
    CTypedPoint(CPage* page, int32_t code) : CBasePoint(page) {
        m_typeCode = code;
        m_typeName = kTypeNames[code - 1];
    }
};

}  // namespace

const char* PointTypeName(int32_t code) {
    if (code < POINT_BOOLEAN || code > POINT_FILE) return nullptr;
    return kTypeNames[code - 1];
}

CBasePoint* CreatePointOfType(int32_t code, CPage* page, const CLSID* plugin) {
    if (!PointTypeName(code)) return nullptr;
    switch (code) {
    case POINT_BOOLEAN: return new CBooleanPoint(page);
    case POINT_SELECTION: return new CSelectionPoint(page);
    case POINT_EDIT: return new CEditPoint(page);
    case POINT_DROPLIST: return new CDropListPoint(page);
    case POINT_CUSTOM: return new CCustomPointHost(page, plugin);
    case POINT_SKETCH: return new CSketchPoint(page);
    default: return new CTypedPoint(page, code);
    }
}
