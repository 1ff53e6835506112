// The custom point contract: the interfaces between the custom point host and
// a plug-in object (IUnknown-based; called through their virtual tables only),
// and the component category the plug-in classes are registered in.
//
// ICustomPoint / ICustomPoint2 are implemented by the plug-in, ICustomPointSite /
// ICustomPointSite2 by the host (one table answering both IIDs). Slot numbers
// in the comments count from 0 with IUnknown's three methods first.
//
// Reference rules every side relies on:
//   - the plug-in keeps the site from SetSite without a reference of its own
//     and never releases it; the host keeps the site callable until the
//     plug-in's last Release has returned, and answers E_FAIL afterwards;
//   - interface pointers a site getter returns are AddRef'd (the caller
//     releases them);
//   - the IPoint of OnDep and the ITelegram of OnTelegram are lent for the call.
// HDC and HWND are the platform/win objects the host draws with and shows the
// page in; drawing state selected by one side is seen by the other. A NULL HDC
// in GetHeight means "measure without a device", in Paint "hide your controls".
// Every call comes on the user-interface thread.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/win/Gdi.h"

struct IApplication;
struct IPage;
struct IPoint;
struct IProject;
struct ITelegram;
struct ICustomPointSite;

// The component category of the custom point classes.
inline constexpr GUID CATID_CustomPoint =
    ORDL_GUID(0x00EDF7BC, 0x0AD0, 0x42C8, 0x8C, 0xB4, 0x28, 0x7A, 0xD8, 0x28, 0xEE, 0x12);

// ORDER SLOTS ICustomPoint
struct ICustomPoint : IUnknown {
    virtual HRESULT SetSite(ICustomPointSite* site) noexcept = 0;  // 3
    // *changed preset FALSE; non-zero: the settings changed.
    virtual HRESULT Configure(VARIANT_BOOL* changed) noexcept = 0;  // 4
    virtual HRESULT Init() noexcept = 0;                            // 5
    virtual HRESULT Show() noexcept = 0;                            // 6
    // *valid preset TRUE; FALSE keeps the user on the page.
    virtual HRESULT Verify(VARIANT_BOOL* valid) noexcept = 0;                  // 7
    virtual HRESULT Hide() noexcept = 0;                                       // 8
    virtual HRESULT SetValue(BSTR value) noexcept = 0;                         // 9
    virtual HRESULT GetHeight(HDC dc, UINT width, UINT* height) noexcept = 0;  // 10
    virtual HRESULT Paint(HDC dc, RECT* item) noexcept = 0;                    // 11
    virtual HRESULT OnTap(UINT x, UINT y) noexcept = 0;                        // 12
    virtual HRESULT OnCommand(UINT_PTR wParam, LONG_PTR lParam) noexcept = 0;  // 13
    virtual HRESULT OnDep(IPoint* precedent) noexcept = 0;                     // 14
    virtual HRESULT OnTelegram(ITelegram* telegram) noexcept = 0;              // 15
};

// ORDER SLOTS ICustomPoint2
struct ICustomPoint2 : ICustomPoint {
    virtual HRESULT SetValueV(VARIANT value) noexcept = 0;  // 16
    virtual HRESULT GetOutputString(VARIANT value, BSTR baseFile, UINT index,
                                    BSTR* text) noexcept = 0;  // 17
};

// ORDER SLOTS ICustomPointSite
struct ICustomPointSite : IUnknown {
    virtual HRESULT GetApplication(IApplication** out) noexcept = 0;                  // 3
    virtual HRESULT GetProject(IProject** out) noexcept = 0;                          // 4
    virtual HRESULT GetPage(IPage** out) noexcept = 0;                                // 5
    virtual HRESULT GetPoint(IPoint** out) noexcept = 0;                              // 6
    virtual HRESULT GetName(BSTR* out) noexcept = 0;                                  // 7
    virtual HRESULT GetCaption(BSTR* out) noexcept = 0;                               // 8
    virtual HRESULT GetBold(VARIANT_BOOL* out) noexcept = 0;                          // 9
    virtual HRESULT GetRequired(VARIANT_BOOL* out) noexcept = 0;                      // 10
    virtual HRESULT GetVisible(VARIANT_BOOL* out) noexcept = 0;                       // 11
    virtual HRESULT GetReadOnly(VARIANT_BOOL* out) noexcept = 0;                      // 12
    virtual HRESULT GetHWND(HWND* out) noexcept = 0;                                  // 13
    virtual HRESULT GetRect(RECT* out) noexcept = 0;                                  // 14
    virtual HRESULT GetValue(BSTR* out) noexcept = 0;                                 // 15
    virtual HRESULT SetValue(BSTR value) noexcept = 0;                                // 16
    virtual HRESULT Invalidate() noexcept = 0;                                        // 17
    virtual HRESULT AddPrecedent(BSTR pointName) noexcept = 0;                        // 18
    virtual HRESULT AddDependent(BSTR pointName) noexcept = 0;                        // 19
    virtual HRESULT GetPointValue(BSTR pointName, BSTR* out) noexcept = 0;            // 20
    virtual HRESULT DefaultShow() noexcept = 0;                                       // 21
    virtual HRESULT DefaultVerify(VARIANT_BOOL* valid) noexcept = 0;                  // 22
    virtual HRESULT DefaultHide() noexcept = 0;                                       // 23
    virtual HRESULT DefaultSetValue(BSTR value) noexcept = 0;                         // 24
    virtual HRESULT DefaultGetHeight(HDC dc, UINT width, UINT* height) noexcept = 0;  // 25
    // Paints the caption inside *rect and moves rect->top below it, leaving
    // the visual style's font selected in dc.
    virtual HRESULT DefaultPaint(HDC dc, RECT* rect) noexcept = 0;                    // 26
    virtual HRESULT DefaultOnTap(UINT x, UINT y) noexcept = 0;                        // 27
    virtual HRESULT DefaultOnCommand(UINT_PTR wParam, LONG_PTR lParam) noexcept = 0;  // 28
    virtual HRESULT DefaultOnDep(IPoint* precedent) noexcept = 0;                     // 29
};

// ORDER SLOTS ICustomPointSite2
struct ICustomPointSite2 : ICustomPointSite {
    virtual HRESULT GetValueV(VARIANT* out) noexcept = 0;                         // 30
    virtual HRESULT SetValueV(VARIANT value, VARIANT_BOOL* stored) noexcept = 0;  // 31
    virtual HRESULT GetPointValueV(BSTR pointName, VARIANT* out) noexcept = 0;    // 32
    virtual HRESULT DefaultSetValueV(VARIANT value) noexcept = 0;                 // 33
    virtual HRESULT DefaultGetOutputString(VARIANT value, BSTR baseFile, UINT index,
                                           BSTR* text) noexcept = 0;  // 34
};

ORDL_INTERFACE_ID(ICustomPoint, IID_ICustomPoint);
ORDL_INTERFACE_ID(ICustomPoint2, IID_ICustomPoint2);
ORDL_INTERFACE_ID(ICustomPointSite, IID_ICustomPointSite);
ORDL_INTERFACE_ID(ICustomPointSite2, IID_ICustomPointSite2);
