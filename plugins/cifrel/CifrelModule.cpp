// The keypad point's module: its class and ProgID.
#include "plugins/base/PluginModule.h"
#include "plugins/cifrel/CifrelIds.h"
#include "plugins/cifrel/CifrelPoint.h"

const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    // Static, so the returned reference stays valid after the call; the creation function yields
    // null rather than throwing when memory runs out.
    static const CPluginModuleInfo info{
        "cifrel",
        &cifrel::kClsid,
        cifrel::kProgId,
        [] { return static_cast<CCustomPoint*>(new (std::nothrow) cifrel::CCifrelPoint); },
    };
    return info;
}
