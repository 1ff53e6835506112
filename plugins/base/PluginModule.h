// The plug-in module frame: what makes a shared object a custom point plug-in.
//
// Every plug-in defines exactly one CPluginModuleInfo through PluginModuleInfo()
// and links ordl_plugin_base whole (ordl_add_plugin in CMakeLists.txt does
// both the linking and the symbol rules). The frame then provides:
//   - the four exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer
//     and DllUnregisterServer, the only symbols the object shows;
//   - one class factory for the module's point class (no aggregation; its
//     LockServer counts);
//   - registration into our registry store: HKCR\CLSID\{clsid} = ProgID, its
//     ProgID and InprocServer32 (the object's own path) keys, HKCR\<ProgID>\CLSID,
//     and the class in CATID_CustomPoint. Unregistration removes only the
//     category link, so the class stays creatable by its CLSID;
//   - the module's start (its string table registered, then initInstance)
//     run once, at the first call of any export, so that loading the object
//     runs none of its code and needs no Qt application;
//   - the module scope every call into the plug-in runs in: the module's
//     string table and resources are the current ones (LoadString,
//     LoadModuleImage), the host's again when the call returns.
//
// Resources: a plug-in's Qt resources live under its own prefix (":/<module>/"),
// added by ordl_add_plugin from its RESOURCES; images are found by id as
// ":/<module>/images/<id>.png".
//
// Example (the whole frame of a plug-in):
//
//   const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
//       static const StringTableEntry strings[] = {{8001, "The file changed."}};
//       static const CPluginModuleInfo info{
//           "counter", &CLSID_Counter, u"ORDL.Counter",
//           [] { return static_cast<CCustomPoint*>(new CCounterPoint); },
//           strings, std::size(strings)};
//       return info;
//   }
#pragma once

#include "platform/com/Base.h"
#include "platform/mfc/StringTable.h"

#include <QImage>
#include <QString>

namespace ordlplugin {

class CCustomPoint;

struct CPluginModuleInfo {
    // The module's name: its string-table module and its resource prefix.
    const char* module;
    const CLSID* clsid;
    const char16_t* progId;
    // A new point object (one reference, its creator's); NULL when out of memory.
    CCustomPoint* (*create)();
    const StringTableEntry* strings = nullptr;
    size_t stringCount = 0;
    // Run once at the module's start and once as the module goes (optional).
    void (*initInstance)() = nullptr;
    void (*exitInstance)() = nullptr;
};

// Defined once by every plug-in.
const CPluginModuleInfo& PluginModuleInfo();

// The module's start, run once (every export runs it first).
void EnsureModuleStarted() noexcept;

// The module scope: the plug-in's string table and resources while it lives.
class CModuleScope {
public:
    CModuleScope();
    ~CModuleScope();
    CModuleScope(const CModuleScope&) = delete;
    CModuleScope& operator=(const CModuleScope&) = delete;

private:
    CStringModuleScope m_strings;
};

// An image of the current module's resources (":/<module>/images/<id>.png");
// null when it has none.
QImage LoadModuleImage(UINT id);

// The module's count of live objects and factory locks (DllCanUnloadNow).
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// Packs "a.b.c.d" as ((a * 256 + b) * 256 + c) * 256 + d in unsigned 32-bit
// arithmetic (a part above 255 carries into the one before); each part is read
// as a C integer literal (0x.. hexadecimal, a leading 0 octal), missing parts
// are 0.
uint32_t PackVersion(const QString& text);

}  // namespace ordlplugin
