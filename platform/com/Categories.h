// The component categories manager, created with CoCreateInstance of
// CLSID_StdComponentCategoriesMgr. It keeps everything in HKEY_CLASSES_ROOT:
//   Component Categories\{catid}            value "<lcid in hex>" = description
//   CLSID\{clsid}\Implemented Categories\{catid}   (empty key)
//   CLSID\{clsid}\Required Categories\{catid}      (empty key)
// so that a class registered by one process is seen by every other.
#pragma once

#include "platform/com/Unknown.h"

struct IEnumCATEGORYINFO;

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];  // NUL-terminated; a longer text is cut at 127
};

using REFCATID = const CATID&;

constexpr HRESULT CAT_E_CATIDNOEXIST = MAKE_HRESULT_(0x80040160);
constexpr HRESULT CAT_E_NODESCRIPTION = MAKE_HRESULT_(0x80040161);

struct IEnumGUID : IUnknown {
    // fetched may be NULL only when celt is 1. S_FALSE when fewer came.
    virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* fetched) noexcept = 0;
    virtual HRESULT Skip(ULONG celt) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumGUID** ppenum) noexcept = 0;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct ICatRegister : IUnknown {
    virtual HRESULT RegisterCategories(ULONG cCategories,
                                       CATEGORYINFO rgCategoryInfo[]) noexcept = 0;
    virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) noexcept = 0;
    virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                CATID rgcatid[]) noexcept = 0;
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                  CATID rgcatid[]) noexcept = 0;
    virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                               CATID rgcatid[]) noexcept = 0;
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                 CATID rgcatid[]) noexcept = 0;
};

struct ICatInformation : IUnknown {
    // Not supported: E_NOTIMPL (nothing lists every category).
    virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenum) noexcept = 0;
    // The description for lcid, else one of the same primary language;
    // CAT_E_CATIDNOEXIST / CAT_E_NODESCRIPTION. Freed with CoTaskMemFree.
    virtual HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPOLESTR* desc) noexcept = 0;
    // Classes implementing at least one of rgcatidImpl (cImplemented ULONG(-1):
    // any class) whose required categories all lie in rgcatidReq (cRequired
    // ULONG(-1): whatever they require). cImplemented 0 is E_INVALIDARG.
    virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[],
                                            ULONG cRequired, const CATID rgcatidReq[],
                                            IEnumGUID** ppenumClsid) noexcept = 0;
    // The same test for one class: S_OK or S_FALSE.
    virtual HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented,
                                        const CATID rgcatidImpl[], ULONG cRequired,
                                        const CATID rgcatidReq[]) noexcept = 0;
    virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenum) noexcept = 0;
    virtual HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenum) noexcept = 0;
};

extern const CLSID CLSID_StdComponentCategoriesMgr;
extern const IID IID_ICatRegister;
extern const IID IID_ICatInformation;
extern const IID IID_IEnumGUID;
extern const IID IID_IEnumCLSID;
extern const IID IID_IEnumCATID;
ORDL_INTERFACE_ID(ICatRegister, IID_ICatRegister);
ORDL_INTERFACE_ID(ICatInformation, IID_ICatInformation);
ORDL_INTERFACE_ID(IEnumGUID, IID_IEnumGUID);

// The manager's class object, for CoGetClassObject (the runtime's built-in
// class); CLASS_E_CLASSNOTAVAILABLE for any other CLSID.
HRESULT CategoriesGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;
