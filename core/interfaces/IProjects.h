// IProjects: the open projects of the application (dual). Members in slot
// order from slot 7; DISPIDs as the type library declares them.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct IApplication;
struct InterfaceDesc;
struct IProject;

// ORDER DISPID IProjects: the table in IApplicationTable.cpp follows this list.
struct IProjects : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;  // 1
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;         // -4
    // A text index is a full project path (matched exactly); anything else
    // is a 1-based position. Not found: NULL and S_FALSE.
    virtual HRESULT get_Item(VARIANT index, IProject** out) noexcept = 0;  // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                     // 4
    virtual HRESULT Create(BSTR path, IProject** out) noexcept = 0;        // 5
    virtual HRESULT Open(BSTR path, IProject** out) noexcept = 0;          // 6
};
ORDL_INTERFACE_ID(IProjects, IID_IProjects);

// The member table (ORDER TYPELIB 2).
const InterfaceDesc& ProjectsTable();
