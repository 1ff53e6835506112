// The Cascadel's class and the ids its tests and callers rely on.
#pragma once

#include "platform/com/Base.h"

namespace cascadel {

inline constexpr CLSID kClsid =
    ORDL_GUID(0x6741DDA0, 0x05C6, 0x41BE, 0x84, 0x51, 0x67, 0xA7, 0xB4, 0x47, 0xDF, 0xF6);
inline constexpr char16_t kProgId[] = u"ORDL.Cascadel";
// The drop list the point puts on the page window.
inline constexpr int kListId = 104;
// Icons: a Cascadel point, a column.
inline constexpr UINT kPointIconId = 127;
inline constexpr UINT kColumnIconId = 133;
// The desktop file's monitor.
inline constexpr UINT kMonitorMs = 30000;

// Strings of the module.
inline constexpr UINT IDS_SHEET_CAPTION = 64;
inline constexpr UINT IDS_CREDIT = 65;
inline constexpr UINT IDS_TEXT_FILTER = 8000;
inline constexpr UINT IDS_IMPORT_FAILED = 8001;
inline constexpr UINT IDS_DELETE_ITEMS = 8002;
inline constexpr UINT IDS_EXPORT_FAILED = 8003;
inline constexpr UINT IDS_FILE_REFUSED = 8004;

// Object names of the property sheet's controls.
namespace ctl {
inline constexpr char kTabs[] = "pages";
inline constexpr char kColumnList[] = "columns";
inline constexpr char kColumnAdd[] = "add-column";
inline constexpr char kColumnDelete[] = "delete-column";
inline constexpr char kOutputList[] = "output-to";
inline constexpr char kEnforce[] = "enforce-outputs";
inline constexpr char kItemList[] = "items";
inline constexpr char kItemAdd[] = "add-item";
inline constexpr char kItemEdit[] = "edit-item";
inline constexpr char kItemDelete[] = "delete-items";
inline constexpr char kItemUp[] = "up";
inline constexpr char kItemDown[] = "down";
inline constexpr char kItemImport[] = "import";
inline constexpr char kSharingText[] = "sharing";
inline constexpr char kDisplayFormat[] = "display-format";
inline constexpr char kOutputFormat[] = "output-format";
inline constexpr char kFormatColumns[] = "format-columns";
inline constexpr char kWidth[] = "width";
inline constexpr char kMultiSelect[] = "multiple";
inline constexpr char kFilterCheck[] = "filter";
inline constexpr char kFilterPoint[] = "filter-point";
inline constexpr char kFilterColumn[] = "filter-column";
inline constexpr char kFilterAll[] = "filter-all";
inline constexpr char kShareCheck[] = "share";
inline constexpr char kSharePoint[] = "share-point";
inline constexpr char kLocalCheck[] = "local";
inline constexpr char kLocalPath[] = "local-path";
inline constexpr char kDesktopCheck[] = "desktop";
inline constexpr char kDesktopPath[] = "desktop-path";
inline constexpr char kDesktopSave[] = "desktop-save";
inline constexpr char kDesktopMonitor[] = "desktop-monitor";
inline constexpr char kItemValue[] = "value";  // the Item Properties edit boxes
}  // namespace ctl

}  // namespace cascadel
