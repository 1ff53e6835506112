// The class object of a class whose factory lives as long as the process (a
// static or namespace-scope instance, never deleted), written once:
//
//   HRESULT CreateThing(REFIID riid, void** ppv) noexcept;   // new, QI, Release
//   CStaticClassFactory<&CreateThing> g_factory;
//
// AddRef and Release change nothing: there is nothing to count for an object
// that is never freed. QueryInterface answers IUnknown and IClassFactory.
// CreateInstance clears *ppv, refuses an outer object with
// CLASS_E_NOAGGREGATION (none of these classes can be aggregated) and hands
// the rest to the creator. LockServer succeeds and does nothing; a server that
// counts locks derives and overrides it.
#pragma once

#include "platform/com/Unknown.h"

template <HRESULT (*Create)(REFIID, void**) noexcept>
class CStaticClassFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return 2; }
    ULONG Release() noexcept override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return Create(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};
