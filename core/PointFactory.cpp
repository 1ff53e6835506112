// The point factory. Until a type has its own class, its points are base
// points carrying the type's code and name.
#include "core/PointFactory.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/points/BooleanPoint.h"
#include "core/points/CustomPointHost.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/FilePoint.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/OutlookPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/SketchPoint.h"
#include "core/points/TimestampPoint.h"

#include <array>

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
    case POINT_LINK: return new CLinkPoint(page);
    case POINT_TIMESTAMP: return new CTimestampPoint(page);
    case POINT_LAYOUT: return new CLayoutPoint(page);
    case POINT_MATH: return new CMathPoint(page);
    case POINT_LOGIC: return new CLogicPoint(page);
    case POINT_OUTLOOK: return new COutlookPoint(page);
    case POINT_FILE: return new CFilePoint(page);
    default: return new CTypedPoint(page, code);
    }
}

BOOL IsPlaceholderPoint(const CBasePoint* point) {
    return dynamic_cast<const CTypedPoint*>(point) ? TRUE : FALSE;
}

BOOL PointTypeHasClass(int32_t code) {
    if (!PointTypeName(code)) return FALSE;
    // The classes are fixed when the program is built: ask once per code, with a point
    // made for a page of no project and given back at once.
    static std::array<int8_t, POINT_FILE + 1> known{};  // 0 not asked, 1 class, -1 none
    int8_t& answer = known[size_t(code)];
    if (answer == 0) {
        auto* page = new CPage(nullptr);
        CBasePoint* point = CreatePointOfType(code, page, nullptr);
        answer = point && !IsPlaceholderPoint(point) ? 1 : -1;
        DetachAndRelease(point);
        DetachAndRelease(page);
    }
    return answer > 0 ? TRUE : FALSE;
}
