// The Incrementor's module: its class, ProgID and strings. Its profile is the
// program's (HKEY_CURRENT_USER\Software\Tallowfen\Orrindale), which the
// profile functions use already.
#include "plugins/base/PluginModule.h"
#include "plugins/incrementor/IncrementorIds.h"
#include "plugins/incrementor/IncrementorPoint.h"

const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    static const StringTableEntry strings[] = {{57344, "Orrindale"}};
    static const CPluginModuleInfo info{
        "incrementor",
        &incrementor::kClsid,
        incrementor::kProgId,
        [] {
            return static_cast<CCustomPoint*>(new (std::nothrow) incrementor::CIncrementorPoint);
        },
        strings,
        std::size(strings),
    };
    return info;
}
