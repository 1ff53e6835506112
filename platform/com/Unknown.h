// The core interfaces of the component runtime. Interfaces are abstract structs
// whose virtual functions stand in slot order: no data, no virtual destructor,
// every method noexcept. IIDs are the standard ones.
#pragma once

#include "platform/com/Base.h"

struct ITypeInfo;
struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
using VARIANTARG = VARIANT;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept = 0;
    virtual HRESULT LockServer(BOOL lock) noexcept = 0;
};

// Flags of IDispatch::Invoke.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** ppti) noexcept = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* dispids) noexcept = 0;
    virtual HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept = 0;
};

struct IEnumVARIANT : IUnknown {
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) noexcept = 0;
    virtual HRESULT Skip(ULONG celt) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) noexcept = 0;
};

struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR propName, EXCEPINFO* info) noexcept = 0;
};

struct IPropertyBag : IUnknown {
    virtual HRESULT Read(LPCOLESTR propName, VARIANT* var, IErrorLog* log) noexcept = 0;
    virtual HRESULT Write(LPCOLESTR propName, VARIANT* var) noexcept = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) noexcept = 0;
};

struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() noexcept = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) noexcept = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) noexcept = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;
extern const IID IID_IEnumVARIANT;
extern const IID IID_IErrorLog;
extern const IID IID_IPropertyBag;
extern const IID IID_IPersist;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_ITypeInfo;

// The interface id of interface I, declared once next to the interface, in
// either spelling:
//   template <> inline constexpr const IID* kInterfaceId<IPoint> = &IID_IPoint;
//   ORDL_INTERFACE_ID(IPoint, IID_IPoint);
// The dispatcher asks object parameters for it and CUnknownImpl answers it.
template <class I>
inline constexpr const IID* kInterfaceId = nullptr;
#define ORDL_INTERFACE_ID(I, iidConstant) \
    template <>                           \
    inline constexpr const IID* kInterfaceId<I> = &(iidConstant)

ORDL_INTERFACE_ID(IUnknown, IID_IUnknown);
ORDL_INTERFACE_ID(IClassFactory, IID_IClassFactory);
ORDL_INTERFACE_ID(IDispatch, IID_IDispatch);
ORDL_INTERFACE_ID(IEnumVARIANT, IID_IEnumVARIANT);
ORDL_INTERFACE_ID(IErrorLog, IID_IErrorLog);
ORDL_INTERFACE_ID(IPropertyBag, IID_IPropertyBag);
ORDL_INTERFACE_ID(IPersist, IID_IPersist);
ORDL_INTERFACE_ID(IPersistPropertyBag, IID_IPersistPropertyBag);
ORDL_INTERFACE_ID(ITypeInfo, IID_ITypeInfo);

// Releases *pp when set and clears it.
template <class T>
inline void SafeRelease(T*& p) noexcept {
    if (p) {
        p->Release();
        p = nullptr;
    }
}
