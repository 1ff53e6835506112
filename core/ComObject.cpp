// The command target and the automation base class. Argument checks of the
// shared operations run in a fixed order (callers see the first failure):
// detached object first, then the order each operation lists below.
#include "core/ComObject.h"

#include "core/interfaces/TypeLibrary.h"

#include <cassert>
#include <mutex>

#include <pthread.h>

// ---- interface maps ----

namespace {

std::mutex& MapMutex() {
    static std::mutex m;
    return m;
}

// The root of every map; never destroyed, so the maps made from it stay
// reachable until the program ends.
const CInterfaceMap& EmptyMap() {
    static const CInterfaceMap* empty = new CInterfaceMap;
    return *empty;
}

}  // namespace

const CInterfaceMap* CInterfaceMap::With(bool isDual, REFIID iid, ptrdiff_t offset) const {
    auto find = [&](const Step* step) -> const CInterfaceMap* {
        for (; step; step = step->next)
            if (step->isDual == isDual && step->offset == offset && step->iid == iid)
                return step->map;
        return nullptr;
    };
    if (const CInterfaceMap* known = find(m_next.load(std::memory_order_acquire))) return known;
    std::lock_guard guard(MapMutex());
    const Step* first = m_next.load(std::memory_order_acquire);
    if (const CInterfaceMap* known = find(first)) return known;  // made meanwhile
    // Kept for the program's life: every object built this way points at it.
    auto* map = new CInterfaceMap;
    map->parts = parts;
    map->dual = dual;
    (isDual ? map->dual : map->parts).push_back(Entry{iid, offset});
    m_next.store(new Step{isDual, iid, offset, map, first}, std::memory_order_release);
    return map;
}

// ---- CCmdTarget ----

CCmdTarget::CCmdTarget() noexcept : m_map(&EmptyMap()) {}

IUnknown* CCmdTarget::PartAt(ptrdiff_t offset) const noexcept {
    return reinterpret_cast<IUnknown*>(
        const_cast<char*>(reinterpret_cast<const char*>(this) + offset));
}

ptrdiff_t CCmdTarget::OffsetOf(const IUnknown* part) const noexcept {
    return reinterpret_cast<const char*>(part) - reinterpret_cast<const char*>(this);
}

void CCmdTarget::AddDualToMap(REFIID iid, const IUnknown* part) {
    m_map = m_map->With(true, iid, OffsetOf(part));
}

ULONG CCmdTarget::ExternalAddRef() noexcept { return ++m_refs; }

ULONG CCmdTarget::ExternalRelease() noexcept {
    ULONG now = m_refs.load();
    assert(now > 0 && "Release of an object without references");
    if (now == 0) return 0;
    now = --m_refs;
    if (now == 0) OnFinalRelease();
    return now;
}

void CCmdTarget::OnFinalRelease() noexcept { delete this; }

HRESULT CCmdTarget::ExternalQueryInterface(REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    IUnknown* part = GetInterface(iid);
    *ppv = part;
    if (!part) return E_NOINTERFACE;
    ExternalAddRef();
    return S_OK;
}

IUnknown* CCmdTarget::GetInterface(REFIID iid) const noexcept {
    const std::vector<CInterfaceMap::Entry>& parts = m_map->parts;
    if (iid == IID_IUnknown) return parts.empty() ? nullptr : PartAt(parts.front().offset);
    for (const CInterfaceMap::Entry& e : parts)
        if (e.iid == iid) return PartAt(e.offset);
    return nullptr;
}

void CCmdTarget::AddInterfacePart(REFIID iid, IUnknown* part) {
    m_map = m_map->With(false, iid, OffsetOf(part));
}

BOOL CCmdTarget::IsInvokeAllowed(DISPID) noexcept { return TRUE; }

UINT CCmdTarget::GetTypeInfoCount() noexcept { return 0; }

