// CCmdTarget: the command target every automation object starts from (one
// reference count and an interface map that the derived class fills), and
// CComObject: the shared IUnknown / IDispatch behaviour of every dual
// interface the object registers, driven by the type library.
//
// Interface parts. An object implements each interface with a member object
// derived from CDualPart<I> (dual interfaces) or CInterfacePart<I> (the
// others); its constructor passes the owning object. In its constructor the
// object then calls AddInterfacePart(IID, &part) for every part (the first
// part is the object's identity, answered for IID_IUnknown) and
// RegisterDualInterface(IID) for every dual one. Parts are members of the
// object: the map keeps where each lies in the object, and objects whose
// constructors add the same parts at the same places share one map (made once
// and kept while the program runs), so an object carries one pointer for it.
// Member bodies run inside
// Guard(), which answers E_UNEXPECTED once the object is detached and keeps
// exceptions from crossing the interface.
//
// Lifetime. A new object has one reference, its creator's. An object that
// scripts or plug-ins may still hold is never deleted by its owner: the owner
// calls Detach() (which runs OnDetach(), where the derived class lets go of
// the model state behind it) and then drops its own reference with
// ExternalRelease(). From then on every call through any interface answers
// E_UNEXPECTED, except AddRef, Release and QueryInterface for IUnknown; the
// memory goes at the last Release.
//
// User-interface thread only (the reference count alone is atomic).
#pragma once

#include "platform/com/Dispatch.h"

#include <atomic>
#include <new>
#include <utility>
#include <vector>

// The interface map of objects built alike: their parts and dual interfaces,
// each an IID and the part's place from the command target, in the order the
// constructors added them.
struct CInterfaceMap {
    struct Entry {
        IID iid;
        ptrdiff_t offset;
    };
    std::vector<Entry> parts;
    std::vector<Entry> dual;  // registration order

    // The map of an object that adds one more part or dual interface to this
    // one's; made once, then shared.
    const CInterfaceMap* With(bool isDual, REFIID iid, ptrdiff_t offset) const;

private:
    // The maps made from this one, newest first. Steps are only ever added
    // (under a lock) and published whole, so finding one takes no lock.
    struct Step {
        bool isDual;
        IID iid;
        ptrdiff_t offset;
        const CInterfaceMap* map;
        const Step* next;
    };
    mutable std::atomic<const Step*> m_next{nullptr};
};

class CCmdTarget {
public:
    CCmdTarget() noexcept;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    ULONG ExternalAddRef() noexcept;
    // The last Release runs OnFinalRelease (which deletes the object).
    ULONG ExternalRelease() noexcept;
    // The interface map's part for iid, AddRef'd; E_NOINTERFACE when none.
    virtual HRESULT ExternalQueryInterface(REFIID iid, void** ppv) noexcept;
    // The part for iid, not AddRef'd; IID_IUnknown: the first part.
    IUnknown* GetInterface(REFIID iid) const noexcept;
    ULONG RefCount() const noexcept { return m_refs.load(); }

    // FALSE refuses late-bound calls for that DISPID (Invoke answers
    // E_UNEXPECTED), e.g. while the object cannot take them.
    virtual BOOL IsInvokeAllowed(DISPID id) noexcept;
    virtual UINT GetTypeInfoCount() noexcept;
    virtual HRESULT GetTypeLib(LCID lcid, ITypeLib** out) noexcept;
    // The type information of guid from the type library of that locale.
    HRESULT GetTypeInfoOfGuid(LCID lcid, REFGUID guid, ITypeInfo** out) noexcept;

protected:
    // Constructors only: the map never changes once the object is built.
    void AddInterfacePart(REFIID iid, IUnknown* part);
    virtual void OnFinalRelease() noexcept;
    const CInterfaceMap& InterfaceMap() const noexcept { return *m_map; }
    // The part at a map entry's place, and a part's place.
    IUnknown* PartAt(ptrdiff_t offset) const noexcept;
    ptrdiff_t OffsetOf(const IUnknown* part) const noexcept;
    void AddDualToMap(REFIID iid, const IUnknown* part);

private:
    std::atomic<ULONG> m_refs{1};
    const CInterfaceMap* m_map;
};

class CComObject : public CCmdTarget {
public:
    CComObject();
    ~CComObject() override;

