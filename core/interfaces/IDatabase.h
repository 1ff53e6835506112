// IDatabase: the automation face of a project's session database (dual).
// Members in virtual-table slot order after IDispatch; DISPIDs are the type
// library's (tag ORDER DISPID IDatabase: this list, DatabaseTable() in
// IDatabaseTable.cpp).
#pragma once

#include "core/interfaces/ISession.h"

struct IDatabase : IDispatch {
    virtual HRESULT get_Application(IDispatch** out) noexcept = 0;           // 1
    virtual HRESULT get_Project(IDispatch** out) noexcept = 0;               // 2
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;               // -4
    virtual HRESULT get_Item(VARIANT index, ISession** out) noexcept = 0;    // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                       // 4
    virtual HRESULT Add(ISession** out) noexcept = 0;                        // 5
    virtual HRESULT SaveToFile(VARIANT value, BSTR fileName) noexcept = 0;   // 10
    virtual HRESULT LoadFromFile(BSTR fileName, VARIANT* out) noexcept = 0;  // 11
};
ORDL_INTERFACE_ID(IDatabase, IID_IDatabase);

// The member table of IDatabase (row 8 of the library's table list).
const InterfaceDesc& DatabaseTable();