HRESULT CCmdTarget::GetTypeLib(LCID, ITypeLib** out) noexcept {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CCmdTarget::GetTypeInfoOfGuid(LCID lcid, REFGUID guid, ITypeInfo** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = GetTypeLib(lcid, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(guid, out);
    lib->Release();
    return hr;
}

// ---- the type-library cache ----

namespace {

// Loaded libraries by (LIBID, locale), kept while any automation object
// lives so that each late-bound call does not go back to the registry. Only
// successful loads are kept: a library registered later is found then.
//
// Live objects are counted twice over: plainly on the thread that made the
// first one (the user-interface thread, where nearly all are made and
// released: no locked instruction per object, which would wait for every
// store in flight), atomically on any other. The total is only ever 0 on
// the owning thread's reckoning, so the libraries go when the last object
// goes there (an object last released elsewhere leaves them for the next).
struct LibCache {
    std::mutex mutex;  // guards entries
    const pthread_t owner = pthread_self();
    long ownerObjects = 0;  // made minus released on the owning thread
    std::atomic<long> otherObjects{0};
    bool OnOwner() const noexcept { return pthread_equal(pthread_self(), owner) != 0; }
    struct Entry {
        GUID libid;
        LCID lcid;
        ITypeLib* lib;
    };
    std::vector<Entry> entries;
};

LibCache& TheCache() {
    static LibCache* c = new LibCache;  // never destroyed: objects may outlive statics
    return *c;
}

}  // namespace

// ---- CComObject ----

CComObject::CComObject() {
    // The module's type library is carried by the program; loading the
    // compiled-in copy makes it known to LoadRegTypeLib (which still needs
    // the registration).
    static const bool known = [] {
        ITypeLib* lib = nullptr;
        if (SUCCEEDED(LoadCompiledTypeLib(OrdlTypeLibrary(), &lib))) lib->Release();
        return true;
    }();
    (void)known;
    LibCache& c = TheCache();
    if (c.OnOwner())
        ++c.ownerObjects;
    else
        c.otherObjects.fetch_add(1, std::memory_order_relaxed);
}

CComObject::~CComObject() {
    LibCache& c = TheCache();
    if (!c.OnOwner()) {
        c.otherObjects.fetch_sub(1, std::memory_order_release);
        return;
    }
    if (--c.ownerObjects + c.otherObjects.load(std::memory_order_acquire) != 0) return;
    // The last object: the libraries go, unless an object was made meanwhile.
    std::lock_guard guard(c.mutex);
    if (c.ownerObjects + c.otherObjects.load(std::memory_order_acquire) == 0) {
        for (auto& e : c.entries) e.lib->Release();
        c.entries.clear();
    }
}

const GUID& CComObject::TypeLibId() const noexcept { return LIBID_ORDL; }

UINT CComObject::GetTypeInfoCount() noexcept { return 1; }

HRESULT CComObject::GetTypeLib(LCID lcid, ITypeLib** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const GUID& libid = TypeLibId();
    LibCache& c = TheCache();
    std::lock_guard guard(c.mutex);
    for (auto& e : c.entries) {
        if (e.libid == libid && e.lcid == lcid) {
            e.lib->AddRef();
            *out = e.lib;
            return S_OK;
        }
    }
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(libid, kOrdlTypeLibMajor, kOrdlTypeLibMinor, lcid, &lib);
    if (FAILED(hr)) return hr;
    try {
        c.entries.push_back({libid, lcid, lib});
    } catch (...) {
        *out = lib;  // not cached, still answered
        return S_OK;
    }
    lib->AddRef();
    *out = lib;
    return S_OK;
}

HRESULT CComObject::ExternalQueryInterface(REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (m_detached && iid != IID_IUnknown) return E_UNEXPECTED;
    return CCmdTarget::ExternalQueryInterface(iid, ppv);
}

const IID* CComObject::DualIid(const IUnknown* iface) const noexcept {
    const ptrdiff_t offset = OffsetOf(iface);
    for (const CInterfaceMap::Entry& e : InterfaceMap().dual)
        if (e.offset == offset) return &e.iid;
    return nullptr;
}

ULONG CComObject::DualAddRef(IUnknown*) noexcept { return ExternalAddRef(); }

ULONG CComObject::DualRelease(IUnknown*) noexcept { return ExternalRelease(); }

HRESULT CComObject::DualQueryInterface(IUnknown* iface, REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (m_detached && iid != IID_IUnknown) return E_UNEXPECTED;
    // IDispatch on a dual interface is that interface itself. IUnknown is
    // always the object's first part, whichever interface is asked, so that
    // two pointers to one object compare equal as COM requires.
    if (iid == IID_IDispatch && DualIid(iface)) {
        *ppv = iface;
        ExternalAddRef();
        return S_OK;
    }
    return CCmdTarget::ExternalQueryInterface(iid, ppv);
}

HRESULT CComObject::DualGetTypeInfoCount(IUnknown*, UINT* count) noexcept {
    if (m_detached) return E_UNEXPECTED;
    if (!count) return E_INVALIDARG;
    *count = GetTypeInfoCount();
    return S_OK;
}

HRESULT CComObject::DualGetTypeInfo(IUnknown* iface, UINT index, LCID lcid,
                                    ITypeInfo** out) noexcept {
    if (m_detached) return E_UNEXPECTED;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    const IID* iid = DualIid(iface);
    if (!iid) return E_INVALIDARG;
    return GetTypeInfoOfGuid(lcid, *iid, out);
}

HRESULT CComObject::DualGetIDsOfNames(IUnknown* iface, REFIID iid, LPOLESTR* names, UINT count,
                                      LCID lcid, DISPID* ids) noexcept {
    if (m_detached) return E_UNEXPECTED;
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || count == 0 || !ids) return E_INVALIDARG;
    ITypeInfo* ti = nullptr;
    HRESULT hr = DualGetTypeInfo(iface, 0, lcid, &ti);
    if (FAILED(hr)) return hr;
    hr = ti->GetIDsOfNames(names, count, ids);
    ti->Release();
    return hr == TYPE_E_ELEMENTNOTFOUND ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT CComObject::DualInvoke(IUnknown* iface, DISPID id, REFIID iid, LCID lcid, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                               UINT* argErr) noexcept {
    if (m_detached) return E_UNEXPECTED;
    if (!params) return E_INVALIDARG;
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!IsInvokeAllowed(id)) return E_UNEXPECTED;
    ITypeInfo* ti = nullptr;
    HRESULT hr = DualGetTypeInfo(iface, 0, lcid, &ti);
    if (FAILED(hr)) return hr;
    hr = DispInvoke(iface, ti, id, flags, params, result, excep, argErr);
    ti->Release();
    return hr;
}

BOOL CComObject::RegisterDualInterface(REFIID iid) {
    IUnknown* part = GetInterface(iid);
    if (!part || iid == IID_IUnknown) return FALSE;
    AddDualToMap(iid, part);
    return TRUE;
}

IUnknown* CComObject::GetInterfacePtr(REFIID iid, BOOL addRef) noexcept {
    if (m_detached) return nullptr;
    IUnknown* p = GetInterface(iid);
    if (!p && iid == IID_IDispatch && !InterfaceMap().dual.empty())
        p = PartAt(InterfaceMap().dual.front().offset);
    if (p && addRef) ExternalAddRef();
    return p;
}

void CComObject::Detach() noexcept {
    if (m_detached) return;
    m_detached = true;
    OnDetach();
}
