// IApplication: the automation root of the running designer (dual). Members
// in slot order from slot 7; DISPIDs as the type library declares them.
//
// DesignImageList and LoadImage trade in raw handles and addresses of this
// process, so their virtual-table parameters are pointer-sized and only
// in-process callers (plug-ins) may use them: the dispatcher refuses both to
// scripts and other late-bound callers.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct InterfaceDesc;
struct IImageService;
struct IProjects;

// ORDER DISPID IApplication: the table in IApplicationTable.cpp follows this list.
struct IApplication : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;  // 1
    virtual HRESULT get_Version(BSTR* out) noexcept = 0;               // 2
    virtual HRESULT get_Projects(IProjects** out) noexcept = 0;        // 3
    // The point-type image list (an HIMAGELIST; index = type code, custom
    // point classes appended).
    virtual HRESULT get_DesignImageList(UINT_PTR* out) noexcept = 0;       // 4
    virtual HRESULT MsgBox(BSTR text) noexcept = 0;                        // 40
    virtual HRESULT Print(BSTR text) noexcept = 0;                         // 41
    virtual HRESULT CreateImageService(IImageService** out) noexcept = 0;  // 42
    // source: the address of count encoded bytes in this process. *bitmap: a
    // new HBITMAP the caller deletes.
    virtual HRESULT LoadImage(UINT_PTR source, DWORD count, int32_t width, int32_t height,
                              DWORD flags, UINT_PTR* bitmap) noexcept = 0;  // 43
};
ORDL_INTERFACE_ID(IApplication, IID_IApplication);

inline constexpr DISPID DISPID_APPLICATION_DESIGNIMAGELIST = 4;
inline constexpr DISPID DISPID_APPLICATION_LOADIMAGE = 43;

// The member table (ORDER TYPELIB 1).
const InterfaceDesc& ApplicationTable();
