// A plug-in for the runtime tests, built as its own shared object and loaded
// through the registry as the real ones are. One class (ProgID
// "ORDL.TestPoint") whose objects answer IPersist; DllRegisterServer writes the
// in-process server entries and the class's category, DllUnregisterServer
// removes only the category, as the plug-in frame does.
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/com/UnknownImpl.h"
#include "tests/runtime/TestPluginIds.h"

#include <QString>

#include <dlfcn.h>

#include <atomic>
#include <new>
#include <string>

// Serves one class from a shared object through the four exported COM entry points.
// DllGetClassObject hands out the static factory, which creates objects through CreateTestPoint;
// live objects and server locks are counted in two globals, and DllCanUnloadNow answers from them.
// Registration writes the path this library was loaded from, so a copy of the file registers
// itself and not the original.
#define ORDL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

class TestPoint final : public CUnknownImpl<TestPoint, IPersist> {
public:
    // Constructor and destructor keep the global count in step with the objects alive.
    TestPoint() { ++g_objects; }
    ~TestPoint() { --g_objects; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        if (!clsid) return E_POINTER;
        *clsid = kTestPointClsid;
        return S_OK;
    }
};

// The new object starts with one reference. A successful QueryInterface adds the caller's, and
// Release drops the first; if the interface is refused, that same Release destroys the object and
// the count falls back.
HRESULT CreateTestPoint(REFIID riid, void** ppv) noexcept {
    auto* p = new (std::nothrow) TestPoint;
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

// Counts its locks: DllCanUnloadNow must see them.
class Factory final : public CStaticClassFactory<&CreateTestPoint> {
public:
    HRESULT LockServer(BOOL lock) noexcept override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

Factory g_factory;

// Asks the loader which shared object contains this function's own address; empty if it can't
// tell.
std::u16string ownPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ownPath), &info) || !info.dli_fname) return {};
    return QString::fromUtf8(info.dli_fname).toStdU16String();
}

// Returns a reference the caller must release, or null if the manager can't be created, since reg
// is then left as it was initialised.
ICatRegister* categoryManager() {
    ICatRegister* reg = nullptr;
    CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                     IID_ICatRegister, reinterpret_cast<void**>(&reg));
    return reg;
}

}  // namespace

ORDL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != kTestPointClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

ORDL_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

ORDL_EXPORT HRESULT DllRegisterServer() {
    std::u16string key = u"CLSID\\" + GuidToString(kTestPointClsid);
    RegWriteString(HKEY_CLASSES_ROOT, key, u"", kTestPointProgId);
    RegWriteString(HKEY_CLASSES_ROOT, key + u"\\ProgID", u"", kTestPointProgId);
    RegWriteString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"", ownPath());
    RegWriteString(HKEY_CLASSES_ROOT, kTestPointProgId, u"", kTestPointProgId);
    RegWriteString(HKEY_CLASSES_ROOT, std::u16string(kTestPointProgId) + u"\\CLSID", u"",
                   GuidToString(kTestPointClsid));
    // Without a category manager the keys above still stand and the call still reports S_OK.
    if (ICatRegister* reg = categoryManager()) {
        CATID cat = kTestCategory;
        reg->RegisterClassImplCategories(kTestPointClsid, 1, &cat);
        reg->Release();
    }
    return S_OK;
}

ORDL_EXPORT HRESULT DllUnregisterServer() {
    if (ICatRegister* reg = categoryManager()) {
        CATID cat = kTestCategory;
        reg->UnRegisterClassImplCategories(kTestPointClsid, 1, &cat);
        reg->Release();
    }
    return S_OK;
}
