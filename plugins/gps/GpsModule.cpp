// The GPS point's module: its class and ProgID, and the one receiver its
// points share, made as the module starts and closed as it goes.
#include "plugins/base/PluginModule.h"
#include "plugins/gps/GpsDevice.h"
#include "plugins/gps/GpsIds.h"
#include "plugins/gps/GpsPoint.h"

namespace ordlgps {
namespace {
CGPSDevice* g_device = nullptr;
}  // namespace

CGPSDevice& SharedDevice() {
    if (!g_device) g_device = new CGPSDevice;  // the module's start makes it first
    return *g_device;
}

}  // namespace ordlgps

const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    static const CPluginModuleInfo info{
        "gps",
        &ordlgps::kClsid,
        ordlgps::kProgId,
        [] { return static_cast<CCustomPoint*>(new (std::nothrow) ordlgps::CGPSPoint); },
        nullptr,
        0,
        [] { ordlgps::SharedDevice(); },
        [] {
            delete ordlgps::g_device;
            ordlgps::g_device = nullptr;
        },
    };
    return info;
}
