// The camera point's module: its class and ProgID.
#include "plugins/base/PluginModule.h"
#include "plugins/snapwell/SnapwellIds.h"
#include "plugins/snapwell/SnapwellPoint.h"

// The static keeps the returned reference valid after the call. The factory uses nothrow new, so
// it yields null when memory runs out.
const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    static const CPluginModuleInfo info{
        "snapwell",
        &snapwell::kClsid,
        snapwell::kProgId,
        [] { return static_cast<CCustomPoint*>(new (std::nothrow) snapwell::CSnapwellPoint); },
    };
    return info;
}
