// IPages: the pages of a project (dual). Members in slot order from slot 7;
// DISPIDs as the type library declares them. Positions are 1-based.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct IApplication;
struct InterfaceDesc;
struct IPage;
struct IProject;

// ORDER DISPID IPages: the table in IPagesTable.cpp follows this list.
struct IPages : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;   // 1
    virtual HRESULT get_Project(IProject** out) noexcept = 0;           // 2
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;          // -4
    virtual HRESULT get_Item(VARIANT index, IPage** out) noexcept = 0;  // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                  // 3
    virtual HRESULT Add(LONG before, IPage** out) noexcept = 0;         // 4
    virtual HRESULT Remove(LONG n) noexcept = 0;                        // 5
};
ORDL_INTERFACE_ID(IPages, IID_IPages);

// The member table (ORDER TYPELIB 4).
const InterfaceDesc& PagesTable();
