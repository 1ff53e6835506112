// The point factory: every type code 1 to 13 has its class.
#include "core/PointFactory.h"

#include "core/BasePoint.h"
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

namespace {

// Indexed by type code minus one, so the order must follow the codes: code 3 reads entry 2,
// "Edit".
constexpr const char* kTypeNames[] = {
    "Boolean", "Selection", "Edit",  "Drop List", "Link",   "Timestamp", "Layout",
    "Outlook", "Math",      "Logic", "Sketch",    "Custom", "File",
};

}  // namespace

const char* PointTypeName(int32_t code) {
    // Keeps the index inside the table: code 0 would read entry -1, and code 14 would read entry
    // 13, one past the last.
    if (code < POINT_BOOLEAN || code > POINT_FILE) return nullptr;
    return kTypeNames[code - 1];
}

CBasePoint* CreatePointOfType(int32_t code, CPage* page, const CLSID* plugin) {
    // The name lookup doubles as the range test, so both functions refuse the same codes before
    // anything is allocated. A new type therefore needs a name as well as a case below.
    if (!PointTypeName(code)) return nullptr;
    switch (code) {
    case POINT_BOOLEAN: return new CBooleanPoint(page);
    case POINT_SELECTION: return new CSelectionPoint(page);
    case POINT_EDIT: return new CEditPoint(page);
    case POINT_DROPLIST: return new CDropListPoint(page);
    // The one case that uses plugin, passed on even when null; other types ignore it.
    case POINT_CUSTOM: return new CCustomPointHost(page, plugin);
    case POINT_SKETCH: return new CSketchPoint(page);
    case POINT_LINK: return new CLinkPoint(page);
    case POINT_TIMESTAMP: return new CTimestampPoint(page);
    case POINT_LAYOUT: return new CLayoutPoint(page);
    case POINT_MATH: return new CMathPoint(page);
    case POINT_LOGIC: return new CLogicPoint(page);
    case POINT_OUTLOOK: return new COutlookPoint(page);
    case POINT_FILE: return new CFilePoint(page);
    }
    // A code in range but without a case would end here, answered like an unknown one.
    return nullptr;
}
