// The running-object table: a list of {cookie, CLSID, object, strong} in
// registration order under one mutex. References are released outside the
// mutex: an object's last Release may revoke its own registration.
#include "platform/com/RunningObjects.h"

#include "platform/com/CookieTable.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

struct Entry {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
    bool strong;
};

using Table = CCookieTable<Entry>;

Table& table() { return Table::Instance(); }

}  // namespace

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags,
                             DWORD* cookie) noexcept {
    if (cookie) *cookie = 0;
    if (!object || !cookie || (flags & ~ACTIVEOBJECT_WEAK) != 0) return E_INVALIDARG;
    bool strong = (flags & ACTIVEOBJECT_WEAK) == 0;
    if (strong) object->AddRef();
    Table& t = table();
    bool already = false;
    try {
        std::lock_guard lock(t.mutex);
        for (const Entry& e : t.entries)
            if (e.clsid == clsid) already = true;
        DWORD c = t.NextCookie();
        t.entries.push_back(Entry{c, clsid, object, strong});
        *cookie = c;
    } catch (...) {
        if (strong) object->Release();
        return E_OUTOFMEMORY;
    }
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, void* reserved) noexcept {
    Entry gone{};
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.entries.begin();
        while (it != t.entries.end() && it->cookie != cookie) ++it;
        if (cookie == 0 || it == t.entries.end()) return E_INVALIDARG;
        gone = *it;
        t.entries.erase(it);
    }
    if (gone.strong) gone.object->Release();
    return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object) noexcept {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (const Entry& e : t.entries) {
        if (e.clsid == clsid) {
            // AddRef under the mutex so that a concurrent revoke cannot drop
            // the last reference between the lookup and the hand-over.
            e.object->AddRef();
            *object = e.object;
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}
