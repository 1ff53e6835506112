// IPoints: the points of one page (dual). Members in slot order from slot 7;
// DISPIDs as the type library declares them. Positions are 1-based.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct IApplication;
struct InterfaceDesc;
struct IPage;
struct IPoint;
struct IProject;

// ORDER DISPID IPoints: the table in IPagesTable.cpp follows this list.
struct IPoints : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;            // 1
    virtual HRESULT get_Project(IProject** out) noexcept = 0;                    // 2
    virtual HRESULT get_Page(IPage** out) noexcept = 0;                          // 3
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;                   // -4
    virtual HRESULT get_Item(VARIANT index, IPoint** out) noexcept = 0;          // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                           // 4
    virtual HRESULT Add(LONG typeCode, LONG before, IPoint** out) noexcept = 0;  // 5
    virtual HRESULT Remove(LONG n) noexcept = 0;                                 // 6
};
ORDL_INTERFACE_ID(IPoints, IID_IPoints);

// The member table (ORDER TYPELIB 6).
const InterfaceDesc& PointsTable();
