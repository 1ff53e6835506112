// The Cascadel's module: its class, ProgID and strings.
#include "plugins/base/PluginModule.h"
#include "plugins/cascadel/CascadelIds.h"
#include "plugins/cascadel/CascadelPoint.h"

// Describes the module to the plug-in base: one record, built on the first call and returned by
// reference ever after, ties the class id and ProgID to a factory for the point and to the texts.
const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    using namespace cascadel;
    // Placeholders must match the arguments given to FormatString: an int for the delete question,
    // a path for the file messages.
    static const StringTableEntry strings[] = {
        {IDS_SHEET_CAPTION, "Cascadel Properties"},
        {IDS_CREDIT, "Cascadel cascading lists for Orrindale"},
        {IDS_TEXT_FILTER, "Text Files|*.txt|All Files|*.*||"},
        {IDS_IMPORT_FAILED, "Unable to open file \"%s\" for import."},
        {IDS_DELETE_ITEMS, "Are you sure you want to delete %i items?"},
        {IDS_EXPORT_FAILED, "Unable to create file \"%s\" for export."},
        {IDS_FILE_REFUSED,
         "The file \"%s\" is too large, or has a line too long, to load as items."},
    };
    // The factory's nothrow new gives null when the allocation itself fails.
    static const CPluginModuleInfo info{
        "cascadel", &kClsid,
        kProgId,    [] { return static_cast<CCustomPoint*>(new (std::nothrow) CCascadelPoint); },
        strings,    std::size(strings),
    };
    return info;
}