    // Overrides of the command target.
    UINT GetTypeInfoCount() noexcept override;  // 1
    // The type library of TypeLibId(), version 1.0, for that locale, from the
    // cache that lives while any automation object does.
    HRESULT GetTypeLib(LCID lcid, ITypeLib** out) noexcept override;
    HRESULT ExternalQueryInterface(REFIID iid, void** ppv) noexcept override;

    // The shared operations behind every dual interface part, each given the
    // interface the client called on, then the arguments of the IUnknown or
    // IDispatch method of the same name.
    virtual ULONG DualAddRef(IUnknown* iface) noexcept;
    virtual ULONG DualRelease(IUnknown* iface) noexcept;
    virtual HRESULT DualQueryInterface(IUnknown* iface, REFIID iid, void** ppv) noexcept;
    virtual HRESULT DualGetTypeInfoCount(IUnknown* iface, UINT* count) noexcept;
    virtual HRESULT DualGetTypeInfo(IUnknown* iface, UINT index, LCID lcid,
                                    ITypeInfo** out) noexcept;
    virtual HRESULT DualGetIDsOfNames(IUnknown* iface, REFIID iid, LPOLESTR* names, UINT count,
                                      LCID lcid, DISPID* ids) noexcept;
    virtual HRESULT DualInvoke(IUnknown* iface, DISPID id, REFIID iid, LCID lcid, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                               UINT* argErr) noexcept;

    // Records the part of iid as a dual interface; FALSE when the object has
    // no part for iid. Constructors only, once per dual interface.
    BOOL RegisterDualInterface(REFIID iid);
    // The part for iid (IID_IDispatch without a part of its own: the first
    // registered dual interface), AddRef'd when addRef is TRUE; NULL when the
    // object has none or is detached.
    IUnknown* GetInterfacePtr(REFIID iid, BOOL addRef) noexcept;

    void Detach() noexcept;
    bool IsDetached() const noexcept { return m_detached; }

protected:
    // The library whose type information describes the dual interfaces.
    virtual const GUID& TypeLibId() const noexcept;
    // Runs once, from Detach(): let go of the model state behind the object.
    virtual void OnDetach() noexcept {}

private:
    const IID* DualIid(const IUnknown* iface) const noexcept;

    bool m_detached = false;
};

// Runs a member body: E_UNEXPECTED on a detached object; an exception never
// leaves the interface (out of memory: E_OUTOFMEMORY, anything else E_FAIL).
template <class F>
HRESULT GuardedCall(const CComObject* owner, F&& body) noexcept {
    if (owner->IsDetached()) return E_UNEXPECTED;
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// The part of a dual interface I: IUnknown and IDispatch go to the object's
// shared operations with this part as the calling interface.
template <class I>
class CDualPart : public I {
public:
    explicit CDualPart(CComObject* owner) noexcept : m_owner(owner) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        return m_owner->DualQueryInterface(Self(), iid, ppv);
    }
    ULONG AddRef() noexcept override { return m_owner->DualAddRef(Self()); }
    ULONG Release() noexcept override { return m_owner->DualRelease(Self()); }
    HRESULT GetTypeInfoCount(UINT* count) noexcept override {
        return m_owner->DualGetTypeInfoCount(Self(), count);
    }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) noexcept override {
        return m_owner->DualGetTypeInfo(Self(), index, lcid, out);
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                          DISPID* ids) noexcept override {
        return m_owner->DualGetIDsOfNames(Self(), iid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept override {
        return m_owner->DualInvoke(Self(), id, iid, lcid, flags, params, result, excep, argErr);
    }

protected:
    CComObject* Owner() const noexcept { return m_owner; }
    template <class F>
    HRESULT Guard(F&& body) const noexcept {
        return GuardedCall(m_owner, std::forward<F>(body));
    }

private:
    IUnknown* Self() noexcept { return static_cast<I*>(this); }
    CComObject* m_owner;
};

// The part of an interface that is not dual: IUnknown goes to the object.
template <class I>
class CInterfacePart : public I {
public:
    explicit CInterfacePart(CComObject* owner) noexcept : m_owner(owner) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        return m_owner->ExternalQueryInterface(iid, ppv);
    }
    ULONG AddRef() noexcept override { return m_owner->ExternalAddRef(); }
    ULONG Release() noexcept override { return m_owner->ExternalRelease(); }

protected:
    CComObject* Owner() const noexcept { return m_owner; }
    template <class F>
    HRESULT Guard(F&& body) const noexcept {
        return GuardedCall(m_owner, std::forward<F>(body));
    }

private:
    CComObject* m_owner;
};
