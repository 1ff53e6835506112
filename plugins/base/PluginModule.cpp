// The plug-in module frame: start, scope, lock count, class factory, exports.
#include "plugins/base/PluginModule.h"

#include "core/interfaces/ICustomPoint.h"
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/StaticClassFactory.h"
#include "plugins/base/CustomPoint.h"

#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#define ORDL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace ordlplugin {

namespace {

// Registration of the class keys failed.
constexpr HRESULT SELFREG_E_CLASS = MAKE_HRESULT_(0x80040201);

// Shared by the point objects and the factory's LockServer, so either kind of holder keeps
// DllCanUnloadNow at S_FALSE until the count is back to 0.
std::atomic<LONG> g_locks{0};
std::once_flag g_started;

// Runs the module's exit step as the object is unloaded.
struct ModuleEnd {
    // Stays false when the object was loaded but never started; the destructor then skips the exit
    // step, which would have nothing to undo.
    bool started = false;
    ~ModuleEnd() {
        if (!started) return;
        const CPluginModuleInfo& info = PluginModuleInfo();
        if (info.exitInstance) info.exitInstance();
        UnregisterStringTable(info.module);
    }
} g_end;

// dladdr looks up the address of this very function, so it yields the shared object holding this
// code and not the host's executable. An empty result makes registration fail.
std::u16string OwnPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname) return {};
    return QFile::decodeName(info.dli_fname).toStdU16String();
}

ICatRegister* CategoryManager() {
    ICatRegister* reg = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, reinterpret_cast<void**>(&reg))))
        return nullptr;
    return reg;
}

HRESULT CreatePoint(REFIID riid, void** ppv) noexcept {
    try {
        CModuleScope scope;
        CCustomPoint* point = PluginModuleInfo().create();
        if (!point) return E_OUTOFMEMORY;
        // The new point starts with its maker's one reference. A successful query makes it 2 and
        // the release below leaves 1, the caller's; after a failed query the release drops the
        // last one.
        const HRESULT hr = point->ExternalQueryInterface(riid, ppv);
        point->ExternalRelease();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// The one class factory of the module; its locks keep the module loaded.
class CPointFactory final : public CStaticClassFactory<&CreatePoint> {
public:
    HRESULT LockServer(BOOL lock) noexcept override {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }
} g_factory;

HRESULT Registration(BOOL registerIt) {
    EnsureModuleStarted();
    CModuleScope scope;
    const CPluginModuleInfo& info = PluginModuleInfo();
    const CLSID& clsid = *info.clsid;
    HRESULT hr = S_OK;
    if (registerIt) {
        const std::u16string key = u"CLSID\\" + GuidToString(clsid);
        const std::u16string progId = info.progId;
        const std::u16string path = OwnPath();
        // The chain stops at the first write that fails, and keys already written stay in place.
        const bool written =
            !path.empty() && RegWriteString(HKEY_CLASSES_ROOT, key, u"", progId) &&
            RegWriteString(HKEY_CLASSES_ROOT, key + u"\\ProgID", u"", progId) &&
            RegWriteString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"", path) &&
            RegWriteString(HKEY_CLASSES_ROOT, progId, u"", progId) &&
            RegWriteString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", u"", GuidToString(clsid));
        if (!written) hr = SELFREG_E_CLASS;
    }
    // The category step runs even when the keys failed; the earlier error still wins in the
    // answer.
    ICatRegister* reg = CategoryManager();
    if (!reg) return FAILED(hr) ? hr : REGDB_E_CLASSNOTREG;
    CATID category = CATID_CustomPoint;
    const HRESULT cat = registerIt ? reg->RegisterClassImplCategories(clsid, 1, &category)
                                   : reg->UnRegisterClassImplCategories(clsid, 1, &category);
    reg->Release();
    return FAILED(hr) ? hr : cat;
}

}  // namespace

void EnsureModuleStarted() noexcept {
    try {
        std::call_once(g_started, [] {
            const CPluginModuleInfo& info = PluginModuleInfo();
            if (info.strings) RegisterStringTable(info.module, info.strings, info.stringCount);
            // Set before initInstance runs, so the string table is unregistered at unload even if
            // initInstance throws.
            g_end.started = true;
            if (info.initInstance) {
                // Lets initInstance load the module's own strings and images.
                CModuleScope scope;
                info.initInstance();
            }
        });
    } catch (...) {
        // A start that failed leaves the module without its extras; its
        // objects still answer.
    }
}

CModuleScope::CModuleScope() : m_strings(PluginModuleInfo().module) {}
CModuleScope::~CModuleScope() = default;

// The prefix comes from the module current at the call, so this must run inside a CModuleScope to
// find the plug-in's own images.
QImage LoadModuleImage(UINT id) {
    return QImage(
        QStringLiteral(":/%1/images/%2.png").arg(QString::fromUtf8(CurrentStringModule())).arg(id));
}

void LockModule() noexcept { ++g_locks; }
void UnlockModule() noexcept { --g_locks; }
LONG ModuleLockCount() noexcept { return g_locks; }

// "1.2.3" goes 1, 258, 66051 and, with the missing fourth part as 0, 16909056. Parts after the
// fourth are ignored, and text that doesn't start with a number counts as 0.
uint32_t PackVersion(const QString& text) {
    uint32_t packed = 0;
    const QStringList parts = text.split(u'.');
    for (int i = 0; i < 4; ++i) {
        uint32_t part = 0;
        if (i < parts.size()) {
            const QByteArray digits = parts[i].trimmed().toLatin1();
            part = uint32_t(std::strtoul(digits.constData(), nullptr, 0));
        }
        packed = packed * 256u + part;
    }
    return packed;
}

}  // namespace ordlplugin

using namespace ordlplugin;

ORDL_PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Comes before the factory is handed out, so the string table is registered before the first
    // point is created.
    EnsureModuleStarted();
    if (clsid != *PluginModuleInfo().clsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

// Reads only the counter and doesn't start the module.
ORDL_PLUGIN_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

ORDL_PLUGIN_EXPORT HRESULT DllRegisterServer() {
    // Building the key strings can throw, and no exception may cross the C export into the host.
    try {
        return Registration(TRUE);
    } catch (...) {
        return E_FAIL;
    }
}

ORDL_PLUGIN_EXPORT HRESULT DllUnregisterServer() {
    try {
        return Registration(FALSE);
    } catch (...) {
        return E_FAIL;
    }
}
